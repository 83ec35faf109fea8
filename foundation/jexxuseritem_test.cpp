/*
 * Tests of the user, role, log and word items. Each test reads an item from an element parsed by
 * the xmltest helpers, or leaves it at its defaults, and compares the whole written text with an
 * expected element, so attribute order, escaping and number format are all fixed by these strings.
 * The user tests also cover dispatch through the contact-info base, deep copies and clones, the
 * purview-group tables, the enabled and name checks, and date writing under a comma-decimal
 * locale.
 */
#include "foundation/jexxuseritem.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/testutil.h"
#include "tests/support/xmltest.h"

namespace {

using xmltest::BlobBytes;
using xmltest::kUtf8Declaration;
using xmltest::Parse;
using xmltest::Print;
using xmltest::Written;

// Encoded password blobs that the user element carries as they are; the round trip requires the
// writer to give them back byte for byte.
const std::string kAbcBlob = "TFpXQzAxAAANAAAAAAAAAAMAAAAAAAAAAAAAAAAAAAAwmIxw";
const std::string kIrisBlob = "TFpXQzAxAAANAAAAAAAAAAQAAAAAAAAAAAAAAAAAAAA0nI0nOA==";

// A user element with every attribute, in the user's writing order; roleIds as given.
std::string UserElement(const std::string &roleIds) {
  // The attributes stand in the exact order the user item writes them, because the tests compare
  // whole strings against this text; the remark holds an escaped ampersand, so reading must
  // unescape it and writing must escape it again.
  return "<user id=\"17\" username=\"bob\" real_name=\"Bob Real\" nickname=\"bobby\" birthday=\"36000\" "
         "validity=\"47000\" addr=\"a\" delivery_addr=\"d\" tel=\"t\" fax=\"f\" mobile=\"m\" email=\"e\" "
         "homepage=\"h\" weixin=\"w\" alipay=\"al\" QQ=\"q\" im=\"i\" postcode=\"p\" citizen_id=\"c\" "
         "ip=\"10.0.0.5\" created=\"43395.3541666667\" attributes=\"5\" remark=\"r &amp; s\" role_ids=\"" +
         roleIds + "\" purviews=\"$CONTACTS;$FILE;\" password=\"pw\" iccard_password=\"ic\" fingerprint_password=\"" +
         kAbcBlob + "\" iris_password=\"" + kIrisBlob + "\" all_purviews=\"$A;$B;\"/>\n";
}

// Splits at every ";" and keeps each piece before one; text after the last ";" is dropped, so
// "$A;$B;" gives two names and "" gives none.
std::vector<std::string> SplitPurviews(const std::string &text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t end = text.find(';'); end != std::string::npos; start = end + 1, end = text.find(';', start))
    names.push_back(text.substr(start, end - start));
  return names;
}

TEST(CJexXUserItem, UserWithBlobsRolesAndPurviewsRoundTripsUnchanged) {
  CJexXTinyXmlDoc in;
  CJexXUserItem user;
  // The role ids "5,3,5" repeat one id and are out of order: the read keeps two distinct ids, and
  // the writer gives them back as "3,5".
  ASSERT_TRUE(user.ReadFromXml(Parse(in, kUtf8Declaration + UserElement("5,3,5"))));
  EXPECT_EQ(user.m_Id, 17);
  EXPECT_EQ(user.m_Birthday, 36000.0);
  EXPECT_EQ(user.m_Attributes, 5u);
  EXPECT_EQ(user.m_RoleIds.size(), 2u);
  EXPECT_EQ(BlobBytes(user.m_FingerprintPassword), "abc");
  EXPECT_EQ(BlobBytes(user.m_IrisPassword), "iris");
  EXPECT_EQ(user.m_AllPurviews.Join(";"), "$A;$B;");
  EXPECT_EQ(user.m_Remark, "r & s");

  // Apart from the role ids, the write reproduces the input exactly, so every other attribute,
  // both blobs and the effective purviews come back unchanged.
  EXPECT_EQ(Written(user, "user"), kUtf8Declaration + UserElement("3,5"));

  // Through the contact-info part the whole record is written and read.
  CJexXBaseContactInfoItem *contact = &user;
  // Written through the base-class pointer, the output still holds every user attribute, so
  // WriteToXml and ReadFromXml reach the user item's own versions.
  CJexXTinyXmlDoc out(kXmlCharsetUtf8, false);
  ASSERT_TRUE(contact->WriteToXml(out.CreateRootElement("user")));
  EXPECT_EQ(Print(out), kUtf8Declaration + UserElement("3,5"));
  CJexXUserItem other;
  CJexXBaseContactInfoItem *otherContact = &other;
  ASSERT_TRUE(otherContact->ReadFromXml(out.GetRootElement()));
  EXPECT_EQ(other.m_Username, "bob");
  EXPECT_EQ(BlobBytes(other.m_IrisPassword), "iris");
}

