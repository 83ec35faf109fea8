/*
 * Exercises CJexXTinyXmlDoc and CheckXmlLimits with gtest: the typed attribute getters and their
 * fallbacks, the setters' fixed text forms and attribute order, locale independence, declarations,
 * failed parses and the print block they leave, characters XML does not allow, charset round trips
 * through CJexXSerializationStream, and the parse limits. The small helpers at the top turn arrays
 * and stream buffers into values that EXPECT_EQ can compare and print, and AttributeDoc gives a
 * root element built from one attribute list. Each test builds its own documents and streams, so
 * no state passes between tests.
 */
#include "foundation/jexxtinyxmldoc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/jexxstream.h"
#include "foundation/jexxutf16.h"
#include "tests/support/hex.h"
#include "tests/support/strictxml.h"
#include "tests/support/testutil.h"
#include "tests/support/xmlcost.h"
#include "tests/support/xmltest.h"

namespace {

using xmltest::kUtf8Declaration;
using xmltest::Print;

// Copies the array so that whole id lists compare with EXPECT_EQ and show both sides on failure;
// the count is read as int from GetCount.
std::vector<int64_t> Ids(const CJexXArray<int64_t> &ids) {
  std::vector<int64_t> out;
  for (int i = 0; i < ids.GetCount(); ++i) out.push_back(ids.Get(i));
  return out;
}

// Takes GetSize bytes from the start of the buffer whatever the stream position, so a test sees
// exactly what saving wrote.
std::string StreamBytes(const CJexXStream &stream) {
  return std::string(reinterpret_cast<const char *>(stream.GetBuffer()), stream.GetSize());
}

// Clears first so that bytes left from an earlier fill or save never trail the new content; a
// failed ASSERT here ends only this helper, not the calling test.
void FillStream(CJexXStream &stream, const std::string &bytes) {
  stream.Clear();
  ASSERT_TRUE(stream.WriteBytes(bytes.data(), static_cast<int>(bytes.size())));
}

// A root element parsed from one line of attributes.
class AttributeDoc {
 public:
  // The attributes are placed inside "<r .../>", so they must be valid attribute syntax; a failed
  // parse is reported without stopping the test, and Root then gives null, which every getter
  // turns into its default.
  explicit AttributeDoc(const std::string &attributes) {
    std::string error;
    EXPECT_TRUE(m_Doc.ParseText("<r " + attributes + "/>", &error)) << error;
  }
  tinyxml2::XMLElement *Root() { return m_Doc.GetRootElement(); }

 private:
  CJexXTinyXmlDoc m_Doc;
};

// Defaults 5 and -1 differ from 0, so the table tells "missing or empty gives the default" apart
// from "bad text gives 0". Worked values: "12.9" truncates toward zero to 12 and "-3.7" to -3;
// "0x1F" reads as 31; "4294967296" is 2^32, one past the 32-bit range, so GetAttributeInt gives 0
// while GetAttributeInt64 keeps it; "4294967376.0" is 2^32 + 80 and must give 0, never 80; " 7"
// with a leading blank still reads as 7.
TEST(CJexXTinyXmlDoc, IntegerGettersFallBackAsDocumented) {
  AttributeDoc doc(R"(empty="" word="abc" float="12.9" negfloat="-3.7" hex="0x1F" big="4294967296" )"
                   R"(wide="4294967296.5" cut="4294967376.0" negcut="-4294967216.5" blank=" 7" )");
  struct Case {
    const char *name;
    int32_t default32;
    int32_t expected32;
    int64_t default64;
    int64_t expected64;
  } cases[] = {
      {"missing", 5, 5, -1, -1},      {"empty", 5, 5, -1, -1}, {"word", 5, 0, -1, 0},         {"float", 5, 12, -1, 12},
      {"negfloat", 5, -3, -1, -3},    {"hex", 5, 31, -1, 31},  {"big", 5, 0, -1, 4294967296},  // no 32-bit integer
      {"wide", 5, 0, -1, 4294967296},  {"cut", 5, 0, -1, 4294967376},  // never the low 32 bits (80)
      {"negcut", 5, 0, -1, -4294967216},
      {"blank", 5, 7, -1, 7},
  };
  // Each expectation streams the attribute name so a failure names its case.
  for (const Case &c : cases) {
    EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeInt(doc.Root(), c.name, c.default32), c.expected32) << c.name;
    EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeInt64(doc.Root(), c.name, c.default64), c.expected64) << c.name;
  }
  // A null element gives the caller's default, not 0.
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeInt(nullptr, "float", 5), 5);
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeInt64(nullptr, "float", -1), -1);
}

