/*
 * Tests the mapping record. It checks the XML text with defaults and with set values, and a
 * write-parse-read round trip. It checks the defaults that reading gives for missing attributes.
 * It checks which single-field changes IsSameMappingRunConfig notices, and runs CopyFrom on each
 * changed record.
 */
#include "storage/jexxmappingitem.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/jexxtinyxmldoc.h"

namespace {

// Writes the mapping as the root element "i" of a fresh document and returns the printed text, so
// the expected texts here begin with the XML declaration this document prints. A failed write or
// print counts as a test failure, but whatever text there is still comes back.
std::string Print(const CJexXMappingItem &mapping) {
  CJexXTinyXmlDoc doc("UTF-8", true);
  tinyxml2::XMLElement *root = doc.CreateRootElement("i");
  EXPECT_TRUE(mapping.WriteToXml(root));
  std::string text, error;
  EXPECT_TRUE(doc.PrintUtf8(text, &error)) << error;
  return text;
}

TEST(MappingItem, WritesItsFifteenAttributesInOrder) {
  CJexXMappingItem mapping;
  // The defaults are id -1, empty texts and zeros, with attributes 1 because the constructor sets
  // the enabled bit.
  EXPECT_EQ(Print(mapping),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><i id=\"-1\" title=\"\" net_protocol=\"0\" net_type=\"0\" "
            "destination_net_protocol=\"0\" destination_net_type=\"0\" listen_port=\"0\" host_addr=\"\" port=\"0\" "
            "max_connections=\"0\" timeout_seconds=\"0\" last_update_time=\"0\" created=\"0\" attributes=\"1\" "
            "remark=\"\"/>");
  mapping.m_Id = 7;
  mapping.m_Title = "web";
  mapping.m_NetProtocol = 1;
  mapping.m_NetType = 0;
  mapping.m_DestinationNetProtocol = 0;
  mapping.m_DestinationNetType = 1;
  mapping.m_ListenPort = 8080;
  mapping.m_HostAddr = "10.0.0.5";
  mapping.m_Port = 80;
  mapping.m_MaxConnections = 512;
  mapping.m_TimeoutSeconds = 30;
  // Times are written as their plain decimal values, 45000.5 and 45000.25, with no date
  // formatting.
  mapping.m_LastUpdateTime = 45000.5;
  mapping.m_Created = 45000.25;
  // Attributes 3 sets both bit 0 (enabled) and bit 1 (running).
  mapping.m_Attributes = 3;
  // The "&" must come out escaped as "&amp;" and read back as "&".
  mapping.m_Remark = "a&b";
  const std::string text = Print(mapping);
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><i id=\"7\" title=\"web\" net_protocol=\"1\" net_type=\"0\" "
            "destination_net_protocol=\"0\" destination_net_type=\"1\" listen_port=\"8080\" host_addr=\"10.0.0.5\" "
            "port=\"80\" max_connections=\"512\" timeout_seconds=\"30\" last_update_time=\"45000.5\" "
            "created=\"45000.25\" attributes=\"3\" remark=\"a&amp;b\"/>");
  CJexXTinyXmlDoc doc;
  std::string error;
  // Reading the printed text into a fresh item and printing it again must give the same text, so
  // every field survives the round trip.
  ASSERT_TRUE(doc.ParseText(text, &error));
  CJexXMappingItem read;
  ASSERT_TRUE(read.ReadFromXml(doc.GetRootElement()));
  EXPECT_EQ(Print(read), text);
}

TEST(MappingItem, ADocumentWithoutAttributesGivesADisabledMapping) {
  CJexXTinyXmlDoc doc;
  std::string error;
  // Only listen_port and an empty id are present, and reading gives every other attribute its
  // default, overwriting what the item held.
  ASSERT_TRUE(doc.ParseText("<i listen_port=\"81\" id=\"\"/>", &error));
  CJexXMappingItem mapping;
  mapping.m_Title = "old";
  ASSERT_TRUE(mapping.ReadFromXml(doc.GetRootElement()));
  // Attributes is 0, not the constructor's 1: the read default replaces the enabled bit, so such a
  // document disables the mapping.
  EXPECT_EQ(mapping.m_Attributes, 0u);
  EXPECT_EQ(mapping.m_Id, -1);
  // The title set before reading is cleared, because a missing attribute is reset rather than left
  // as it was.
  EXPECT_EQ(mapping.m_Title, "");
  EXPECT_EQ(mapping.m_ListenPort, 81);
  // A constructed item, by contrast, starts enabled with id -1.
  CJexXMappingItem fresh;
  EXPECT_EQ(fresh.m_Attributes, 1u);
  EXPECT_EQ(fresh.m_Id, -1);
}

// Each case changes one field of the second of two otherwise equal records, and "same" says
// whether the run configuration must still match.
TEST(MappingItem, TheRunConfigurationLeavesOutNamesAndTimes) {
  const struct {
    const char *change;
    std::function<void(CJexXMappingItem &)> apply;
    bool same;
  } cases[] = {
      {"title", [](CJexXMappingItem &m) { m.m_Title = "other"; }, true},
      {"remark", [](CJexXMappingItem &m) { m.m_Remark = "other"; }, true},
      {"id", [](CJexXMappingItem &m) { m.m_Id = 99; }, true},
      {"times", [](CJexXMappingItem &m) { m.m_Created = m.m_LastUpdateTime = 1; }, true},
      {"host case", [](CJexXMappingItem &m) { m.m_HostAddr = "Example.org"; }, false},
      {"port", [](CJexXMappingItem &m) { m.m_Port = 81; }, false},
      {"net_type", [](CJexXMappingItem &m) { m.m_NetType = 1; }, false},
      {"net_protocol", [](CJexXMappingItem &m) { m.m_NetProtocol = 1; }, false},
      {"destination_net_type", [](CJexXMappingItem &m) { m.m_DestinationNetType = 1; }, false},
      {"destination_net_protocol", [](CJexXMappingItem &m) { m.m_DestinationNetProtocol = 1; }, false},
      {"listen_port", [](CJexXMappingItem &m) { m.m_ListenPort = 1; }, false},
      {"max_connections", [](CJexXMappingItem &m) { m.m_MaxConnections = 1; }, false},
      {"timeout_seconds", [](CJexXMappingItem &m) { m.m_TimeoutSeconds = 1; }, false},
      {"running bit", [](CJexXMappingItem &m) { m.SetAttribute(1, true); }, false},
      {"enabled bit", [](CJexXMappingItem &m) { m.SetAttribute(0, false); }, false},
      {"bit 63", [](CJexXMappingItem &m) { m.SetAttribute(63, true); }, false},
  };
  // Both records share host "example.org", so "Example.org" differs only in letter case and must
  // still count as a difference, since the host is compared as exact text.
  for (const auto &c : cases) {
    CJexXMappingItem a, b;
    a.m_HostAddr = b.m_HostAddr = "example.org";
    c.apply(b);
    EXPECT_EQ(IsSameMappingRunConfig(a, b), c.same) << c.change;
    CJexXMappingItem copy;
    // CopyFrom must carry over every field, including title, remark, id and times outside the run
    // configuration, so the copy prints the same as b and matches it.
    ASSERT_TRUE(copy.CopyFrom(&b));
    EXPECT_EQ(Print(copy), Print(b)) << c.change;
    EXPECT_TRUE(IsSameMappingRunConfig(copy, b));
  }
}

}  // namespace