// A default user writes id -1, zeros, empty texts and attributes 1, and leaves out all_purviews
// while its effective set is empty.
TEST(CJexXUserItem, NewUserIsEnabledAndWritesNoEffectivePurviews) {
  CJexXUserItem user;
  EXPECT_EQ(Written(user, "user"),
            kUtf8Declaration +
                "<user id=\"-1\" username=\"\" real_name=\"\" nickname=\"\" birthday=\"0\" validity=\"0\" addr=\"\" "
                "delivery_addr=\"\" tel=\"\" fax=\"\" mobile=\"\" email=\"\" homepage=\"\" weixin=\"\" alipay=\"\" "
                "QQ=\"\" im=\"\" postcode=\"\" citizen_id=\"\" ip=\"\" created=\"0\" attributes=\"1\" remark=\"\" "
                "role_ids=\"\" purviews=\"\" password=\"\" iccard_password=\"\" fingerprint_password=\"\" "
                "iris_password=\"\"/>\n");
  EXPECT_EQ(user.GetText(), "<null>");
  EXPECT_EQ(user.GetId(), -1);

  // Reading an element without "all_purviews" empties the effective set.
  ASSERT_TRUE(user.m_AllPurviews.Add("$OLD"));
  CJexXTinyXmlDoc doc;
  // The read result is not checked; what matters is that attributes absent from the element reset
  // their fields instead of keeping earlier values.
  user.ReadFromXml(Parse(doc, "<user id=\"3\"/>"));
  EXPECT_TRUE(user.m_AllPurviews.IsEmpty());
  // An absent attributes value reads as 0, not as the default 1.
  EXPECT_EQ(user.m_Attributes, 0u);
}

TEST(CJexXUserItem, CopyAndCloneAreDeepAndIndependent) {
  CJexXTinyXmlDoc in;
  auto source = std::make_unique<CJexXUserItem>();
  source->ReadFromXml(Parse(in, UserElement("5,3,5")));
  CJexXUserItem copy;
  // Role 99 is put in the target first, so the write below shows that CopyFrom replaces the role
  // set instead of merging into it.
  ASSERT_TRUE(copy.m_RoleIds.Add(99));
  ASSERT_TRUE(copy.CopyFrom(source.get()));
  std::unique_ptr<CJexXBaseItem> clone(source->Clone());
  ASSERT_NE(clone, nullptr);
  ASSERT_NE(dynamic_cast<CJexXUserItem *>(clone.get()), nullptr);
  // The source is destroyed before the copy and the clone are written, so their output would show
  // any data still tied to it.
  source.reset();
  EXPECT_EQ(Written(copy, "user"), kUtf8Declaration + UserElement("3,5"));
  EXPECT_EQ(Written(*dynamic_cast<CJexXUserItem *>(clone.get()), "user"), kUtf8Declaration + UserElement("3,5"));
}