// Bool cases: "T" and "TRUE" match the true word in any case, "f" the false word, "-3" is a
// non-zero integer and so true, while "no", "0", an empty value and a missing attribute are all
// false.
TEST(CJexXTinyXmlDoc, BoolFloatDateAndIdGettersReadTheirForms) {
  AttributeDoc doc(R"(T="T" f="f" zero="0" neg="-3" no="no" TRUE="TRUE" dt="43395.354166666664" )"
                   R"(date="43395" datefloat="43395.75" ids="1,2,,3" minus="4,-1,5" junk="x,7" empty="")");
  struct BoolCase {
    const char *name;
    bool expected;
  } bools[] = {{"missing", false}, {"T", true},   {"f", false},   {"zero", false},
               {"neg", true},      {"no", false}, {"TRUE", true}, {"empty", false}};
  for (const BoolCase &c : bools)
    EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeBool(doc.Root(), c.name), c.expected) << c.name;

  // EXPECT_DOUBLE_EQ allows a few units in the last place, so a date-time read back through text
  // may round slightly.
  EXPECT_DOUBLE_EQ(CJexXTinyXmlDoc::GetAttributeDateTime(doc.Root(), "dt"), 43395.354166666664);
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeDateTime(doc.Root(), "missing"), 0.0);
  // "T" is no number, so the float getter gives 0.
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeFloat(doc.Root(), "T"), 0.0);
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeDate(doc.Root(), "date"), 43395.0);
  // A date is read as an integer, so "43395.75" gives the whole day 43395 just as the int getter
  // truncates "12.9".
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeDate(doc.Root(), "datefloat"), 43395.0);

  // Worked lists: "1,2,,3" stops at the empty entry and gives {1, 2}; "4,-1,5" leaves out the -1
  // and gives {4, 5}; "x,7" reads x as 0 and gives {0, 7}; empty and missing attributes give an
  // empty list.
  struct IdCase {
    const char *name;
    std::vector<int64_t> expected;
  } ids[] = {{"ids", {1, 2}}, {"minus", {4, 5}}, {"junk", {0, 7}}, {"empty", {}}, {"missing", {}}};
  for (const IdCase &c : ids) {
    // The array is seeded with 99 to prove the getter replaces its content instead of appending.
    CJexXArray<int64_t> out;
    ASSERT_TRUE(out.Add(99));  // replaced, not appended to
    EXPECT_TRUE(CJexXTinyXmlDoc::GetAttributeIds(doc.Root(), c.name, out));
    EXPECT_EQ(Ids(out), c.expected) << c.name;
  }
}

// The expected print fixes each setter's form: a bool as "true"/"false", a date-time of 0 as "0",
// a date truncated toward zero (43395.75 to 43395 and -1.5 to -1, not -2), an empty id list as an
// empty value, and quote, less-than, ampersand, greater-than and apostrophe escaped in the print
// but returned raw by GetAttributeText.
TEST(CJexXTinyXmlDoc, SettersWriteFixedFormsInFirstSetOrder) {
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  tinyxml2::XMLElement *root = doc.CreateRootElement("root");
  CJexXArray<int64_t> ids;
  ASSERT_TRUE(ids.Add(3));
  ASSERT_TRUE(ids.Add(5));
  CJexXArray<int64_t> none;
  std::string error;
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeInt64(root, "id", -1));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, "title", "a\"<&>'b"));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeInt(root, "n", INT32_MIN));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeBool(root, "on", true));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeBool(root, "off", false));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeDateTime(root, "dt", 43395.5));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeDateTime(root, "zero", 0));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeDate(root, "day", 43395.75));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeDate(root, "before", -1.5));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeIds(root, "ids", ids, &error));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeIds(root, "none", none, &error));
  // Setting "id" again replaces its value in place, so it stays first in the print although it was
  // set last.
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeInt64(root, "id", INT64_MAX));  // keeps its place
  EXPECT_EQ(Print(doc), kUtf8Declaration +
                            "<root id=\"9223372036854775807\" title=\"a&quot;&lt;&amp;&gt;&apos;b\" "
                            "n=\"-2147483648\" on=\"true\" off=\"false\" dt=\"43395.5\" zero=\"0\" day=\"43395\" "
                            "before=\"-1\" ids=\"3,5\" none=\"\"/>\n");
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(root, "title"), "a\"<&>'b");

  // A day number that no 64-bit integer holds is written as 0, never converted out of range.
  for (double noDay : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN()}) {
    // 1e300, -1e300 and NaN all lie outside any 64-bit integer, and each is written as "0".
    EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeDate(root, "day", noDay));
    EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(root, "day"), "0") << noDay;
  }

  // Every setter refuses a null element, and GetAttributeText gives an empty string for it.
  EXPECT_FALSE(CJexXTinyXmlDoc::SetAttributeText(nullptr, "x", "y"));
  EXPECT_FALSE(CJexXTinyXmlDoc::SetAttributeInt(nullptr, "x", 1));
  EXPECT_FALSE(CJexXTinyXmlDoc::SetAttributeDateTime(nullptr, "x", 1));
  // Only the id setter reports an error text; it is the one taking an error pointer.
  EXPECT_FALSE(CJexXTinyXmlDoc::SetAttributeIds(nullptr, "x", ids, &error));
  EXPECT_EQ(error, "Convert IDs to string failed.");
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(nullptr, "x"), "");
}

