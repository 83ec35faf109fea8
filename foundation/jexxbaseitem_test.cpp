/*
 * Tests how record items made of mixins move their fields to and from XML attributes, and the
 * helpers they rely on. CJexXItemFields writes, reads and copies a record by visiting its listed
 * mixins in order. The tests also cover the attribute bits, day-number formatting, user-name
 * checks, purviews and role-id sets. Blob items are stored as one line of Base64 text of an LZW
 * container, and separate tests feed them hostile and oversized values. The helpers SetBlob,
 * Base64Of and Container build those inputs by hand.
 */
#include "foundation/jexxbaseitem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "foundation/jexxbase64.h"
#include "foundation/jexxlzw.h"
#include "tests/support/xmltest.h"

namespace {

using xmltest::BlobBytes;
using xmltest::Parse;
using xmltest::Print;

// A record of a few mixins of every value kind.
class SampleRecord : public CJexXBaseIdItem,
                     public CJexXBaseTitleItem,
                     public CJexXBasePortItem,
                     public CJexXBaseEndTimeItem,
                     public CJexXBaseBirthdayItem,
                     public CJexXBaseAttributesItem,
                     public CJexXBaseQQItem,
                     public CJexXBaseUserIdItem {
 public:
  using Fields = CJexXItemFields<CJexXBaseIdItem, CJexXBaseTitleItem, CJexXBasePortItem, CJexXBaseEndTimeItem,
                                 CJexXBaseBirthdayItem, CJexXBaseAttributesItem, CJexXBaseQQItem, CJexXBaseUserIdItem>;
};

// Creates the stream if needed and empties it before writing, so a blob that held "old" ends up
// holding exactly the new bytes. An ASSERT failure here only returns from this helper; the calling
// test carries on.
void SetBlob(CJexXBaseBlobDataItem &blob, const std::string &bytes) {
  ASSERT_TRUE(blob.EnsureStream());
  blob.GetStream()->Clear();
  ASSERT_TRUE(blob.GetStream()->WriteBytes(bytes.data(), static_cast<int>(bytes.size())));
}

// The Base64 text of bytes, as an attribute value.
std::string Base64Of(const std::string &bytes) {
  // Sizes the string to the length Base64EncodedLength reports for the same flag, so the encoder
  // fills it exactly and leaves no trailing zero bytes.
  std::string text(Base64EncodedLength(false, bytes.size()), '\0');
  Base64Encode(false, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), text.data());
  return text;
}

// An LZW container header recording the given uncompressed length, followed by payload.
std::string Container(int64_t recorded, const std::string &payload) {
  // The header is kLzwHeaderBytes zero bytes, with the six-character tag at offset 0, the writer
  // width at byte 8 and the recorded length at bytes 16 to 23.
  std::string header(kLzwHeaderBytes, '\0');
  header.replace(0, 6, "LZWC01");
  header[8] = static_cast<char>(kLzwWriterWidth);
  // Stores the length least significant byte first. Recorded 3 gives byte 16 = 3 and zeros after
  // it; recorded -1, cast to uint64_t, sets all eight bytes to 0xFF.
  for (int i = 0; i < 8; ++i) header[16 + i] = static_cast<char>((static_cast<uint64_t>(recorded) >> (8 * i)) & 0xFF);
  return header + payload;
}

