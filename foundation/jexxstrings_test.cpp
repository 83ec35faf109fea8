/*
 * Checks the string classes and text functions of the header with gtest, mostly through tables of
 * cases: each case goes through the function, and the result is compared with the input echoed on
 * failure. Items and Ids copy a CJexXStringList or CJexXArray into a std::vector, so a whole
 * result compares in one EXPECT_EQ. Tests share only the constants kGrin and kFFFD. The
 * CJexXSyncWideString test runs a writer thread against the test thread's reads. Buffers from
 * WideToBytes and BytesToWide go back through FreeBuffer, and UrlEncode from the URL coder is
 * checked as well.
 */
#include "foundation/jexxstrings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxmemory.h"
#include "foundation/jexxurlcoder.h"

namespace {

// Four UTF-8 bytes but two UTF-16 units, so position tests can tell byte counts from unit counts.
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
// The replacement character as the converters write it in UTF-8, expected wherever input is
// ill-formed or a surrogate pair is cut.
const std::string kFFFD = "\xEF\xBF\xBD";

// Reads by index from 0 to GetCount, keeping list order, so a failed comparison prints every item.
std::vector<std::string> Items(const CJexXStringList &list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.GetCount(); ++i) items.push_back(list.Get(i));
  return items;
}

std::vector<int64_t> Ids(const CJexXArray<int64_t> &ids) {
  std::vector<int64_t> out;
  for (int i = 0; i < ids.GetCount(); ++i) out.push_back(ids.Get(i));
  return out;
}

// Count 3 copies only "hel", and capacity equals length because nothing is allocated ahead.
TEST(CJexXWideString, AssignCopiesCountBytesAndTerminates) {
  CJexXWideString s;
  EXPECT_STREQ(s.c_str(), "");
  ASSERT_TRUE(s.Assign("hello", 3));
  EXPECT_STREQ(s.c_str(), "hel");
  EXPECT_EQ(s.GetLength(), 3u);
  EXPECT_EQ(s.GetCapacity(), 3u);
  ASSERT_TRUE(s.Assign("longer text", -1));
  EXPECT_STREQ(s.c_str(), "longer text");
  // The source starts 7 bytes into the string's own block "longer text", which the header allows;
  // the result must be "text".
  ASSERT_TRUE(s.Assign(s.c_str() + 7, -1));  // from its own block
  EXPECT_STREQ(s.c_str(), "text");
  // Count 0 empties the string even though the text is not null.
  ASSERT_TRUE(s.Assign("x", 0));
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(s.GetLength(), 0u);
  ASSERT_TRUE(s.Assign("y", -1));
  // A null text with a positive count also succeeds and empties.
  ASSERT_TRUE(s.Assign(nullptr, 5));
  EXPECT_STREQ(s.c_str(), "");

  CJexXWideString original("abc");
  CJexXWideString copy(original);
  CJexXWideString moved(std::move(original));
  EXPECT_STREQ(copy.c_str(), "abc");
  EXPECT_STREQ(moved.c_str(), "abc");
  // Self-assignment through a const reference must keep "abc".
  const CJexXWideString &same = copy;
  copy = same;
  EXPECT_STREQ(copy.c_str(), "abc");
}

TEST(CJexXSyncWideString, NullSetKeepsTextAndReadersSeeWholeValues) {
  CJexXSyncWideString shared;
  EXPECT_STREQ(shared.Get().c_str(), "");
  ASSERT_TRUE(shared.Set("first"));
  EXPECT_FALSE(shared.Set(nullptr));
  EXPECT_STREQ(shared.Get().c_str(), "first");
  shared.Clear();
  EXPECT_STREQ(shared.Get().c_str(), "");

  // The two texts differ in length and letter, so a torn read would show as a mixed or odd-length
  // text. Every value seen must be empty (Clear ran last) or one whole text. failedSets is written
  // only by the writer and read after join.
  const std::string a(200, 'a'), b(300, 'b');
  int failedSets = 0;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) failedSets += shared.Set((i % 2 ? a : b).c_str()) ? 0 : 1;
  });
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) seen.insert(shared.Get().c_str());
  writer.join();
  EXPECT_EQ(failedSets, 0);
  for (const auto &text : seen) EXPECT_TRUE(text.empty() || text == a || text == b) << text.size();
}