// The checks run while comma is in scope; HasCLocale is only EXPECTed, so a machine without that
// locale reports a failure yet still runs the rest against the current locale.
TEST(CJexXTinyXmlDoc, NumbersIgnoreACommaDecimalLocale) {
  testutil::CommaDecimalLocale comma;
  EXPECT_TRUE(comma.HasCLocale()) << "de_DE.UTF-8 is missing: run scripts/install-deps.sh";
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  tinyxml2::XMLElement *root = doc.CreateRootElement("r");
  // 43395.354166666664 prints as "43395.3541666667": 15 significant digits, 5 before the point and
  // 10 after, the last rounded up; 1.5e-7 prints in exponent form with a capital "E".
  ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeDateTime(root, "dt", 43395.354166666664));
  ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeDateTime(root, "small", 1.5e-7));
  ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeInt(root, "n", 1234567));
  EXPECT_EQ(Print(doc), kUtf8Declaration + "<r dt=\"43395.3541666667\" small=\"1.5E-7\" n=\"1234567\"/>\n");

  // Reading ignores the locale as well: "43395,5" is no number and gives 0, neither 43395.5 nor
  // 43395.
  AttributeDoc read(R"(dt="43395.5" comma="43395,5" int="12.9")");
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeDateTime(read.Root(), "dt"), 43395.5);
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeDateTime(read.Root(), "comma"), 0.0);
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeInt(read.Root(), "int", 5), 12);
}

TEST(CJexXTinyXmlDoc, DeclarationIsSetReplacedAndRemoved) {
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  doc.CreateRootElement("a");
  // The constructor's "UTF-8" declaration is reported as it is named.
  EXPECT_EQ(doc.GetCharset(), "UTF-8");
  ASSERT_TRUE(doc.SetDeclaration("GBK"));
  EXPECT_EQ(doc.GetCharset(), "GBK");
  EXPECT_EQ(Print(doc), "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<a/>\n");
  // An empty charset removes the declaration, and GetCharset then falls back to "UTF-8".
  ASSERT_TRUE(doc.SetDeclaration(""));
  EXPECT_EQ(doc.GetCharset(), "UTF-8");
  EXPECT_EQ(Print(doc), "<a/>\n");
  // Removing a declaration that is not there still succeeds.
  ASSERT_TRUE(doc.SetDeclaration(""));  // nothing to remove
  ASSERT_TRUE(doc.SetDeclaration("BIG5"));
  EXPECT_EQ(Print(doc), "<?xml version=\"1.0\" encoding=\"BIG5\"?>\n<a/>\n");

  // The default constructor makes no declaration, so an empty document prints as an empty string.
  CJexXTinyXmlDoc plain;
  EXPECT_EQ(Print(plain), "");
  // Compact printing puts no line end anywhere, not even after the declaration.
  CJexXTinyXmlDoc compact(kXmlCharsetUtf8, true);
  tinyxml2::XMLElement *root = compact.CreateRootElement("a");
  CJexXTinyXmlDoc::AddChildElement(root, "b");
  EXPECT_EQ(Print(compact), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b/></a>");
}

// Worked readings: "ENCODING" matches without case while the name keeps its own case ("gbk");
// blanks, a tab and the quote before the name are skipped; an unquoted name runs on to the next
// blank, tab or quote, so "BIG5?>" keeps the closing mark; after encoding="" the skip passes both
// quotes and takes "?>"; with nothing after the quotes, or no "encoding=" at all, the default
// comes back.
TEST(CJexXTinyXmlDoc, DeclarationCharsetIsTheTextAfterEncoding) {
  struct Case {
    const char *declaration;
    const char *expected;
  } cases[] = {
      {R"(<?xml version="1.0" encoding="UTF-16"?>)", "UTF-16"},
      {R"(<?xml version='1.0' ENCODING='gbk'?>)", "gbk"},
      {R"(<?xml encoding= 	"Big5" ?>)", "Big5"},
      {"<?xml encoding=BIG5?>", "BIG5?>"},  // unquoted: the closing mark sticks to the name
      {R"(<?xml version="1.0"?>)", "default"},
      {R"(<?xml encoding=""?>)", "?>"},
      {R"(<?xml encoding="")", "default"},
      {"", "default"},
  };
  for (const Case &c : cases) EXPECT_EQ(GetDeclarationCharset(c.declaration, "default"), c.expected) << c.declaration;
}

// Every bad text gives the plain parse error: an empty text, an unclosed or mismatched element,
// bare text, an unquoted attribute value, a text whose first byte is zero so that nothing is
// parsed, 100000 opening marks and 20000 nested open tags. The default limits are UINT32_MAX, so
// none of these is refused as over the limits.
TEST(CJexXTinyXmlDoc, ParseFailuresGiveTheirErrorAndBlockPrintingUntilTheNextGoodParse) {
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  std::string error, out;
  const std::string deep = std::string(100000, '<') + "a";
  const std::string nested = [] {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "<a>";
    return text;
  }();
  for (const std::string &bad : {std::string(), std::string("<a>"), std::string("<a></b>"), std::string("text"),
                                 std::string("<a x=1/>"), std::string("\0<a/>", 5), deep, nested}) {
    error.clear();
    EXPECT_FALSE(doc.ParseText(bad, &error)) << bad.substr(0, 20);
    EXPECT_EQ(error, "Parse XML text failed.");
  }
  // A null byte pointer with a non-zero count fails as well; its error text is not checked here.
  EXPECT_FALSE(doc.ParseUtf8(nullptr, 5, &error));

  // Content can still be added after a failed parse, but printing stays blocked.
  doc.CreateRootElement("after");
  EXPECT_FALSE(doc.PrintUtf8(out, &error));
  EXPECT_EQ(error, "Output XML to text failed.");
  // Clear empties the nodes but keeps the failed parse state, so printing still fails afterwards.
  doc.Clear();  // clearing keeps the failed state
  doc.CreateRootElement("after");
  EXPECT_FALSE(doc.PrintUtf8(out, &error));
  // SaveToStream clears the stream before printing, so the stale bytes are gone even though the
  // save fails.
  CJexXSerializationStream stream;
  FillStream(stream, "stale");
  EXPECT_FALSE(doc.SaveToStream(stream, &error));
  EXPECT_EQ(error, "Output XML to text failed.");
  EXPECT_EQ(stream.GetSize(), 0u);

  // A successful parse lifts the block; the lone lead byte "\xC3" has no continuation byte and
  // reads as U+FFFD, which is "\xEF\xBF\xBD" in UTF-8.
  ASSERT_TRUE(doc.ParseText("<ok a=\"\xC3\"/>", &error));  // ill-formed UTF-8 reads as U+FFFD
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(doc.GetRootElement(), "a"), "\xEF\xBF\xBD");
  EXPECT_EQ(Print(doc), "<ok a=\"\xEF\xBF\xBD\"/>\n");
}