TEST(CJexXItemFields, RecordWritesInListOrderAndReadsDefaultsForMissingAttributes) {
  SampleRecord record;
  record.m_Id = 42;
  record.m_Title = "t";
  record.m_Port = 8080;
  record.m_EndTime = 43395.5;
  record.m_Birthday = 36000.9;
  record.m_Attributes = 3;
  record.m_QQ = "12345";
  record.m_UserId = 7;
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  // Attributes come out in the order of the Fields list, not by name. The expected text shows
  // birthday written without its fraction, while end_time keeps its .5.
  SampleRecord::Fields::Write(record, doc.CreateRootElement("r"));
  EXPECT_EQ(Print(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r id=\"42\" title=\"t\" port=\"8080\" end_time=\"43395.5\" "
            "birthday=\"36000\" attributes=\"3\" QQ=\"12345\" use_id=\"7\"/>\n");

  // Reading always assigns: a missing attribute resets the field, it never keeps the old value.
  CJexXTinyXmlDoc empty;
  // Defaults differ by kind: id and use_id fall back to -1, while numbers, attributes and strings
  // fall back to zero or empty.
  SampleRecord::Fields::Read(record, Parse(empty, "<r/>"));
  EXPECT_EQ(record.m_Id, -1);
  EXPECT_EQ(record.m_Title, "");
  EXPECT_EQ(record.m_Port, 0);
  EXPECT_EQ(record.m_EndTime, 0.0);
  EXPECT_EQ(record.m_Birthday, 0.0);
  EXPECT_EQ(record.m_Attributes, 0u);
  EXPECT_EQ(record.m_QQ, "");
  EXPECT_EQ(record.m_UserId, -1);

  CJexXTinyXmlDoc values;
  // An empty id still counts as missing and gives -1. "80.9" truncates to 80, "-1" wraps to
  // UINT64_MAX in the unsigned attributes, and a non-numeric use_id gives 0.
  SampleRecord::Fields::Read(record, Parse(values, R"(<r id="" port="80.9" attributes="-1" use_id="abc"/>)"));
  EXPECT_EQ(record.m_Id, -1);
  EXPECT_EQ(record.m_Port, 80);
  EXPECT_EQ(record.m_Attributes, UINT64_MAX);
  EXPECT_EQ(record.m_UserId, 0);  // present but no number: 0, not the default

  SampleRecord copy;
  record.m_Title = "copied";
  // Copy takes the source by pointer and copies every listed field, including the wrapped
  // attributes value.
  SampleRecord::Fields::Copy(copy, &record);
  EXPECT_EQ(copy.m_Title, "copied");
  EXPECT_EQ(copy.m_Attributes, UINT64_MAX);
}

TEST(CJexXBaseAttributesItem, BitsAreSetClearedAndTestedOnAll64Bits) {
  CJexXBaseAttributesItem item;
  CJexXTinyXmlDoc doc;
  // The value 3 sets bits 0 and 1, so clearing bit 0 leaves 2.
  item.ReadFromXml(Parse(doc, R"(<r attributes="3"/>)"));
  EXPECT_TRUE(CJexXBaseAttributesItem::IsAttributeSet(0, item.m_Attributes));
  EXPECT_TRUE(CJexXBaseAttributesItem::IsAttributeSet(1, item.m_Attributes));
  item.SetAttribute(0, false);
  EXPECT_EQ(item.m_Attributes, 2u);

  struct Case {
    uint64_t before;
    int bit;
    bool flag;
    uint64_t after;
  } cases[] = {
      {0, 40, true, uint64_t{1} << 40},
      {0, 63, true, uint64_t{1} << 63},
      {0, 64, true, 0},
      {5, -1, false, 5},
      {UINT64_MAX, 31, false, UINT64_MAX & ~(uint64_t{1} << 31)},
      {1, 0, true, 1},
  };
  // Bits 0 to 63 are set or cleared in place. Bit numbers 64 and -1 leave the value untouched, and
  // setting a bit that is already set changes nothing.
  for (const Case &c : cases) {
    item.m_Attributes = c.before;
    item.SetAttribute(c.bit, c.flag);
    EXPECT_EQ(item.m_Attributes, c.after) << c.bit;
  }
  const uint64_t bit40 = uint64_t{1} << 40;
  // Only the named bit is tested: bits 8 and 31 of 1 << 40 are clear. Out-of-range bit numbers
  // report false even when every bit is set.
  EXPECT_FALSE(CJexXBaseAttributesItem::IsAttributeSet(8, bit40));
  EXPECT_FALSE(CJexXBaseAttributesItem::IsAttributeSet(31, bit40));
  EXPECT_TRUE(CJexXBaseAttributesItem::IsAttributeSet(40, bit40));
  EXPECT_FALSE(CJexXBaseAttributesItem::IsAttributeSet(64, UINT64_MAX));
  EXPECT_FALSE(CJexXBaseAttributesItem::IsAttributeSet(-1, UINT64_MAX));
  EXPECT_TRUE(CJexXBaseAttributesItem::IsAttributeSet(63, UINT64_MAX));
}

TEST(DateTimeToText, FormatsDayNumbersToTheSecond) {
  struct Case {
    double value;
    const char *expected;
  } cases[] = {
      {43395.354166666664, "2018-10-22 08:30:00"},
      {0, "1899-12-30 00:00:00"},
      {-1.25, "1899-12-29 06:00:00"},             // the fraction of a negative number is still the time of day
      {43395.9999999999, "2018-10-23 00:00:00"},  // rounded to the millisecond first
      {43395.999988, "2018-10-22 23:59:58"},
      {2, "1900-01-01 00:00:00"},
      {60, "1900-02-28 00:00:00"},
      {-693593, "0001-01-01 00:00:00"},
      {2958465.5, "9999-12-31 12:00:00"},
      {2958466, ""},
      {-693594.5, ""},
      {1e300, ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {std::numeric_limits<double>::infinity(), ""},
  };
  // A day number counts from 1899-12-30 at 0. For -1.25, the fraction .25 is six hours into the
  // day before. 43395.999988 is 86398.96 seconds into the day, and seconds are cut rather than
  // rounded, giving 23:59:58. 60 gives 1900-02-28. Values outside 0001-01-01 to 9999-12-31, and
  // NaN or infinity, give empty text.
  for (const Case &c : cases) EXPECT_EQ(DateTimeToText(c.value), c.expected) << c.value;

  CJexXBaseCreatedItem created;
  created.m_Created = 43395.354166666664;
  std::string text;
  // GetText formats m_Created the same way DateTimeToText does.
  created.GetText(text);
  EXPECT_EQ(text, "2018-10-22 08:30:00");
}

TEST(ValidateUserName, ChecksEmptinessLengthInUtf16UnitsAndForbiddenCharacters) {
  const std::string forbidden = "User name can't include character(s) involved in [%<>?*+~,\"'^&/\\].";
  const std::string tooLong = "User name character size must less than 30.";
  const std::string grin = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string fifteenGrins, sixteenGrins;
  // Fifteen of these take 30 UTF-16 units and pass, while sixteen take 32 and fail. Thirty CJK
  // characters are 90 bytes but only 30 units and pass, so the length is not counted in bytes.
  for (int i = 0; i < 15; ++i) fifteenGrins += grin;
  sixteenGrins = fifteenGrins + grin;
  std::string thirtyCjk;
  for (int i = 0; i < 30; ++i) thirtyCjk += "\xE4\xB8\xAD";
  struct Case {
    std::string name;
    const char *error;  // null: valid
  } cases[] = {
      {"", "User name can't be empty."},
      {std::string(30, 'a'), nullptr},
      {std::string(31, 'a'), tooLong.c_str()},
      {thirtyCjk, nullptr},
      {fifteenGrins, nullptr},
      {sixteenGrins, tooLong.c_str()},
      {"bob/x", forbidden.c_str()},
      {"50%", forbidden.c_str()},
      {"a\\b", forbidden.c_str()},
      {"it's", forbidden.c_str()},
      {"bob.smith-1 _x@y", nullptr},
  };
  for (const Case &c : cases) {
    // Starting from "stale" shows that ValidateUserName always overwrites the error, clearing it
    // to empty when the name is valid.
    std::string error = "stale";
    EXPECT_EQ(ValidateUserName(c.name, kUserNameMaxLength, &error), c.error == nullptr) << c.name;
    EXPECT_EQ(error, c.error == nullptr ? "" : c.error) << c.name;
  }
}

TEST(CJexXBaseStringPurviewsItem, PurviewsStopAtTheFirstEmptyEntry) {
  CJexXBaseStringPurviewsItem item;
  // Entries are taken only up to the first empty entry, so $C is dropped. The earlier "$OLD"
  // disappears, so GetPurviews replaces the set rather than adding to it. The join comes out
  // sorted and ends with the separator.
  item.m_Purviews = "$B;$A;;$C";
  CJexXSingleStringMap set;
  ASSERT_TRUE(set.Add("$OLD"));
  ASSERT_TRUE(item.GetPurviews(set));
  EXPECT_EQ(set.Join(";"), "$A;$B;");
}

TEST(CJexXBaseIdRolesItem, RoleIdsCollapseAndWriteAscending) {
  CJexXTinyXmlDoc doc;
  tinyxml2::XMLElement *root = Parse(doc, R"(<r role_ids="5,3,5"/>)");
  CJexXBaseIdRolesItem roles;
  ASSERT_TRUE(roles.m_RoleIds.Add(99));
  // Reading replaces the earlier 99, and the duplicate 5 collapses, leaving {3, 5}; writing lists
  // them in ascending order.
  ASSERT_TRUE(roles.ReadFromXml(root));
  EXPECT_EQ(roles.m_RoleIds.size(), 2u);
  ASSERT_TRUE(roles.WriteToXml(root));
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(root, "role_ids"), "3,5");

  roles.m_RoleIds.clear();
  // An empty set still writes the attribute, with empty text, rather than removing it.
  ASSERT_TRUE(roles.WriteToXml(root));
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(root, "role_ids"), "");
}