TEST(CodePages, RoundTripsThroughEachCodePage) {
  struct Case {
    unsigned codePage;
    std::string text, bytes;
  } cases[] = {
      {kCodePageAnsi, "\xE2\x82\xAC\xC3\xA9", "\x80\xE9"},  // € é in CP1252
      {936, "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},  // 中文 in GBK
      {936, "\xE7\xAE\x80\xE4\xBD\x93", "\xBC\xF2\xCC\xE5"},  // 简体
      {950, "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4\xE5"},  // 中文 in BIG5
      {950, "\xE7\xB9\x81\xE9\xAB\x94", "\xC1\x63\xC5\xE9"},  // 繁體
      {kCodePageUtf8, "a" + kGrin, "a" + kGrin},
      {kCodePageAnsi, "", ""},
  };
  // Each case runs both the std::string converters and the buffer converters. The empty case
  // checks that count 0 gives an empty buffer rather than null.
  for (const auto &c : cases) {
    std::string bytes, text;
    EXPECT_TRUE(WideToCodePage(c.codePage, c.text.c_str(), static_cast<int>(c.text.size()), bytes));
    EXPECT_EQ(bytes, c.bytes) << c.codePage << " " << c.text;
    EXPECT_TRUE(CodePageToUnicode(c.codePage, c.bytes.data(), static_cast<int>(c.bytes.size()), text));
    EXPECT_EQ(text, c.text) << c.codePage;

    char *buffer = WideToBytes(c.codePage, c.text.data(), static_cast<int>(c.text.size()));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer), c.bytes);
    FreeBuffer(buffer);
    buffer = BytesToWide(c.codePage, c.bytes.data(), static_cast<int>(c.bytes.size()));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer), c.text);
    FreeBuffer(buffer);
  }
}