// What a conforming parser refuses never gets in: such a text fails as one that does not parse,
// with the line and the character, and leaves the document empty and unprintable.
TEST(CJexXTinyXmlDoc, ACharacterThatXmlDoesNotAllowIsRefusedAsItIsAndAsAReference) {
  // Each refusal message is built from these two parts around the line number and the offending
  // character.
  const std::string held = "Parse XML text failed: line ";
  const std::string tail = ", which is no character that XML allows.";
  const struct {
    std::string text;
    std::string error;  // "" when the text parses
  } cases[] = {
      {"<r a=\"x\x01y\"/>", held + "1 holds U+0001" + tail},
      {"<r>\n<s/>\nx\x1Fy</r>", held + "3 holds U+001F" + tail},
      {"<r><!-- \x08 --></r>", held + "1 holds U+0008" + tail},
      {"<r>\xEF\xBF\xBE</r>", held + "1 holds U+FFFE" + tail},
      {"<r a=\"\xEF\xBF\xBF\"/>", held + "1 holds U+FFFF" + tail},
      {"<r a=\"x&#1;y\"/>", held + "1 holds &#1;" + tail},
      {"<r>cut&#0;here</r>", held + "1 holds &#0;" + tail},
      {"<r a='&#xD800;'/>", held + "1 holds &#xD800;" + tail},
      {"<r>&#xDFFF;</r>", held + "1 holds &#xDFFF;" + tail},
      {"<r>&#x;</r>", held + "1 holds &#x;" + tail},  // read as 0
      {"<r>&#;</r>", held + "1 holds &#;" + tail},
      {"<r>&#xFFFE;&#65535;</r>", held + "1 holds &#xFFFE;" + tail},
      {"<r>&#x110000;</r>", held + "1 holds &#x110000;" + tail},
      {"<r>&#99999999999;</r>", held + "1 holds &#99999999999;" + tail},
      {"<r>\n&#000000000000000000001;</r>", held + "2 holds &#00000000000000..." + tail},
      {"<r a=\"ok\">&lt;&#X1;&#1 ;&#x1g;&amp;#1;&#1</r>", ""},  // the parser keeps these as text
      {"<?pi &#1;?><r><!-- &#1; --><![CDATA[&#0;]]></r>", ""},    // and takes no reference here
      {"<r a=\"&#9;&#xA;&#13;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;&#1114111;\"/>", ""},
      {"<r a=\"\t\r\n\">\t\r\n\xEF\xBF\xBD\xF0\x9F\x98\x80</r>", ""},
      {std::string("<r/>\0\x01", 6), ""},  // the parse ends at the zero byte
  };
  // Each case uses a fresh document; these refusals are about characters, never the limits, so
  // IsOverLimits stays false. Printing succeeds exactly when the parse did, a good print must
  // satisfy strictxml::IsWellFormed, and a refused text leaves no root element.
  for (const auto &c : cases) {
    CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
    std::string error, printed;
    EXPECT_EQ(doc.ParseText(c.text, &error), c.error.empty()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_FALSE(doc.IsOverLimits());
    EXPECT_EQ(doc.PrintUtf8(printed, &error), c.error.empty()) << c.text;
    if (c.error.empty()) {
      EXPECT_TRUE(strictxml::IsWellFormed(printed, &error)) << error << ": " << printed;
    } else {
      EXPECT_EQ(doc.GetRootElement(), nullptr) << c.text;
    }
  }

  // Decoded from another charset, the same.
  CJexXSerializationStream stream;
  FillStream(stream, Utf8ToUtf16LE("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r a=\"\x02\"/>"));
  std::string error;
  // A temporary document is enough, since only the result and the error are checked.
  EXPECT_FALSE(CJexXTinyXmlDoc().LoadFromStream(stream, &error));
  EXPECT_EQ(error, held + "2 holds U+0002" + tail);
}

// A value from elsewhere (a database, a peer) holding what XML does not allow is printed with
// U+FFFD in its place, in every charset, so that a conforming parser takes every print.
TEST(CJexXTinyXmlDoc, APrintHoldsNoCharacterThatXmlDoesNotAllow) {
  // Values set directly bypass parsing, so printing must clean them. In the attribute, "\x01",
  // "\x1F" and the bytes of U+FFFF each become one U+FFFD while the tab and the two-byte sequence
  // stay. In the text, "\xFF" and "\x0B" each become one U+FFFD and the three-byte ill-formed
  // sequence that follows becomes three, five in all; CR LF and the four-byte sequence stay.
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  tinyxml2::XMLElement *root = doc.CreateRootElement("r");
  ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, "a", "x\x01y\x1Fz\xEF\xBF\xBF\t\xC3\xA9"));
  ASSERT_TRUE(CJexXTinyXmlDoc::SetElementText(root, "\xFF\x0B\xED\xA0\x80ok\r\n\xF0\x9F\x98\x80"));
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string expected = kUtf8Declaration + "<r a=\"x" + fffd + "y" + fffd + "z" + fffd + "\t\xC3\xA9\">" + fffd +
                               fffd + fffd + fffd + fffd + "ok\r\n\xF0\x9F\x98\x80</r>\n";
  const std::string printed = Print(doc);
  EXPECT_EQ(printed, expected);
  std::string error;
  EXPECT_TRUE(strictxml::IsWellFormed(printed, &error)) << error;

  // Saved as UTF-16, the cleaned content is the same text after the UTF-16 declaration, encoded as
  // UTF-16LE without a byte-order mark.
  ASSERT_TRUE(doc.SetDeclaration(kXmlCharsetUtf16));
  CJexXSerializationStream stream;
  ASSERT_TRUE(doc.SaveToStream(stream, &error)) << error;
  EXPECT_EQ(StreamBytes(stream), Utf8ToUtf16LE(std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n") +
                                               expected.substr(kUtf8Declaration.size())));
}