TEST(CJexXBaseBlobDataItem, BytesSurviveTheXmlFormAsOneLineOfBase64) {
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  tinyxml2::XMLElement *root = doc.CreateRootElement("u");
  CJexXBaseBlobDataItem blob;
  SetBlob(blob, "abc");
  ASSERT_TRUE(blob.WriteToXml(root, "fp"));
  // The container format's own bytes: a golden value.
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(root, "fp"), "TFpXQzAxAAANAAAAAAAAAAMAAAAAAAAAAAAAAAAAAAAwmIxw");

  std::string large;
  // 7 and 256 share no factor, so every byte value appears. The result is well over 76 characters
  // once encoded, and the test checks that no line break is inserted.
  for (int i = 0; i < 5000; ++i) large += static_cast<char>(i * 7 % 256);
  SetBlob(blob, large);
  ASSERT_TRUE(blob.WriteToXml(root, "large"));
  const std::string coded = CJexXTinyXmlDoc::GetAttributeText(root, "large");
  EXPECT_EQ(coded.find_first_of("\r\n"), std::string::npos);
  EXPECT_GT(coded.size(), 76u);

  CJexXBaseBlobDataItem back;
  ASSERT_TRUE(back.ReadFromXml(root, "fp"));
  EXPECT_EQ(BlobBytes(back), "abc");
  ASSERT_TRUE(back.ReadFromXml(root, "large"));
  EXPECT_EQ(BlobBytes(back), large);

  // The element's own text, for an empty name.
  tinyxml2::XMLElement *child = CJexXTinyXmlDoc::AddChildElement(root, "data");
  // An empty name reads and writes the element's own text instead of an attribute.
  ASSERT_TRUE(blob.WriteToXml(child, ""));
  ASSERT_TRUE(back.ReadFromXml(child, ""));
  EXPECT_EQ(BlobBytes(back), large);
  tinyxml2::XMLElement *bare = CJexXTinyXmlDoc::AddChildElement(root, "bare");
  // An element with no text reads as success and leaves no stream. An empty attribute, by
  // contrast, fails, as the next test shows.
  EXPECT_TRUE(back.ReadFromXml(bare, ""));
  EXPECT_EQ(back.GetStream(), nullptr);

  // A null element fails instead of writing.
  EXPECT_FALSE(blob.WriteToXml(nullptr, "fp"));
}

