/*
 * Checks the forwarding records through their XML text: the default record's attribute order, a
 * full round trip through read, write and copy, and where expiry falls at the day boundary. It
 * also checks date-time parsing under a comma locale, and the forwarding user's extra limit
 * through its base-class entry points, copy and clone.
 */
#include "foundation/jexxforwardingitem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/jexxapp.h"
#include "tests/support/testutil.h"
#include "tests/support/xmltest.h"

namespace {

using xmltest::kUtf8Declaration;
using xmltest::Parse;
using xmltest::Print;
using xmltest::Written;

TEST(CJexXForwardingItem, DefaultRecordPrintsItsTwentyEightAttributesInOrder) {
  CJexXForwardingItem forwarding;
  EXPECT_EQ(Written(forwarding, "f"),
            kUtf8Declaration +
                "<f id=\"-1\" host_id=\"-1\" forwarding_host_addr=\"\" use_id=\"-1\" username=\"\" password=\"\" "
                "title=\"\" alias=\"\" net_protocol=\"0\" net_type=\"0\" destination_net_protocol=\"0\" "
                "destination_net_type=\"0\" listen_port=\"0\" forwarding_listen_port=\"0\" host_addr=\"\" port=\"0\" "
                "encrypt_algorithm=\"0\" max_connections=\"0\" timeout_seconds=\"0\" sent_bytes=\"0\" "
                "received_bytes=\"0\" max_bytes=\"0\" start_time=\"0\" end_time=\"0\" last_update_time=\"0\" "
                "created=\"0\" attributes=\"1\" remark=\"\"/>\n");
}

TEST(CJexXForwardingItem, FilledRecordRoundTripsAndCopies) {
  // The values include a byte count above 32 bits, a negative max_bytes and fractional date-times,
  // and the written text must still match the input exactly.
  const std::string element =
      "<f id=\"12\" host_id=\"3\" forwarding_host_addr=\"relay.example\" use_id=\"7\" username=\"bob\" "
      "password=\"secret\" title=\"web\" alias=\"w\" net_protocol=\"1\" net_type=\"0\" "
      "destination_net_protocol=\"0\" destination_net_type=\"1\" listen_port=\"18080\" "
      "forwarding_listen_port=\"9991\" host_addr=\"127.0.0.1\" port=\"80\" encrypt_algorithm=\"2\" "
      "max_connections=\"512\" timeout_seconds=\"30\" sent_bytes=\"8589934592\" received_bytes=\"5\" "
      "max_bytes=\"-1\" start_time=\"43000.25\" end_time=\"44000.75\" last_update_time=\"43500.5\" "
      "created=\"43000\" attributes=\"3\" remark=\"note\"/>\n";
  CJexXTinyXmlDoc doc;
  CJexXForwardingItem forwarding;
  ASSERT_TRUE(forwarding.ReadFromXml(Parse(doc, element)));
  // 8589934592 is 2^33, which a 32-bit field could not hold.
  EXPECT_EQ(forwarding.m_SentBytes, 8589934592);
  EXPECT_EQ(forwarding.m_ForwardingListenPort, 9991);
  EXPECT_EQ(Written(forwarding, "f"), kUtf8Declaration + element);

  auto source = std::make_unique<CJexXForwardingItem>();
  // Reads the root element that the first read parsed into doc, so source gets the same values.
  ASSERT_TRUE(source->ReadFromXml(doc.GetRootElement()));
  CJexXForwardingItem copy;
  ASSERT_TRUE(copy.CopyFrom(source.get()));
  // Freeing the source before writing shows that the copy holds its own values.
  source.reset();
  EXPECT_EQ(Written(copy, "f"), kUtf8Declaration + element);

  // Reading an element with only "id" resets every other field, "attributes" to 0.
  CJexXTinyXmlDoc onlyId;
  ASSERT_TRUE(copy.ReadFromXml(Parse(onlyId, "<f id=\"5\"/>")));
  CJexXForwardingItem expected;
  expected.m_Id = 5;
  expected.m_Attributes = 0;
  EXPECT_EQ(Written(copy, "f"), Written(expected, "f"));
}

TEST(CJexXForwardingItem, ExpiresOnlyBeforeTodaysDate) {
  const double today = 43395;  // 2018-10-22 00:00
  struct Case {
    double end_time;
    bool expired;
  } cases[] = {
      {today, false},       {today + 0.75, false},
      {today + 400, false}, {today - 1.0 / (24 * 60), true},  // yesterday 23:59
      {today - 1, true},    {0, true},
  };
  // The cases straddle the boundary: today and later hours stay live, while one minute (1/1440 of
  // a day) before today expires, and so does end_time 0.
  CJexXForwardingItem forwarding;
  for (const Case &c : cases) {
    forwarding.m_EndTime = c.end_time;
    EXPECT_EQ(forwarding.IsExpired(today), c.expired) << c.end_time;
  }
  CJexXTinyXmlDoc doc;
  // An element without end_time resets it to 0, so the no-argument IsExpired, which uses the real
  // date, must report expired.
  forwarding.ReadFromXml(Parse(doc, "<f id=\"1\"/>"));
  EXPECT_TRUE(forwarding.IsExpired());
  forwarding.m_EndTime = GetToday();
  EXPECT_FALSE(forwarding.IsExpired());
}

TEST(CJexXForwardingItem, DateTimesUseAPointUnderACommaLocale) {
  testutil::CommaDecimalLocale comma;
  CJexXTinyXmlDoc doc;
  CJexXForwardingItem forwarding;
  // Under a locale whose decimal separator is a comma, the point form still parses, but the comma
  // form is not accepted and leaves start_time at 0.
  forwarding.ReadFromXml(Parse(doc, "<f end_time=\"44000.75\" start_time=\"43000,25\"/>"));
  EXPECT_EQ(forwarding.m_EndTime, 44000.75);
  EXPECT_EQ(forwarding.m_StartTime, 0.0);
  const std::string written = Written(forwarding, "f");
  // Writing must also use a point, not the locale's comma.
  EXPECT_NE(written.find("end_time=\"44000.75\""), std::string::npos) << written;
}

TEST(CJexXForwardingUserItem, KeepsMaxForwardingsAfterTheUserAttributes) {
  CJexXForwardingUserItem user;
  user.m_Username = "bob";
  user.m_MaxForwardings = 8;
  ASSERT_TRUE(user.m_AllPurviews.Add("$A"));
  const std::string written = Written(user, "f");
  // max_forwardings must come directly after all_purviews, as the Append in Fields places it.
  EXPECT_NE(written.find("all_purviews=\"$A;\" max_forwardings=\"8\"/>"), std::string::npos) << written;
  EXPECT_TRUE(CJexXBaseAttributesItem::IsAttributeSet(0, user.m_Attributes));

  CJexXTinyXmlDoc doc;
  CJexXForwardingUserItem back;
  ASSERT_TRUE(back.ReadFromXml(Parse(doc, written)));
  EXPECT_EQ(back.m_MaxForwardings, 8);
  EXPECT_EQ(Written(back, "f"), written);

  // Through the user's and the contact part's entry points alike.
  CJexXUserItem *asUser = &back;
  CJexXBaseContactInfoItem *asContact = &back;
  // Writing through either base pointer must reach the derived override and give the same text,
  // max_forwardings included.
  CJexXTinyXmlDoc byUser(kXmlCharsetUtf8, false), byContact(kXmlCharsetUtf8, false);
  asUser->WriteToXml(byUser.CreateRootElement("f"));
  asContact->WriteToXml(byContact.CreateRootElement("f"));
  EXPECT_EQ(Print(byUser), written);
  EXPECT_EQ(Print(byContact), written);

  CJexXForwardingUserItem copy;
  ASSERT_TRUE(copy.CopyFrom(&back));
  EXPECT_EQ(copy.m_MaxForwardings, 8);
  CJexXUserItem plain;
  // Copying from a plain user resets the limit to 0 instead of keeping the earlier 8.
  ASSERT_TRUE(copy.CopyFrom(&plain));
  EXPECT_EQ(copy.m_MaxForwardings, 0);

  std::unique_ptr<CJexXBaseItem> clone(back.Clone());
  ASSERT_NE(clone, nullptr);
  // The clone is a plain user record, not a forwarding user: its text keeps the user fields but
  // has no max_forwardings.
  EXPECT_EQ(dynamic_cast<CJexXForwardingUserItem *>(clone.get()), nullptr);
  auto *cloneUser = dynamic_cast<CJexXUserItem *>(clone.get());
  ASSERT_NE(cloneUser, nullptr);
  CJexXTinyXmlDoc cloned(kXmlCharsetUtf8, false);
  cloneUser->WriteToXml(cloned.CreateRootElement("f"));
  const std::string clonedText = Print(cloned);
  EXPECT_EQ(clonedText.find("max_forwardings"), std::string::npos);
  EXPECT_NE(clonedText.find("username=\"bob\""), std::string::npos);
}

}  // namespace