TEST(CJexXTinyXmlDoc, RootsChildrenAndElementTexts) {
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  // A second root is appended after the first; GetRootElement still gives the first, and the print
  // places a blank line between them.
  tinyxml2::XMLElement *first = doc.CreateRootElement("first");
  doc.CreateRootElement("second");
  EXPECT_EQ(doc.GetRootElement(), first);
  EXPECT_EQ(Print(doc), kUtf8Declaration + "<first/>\n\n<second/>\n");
  // Clear removes the declaration too, so the print becomes an empty string.
  doc.Clear();
  EXPECT_EQ(doc.GetRootElement(), nullptr);
  EXPECT_EQ(Print(doc), "");

  std::string error, text;
  // Each match is decided by which same-named child comes first: "i" holds x, "I" holds y and the
  // later "i" holds Y. Case-sensitive "i" with text "y" finds nothing, while the case-insensitive
  // search matches "I" by name and "y" by text. "ä" finds "Ä" only without case, so case folding
  // reaches beyond ASCII. "e" has no text node and still matches an empty text.
  ASSERT_TRUE(doc.ParseText("<r><i>x</i><I>y</I><Ä>z</Ä><i>Y</i><e/><t>a<b/></t></r>", &error));
  tinyxml2::XMLElement *root = doc.GetRootElement();
  struct Case {
    bool caseSensitive;
    const char *name;
    std::optional<std::string_view> text;
    const char *foundText;  // null: nothing found
  } cases[] = {
      {true, "I", std::nullopt, "y"},
      {true, "i", std::nullopt, "x"},
      {false, "I", std::nullopt, "x"},
      {true, "i", "y", nullptr},
      {false, "i", "y", "y"},
      {true, "i", "Y", "Y"},
      {false, "ä", std::nullopt, "z"},
      {true, "ä", std::nullopt, nullptr},
      {true, "x", std::nullopt, nullptr},
      {true, "e", "", ""},
  };
  for (const Case &c : cases) {
    tinyxml2::XMLElement *found = CJexXTinyXmlDoc::FindChildElement(root, c.caseSensitive, c.name, c.text);
    if (c.foundText == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      // The result is ignored; for "e" it is false and text is emptied, which still equals the
      // expected empty text.
      CJexXTinyXmlDoc::GetElementText(found, text);
      EXPECT_EQ(text, c.foundText) << c.name;
    }
  }
  EXPECT_EQ(CJexXTinyXmlDoc::FindChildElement(nullptr, true, "i"), nullptr);

  tinyxml2::XMLElement *empty = CJexXTinyXmlDoc::FindChildElement(root, true, "e");
  // The stale value shows that GetElementText empties its output when the first child is not text.
  text = "stale";
  EXPECT_FALSE(CJexXTinyXmlDoc::HasElementText(empty));
  EXPECT_FALSE(CJexXTinyXmlDoc::GetElementText(empty, text));
  EXPECT_EQ(text, "");
  // The text is stored raw; the ampersand is escaped only when printed.
  EXPECT_TRUE(CJexXTinyXmlDoc::SetElementText(empty, "now & then"));
  EXPECT_TRUE(CJexXTinyXmlDoc::GetElementText(empty, text));
  EXPECT_EQ(text, "now & then");
  EXPECT_FALSE(CJexXTinyXmlDoc::SetElementText(nullptr, "x"));
  EXPECT_FALSE(CJexXTinyXmlDoc::HasElementText(nullptr));
  EXPECT_EQ(CJexXTinyXmlDoc::AddChildElement(nullptr, "x"), nullptr);
}

