/*
 * Pins down, byte for byte, how CJexXKeyValueContainer loads key=value lines from streams and
 * files, saves them back and answers lookups. Each test builds input bytes, loads them through a
 * BytesStream or a temporary file, and compares the list of pairs from Walk. That list comes in
 * the container's own order, keys sorted by UTF-16 code units, which is why every expected list is
 * written sorted. Load and Saved wrap the quoted and plain paths. The 8,191-byte line limit,
 * delimiter modes, UTF-16 input, stray zero bytes and the cursor under removal each get a test of
 * their own.
 */
#include "foundation/jexxkeyvalue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/jexxutf16.h"
#include "tests/support/hex.h"
#include "tests/support/testutil.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Every entry, in the container's order, walked with its cursor.
Entries Walk(CJexXKeyValueContainer &container) {
  Entries entries;
  std::string key;
  CJexXVariant value;
  // First puts the cursor on the first entry, and IsEnd turns true once Next passes the last one,
  // so an empty container runs no iteration and yields an empty list.
  for (container.First(); !container.IsEnd(); container.Next()) {
    EXPECT_TRUE(container.GetCurrent(key, value));
    entries.emplace_back(key, value.GetText());
  }
  // Past the end GetCurrent must report false, so every walk also checks that the cursor has
  // nothing left to give once it has passed the last entry.
  EXPECT_FALSE(container.GetCurrent(key, value));
  return entries;
}