TEST(CJexXUserItem, PurviewGroupsAppendMissingNamesOnly) {
  CJexXUserItem user;
  user.m_Purviews = "$X;";
  // ResetPurviews replaces the whole text with the full list: "$X;" is dropped, and the result
  // holds 75 distinct names, beginning "$CONTACTS;$MESSAGE;" and ending with "$SUBJECTLOGS;".
  user.ResetPurviews();
  const std::vector<std::string> names = SplitPurviews(user.m_Purviews);
  EXPECT_EQ(names.size(), 75u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 75u);
  EXPECT_EQ(user.m_Purviews.rfind("$CONTACTS;$MESSAGE;", 0), 0u);
  EXPECT_EQ(user.m_Purviews.find("$X;"), std::string::npos);
  EXPECT_EQ(names.back(), "$SUBJECTLOGS");
  const std::string all = user.m_Purviews;

  // Each case gives the text before, the group added and the exact text after. Names already
  // present are skipped, missing ones are appended in the group's order, and groups 0, 10 and -1
  // change nothing; for example, "$DISASSEMBLY;" plus group 7 gives "$DISASSEMBLY;$ASSEMBLY;".
  struct Case {
    const char *before;
    int group;
    const char *after;
  } cases[] = {
      {"", 7, "$ASSEMBLY;$DISASSEMBLY;"},
      {"$ASSEMBLY;$DISASSEMBLY;", 7, "$ASSEMBLY;$DISASSEMBLY;"},
      {"$DISASSEMBLY;", 7, "$DISASSEMBLY;$ASSEMBLY;"},
      {"$Z;", 9, "$Z;$SUBJECT;$FINANCE;$SUBJECTLOGS;"},
      {"$X;", 0, "$X;"},
      {"$X;", 10, "$X;"},
      {"$X;", -1, "$X;"},
  };
  for (const Case &c : cases) {
    user.m_Purviews = c.before;
    user.AddPurviewGroup(c.group);
    EXPECT_EQ(user.m_Purviews, c.after) << c.before << " + " << c.group;
  }
  // Group 8 holds "$AWARD;", which must be appended although the text already has the longer
  // "$SETAWARD;".
  user.m_Purviews = "$SETAWARD;";
  user.AddPurviewGroup(8);
  EXPECT_NE(user.m_Purviews.find("$AWARD;"), std::string::npos);
  user.m_Purviews = "$X;";
  // Group 1 turns "$X;" into the same full list that ResetPurviews made, dropping "$X;", although
  // GetPurviewGroupNames gives no name table for it.
  user.AddPurviewGroup(1);
  EXPECT_EQ(user.m_Purviews, all);

  int count = 0;
  // Group 1 has no table, so the result is null with a count of 0; group 3 has 18 names.
  EXPECT_EQ(GetPurviewGroupNames(1, count), nullptr);
  EXPECT_EQ(count, 0);
  ASSERT_NE(GetPurviewGroupNames(3, count), nullptr);
  EXPECT_EQ(count, 18);
}

TEST(CJexXUserItem, EnabledCheckAndNameCheckGiveTheirMessages) {
  CJexXUserItem user;
  user.m_Username = "bob";
  std::string error;
  EXPECT_TRUE(user.CheckEnabled(&error));
  // Clearing attribute bit 0 disables the user, and CheckEnabled then fails with a message that
  // names the user.
  user.SetAttribute(0, false);
  EXPECT_FALSE(user.CheckEnabled(&error));
  EXPECT_EQ(error, "The user bob is disabled.");

  // A passing name check empties the error text, which still held the disabled message.
  EXPECT_TRUE(user.ValidateUserName(&error));
  EXPECT_EQ(error, "");
  // A 31-character name is refused.
  user.m_Username = std::string(31, 'x');
  EXPECT_FALSE(user.ValidateUserName(&error));
  EXPECT_EQ(error, "User name character size must less than 30.");
}