// Encoding to ANSI turns both an unrepresentable character and an ill-formed UTF-8 byte into "?",
// while encoding to UTF-8 turns the ill-formed byte into U+FFFD.
TEST(CodePages, UnrepresentableAndUndefinedInput) {
  struct Case {
    unsigned codePage;
    std::string text, bytes;
  } encode[] = {
      {kCodePageAnsi, "a\xE4\xB8\xAD" "b", "a?b"},  // no CJK in CP1252
      {kCodePageAnsi, kGrin, "?"},
      {950, "\xED\x95\x9C", "?"},  // Hangul is not in BIG5
      {kCodePageAnsi, "x\xC3", "x?"},  // ill-formed UTF-8
      {kCodePageUtf8, "x\xC3", "x" + kFFFD},
  };
  for (const auto &c : encode) {
    std::string bytes;
    EXPECT_TRUE(WideToCodePage(c.codePage, c.text.data(), static_cast<int>(c.text.size()), bytes));
    EXPECT_EQ(bytes, c.bytes) << c.codePage << " " << c.text;
  }
  // A double-byte character cut at the end decodes to one U+FFFD, and each of the two UTF-8 bytes
  // in the last case becomes its own U+FFFD.
  Case decode[] = {
      {kCodePageAnsi, "a" + kFFFD + "b", "a\x81" "b"},  // 0x81 is undefined in CP1252
      {936, "a" + kFFFD, "a\xD6"},                       // a cut double-byte character
      {kCodePageUtf8, kFFFD + kFFFD, "\xC0\xAF"},
  };
  for (const auto &c : decode) {
    std::string text;
    EXPECT_TRUE(CodePageToUnicode(c.codePage, c.bytes.data(), static_cast<int>(c.bytes.size()), text));
    EXPECT_EQ(text, c.text) << c.codePage;
  }

  // A failure must clear out even when it held "stale".
  std::string out = "stale";
  EXPECT_FALSE(WideToCodePage(kCodePageAnsi, nullptr, 3, out));
  EXPECT_EQ(out, "");
  out = "stale";
  EXPECT_FALSE(CodePageToUnicode(kCodePageAnsi, "abc", -2, out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(CodePageToUnicode(12345, "abc", 3, out));
  // A null source fails even with count 0, while a real source with count 0 gives an empty buffer.
  EXPECT_EQ(WideToBytes(kCodePageUtf8, nullptr, 0), nullptr);
  char *empty = WideToBytes(kCodePageAnsi, "abc", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  FreeBuffer(empty);
}

TEST(CodePages, NamedConvertersAgree) {
  const std::string text = "\xC3\xA9t\xC3\xA9";  // été
  const std::string ansi = "\xE9t\xE9";
  std::string out;
  EXPECT_EQ(ConvertToAnsi(text), ansi);
  EXPECT_TRUE(UnicodeToAnsi(text, out));
  EXPECT_EQ(out, ansi);
  EXPECT_TRUE(WideToAnsi(text.c_str(), static_cast<int>(text.size()), out));
  EXPECT_EQ(out, ansi);
  EXPECT_TRUE(AnsiToUnicode(ansi.c_str(), 3, out));
  EXPECT_EQ(out, text);
  EXPECT_EQ(AnsiBytesToUtf8(ansi.c_str(), 3), text);
  EXPECT_EQ(Utf8BytesToAnsi(text.c_str(), static_cast<int>(text.size())), ansi);
  EXPECT_EQ(ConvertToUtf8(text), text);
  EXPECT_TRUE(UnicodeToUtf8(text, out));
  EXPECT_EQ(out, text);
  // Count 2 takes only the first two bytes, the first é.
  EXPECT_TRUE(WideToUtf8(text.c_str(), 2, out));
  EXPECT_EQ(out, "\xC3\xA9");
  EXPECT_EQ(ConvertFromUtf8("a\xFF", 2), "a" + kFFFD);
  EXPECT_TRUE(Utf8ToUnicode("ab", 1, out));
  EXPECT_EQ(out, "a");
  // Utf8StringToUnicode takes the std::string size, so the embedded zero byte survives.
  EXPECT_TRUE(Utf8StringToUnicode(std::string("a\0b", 3), out));
  EXPECT_EQ(out, std::string("a\0b", 3));
}

TEST(SplitAtFirst, SeparatorBelongsToNeitherPart) {
  struct Case {
    std::string text, separator, head, tail;
  } cases[] = {
      {"host:80", ":", "host", "80"}, {"a::b", "::", "a", "b"},   {"none", ":", "none", ""},
      {":80", ":", "", "80"},         {"a:b:c", ":", "a", "b:c"}, {"abc", "", "abc", ""},
  };
  // Both outputs start non-empty, so each case shows that head and tail are overwritten, including
  // the empty-separator case where tail becomes empty.
  for (const auto &c : cases) {
    std::string head = "x", tail = "y";
    SplitAtFirst(c.text, c.separator, head, tail);
    EXPECT_EQ(head, c.head) << c.text;
    EXPECT_EQ(tail, c.tail) << c.text;
  }
  std::string rest = "1,2", head;
  // The tail is the very string the text view refers to; head must still be "1".
  SplitAtFirst(rest, ",", head, rest);  // the tail may replace the text it came from
  EXPECT_EQ(head, "1");
  EXPECT_EQ(rest, "2");
}

TEST(SplitTextByList, FirstListedSeparatorWins) {
  struct Case {
    std::string text;
    std::vector<std::string> separators, items;
  } cases[] = {
      {"a;b,c", {",", ";"}, {"a;b", "c"}},
      {",a,,b,", {","}, {"a", "b", ""}},
      {"", {","}, {}},
      {"abc", {","}, {"abc"}},
      {"abc", {""}, {"abc"}},  // an empty separator never splits (and never hangs)
      {"a,b", {"", ","}, {"a", "b"}},
      {"a" + kGrin + "b", {kGrin}, {"a", "b"}},
  };
  // In the first case "," is listed first and occurs in the text, so it splits there although ";"
  // comes earlier. In ",a,,b," the leading comma and the one after "a," are dropped, and the rest
  // after the last comma gives the empty last item.
  for (const auto &c : cases) {
    CJexXStringList separators, out;
    for (const auto &s : c.separators) ASSERT_TRUE(separators.Add(s));
    EXPECT_EQ(SplitTextByList(c.text, separators, out), static_cast<int>(c.items.size())) << c.text;
    EXPECT_EQ(Items(out), c.items) << c.text;
  }
  CJexXStringList out;
  EXPECT_EQ(SplitText("1.2.3", ".", out), 3);
  // An empty separator is ignored, so the whole text is the single item.
  EXPECT_EQ(SplitText("1.2.3", "", out), 1);
}

TEST(ReplaceText, ReplacesLeftToRightWithoutRescanning) {
  struct Case {
    bool caseSensitive;
    std::string text, search, replacement, result;
  } cases[] = {
      {false, "aXbxc", "x", "-", "a-b-c"},
      {true, "aXbxc", "x", "-", "aXb-c"},
      {true, "aa", "a", "aa", "aaaa"},
      {true, "aaa", "aa", "b", "ba"},
      {true, "abc", "", "z", "abc"},
      {false, "Straße STRASSE", "straße", "road", "road STRASSE"},
      {false, "\xC3\x84pfel \xC3\xA4pfel", "\xC3\xA4PFEL", "x", "x x"},  // Äpfel äpfel
      {false, "\xCE\xA3\xCE\xB1 a", "\xCF\x83", "s", "s\xCE\xB1 a"},      // Σα: Σ lowers to σ
      {false, "k" + kGrin + "K", "K", "-", "-" + kGrin + "-"},
      {false, "MiXeD", "xyz", "-", "MiXeD"},
  };
  // "aa" with "a" to "aa" gives "aaaa", so inserted text is not searched again. "aaa" with "aa"
  // gives "ba", so matches do not overlap. "STRASSE" stays because simple case mapping does not
  // map ß to two letters.
  for (const auto &c : cases) {
    std::string out = "stale";
    ReplaceText(c.caseSensitive, c.text, c.search, out, c.replacement);
    EXPECT_EQ(out, c.result) << c.text << " / " << c.search;
  }
  std::string same = "a-b";
  // out is the same string as text; the result must still be "a+b".
  ReplaceText(true, same, "-", same, "+");
  EXPECT_EQ(same, "a+b");
}

TEST(SubText, PositionsCountUtf16Units) {
  struct Find {
    std::string text, sub;
    int position;
  } finds[] = {
      {"abc", "b", 2}, {"abc", "d", 0}, {"abc", "", 0}, {kGrin + "x", "x", 3}, {"\xC3\xA9x", "x", 2}, {"abab", "ab", 1},
  };
  // In kGrin + "x" the x sits at byte 4 but UTF-16 unit 3 (1-based). After é, which is one unit,
  // the x is at 2.
  for (const auto &c : finds) EXPECT_EQ(FindSubText(c.text, c.sub), c.position) << c.text << " / " << c.sub;

  struct Copy {
    std::string text;
    int start, count;
    std::string result;
  } copies[] = {
      {"abcdef", 2, 3, "cde"}, {"abcdef", 4, 10, "ef"}, {"abcdef", 6, 1, ""}, {"abcdef", 1, 0, ""},
      {"abcdef", -3, 2, "ab"}, {kGrin + "ab", 2, 1, "a"}, {kGrin + "ab", 0, 2, kGrin},
      {kGrin + "ab", 1, 2, kFFFD + "a"},  // half a surrogate pair
  };
  // Start 6 in a six-unit text lies past the end, so the result is empty. Start -3 counts as 0. In
  // kGrin + "ab", start 1 lands on the pair's second unit, which becomes U+FFFD before "a".
  for (const auto &c : copies) EXPECT_EQ(CopySubText(c.text, c.start, c.count), c.result) << c.text << " " << c.start;
}

TEST(RemoveLineBreaks, EachLineEndBecomesOneSpace) {
  struct Case {
    std::string text;
    bool trim;
    std::string result;
  } cases[] = {
      {"a\r\n\rb\n", false, "a  b "},
      {"a\r\n\rb\n", true, "a  b"},
      {"\n\r\n", false, "  "},
      {" \t x \x01", true, "x"},
      {"no breaks", false, "no breaks"},
  };
  // In "a\r\n\rb\n" the CR LF, the lone CR and the LF each give one space, so "a  b ". With trim
  // the trailing space goes, and so does \x01 in the fourth case, since it lies below the space.
  for (const auto &c : cases) {
    std::string out;
    RemoveLineBreaks(c.text, c.trim, out);
    EXPECT_EQ(out, c.result) << c.text;
  }
}

TEST(UnescapeText, FiveSequencesOnly) {
  struct Case {
    const char *text;
    std::string result;
  } cases[] = {
      {"a\\tb", "a\\tb"},      {"a\\r\\nb", "a\r\nb"}, {"\\\\n", "\\n"}, {"\\\"x\\'", "\"x'"},
      {"end\\", "end\\"},      {"\\\\\\r", "\\\r"},   {nullptr, ""},   {"\\q\\n", "\\q\n"},
  };
  // "\\t" is not one of the five sequences and stays. In "\\\\n" the escaped backslash is used up,
  // so n stays a letter. A trailing backslash stays too.
  for (const auto &c : cases) {
    std::string out = "stale";
    UnescapeText(c.text, out);
    EXPECT_EQ(out, c.result) << (c.text ? c.text : "(null)");
  }
}

TEST(FindOutsideQuotes, SkipsStringsCommentsAndQuotedCharacters) {
  struct Case {
    const char *text, *separator;
    int offset;  // -1: not found
  } cases[] = {
      {"a;b", ";", 1},
      {"\"a;b\";c", ";", 5},
      {"/* ; */;", ";", 7},
      {"\"a\\\";\";x", ";", 6},       // an escaped quote inside the string
      {"'\"';", ";", 3},              // the quoted character '"' does not open a string
      {"'\\\\';", ";", 4},
      {"'\\\"';", ";", 4},
      {"\"never closed;", ";", -1},
      {"/* never closed ;", ";", -1},
      {"a == b", "==", 2},
      {"abc", "", -1},
  };
  // In "'\"';" the quoted character '"' spans offsets 0 to 2 and opens no string, so ";" is found
  // at 3. An unclosed string or comment hides the separator to the end, giving null.
  for (const auto &c : cases) {
    const char *found = FindOutsideQuotes(c.text, c.separator);
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - c.text), c.offset) << c.text;
  }
  EXPECT_EQ(FindOutsideQuotes(nullptr, ";"), nullptr);
}

TEST(Numbers, IntegerTextsFollowTheIntegerGrammar) {
  struct Case {
    const char *text;
    int32_t expected;  // the default is 77
  } cases[] = {
      {"12", 12},
      {"  -12", -12},
      {"\t+7", 7},
      {"$ff", 255},
      {"0x1F", 31},
      {"-0X10", -16},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"$7FFFFFFF", 2147483647},
      {"007", 7},
      {"12.9", 12},
      {"-12.9", -12},
      {"  1.5e3 ", 1500},
      {"-2147483648.9", std::numeric_limits<int32_t>::min()},
      // not integers: the default
      {"2147483648", 77},
      {"-2147483649", 77},
      {"$80000000", 77},
      {"2147483648.0", 77},
      {"12 ", 77},
      {"1 2", 77},
      {"abc", 77},
      {"", 77},
      {nullptr, 77},
      {"-", 77},
      {"0x", 77},
      {"$", 77},
      {"1e5", 77},
      {"0x1g", 77},
      {"inf", 77},
      {"nan", 77},
      {"1.5.2", 77},
      {"0x1.8p1", 77},
      {"--1", 77},
  };
  // "12 " fails because only leading blanks are allowed. "1e5" has no "." and is no integer, while
  // "  1.5e3 " goes through ParseFloat, which allows the exponent and trailing blanks. "0x1.8p1"
  // goes through ParseFloat too and fails there.
  for (const auto &c : cases) {
    EXPECT_EQ(ParseInt(c.text, 77), c.expected) << (c.text ? c.text : "(null)");
    if (c.text != nullptr) {
      EXPECT_EQ(ParseInt(std::string(c.text), 77), c.expected) << c.text;
    }
  }
}