// One document in every charset that loading and saving know: the same values come back,
// and the saved bytes hold each charset's own encoding of its sample character.
TEST(CJexXTinyXmlDoc, SavesAndLoadsInEveryCharsetOfItsDeclaration) {
  struct Case {
    const char *charset;
    const char *text;        // a sample the charset can hold
    const char *textBytes;  // its encoding, hexadecimal
  } cases[] = {
      {"UTF-8", "\xE4\xB8\xAD\xC3\xA9\xF0\x9F\x98\x80", "e4b8adc3a9f09f9880"},
      {"UTF-16", "\xE4\xB8\xAD\xC3\xA9\xF0\x9F\x98\x80", "2d4ee9003dd800de"},
      {"utf-16", "\xC3\xA9", "e900"},
      {"ISO-8859-1", "\xC3\xA9\xE2\x82\xAC", "e980"},  // the ANSI code page, CP1252 by default
      {"GB2312", "\xE4\xB8\xAD", "d6d0"},
      {"GBK", "\xE4\xB8\xAD", "d6d0"},
      {"BIG5", "\xE4\xB8\xAD", "a4a4"},
      {"KOI8-R", "\xD0\x96", "d096"},  // unknown: UTF-8
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.charset);
    // Constructing with the charset gives the declaration that saving and loading both follow.
    CJexXTinyXmlDoc doc(c.charset, false);
    tinyxml2::XMLElement *root = doc.CreateRootElement("r");
    ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, "text", c.text));
    ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeInt64(root, "id", -4294967296));
    ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeDateTime(root, "dt", 43395.25));
    ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeBool(root, "on", true));
    ASSERT_TRUE(CJexXTinyXmlDoc::SetElementText(root, c.text));
    std::string printed, error;
    // The UTF-8 print is the reference that the loaded copy must reproduce exactly.
    ASSERT_TRUE(doc.PrintUtf8(printed, &error));

    CJexXSerializationStream stream;
    // The stale bytes prove that saving replaces the stream's content instead of appending to it.
    FillStream(stream, "stale bytes that saving replaces");
    ASSERT_TRUE(doc.SaveToStream(stream, &error)) << error;
    EXPECT_EQ(error, "");
    const std::string saved = StreamBytes(stream);
    EXPECT_NE(testhex::Hex(reinterpret_cast<const uint8_t *>(saved.data()), saved.size()).find(c.textBytes),
              std::string::npos);
    // UTF-16 output starts with "<" and "?" as little-endian code units with no byte-order mark;
    // every other charset writes the declaration in single bytes, naming the charset as it was
    // given.
    if (std::string_view(c.charset) == "UTF-16" || std::string_view(c.charset) == "utf-16") {
      EXPECT_EQ(saved.substr(0, 4), std::string("<\0?\0", 4));  // no byte-order mark
    } else {
      const std::string declaration = std::string("<?xml version=\"1.0\" encoding=\"") + c.charset + "\"?>\n";
      EXPECT_EQ(saved.substr(0, declaration.size()), declaration);
    }

    CJexXTinyXmlDoc loaded;
    // The position is moved to show that loading reads from offset 0.
    stream.Seek(7, 0);  // loading starts at offset 0 whatever the position
    ASSERT_TRUE(loaded.LoadFromStream(stream, &error)) << error;
    // The charset comes back as the declaration spelled it, so "utf-16" stays lower case.
    EXPECT_EQ(loaded.GetCharset(), c.charset);
    tinyxml2::XMLElement *back = loaded.GetRootElement();
    EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(back, "text"), c.text);
    EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeInt64(back, "id", 0), -4294967296);
    EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeDateTime(back, "dt"), 43395.25);
    EXPECT_TRUE(CJexXTinyXmlDoc::GetAttributeBool(back, "on"));
    std::string text;
    EXPECT_TRUE(CJexXTinyXmlDoc::GetElementText(back, text));
    EXPECT_EQ(text, c.text);
    std::string reprinted;
    ASSERT_TRUE(loaded.PrintUtf8(reprinted, &error));
    // Equal prints show that the values, the 64-bit id, the date-time and the text all survived
    // conversion to the charset and back.
    EXPECT_EQ(reprinted, printed);
  }
}

TEST(CJexXTinyXmlDoc, SavedUtf8DocumentIsExactlyItsPrintWithoutByteOrderMark) {
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  tinyxml2::XMLElement *root = doc.CreateRootElement("request");
  ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, "cmd", "get_mappings"));
  CJexXTinyXmlDoc::AddChildElement(root, "i");
  CJexXSerializationStream stream;
  std::string error;
  ASSERT_TRUE(doc.SaveToStream(stream, &error));
  // The saved bytes are the indented print exactly, with children four spaces in.
  EXPECT_EQ(StreamBytes(stream), kUtf8Declaration + "<request cmd=\"get_mappings\">\n    <i/>\n</request>\n");

  // A byte-order mark read in is not written out again.
  FillStream(stream, "\xEF\xBB\xBF" + kUtf8Declaration + "<a b=\"\xC3\xA9\"/>");
  // The leading byte-order mark is accepted on load, and the following save writes none.
  ASSERT_TRUE(doc.LoadFromStream(stream, &error));
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(doc.GetRootElement(), "b"), "\xC3\xA9");
  ASSERT_TRUE(doc.SaveToStream(stream, &error));
  EXPECT_EQ(StreamBytes(stream), kUtf8Declaration + "<a b=\"\xC3\xA9\"/>\n");
}