TEST(CJexXBaseBlobDataItem, NoDataWritesEmptyAndReadsBackWithoutStream) {
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  tinyxml2::XMLElement *root = doc.CreateRootElement("u");
  CJexXBaseBlobDataItem none, empty;
  ASSERT_TRUE(empty.EnsureStream());
  // A blob with no stream and one with an empty stream both write an empty attribute.
  ASSERT_TRUE(none.WriteToXml(root, "none"));
  ASSERT_TRUE(empty.WriteToXml(root, "empty"));
  EXPECT_EQ(Print(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<u none=\"\" empty=\"\"/>\n");

  CJexXBaseBlobDataItem back;
  SetBlob(back, "old");
  // An empty or missing attribute fails and also deletes the stream that held "old".
  EXPECT_FALSE(back.ReadFromXml(root, "empty"));
  EXPECT_EQ(back.GetStream(), nullptr);
  SetBlob(back, "old");
  EXPECT_FALSE(back.ReadFromXml(root, "missing"));
  EXPECT_EQ(back.GetStream(), nullptr);
}

// Values from a peer that must fail without a crash and without expanding beyond the bound.
TEST(CJexXBaseBlobDataItem, HostileValuesFailAndLeaveNoStream) {
  const std::string validPayload = "\x30\x98\x8c\x70";  // the codes of "abc"
  struct Case {
    const char *name;
    std::string value;
  } cases[] = {
      {"not base64", "!!!! ????"},
      {"base64 of no container", Base64Of("hello, world")},
      {"header only", Base64Of(Container(3, ""))},
      {"length beyond the bound", Base64Of(Container(kLzwMaxUncompressedLength + 1, validPayload))},
      {"negative length", Base64Of(Container(-1, validPayload))},
      {"huge recorded length, few codes", Base64Of(Container(kLzwMaxUncompressedLength, validPayload))},
      {"codes end early", Base64Of(Container(1000, validPayload))},
      {"truncated base64", Base64Of(Container(3, validPayload)).substr(0, 45)},
      {"noise", Base64Of(Container(50, std::string(40, '\xFF')))},
  };
  // Every case must fail and delete the "old" stream. They cover a recorded length that is
  // negative or over kLzwMaxUncompressedLength, a maximal length with only a few codes, codes that
  // end before the recorded 1000 bytes, cut Base64, and random codes.
  for (const Case &c : cases) {
    CJexXTinyXmlDoc doc;
    tinyxml2::XMLElement *root = doc.CreateRootElement("u");
    ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, "fp", c.value));
    CJexXBaseBlobDataItem blob;
    SetBlob(blob, "old");
    EXPECT_FALSE(blob.ReadFromXml(root, "fp")) << c.name;
    EXPECT_EQ(blob.GetStream(), nullptr) << c.name;
  }
  CJexXTinyXmlDoc doc;
  tinyxml2::XMLElement *root = doc.CreateRootElement("u");
  ASSERT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, "fp", Base64Of(Container(3, validPayload))));
  CJexXBaseBlobDataItem blob;
  // The same container with the true length of 3 reads back, so the failures above come from the
  // fields each case alters.
  ASSERT_TRUE(blob.ReadFromXml(root, "fp"));  // the hand-made container itself is sound
  EXPECT_EQ(BlobBytes(blob), "abc");
}