// ParseInt reads both as its default; a caller that must refuse a value past the range tells them apart.
TEST(Numbers, ANumberPastThe32BitRangeIsToldFromATextThatIsNoNumber) {
  const struct {
    const char *text;
    bool outOfRange;
  } cases[] = {
      {"4294967376", true},    {"4294967376.0", true},   {" -4294967216.5", true}, {"2147483648", true},
      {"-2147483649", true},   {"2147483648.0", true},   {"0x100000000", true},    {"$FFFFFFFFF", true},
      {"99999999999999999999", true}, {"1.5e10", true},  {"2147483647", false},    {"-2147483648", false},
      {"2147483647.9", false}, {"-2147483648.9", false}, {"-0.5", false},          {"80", false},
      {"1e10", false},         {"http", false},          {"80x", false},           {"99999999999x", false},
      {"", false},             {"0x", false},            {"1.5.2", false},
  };
  // "1.5e10" contains "." and is a float past the range, so it counts. "1e10" has no "." and is no
  // number at all, so it does not. "-0.5" truncates to 0, inside the range.
  for (const auto &c : cases) {
    EXPECT_EQ(IsIntOutOfRange(c.text), c.outOfRange) << c.text;
    if (c.outOfRange) {
      EXPECT_EQ(ParseInt(c.text, 77), 77) << c.text;
    }
  }
}