// Worked cases: a lower-case "gbk" and "BIG5" both decode their two-byte samples; with no
// declaration, or with one only on the second line (the first line is empty), the bytes are read
// as UTF-8 and come back unchanged. An unquoted name does not come out as GBK here, so those bytes
// also read as UTF-8; lower-case "iso-8859-1" decodes its single byte through the ANSI code page.
TEST(CJexXTinyXmlDoc, LoadDecodesByTheFirstLineOnly) {
  struct Case {
    const char *name;
    std::string bytes;
    const char *expected;  // the attribute b
  } cases[] = {
      {"lower-case gbk", "<?xml version=\"1.0\" encoding=\"gbk\"?>\n<a b=\"\xD6\xD0\"/>", "\xE4\xB8\xAD"},
      {"big5", "<?xml version=\"1.0\" encoding=\"BIG5\"?><a b=\"\xA4\xA4\"/>", "\xE4\xB8\xAD"},
      {"no declaration", "<a b=\"\xE4\xB8\xAD\"/>", "\xE4\xB8\xAD"},
      // Only a declaration on the first line names the charset.
      {"declaration on the second line", "\n<?xml encoding=\"GBK\"?><a b=\"\xE4\xB8\xAD\"/>", "\xE4\xB8\xAD"},
      {"unquoted name", "<?xml version=\"1.0\" encoding=GBK?><a b=\"\xE4\xB8\xAD\"/>", "\xE4\xB8\xAD"},
      {"ansi", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a b=\"\xE9\"/>", "\xC3\xA9"},
  };
  for (const Case &c : cases) {
    CJexXSerializationStream stream;
    FillStream(stream, c.bytes);
    CJexXTinyXmlDoc doc;
    std::string error;
    ASSERT_TRUE(doc.LoadFromStream(stream, &error)) << c.name << ": " << error;
    EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(doc.GetRootElement(), "b"), c.expected) << c.name;
  }
}

// A short UTF-16 document is cut at several lengths. Cutting one byte drops half of the final line
// feed and still loads; cutting three bytes or cutting in the middle breaks the markup; one or
// zero bytes leave no text at all. Each failure is the plain parse error, not a conversion
// failure.
TEST(CJexXTinyXmlDoc, BrokenStreamsFailWithoutHarm) {
  CJexXTinyXmlDoc source(kXmlCharsetUtf16, false);
  ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeText(source.CreateRootElement("r"), "a", "value"));
  CJexXSerializationStream stream;
  std::string error;
  ASSERT_TRUE(source.SaveToStream(stream, &error));
  const std::string utf16 = StreamBytes(stream);

  for (std::size_t cut : {utf16.size() - 1, utf16.size() - 3, utf16.size() / 2 + 1, std::size_t(1), std::size_t(0)}) {
    FillStream(stream, utf16.substr(0, cut));
    CJexXTinyXmlDoc doc;
    error.clear();
    const bool loaded = doc.LoadFromStream(stream, &error);
    if (cut == utf16.size() - 1) {
      // Only half of the last line end is gone; the odd byte is ignored.
      EXPECT_TRUE(loaded) << error;
    } else {
      EXPECT_FALSE(loaded) << cut;
      EXPECT_EQ(error, "Parse XML text failed.") << cut;
    }
  }

  // Bytes that are no text in the declared charset become U+FFFD, never a failure of their own.
  FillStream(stream, std::string("<?xml version=\"1.0\" encoding=\"BIG5\"?><a b=\"\xFF\xFF\"/>"));
  CJexXTinyXmlDoc doc;
  // Bytes that BIG5 cannot decode are replaced, so no raw 0xFF byte reaches the attribute.
  ASSERT_TRUE(doc.LoadFromStream(stream, &error));
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(doc.GetRootElement(), "b").find('\xFF'), std::string::npos);
}

