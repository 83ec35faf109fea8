#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// U+E000 (private use, last BMP block before the specials) and U+1F600 (outside the BMP).
const std::string kE000 = "\xEE\x80\x80";
const std::string kGrin = "\xF0\x9F\x98\x80";
const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf16, LengthCountsCodeUnits) {
  struct Case {
    std::string text;
    std::size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},                // é
      {"\xE2\x82\xAC", 1},            // €
      {kGrin, 2},                     // surrogate pair
      {"a" + kGrin + "b" + kE000, 5},
      {"\xC3", 1},                    // truncated: one U+FFFD
      {"\xF0\x9F\x98", 1},            // truncated 4-byte form: one U+FFFD
      {"\xED\xA0\x80", 3},            // encoded surrogate: each byte is ill-formed
      {"\xC0\x80", 2},                // overlong
  };
  for (const auto &c : cases) EXPECT_EQ(GetUtf16Length(c.text), c.units) << c.text;
}

TEST(Utf16, CompareIsUtf16CodeUnitOrder) {
  struct Case {
    std::string a, b;
    int expected;
  } cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"a", "ab", -1},
      {"b", "ab", 1},
      {"abc", "abc", 0},
      {"\xC3\xA9", "z", 1},
      {kE000, kGrin, 1},              // byte order would say -1
      {"x" + kE000, "x" + kGrin, 1},
      {"\xEF\xBF\xBF", "\xF0\x90\x80\x80", 1},  // U+FFFF after U+10000
      {"\xED\x9F\xBF", "\xF0\x90\x80\x80", -1}, // U+D7FF before U+10000
      {kGrin, "\xF0\x9F\x98\x81", -1},
      {kGrin + "a", kGrin, 1},
      {"\xFF", "\xFE", 1},            // ill-formed alike: ordered by bytes, never equal
      {kFFFD, "\xFF", -1},
      {"\xE2\x82", "\xFF", -1},   // one U+FFFD each, of different byte lengths
      {"\xE2\x82", "\xE2", 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CompareUtf16(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareUtf16(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(Utf16, IgnoreCaseFoldsAsciiLettersOnly) {
  struct Case {
    std::string a, b;
    int expected;
  } cases[] = {
      {"Key", "KEY", 0},
      {"ABC", "abd", -1},
      {"_", "a", -1},  // 0x5F against the folded 'a' (0x61)
      {"_", "A", -1},
      {"\xC3\x84", "\xC3\xA4", -1},  // Ä and ä stay apart
      {"K" + kE000, "k" + kGrin, 1},
      {"\xFF" "A", "\xFF" "a", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CompareUtf16IgnoreAsciiCase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareUtf16IgnoreAsciiCase(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(Utf16, Utf16LEGoldenBytes) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"A", std::string("A\0", 2)},
      {"\xC3\xA9", std::string("\xE9\0", 2)},
      {"\xE2\x82\xAC", "\xAC\x20"},
      {kGrin, std::string("\x3D\xD8\x00\xDE", 4)},
      {kE000, std::string("\x00\xE0", 2)},
      {"\xC3", "\xFD\xFF"},  // ill-formed input is written as U+FFFD
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Utf8ToUtf16LE(c.text), c.bytes) << c.text;
    if (IsValidUtf8(c.text)) {
      EXPECT_EQ(Utf16LEToUtf8(c.bytes), c.text);
    }
  }
}

TEST(Utf16, BrokenUtf16BecomesReplacement) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("\x3D\xD8\x41\x00", 4), kFFFD + "A"},  // high surrogate without its low half
      {std::string("\x00\xDE", 2), kFFFD},                                // lone low surrogate
      {"\x3D\xD8", kFFFD},                                  // high surrogate at the end
      {std::string("A\0B", 3), "A" + kFFFD},                // odd last byte
      {"\xFF\xFE", "\xEF\xBB\xBF"},                         // a mark is kept as U+FEFF
  };
  for (const auto &c : cases) EXPECT_EQ(Utf16LEToUtf8(c.bytes), c.text);
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D"), kFFFD);
  EXPECT_EQ(Utf16ToUtf8(u"a\U0001F600"), "a" + kGrin);
}

TEST(Utf16, SanitizeReplacesEachIllFormedSubpart) {
  struct Case {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {kFFFD + kGrin + kE000, kFFFD + kGrin + kE000, true},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"a\xC3", "a" + kFFFD, false},
      {"\xE2\x82(", kFFFD + "(", false},  // a cut sequence never swallows the next character
      {"\xC0\xAF", kFFFD + kFFFD, false},
      {"\xE0\x80\x80", kFFFD + kFFFD + kFFFD, false},
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD, false},
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD, false},
      {"\xF0\x9F\x98", kFFFD, false},
      {"\x80x", kFFFD + "x", false},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(SanitizeUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.in;
    EXPECT_TRUE(IsValidUtf8(SanitizeUtf8(c.in)));
  }
}

TEST(Utf16, AppendRefusesWhatUtf8CannotHold) {
  struct Case {
    char32_t cp;
    std::string out;
  } cases[] = {{0x41, "A"}, {0x7FF, "\xDF\xBF"}, {0x1F600, kGrin}, {0xD800, kFFFD}, {0x110000, kFFFD}};
  for (const auto &c : cases) {
    std::string out;
    AppendUtf8CodePoint(out, c.cp);
    EXPECT_EQ(out, c.out) << static_cast<unsigned>(c.cp);
  }
}

}  // namespace
}  // namespace platform