// A stream holding the bytes.
class BytesStream : public CJexXSerializationStream {
 public:
  explicit BytesStream(const std::string &bytes) {
    // Write returns the count it wrote; anything short of the whole input fails the test before
    // any load runs on partial data.
    EXPECT_EQ(Write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
  }
};

Entries Load(const std::string &bytes, bool quoted) {
  BytesStream stream(bytes);
  CJexXKeyValueContainer container;
  // The first argument false loads in place of any earlier entries; LoadingAFileClearsOrAppends
  // shows that true appends instead.
  EXPECT_TRUE(container.LoadFromStreamQuoted(false, stream, quoted));
  return Walk(container);
}

std::string Saved(CJexXKeyValueContainer &container, bool quoted) {
  CJexXSerializationStream stream;
  EXPECT_TRUE(container.SaveToStream(stream, quoted));
  // GetSize bytes from the start of the buffer, so zero bytes and non-ASCII bytes in the saved
  // text are kept in the string.
  return std::string(reinterpret_cast<const char *>(stream.GetBuffer()), stream.GetSize());
}

const std::string kLongValue(8186, 'L');  // "long=" and these: the first 8,191 bytes
const std::string kRestValue(1804, 'R');  // "rest=" and these: the other 1,809 of 10,000

TEST(KeyValueContainer, AHandWrittenFileLoadsToTheExactMap) {
  // The file holds a mark at the start, a comment line whose "server=ignored" must not load,
  // escapes in quoted keys and values, and lines ended by CR LF, LF or a lone CR. It also holds a
  // repeated key, malformed lines, a second mark mid-file and a line as long as the limit; each
  // expected pair below answers one of these lines.
  const std::string file =
      "\xEF\xBB\xBF;;; settings written by hand, server=ignored\r\n"
      "server=\"127.0.0.1:9990\"\r\n"
      "\"a=b\"=\"c\"\r\n"
      "\"path\"=\"C:\\\\Brannock\\\\x\\r\\ny\"\r\n"
      "\"quote\"=\"say \\\"hi\\\"\"\r\n"
      "\"tab\"=\"a\\tb\"\r\n"
      "\"apos\"=\"it\\'s\"\r\n"
      " ;;;not=comment\r\n"
      "key=first\n"
      "key=second\r"
      "=empty key\r\n"
      "no separator\r\n"
      "\r\n"
      "\"spaced\" = \"x\"\r\n"
      "\"empty\"=\"\"\r\n"
      "\"one\"=\"\r\n"
      "a/*=*/b=c\r\n"
      "q'\"'x=y\r\n"
      "\xEF\xBB\xBF" "bom=later\r\n"
      "\"emoji\xF0\x9F\x98\x80\"=\"\xE5\x80\xBC\"\r\n"
      "long=" + kLongValue + "rest=" + kRestValue;
  // "long=" plus 8,186 bytes is 8,191, the reader's limit, so "rest=..." that follows with no line
  // end is read as a line of its own; this check keeps the two constants adding up to 10,000.
  ASSERT_EQ(file.size() - file.rfind("long="), 10000u);

  const Entries expected = {
      {"", "empty key"},
      {" ;;;not", "comment"},
      {"\"spaced\" ", " \"x\""},
      {"a/*=*/b", "c"},
      {"a=b", "c"},
      {"apos", "it's"},
      {"emoji\xF0\x9F\x98\x80", "\xE5\x80\xBC"},
      {"empty", ""},
      {"key", "second"},
      {"long", kLongValue},
      {"one", "\""},
      {"path", "C:\\Brannock\\x\r\ny"},
      {"q'\"'x", "y"},
      {"quote", "say \"hi\""},
      {"rest", kRestValue},
      {"server", "127.0.0.1:9990"},
      {"tab", "a\\tb"},
      {"\xEF\xBB\xBF" "bom", "later"},
  };
  EXPECT_EQ(Load(file, true), expected);

  testutil::TempDir dir;
  ASSERT_TRUE(testutil::WriteFile(dir.File("Brannock.cfg"), file));
  CJexXKeyValueContainer container;
  // Read from a file, the same bytes must give the same pairs in the same order.
  ASSERT_TRUE(container.LoadFromFile(false, dir.File("Brannock.cfg"), true));
  EXPECT_EQ(Walk(container), expected);
}

TEST(KeyValueContainer, EachLineIsSplitAndUnquotedByItsMode) {
  const struct {
    const char *line;
    Entries quoted;
    Entries plain;
  } cases[] = {
      {"a=b=c", {{"a", "b=c"}}, {{"a", "b=c"}}},
      {"\"a=b\"=\"c\"", {{"a=b", "c"}}, {{"\"a=b\"", "\"c\""}}},
      {"\"a\" = \"b\"", {{"\"a\" ", " \"b\""}}, {{"\"a\" ", " \"b\""}}},
      {"a=\"\"", {{"a", ""}}, {{"a", "\"\""}}},
      {"a=\"", {{"a", "\""}}, {{"a", "\""}}},
      {"a=\"a\\tb\"", {{"a", "a\\tb"}}, {{"a", "\"a\\tb\""}}},
      {"a=\"a\\nb\\rc\"", {{"a", "a\nb\rc"}}, {{"a", "\"a\\nb\\rc\""}}},
      {"a=\"x\\\\\"", {{"a", "x\\"}}, {{"a", "\"x\\\\\""}}},
      {"a=\"end\\\"", {{"a", "end\\"}}, {{"a", "\"end\\\""}}},
      {"a=x\\ny", {{"a", "x\\ny"}}, {{"a", "x\\ny"}}},
      {";;;a=b", {}, {}},
      {" ;;;a=b", {{" ;;;a", "b"}}, {{" ;;;a", "b"}}},
      {";;a=b", {{";;a", "b"}}, {{";;a", "b"}}},
      {"no separator", {}, {}},
      {"", {}, {}},
      {"=v", {{"", "v"}}, {{"", "v"}}},
      {"\"k\\\"=x\"=v", {{"k\"=x", "v"}}, {{"\"k\\\"=x\"", "v"}}},
      {"\"k\\\\\"=v", {{"k\\", "v"}}, {{"\"k\\\\\"", "v"}}},
      {"/*a=b*/c=d", {{"/*a=b*/c", "d"}}, {{"/*a=b*/c", "d"}}},
      {"/*a=b", {}, {}},
      {"\"open=v", {}, {}},
      {"'\"'=v", {{"'\"'", "v"}}, {{"'\"'", "v"}}},
      {"'\\\"'=v", {{"'\\\"'", "v"}}, {{"'\\\"'", "v"}}},
      {"'\\\\'=v", {{"'\\\\'", "v"}}, {{"'\\\\'", "v"}}},
  };
  // Each line is loaded in both modes; plain mode keeps quotes and backslashes exactly as written,
  // and the failing line is named in the message.
  for (const auto &c : cases) {
    EXPECT_EQ(Load(c.line, true), c.quoted) << c.line;
    EXPECT_EQ(Load(c.line, false), c.plain) << c.line;
  }
}

TEST(KeyValueContainer, ALineBreaksAtTheLimitAndTheRestIsTheNextLine) {
  const struct {
    std::string bytes;
    Entries expected;
  } cases[] = {
      // Exactly the limit: the line keeps its end.
      {"k=" + std::string(8189, 'v') + "\r\nn=1", {{"k", std::string(8189, 'v')}, {"n", "1"}}},
      {"k=" + std::string(8190, 'v') + "\r\nn=1", {{"k", std::string(8189, 'v')}, {"n", "1"}}},
      {"k=" + std::string(8189, 'v') + "x=y", {{"k", std::string(8189, 'v')}, {"x", "y"}}},
  };
  // In the second case the line is one byte over: that "v" starts the next line, which has no "="
  // and is dropped, so "n=1" still loads. The third case shows the rest of a cut line being read
  // as an entry.
  for (const auto &c : cases) EXPECT_EQ(Load(c.bytes, true), c.expected) << c.bytes.size();
}

TEST(KeyValueContainer, LinesEndOnlyAtTheDelimiterInDelimiterMode) {
  BytesStream stream("a=1\r\nb=2;\"c\"=\"3\";;;;d=4;e=5");
  CJexXKeyValueContainer container;
  // With ';' as delimiter, CR LF is plain data, so "a" takes "1\r\nb=2". The extra ';' after "3"
  // only make empty lines, which are skipped, and "e=5" loads without a closing delimiter.
  ASSERT_TRUE(container.LoadFromStreamWithDelimiter(false, stream, ';', true));
  EXPECT_EQ(Walk(container), (Entries{{"a", "1\r\nb=2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}));
  // Without the delimiter in the data, the whole data is one line.
  ASSERT_TRUE(container.LoadFromStream(true, stream, true, '|', false));
  // Appending with '|' in plain mode: the single line replaces "a" and keeps c, d and e, so the
  // count stays 4.
  EXPECT_EQ(container.GetCount(), 4);
  CJexXVariant a;
  ASSERT_TRUE(container.GetValue("a", a));
  EXPECT_EQ(a.GetText(), "1\r\nb=2;\"c\"=\"3\";;;;d=4;e=5");
}

// A zero byte that does not belong in a UTF-8 file costs only the line it stands in, in
// every position of that line, with any line end.
TEST(KeyValueContainer, AStrayZeroByteDamagesOnlyItsOwnLine) {
  for (const std::string end : {"\r\n", "\n", "\r"}) {
    for (const std::string &damaged : {std::string("\0b=2", 4), std::string("b\0=2", 4), std::string("b=\0" "2", 4),
                                       std::string("b=2\0", 4), std::string("\"b\"=\"2\0\"", 8)}) {
      const std::string bytes = "a=1" + end + damaged + end + "c=3" + end + "\"d\"=\"4\"" + end;
      // The hex dump goes into every failure message, because zero bytes would not show in the
      // text.
      const std::string hex = testhex::Hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
      const Entries entries = Load(bytes, true);
      // The damaged line may yield one entry or none, hence at least three and at most four; only
      // the intact lines are checked exactly.
      ASSERT_GE(entries.size(), 3u) << hex;
      Entries kept;
      for (const auto &entry : entries)
        if (entry.first == "a" || entry.first == "c" || entry.first == "d") kept.push_back(entry);
      EXPECT_EQ(kept, (Entries{{"a", "1"}, {"c", "3"}, {"d", "4"}})) << hex;
      EXPECT_LE(entries.size(), 4u) << hex;
    }
  }
}

TEST(KeyValueContainer, AZeroDelimiterEndsEachLine) {
  const struct {
    const char *name;
    std::string bytes;
    Entries expected;
  } cases[] = {
      {"entries", std::string("\"a\"=\"1\"\0b=2\0", 12), {{"a", "1"}, {"b", "2"}}},
      {"last one unended", std::string("a=1\0b=2", 7), {{"a", "1"}, {"b", "2"}}},
      {"line ends are data", std::string("a=1\r\nx\0\0b=2\0", 13), {{"a", "1\r\nx"}, {"b", "2"}}},
      {"an empty line after the first", std::string("a=1\0\0b=2", 9), {{"a", "1"}, {"b", "2"}}},
      {"a lone zero", std::string(1, '\0'), {}},
  };
  // With a zero delimiter, CR LF is data ("a" gets "1\r\nx"), and the empty line between two zeros
  // is skipped. A last line without a zero is still read, and a lone zero gives nothing.
  for (const auto &c : cases) {
    BytesStream stream(c.bytes);
    CJexXKeyValueContainer container;
    ASSERT_TRUE(container.LoadFromStreamWithDelimiter(false, stream, '\0', true)) << c.name;
    EXPECT_EQ(Walk(container), c.expected) << c.name;
  }
}

// A text as UTF-16LE bytes.
std::string Utf16(const std::string &text) { return Utf8ToUtf16LE(text); }

TEST(KeyValueContainer, AUtf16FileIsDecodedAsAWhole) {
  const std::string han = "\xE4\xB8\xAD";      // U+4E2D, bytes 2D 4E
  const std::string above = "\xE4\xB8\x8A";    // U+4E0A, bytes 0A 4E: an LF byte
  const std::string cr = "\xE4\xB4\x8D";       // U+4D0D, bytes 0D 4D: a CR byte
  // Only the first case has a mark, so the others must be taken as UTF-16 without one, whether an
  // ASCII or a non-ASCII character comes first. The LF and CR bytes inside the characters above
  // must not split lines.
  const struct {
    const char *name;
    std::string bytes;
    bool useDelimiter;
    Entries expected;
  } cases[] = {
      {"mark", "\xFF\xFE" + Utf16("\"a\"=\"" + above + "\"\r\nb=" + cr + "\r\n"), false,
       {{"a", above}, {"b", cr}}},
      {"ascii first", Utf16("a=1\nb=" + above + han + "\r\n"), false, {{"a", "1"}, {"b", above + han}}},
      {"non-ascii first", Utf16(han + "=" + above + "\r\n" + cr + "=x\r\n"), false,
       {{cr, "x"}, {han, above}}},
      {"empty first line", Utf16("\r\n" + above + "=1\r\n"), false, {{above, "1"}}},
      {"zero character ends the text", Utf16(han + "=v") + std::string(2, '\0') + Utf16("cut=x\r\nn=1"), false,
       {{"n", "1"}, {han, "v"}}},
      {"delimiter", Utf16(han + "=1\r\n;b=2;"), true, {{"b", "2"}, {han, "1\r\n"}}},
  };
  for (const auto &c : cases) {
    BytesStream stream(c.bytes);
    CJexXKeyValueContainer container;
    // In the zero case the zero code unit cuts its line short: "cut=x" after it is lost while
    // "n=1" on the next line loads. With useDelimiter, the CR LF before ';' stays in the value.
    ASSERT_TRUE(container.LoadFromStream(false, stream, c.useDelimiter, ';', true)) << c.name;
    EXPECT_EQ(Walk(container), c.expected) << c.name;
  }
}

TEST(KeyValueContainer, SaveWritesEscapedLinesInCodeUnitOrder) {
  CJexXKeyValueContainer container;
  const struct {
    const char *key;
    const char *value;
  } entries[] = {
      {"\xEF\xBD\x9E", "fullwidth tilde"},  // U+FF5E sorts after the surrogates of U+1F600
      {"\xF0\x9F\x98\x80", "smile"},
      {"password", "a\\b\"c\rd\ne'f"},
      {"B", "upper"},
      {"a", ""},
      {"", "never saved"},
      {"x=y", "/* not a comment */"},
  };
  for (const auto &e : entries) ASSERT_TRUE(container.SetValue(e.key, CJexXVariant(e.value)));

  // Quoted saving writes "key"="value" and CR LF per pair, in code-unit order. It escapes
  // backslash, quote, CR and LF but not the apostrophe, and it leaves out the pair with the empty
  // key.
  EXPECT_EQ(Saved(container, true),
            "\"B\"=\"upper\"\r\n"
            "\"a\"=\"\"\r\n"
            "\"password\"=\"a\\\\b\\\"c\\rd\\ne'f\"\r\n"
            "\"x=y\"=\"/* not a comment */\"\r\n"
            "\"\xF0\x9F\x98\x80\"=\"smile\"\r\n"
            "\"\xEF\xBD\x9E\"=\"fullwidth tilde\"\r\n");
  // Plain saving writes the same lines with neither quotes nor escapes.
  EXPECT_EQ(Saved(container, false),
            "B=upper\r\n"
            "a=\r\n"
            "password=a\\b\"c\rd\ne'f\r\n"
            "x=y=/* not a comment */\r\n"
            "\xF0\x9F\x98\x80=smile\r\n"
            "\xEF\xBD\x9E=fullwidth tilde\r\n");

  testutil::TempDir dir;
  for (const bool bom : {true, false}) {
    const std::string path = dir.File(bom ? "with.cfg" : "without.cfg");
    ASSERT_TRUE(testutil::WriteFile(path, "older and longer content that must go"));
    // SaveToFile writes the quoted form, with the UTF-8 mark when asked, and the file ends where
    // the new content ends although it held longer text before.
    ASSERT_TRUE(container.SaveToFile(path, bom));
    EXPECT_EQ(testutil::ReadFile(path), (bom ? "\xEF\xBB\xBF" : "") + Saved(container, true));
  }
  // A path inside a directory that does not exist makes the save fail.
  EXPECT_FALSE(container.SaveToFile(dir.File("missing/x.cfg"), false));
}

TEST(KeyValueContainer, EveryTextSurvivesAQuotedSaveAndLoad) {
  const std::string texts[] = {
      "plain",
      "C:\\dir\\new",
      "back\\",
      "\\",
      "\\\\\"",
      "say \"hi\"",
      "\"",
      "\"\"",
      "two\r\nlines\rand\nmore",
      "\\r\\n literally",
      "\\'",
      "it's",
      "a=b",
      "/* c */=",
      "'\"'",
      "'\\\"'",
      ";;;",
      " padded ",
      "",
      "\xF0\x9F\x98\x80\xE5\x80\xBC",
      std::string(2000, '\\'),
  };
  CJexXKeyValueContainer container;
  for (const std::string &text : texts) {
    // Each text is stored both inside a key and as a value.
    ASSERT_TRUE(container.SetValue(("key " + text).c_str(), CJexXVariant(text)));
    // The value's name is the count after the key was added, so names run 1, 3, 5 and on and never
    // clash with each other.
    ASSERT_TRUE(container.SetValue(("value of " + std::to_string(container.GetCount())).c_str(), CJexXVariant(text)));
  }
  const Entries before = Walk(container);
  CJexXSerializationStream stream;
  ASSERT_TRUE(container.SaveToStream(stream, true));
  CJexXKeyValueContainer loaded;
  ASSERT_TRUE(loaded.LoadFromStreamQuoted(false, stream, true));
  // Every pair must come back unchanged: for example, 2,000 backslashes are written as 4,000 and
  // read back as 2,000.
  EXPECT_EQ(Walk(loaded), before);
}

TEST(KeyValueContainer, ALineTheReaderWouldCutIsNotSaved) {
  const std::string fits(kKeyValueLineLimit - 6, 'v');  // "k"="..." is the limit exactly
  CJexXKeyValueContainer container;
  ASSERT_TRUE(container.SetValue("k", CJexXVariant(fits)));
  CJexXSerializationStream stream;
  ASSERT_TRUE(container.SaveToStream(stream, true));
  CJexXKeyValueContainer loaded;
  ASSERT_TRUE(loaded.LoadFromStreamQuoted(false, stream, true));
  EXPECT_EQ(Walk(loaded), (Entries{{"k", fits}}));

  // One more byte would come back as two lines; the second could even pose as an entry.
  ASSERT_TRUE(container.SetValue("a", CJexXVariant("first")));
  // With a quote added, its two-byte escape makes the line the limit plus 2 bytes.
  ASSERT_TRUE(container.SetValue("k", CJexXVariant(fits + "\"")));
  ASSERT_TRUE(container.SetValue("z", CJexXVariant("last")));
  // The save fails: the stream ends up holding only the line of "a", written before "k", and "z"
  // after it is not written.
  EXPECT_FALSE(container.SaveToStream(stream, true));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(stream.GetBuffer()), stream.GetSize()), "\"a\"=\"first\"\r\n");
  ASSERT_TRUE(container.SetValue("k", CJexXVariant(std::string(kKeyValueLineLimit - 1, 'v'))));
  // Plain mode has no quotes or escapes: "k=" and limit - 1 bytes is one byte over.
  EXPECT_FALSE(container.SaveToStream(stream, false));
}

TEST(KeyValueContainer, LoadingAFileClearsOrAppends) {
  testutil::TempDir dir;
  // File "one" ends without a line end, yet its last line still loads.
  ASSERT_TRUE(testutil::WriteFile(dir.File("one"), "\"a\"=\"1\"\r\n\"b\"=\"1\""));
  ASSERT_TRUE(testutil::WriteFile(dir.File("two"), "\"b\"=\"2\"\r\n\"c\"=\"2\"\r\n"));
  ASSERT_TRUE(testutil::WriteFile(dir.File("empty"), ""));
  CJexXKeyValueContainer container;
  ASSERT_TRUE(container.LoadFromFile(false, dir.File("one"), true));
  // Appending: "b" from the second file replaces the first file's value.
  ASSERT_TRUE(container.LoadFromFile(true, dir.File("two"), true));
  EXPECT_EQ(Walk(container), (Entries{{"a", "1"}, {"b", "2"}, {"c", "2"}}));
  EXPECT_FALSE(container.LoadFromFile(true, dir.File("missing"), true));
  // A missing file fails and, when appending, leaves the entries as they were.
  EXPECT_EQ(container.GetCount(), 3);
  ASSERT_TRUE(container.LoadFromFile(false, dir.File("two"), true));
  EXPECT_EQ(Walk(container), (Entries{{"b", "2"}, {"c", "2"}}));
  ASSERT_TRUE(container.LoadFromFile(true, dir.File("empty"), true));
  // Appending an empty file changes nothing; replacing with it empties the container.
  EXPECT_EQ(container.GetCount(), 2);
  ASSERT_TRUE(container.LoadFromFile(false, dir.File("empty"), true));
  EXPECT_TRUE(container.IsEmpty());
  ASSERT_TRUE(container.LoadFromFile(false, dir.File("one"), true));
  EXPECT_FALSE(container.LoadFromFile(false, dir.File("missing"), true));
  // Without append the container is emptied before the read, so a missing file leaves it empty
  // too.
  EXPECT_TRUE(container.IsEmpty());
}

TEST(KeyValueContainer, ValuesAreCopiesAndTheCursorSurvivesRemoval) {
  CJexXKeyValueContainer container;
  CJexXVariant mine("mine");
  ASSERT_TRUE(container.SetValue("b", mine));
  // A null key is stored under the empty key, as the later GetValue("") finds it.
  ASSERT_TRUE(container.SetValue(nullptr, CJexXVariant(7)));
  ASSERT_TRUE(container.SetValue("c", CJexXVariant("c")));
  // The container holds its own copy: changing mine afterwards leaves "b" as "mine".
  mine = CJexXVariant("changed");
  CJexXVariant out("untouched");
  EXPECT_FALSE(container.GetValue("missing", out));
  // A failed lookup leaves out as it was.
  EXPECT_EQ(out.GetText(), "untouched");
  ASSERT_TRUE(container.GetValue("", out));
  EXPECT_EQ(out.GetText(), "7");
  ASSERT_TRUE(container.GetValue("b", out));
  EXPECT_EQ(out.GetText(), "mine");
  ASSERT_NE(container.Find("b"), nullptr);

  // The order is "", "b", "c", so First and one Next put the cursor on "b".
  container.First();
  container.Next();  // on "b"
  // Removing the entry under the cursor moves the cursor to the next entry.
  container.Remove("b");
  std::string key;
  ASSERT_TRUE(container.GetCurrent(key, out));
  EXPECT_EQ(key, "c");
  container.Remove("missing");
  container.Next();
  EXPECT_TRUE(container.IsEnd());
  // Next at the end leaves the cursor at the end.
  container.Next();
  EXPECT_TRUE(container.IsEnd());
  container.First();
  container.Clear();
  // Clear also ends a walk in progress.
  EXPECT_TRUE(container.IsEnd());
  EXPECT_TRUE(container.IsEmpty());

  // The system ANSI code page is CP1252 unless the environment names another.
  ASSERT_TRUE(container.SetAnsiValue("ansi", "caf\xE9"));
  ASSERT_TRUE(container.GetValue("ansi", out));
  EXPECT_EQ(out.GetText(), "caf\xC3\xA9");
}

TEST(KeyValueContainer, SortedKeysFollowCodeUnitsThenValues) {
  CJexXKeyValueContainer container;
  CJexXArray<std::string *> keys;
  ASSERT_TRUE(keys.Add(new std::string("stale")));
  // The array's leftover element is gone afterwards: with an empty container the call leaves no
  // elements.
  ASSERT_TRUE(container.GetSortedKeys(true, keys));
  EXPECT_EQ(keys.GetCount(), 0);
  ASSERT_TRUE(container.SetValue("only", CJexXVariant("1")));
  ASSERT_TRUE(container.GetSortedKeys(false, keys));
  ASSERT_EQ(keys.GetCount(), 1);
  EXPECT_EQ(*keys.Get(0), "only");

  for (const char *key : {"\xEF\xBD\x9E", "b", "\xF0\x9F\x98\x80", "B", "a"})
    ASSERT_TRUE(container.SetValue(key, CJexXVariant("v")));
  // Ascending by UTF-16 code units: capitals before small letters, and the surrogate-pair key
  // before the one above it.
  const std::vector<std::string> ascending = {"B", "a", "b", "only", "\xF0\x9F\x98\x80", "\xEF\xBD\x9E"};
  for (const bool up : {true, false}) {
    ASSERT_TRUE(container.GetSortedKeys(up, keys));
    std::vector<std::string> got;
    for (int i = 0; i < keys.GetCount(); ++i) got.push_back(*keys.Get(i));
    EXPECT_EQ(got, up ? ascending : std::vector<std::string>(ascending.rbegin(), ascending.rend()));
  }
  // The array holds heap strings, and DeleteAll frees them.
  keys.DeleteAll();
}

}  // namespace