TEST(CJexXRoleItem, WritesItsSevenAttributesAndValidatesItsName) {
  CJexXRoleItem role;
  EXPECT_EQ(Written(role, "role"), kUtf8Declaration +
                                       "<role id=\"-1\" name=\"\" sort_num=\"0\" purviews=\"\" attributes=\"1\" "
                                       "created=\"0\" remark=\"\"/>\n");
  std::string error = "untouched";
  // An empty name fails with its message, and the role has no clone: Clone gives null.
  EXPECT_FALSE(role.Validate(&error));
  EXPECT_EQ(error, "The role name can't be empty.");
  EXPECT_EQ(role.Clone(), nullptr);

  CJexXTinyXmlDoc doc;
  // The element has no attributes or remark, which read as 0 and empty; the later write reproduces
  // the rest, the fractional created time included.
  role.ReadFromXml(Parse(doc, R"(<role id="4" name="admins" sort_num="2" purviews="$USR;" created="43000.5"/>)"));
  error = "untouched";
  // Unlike ValidateUserName, a passing role Validate leaves the error text as it was.
  EXPECT_TRUE(role.Validate(&error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(role.m_Attributes, 0u);
  CJexXRoleItem copy;
  ASSERT_TRUE(copy.CopyFrom(&role));
  EXPECT_EQ(Written(copy, "role"), kUtf8Declaration +
                                       "<role id=\"4\" name=\"admins\" sort_num=\"2\" purviews=\"$USR;\" "
                                       "attributes=\"0\" created=\"43000.5\" remark=\"\"/>\n");
}

TEST(CJexXLogItem, TextNamesIpTimeTypeAndUser) {
  CJexXLogItem log;
  EXPECT_EQ(Written(log, "log"), kUtf8Declaration +
                                     "<log id=\"-1\" use_id=\"-1\" type=\"0\" username=\"\" created=\"0\" "
                                     "content=\"\" ip=\"\"/>\n");
  CJexXTinyXmlDoc doc;
  log.ReadFromXml(Parse(doc, R"(<log id="9" use_id="3" type="1" username="bob" created="43395.354166666664" )"
                             R"(content="signed in" ip="10.0.0.5"/>)"));
  // GetText joins the ip, the created time written as a date and a time, the type's text and the
  // username with single spaces.
  EXPECT_EQ(log.GetText(), "10.0.0.5 2018-10-22 08:30:00 Login bob");
  EXPECT_EQ(log.GetContent(), "signed in");

  struct Case {
    int type;
    const char *text;
  } cases[] = {{1, "Login"}, {2, "Logout"},  {3, "Warning"}, {4, "Exclamation"},
               {5, "Error"}, {0, "Unknown"}, {6, "Unknown"}, {-1, "Unknown"}};
  // Types 1 to 5 have their own texts; 0, 6 and -1 all give "Unknown".
  for (const Case &c : cases) {
    log.m_Type = c.type;
    std::string text;
    log.GetLoginTypeText(text);
    EXPECT_EQ(text, c.text) << c.type;
  }

  CJexXLogItem copy;
  ASSERT_TRUE(copy.CopyFrom(&log));
  // The copy writes the same element as the item it was copied from, so every field was copied.
  EXPECT_EQ(Written(copy, "log"), Written(log, "log"));
}

TEST(CJexXWordItem, WritesItsSevenAttributesAndReadsAMissingHtmlHintAsEmpty) {
  CJexXWordItem word;
  word.m_Word = "relay";
  word.m_HtmlHint = "<b>relay</b>";
  // The brackets of html_hint are escaped inside the attribute, and a new word writes attributes
  // 0, where a new user or role writes 1.
  EXPECT_EQ(Written(word, "w"), kUtf8Declaration +
                                    "<w id=\"-1\" word=\"relay\" created=\"0\" hint=\"\" url=\"\" attributes=\"0\" "
                                    "html_hint=\"&lt;b&gt;relay&lt;/b&gt;\"/>\n");
  CJexXTinyXmlDoc doc;
  // The element has no html_hint, so the earlier hint is emptied and not kept.
  word.ReadFromXml(Parse(doc, R"(<w id="2" word="port" hint="h" url="u" attributes="1"/>)"));
  EXPECT_EQ(word.m_HtmlHint, "");
  EXPECT_EQ(word.m_Url, "u");
  CJexXWordItem copy;
  ASSERT_TRUE(copy.CopyFrom(&word));
  EXPECT_EQ(Written(copy, "w"), Written(word, "w"));
}

TEST(CJexXUserItem, DateTimesAreWrittenWithAPointUnderACommaLocale) {
  // The comma-decimal locale holds until the end of the test.
  testutil::CommaDecimalLocale comma;
  CJexXUserItem user;
  user.m_Created = 43395.354166666664;
  const std::string written = Written(user, "user");
  // The created time is written with a point and ten decimals whatever the locale:
  // 43395.354166666664 rounds to 43395.3541666667.
  EXPECT_NE(written.find("created=\"43395.3541666667\""), std::string::npos) << written;
  CJexXTinyXmlDoc doc;
  CJexXUserItem back;
  back.ReadFromXml(Parse(doc, written));
  // The digits past the tenth decimal are lost in the round trip, so the value read back is the
  // rounded one.
  EXPECT_DOUBLE_EQ(back.m_Created, 43395.3541666667);
}

}  // namespace