// Returns an empty string when times is zero or negative.
std::string Repeat(const std::string &part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Each limit is met exactly by one text and passed by the next; markup whose content looks like
// tags, quotes or attributes counts as what the parser makes of it.
TEST(CJexXXmlLimits, EachLimitIsCountedAsTheParserTokenises) {
  CJexXXmlLimits limits;
  limits.maxNodes = 6;
  limits.maxAttributes = 6;
  limits.maxElementAttributes = 3;
  limits.maxDepth = 3;
  const std::string decl = kUtf8Declaration;
  const struct {
    std::string text;
    const char *error;  // "" within the limits
  } cases[] = {
      {decl + "<r>\n  <a/>\n  <b/>\n  text\n  <!-- c -->\n</r>\n", ""},  // six nodes, white space none
      {decl + "<r><a/><b/>text<!-- c --><![CDATA[d]]></r>", "The XML document has more than 6 nodes."},
      {"<r><!-- <a/><b/><c/><d/><e/><f/> --><![CDATA[<g/><h/>]]><!DOCTYPE <i/><j/></r>", ""},
      {"<r a=\"1\" b='2' c=\"x>y\"/>", ""},
      {"<r a=\"1\" b='2' c=\"3\" d=\"4\"/>", "An element of the XML document has more than 3 attributes."},
      {"<r a=\"1\" b='2' c=\"3\"><s a=\"1\" b='2' c=\"3\"/></r>", ""},
      {"<r a=\"1\" b='2' c=\"3\"><s a=\"1\" b='2' c=\"3\"/><t a=\"1\"/></r>",
       "The XML document has more than 6 attributes."},
      {"<r a='\"' b=\"'\"/>", ""},
      {"<r></r a=\"1\" b=\"2\" c=\"3\" d=\"4\">", "An element of the XML document has more than 3 attributes."},
      {"<r><s><t/></s></r>", ""},
      {"<r><s><t><u/></t></s></r>", "The XML document nests elements deeper than 3 levels."},
      {"<r/><s/><t/><u/><v/><w/>", ""},  // closed siblings never nest
      {"<r><s></s><t></t><u></u></r>", ""},
      {"<r a=\"unfinished/>" + Repeat("<a/>", 10), ""},  // all of it is one value
      // An end tag closed by "/>" is an empty element: a node one level below the open ones.
      {"<r>" + Repeat("</e/>", 4) + "</e\n/></r>", ""},
      {"<r>" + Repeat("</e/>", 3) + "</e />\t</e x='1'/>\n</e\ty=\"2\"/></r>",
       "The XML document has more than 6 nodes."},
      {"<r><s></e/></s></r>", ""},
      {"<r><s><t></e/></t></s></r>", "The XML document nests elements deeper than 3 levels."},
      {Repeat("<a></e/>", 2) + Repeat("</a>", 2), ""},
      {Repeat("<a></e/>", 3) + Repeat("</a>", 3), "The XML document nests elements deeper than 3 levels."},
      {"<r></e a=\"1\" b='2' c=\"3\" d=\"4\"/></r>", "An element of the XML document has more than 3 attributes."},
      // Blanks after "<" come before the name, a "/" among them too; "</>" has no name.
      {"<r>\n  <s>< /s>\n  <t><u/></t>\n< \t/r>", ""},
      {"<r>" + Repeat("< /e/>", 6) + "</r>", "The XML document has more than 6 nodes."},
      {"<r><s>< /e\n/></s></r>", ""},
      {"<r><s><t>< /e/></t></s></r>", "The XML document nests elements deeper than 3 levels."},
      {"<r></></r>", ""},
  };
  for (const auto &c : cases) {
    std::string error;
    // An empty expected message means the text is within the limits and the error stays empty.
    EXPECT_EQ(CheckXmlLimits(c.text, limits, &error), *c.error == '\0') << c.text;
    EXPECT_EQ(error, c.error) << c.text;

    // What the parser then builds stays within what was counted.
    CJexXTinyXmlDoc doc;
    // The same limits on a document must refuse exactly the texts that CheckXmlLimits refused, and
    // whatever does parse must then measure within the limits.
    doc.SetParseLimits(limits);
    const bool parsed = doc.ParseText(c.text, &error);
    EXPECT_EQ(doc.IsOverLimits(), *c.error != '\0') << c.text;
    if (parsed) {
      EXPECT_TRUE(xmlcost::IsWithin(xmlcost::Measure(doc.GetRootElement()), limits)) << c.text;
    }
  }
}

// A text over the limits is not parsed: the document is emptied as by a failed parse, and the
// next parse within the limits works again.
TEST(CJexXXmlLimits, ADocumentOverItsLimitsIsEmptiedUntilTheNextGoodParse) {
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  CJexXXmlLimits limits;
  limits.maxElementAttributes = 2;
  doc.SetParseLimits(limits);
  std::string error, printed;
  ASSERT_TRUE(doc.ParseText("<r a=\"1\"/>", &error)) << error;
  // Three attributes on r pass the limit of 2, so the text is not parsed, the document is emptied
  // and printing is blocked as after a failed parse.
  EXPECT_FALSE(doc.ParseText("<r a=\"1\" b=\"2\" c=\"3\"/>", &error));
  EXPECT_EQ(error, "An element of the XML document has more than 2 attributes.");
  EXPECT_TRUE(doc.IsOverLimits());
  EXPECT_EQ(doc.GetRootElement(), nullptr);
  EXPECT_FALSE(doc.PrintUtf8(printed, &error));

  CJexXSerializationStream stream;
  FillStream(stream, "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<r a=\"1\" b=\"2\"/>");
  // A load within the limits is a good parse: it clears the over-limit flag and lifts the print
  // block, even though it went through GBK decoding.
  ASSERT_TRUE(doc.LoadFromStream(stream, &error)) << error;
  EXPECT_FALSE(doc.IsOverLimits());
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(doc.GetRootElement(), "b"), "2");
  ASSERT_TRUE(doc.PrintUtf8(printed, &error)) << error;

  // A malformed text within the limits is an ordinary parse failure.
  EXPECT_FALSE(doc.ParseText("<r", &error));
  EXPECT_FALSE(doc.IsOverLimits());
  EXPECT_EQ(error, "Parse XML text failed.");
}

}  // namespace