// A few kilobytes of text that would expand to many megabytes: refused at the blob's bound,
// while a blob within it still reads.
TEST(CJexXBaseBlobDataItem, ExpansionStopsAtTheBlobBound) {
  struct Case {
    std::size_t bytes;
    bool read;
  } cases[] = {{kBlobMaxBytes / 2, true}, {kBlobMaxBytes + 1, false}, {64 * 1024 * 1024, false}};
  // Zero bytes compress to under 64 KiB even at 64 MiB, so only the reader's bound stops the
  // expansion. Half of kBlobMaxBytes reads back; one byte over it does not.
  for (const Case &c : cases) {
    CJexXBaseBlobDataItem blob;
    SetBlob(blob, std::string(c.bytes, '\0'));
    CJexXTinyXmlDoc doc;
    tinyxml2::XMLElement *root = doc.CreateRootElement("u");
    ASSERT_TRUE(blob.WriteToXml(root, "fp"));
    EXPECT_LT(CJexXTinyXmlDoc::GetAttributeText(root, "fp").size(), 64u * 1024) << c.bytes;
    CJexXBaseBlobDataItem back;
    EXPECT_EQ(back.ReadFromXml(root, "fp"), c.read) << c.bytes;
    if (c.read) {
      ASSERT_NE(back.GetStream(), nullptr);
      EXPECT_EQ(back.GetStream()->GetSize(), c.bytes);
    } else {
      EXPECT_EQ(back.GetStream(), nullptr) << c.bytes;
    }
  }
}