TEST(Numbers, Int64TextsUseTheWholeRange) {
  struct Case {
    const char *text;
    int64_t expected;  // the default is -5
  } cases[] = {
      {"4294967296", 4294967296LL},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"$7FFFFFFFFFFFFFFF", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", -5},
      {"-9223372036854775809", -5},
      {"99999999999999999999", -5},
      {"1.5", 1},
      {"9.3e18", -5},
      {"-9.2e18", -9200000000000000000LL},
      {nullptr, -5},
  };
  // "9.3e18" lies above the int64 maximum and gives the default, while "-9.2e18" is inside the
  // range and truncates exactly.
  for (const auto &c : cases) EXPECT_EQ(ParseInt64(c.text, -5), c.expected) << (c.text ? c.text : "(null)");
}

TEST(Numbers, FloatTextsAreLocaleFreeAndFinite) {
  struct Case {
    const char *text;
    double expected;  // the default is 42
  } cases[] = {
      {"1.5", 1.5},   {" -2.25 ", -2.25}, {"1e3", 1000}, {"1.", 1},     {".5", 0.5},      {"+3", 3},
      {"2E-2", 0.02}, {"-0", -0.0},       {".", 42},     {"", 42},      {nullptr, 42},    {"inf", 42},
      {"-INF", 42},   {"nan", 42},        {"NaN", 42},   {"0x1p3", 42}, {"1e", 42},       {"1,5", 42},
      {"1e999", 42},  {"1.5x", 42},       {"e5", 42},    {"- 1", 42},   {"infinity", 42},
  };
  // "1." and ".5" pass because one digit is enough, while "." fails. "1e" needs exponent digits.
  // "1,5" fails because only "." separates the fraction.
  for (const auto &c : cases) EXPECT_EQ(ParseFloat(c.text, 42), c.expected) << (c.text ? c.text : "(null)");
}

TEST(Numbers, FormatDoubleGivesShortestGeneralText) {
  struct Case {
    double value;
    std::string text;
  } cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {-2, "-2"},
      {0.1, "0.1"},
      {100, "100"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {123456789012345678.0, "1.23456789012346E17"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-1.5e-7, "-1.5E-7"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  // 1e14 has exponent 14 and stays fixed, while 1e15 switches to E form. 0.0001 (exponent -4)
  // stays fixed, while 1e-5 does not. 123456789012345678 rounds to 15 significant digits.
  for (const auto &c : cases) {
    std::string out;
    FormatDouble(c.value, out);
    EXPECT_EQ(out, c.text);
    if (std::isfinite(c.value)) {
      // The tolerance is |value| times 1e-14 because 15 digits are kept; for 0 it is 0, so the
      // round trip must be exact.
      EXPECT_NEAR(ParseFloat(out, 42), c.value, std::abs(c.value) * 1e-14) << out;  // 15 digits kept
    }
  }
  EXPECT_EQ(IntToText(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(IntToText(-7), "-7");
  EXPECT_EQ(UIntToText(4294967295u), "4294967295");
}

TEST(Ids, JoinAndSplit) {
  CJexXArray<int64_t> ids;
  std::string text = "stale";
  ASSERT_TRUE(JoinIds(ids, text));
  EXPECT_EQ(text, "");
  ASSERT_TRUE(ids.Add(1));
  ASSERT_TRUE(ids.Add(4294967296LL));
  ASSERT_TRUE(JoinIds(ids, text));
  EXPECT_EQ(text, "1,4294967296");

  struct Case {
    std::string text, separator;
    std::vector<int64_t> ids;
  } cases[] = {
      {"5,x,-1,7", ",", {5, 0, 7}},
      {"5,,7", ",", {5}},
      {"", ",", {}},
      {"1,4294967296,", ",", {1, 4294967296LL}},
      {"3;4", ";", {3, 4}},
      {"3,4", "", {0}},  // an empty separator: one part, not an endless loop
  };
  // 99 is added before each call, so every case checks that SplitIds clears ids first. "x" reads
  // as the default 0 and is kept, -1 is dropped, and "5,,7" stops at the empty part, losing 7. The
  // trailing comma likewise ends the list. An empty separator leaves "3,4" as one part, read as 0.
  for (const auto &c : cases) {
    ASSERT_TRUE(ids.Add(99));
    ASSERT_TRUE(SplitIds(c.text, ids, c.separator));
    EXPECT_EQ(Ids(ids), c.ids) << c.text;
  }
}

// A request may carry ids up to its size limit: reading them must not copy what is left of
// the text for each id.
TEST(Ids, AListOfAMillionIdsIsReadInOnePass) {
  std::string text;
  // Every tenth part is "-1" and is dropped: 900,000 sevens plus the final 8 give 900,001 ids,
  // with the 8 at index 900000.
  for (int i = 0; i < 1000000; ++i) text += (i % 10 == 9 ? "-1," : "7,");
  text += "8";
  CJexXArray<int64_t> ids;
  ASSERT_TRUE(SplitIds(text, ids, ","));
  ASSERT_EQ(ids.GetCount(), 900001);
  EXPECT_EQ(ids.Get(0), 7);
  EXPECT_EQ(ids.Get(900000), 8);
}

TEST(Url, FormEncodingByteByByte) {
  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"a b&c~", "a+b%26c~"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"\xC3\xA9", "%E9"},       // é in CP1252
      {"\xE4\xB8\xAD", "%3F"},   // not in CP1252: "?"
      {"/\r\n", "%2F%0D%0A"},
      {"", ""},
  };
  // The test expects é to be encoded as its single CP1252 byte and a character outside CP1252 as
  // "?" (%3F). A space becomes "+" and the unreserved characters stay.
  for (const auto &c : cases) EXPECT_EQ(UrlEncode(c.text), c.encoded) << c.text;
  // UrlEncodeAnsi takes the bytes as they are, the zero byte included.
  EXPECT_EQ(UrlEncodeAnsi(std::string("\x00\xFF", 2)), "%00%FF");
}

TEST(GetStringFromBuffer, CountsBytes) {
  // Count limits the bytes taken. Zero, a negative count or a null pointer give the empty text.
  EXPECT_EQ(GetStringFromBuffer("abcdef", 3), "abc");
  EXPECT_EQ(GetStringFromBuffer("abc", 0), "");
  EXPECT_EQ(GetStringFromBuffer("abc", -1), "");
  EXPECT_EQ(GetStringFromBuffer(nullptr, 3), "");
}

}  // namespace