TEST(CJexXBaseBlobDataItem, CopyMakesAnIndependentCopyOrDropsTheStream) {
  CJexXBaseBlobDataItem source, copy;
  SetBlob(source, "bytes");
  // CopyFrom copies the bytes, so clearing the source leaves the copy intact. A source with no
  // stream makes the copy drop its own stream and still succeed, and copying from itself succeeds.
  ASSERT_TRUE(copy.CopyFrom(source));
  source.GetStream()->Clear();
  EXPECT_EQ(BlobBytes(copy), "bytes");
  source.DeleteStream();
  ASSERT_TRUE(copy.CopyFrom(source));
  EXPECT_EQ(copy.GetStream(), nullptr);
  ASSERT_TRUE(copy.CopyFrom(copy));
}

TEST(CJexXBaseContactInfoItem, WritesTwelveAttributesAndJoinsTenIntoItsText) {
  CJexXBaseContactInfoItem contact;
  contact.m_Addr = "addr";
  contact.m_DeliveryAddr = "delivery";
  contact.m_Tel = "tel";
  contact.m_Fax = "fax";
  contact.m_Mobile = "mobile";
  contact.m_Email = "e@x";
  contact.m_Homepage = "home";
  contact.m_Weixin = "wx";
  contact.m_Alipay = "ali";
  contact.m_QQ = "qq";
  contact.m_IM = "im";
  contact.m_Postcode = "pc";
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  // Twelve attributes are written in a fixed order that matches the expected text.
  ASSERT_TRUE(contact.WriteToXml(doc.CreateRootElement("c")));
  EXPECT_EQ(Print(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c addr=\"addr\" delivery_addr=\"delivery\" "
            "tel=\"tel\" fax=\"fax\" mobile=\"mobile\" email=\"e@x\" homepage=\"home\" weixin=\"wx\" "
            "alipay=\"ali\" QQ=\"qq\" im=\"im\" postcode=\"pc\"/>\n");
  std::string text = "stale";
  // GetText joins ten fields with single spaces, leaving out the delivery address and alipay.
  // GetContent then clears the text to empty.
  contact.GetText(text);
  EXPECT_EQ(text, "addr tel fax mobile e@x home wx qq im pc");
  contact.GetContent(text);
  EXPECT_EQ(text, "");

  CJexXBaseContactInfoItem back;
  ASSERT_TRUE(back.ReadFromXml(doc.GetRootElement()));
  EXPECT_EQ(back.m_Alipay, "ali");
  EXPECT_EQ(back.m_Postcode, "pc");
  CJexXBaseContactInfoItem copy;
  copy.CopyFrom(back);
  EXPECT_EQ(copy.m_DeliveryAddr, "delivery");
}

}  // namespace
