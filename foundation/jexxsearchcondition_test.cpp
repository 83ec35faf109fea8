/*
 * Tests the search condition's XML form: the full printed text of an example and of an empty
 * condition, reading back, resets on a bare element, which children the condition sets are read
 * from, and that copies and clones are independent of their source.
 */
#include "foundation/jexxsearchcondition.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/xmltest.h"

namespace {

using xmltest::Parse;
using xmltest::Print;

// Raw new: the sets a condition is added to own and delete it.
CJexXAttributeIndexSet *NewCondition(int32_t index, bool value) {
  auto *condition = new CJexXAttributeIndexSet();
  condition->m_Index = index;
  condition->m_Value = value;
  return condition;
}

TEST(CJexXSearchCondition, ExampleConditionPrintsAsDocumented) {
  CJexXSearchCondition condition;
  condition.m_Keywords = "ab";
  // Add takes ownership; the condition is freed with the sets.
  ASSERT_TRUE(condition.m_AttributeIndexSets.m_Conditions.Add(NewCondition(0, true)));
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  ASSERT_TRUE(condition.WriteToXml(doc.CreateRootElement("request")));
  // Attributes come in write order, the pager's last, with the sets element after them as a child.
  EXPECT_EQ(Print(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<request keywords_type=\"0\" keywords=\"ab\" sort_type=\"1\" page_index=\"0\" "
            "count_per_page=\"0\" sum_count=\"0\" max_count_per_page=\"1000\">\n"
            "    <attribute_index_sets combine_type=\"0\">\n"
            "        <i index=\"0\" value=\"true\"/>\n"
            "    </attribute_index_sets>\n"
            "</request>\n");

  CJexXSearchCondition back;
  ASSERT_TRUE(back.ReadFromXml(doc.GetRootElement()));
  EXPECT_EQ(back.m_Keywords, "ab");
  EXPECT_EQ(back.m_SortType, 1);
  ASSERT_EQ(back.m_AttributeIndexSets.m_Conditions.GetCount(), 1);
  EXPECT_TRUE(back.m_AttributeIndexSets.m_Conditions.Get(0)->m_Value);
  EXPECT_EQ(back.m_Pager.m_MaxCountPerPage, 1000);
}

TEST(CJexXSearchCondition, EmptyConditionsStillWriteTheirElementAndMissingOnesReadAsNone) {
  CJexXSearchCondition condition;
  // With true the printed text has no line breaks or indent, as the expected string shows.
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, true);
  ASSERT_TRUE(condition.WriteToXml(doc.CreateRootElement("r")));
  EXPECT_EQ(Print(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r keywords_type=\"0\" keywords=\"\" "
            "sort_type=\"1\" page_index=\"0\" count_per_page=\"0\" sum_count=\"0\" "
            "max_count_per_page=\"1000\"><attribute_index_sets combine_type=\"0\"/></r>");

  CJexXTinyXmlDoc bare;
  // A condition and combine type 1 set before reading show that ReadFromXml clears them when the
  // element is absent.
  ASSERT_TRUE(condition.m_AttributeIndexSets.m_Conditions.Add(NewCondition(3, true)));
  condition.m_AttributeIndexSets.m_CombineType = 1;
  ASSERT_TRUE(condition.ReadFromXml(Parse(bare, "<r keywords=\"x\"/>")));
  EXPECT_EQ(condition.m_AttributeIndexSets.m_Conditions.GetCount(), 0);
  EXPECT_EQ(condition.m_AttributeIndexSets.m_CombineType, 0);
  EXPECT_EQ(condition.m_SortType, 0);  // a request without sort_type: no direction
  // The bare element has no pager attributes, so the maximum reads as 0.
  EXPECT_EQ(condition.m_Pager.m_MaxCountPerPage, 0);
}

TEST(CJexXAttributeIndexSets, ReadsEveryChildElementOfTheExactlyNamedElement) {
  struct Case {
    const char *name;
    const char *element;
    int count;
    int32_t combineType;
    bool firstValue;
    int32_t firstIndex;
  } cases[] = {
      {"no value", R"(<r><attribute_index_sets><i index="4"/></attribute_index_sets></r>)", 1, 0, false, 4},
      {"other names",
       R"(<r><attribute_index_sets combine_type="1"><x index="1" value="T"/><i/><!-- c -->)"
       R"(</attribute_index_sets></r>)",
       2, 1, true, 1},
      {"other case", R"(<r><Attribute_Index_Sets><i index="1" value="true"/></Attribute_Index_Sets></r>)", 0, 0, false,
       0},
      {"first only", R"(<r><attribute_index_sets/><attribute_index_sets><i/></attribute_index_sets></r>)", 0, 0, false,
       0},
  };
  // No value reads as false; x and i are both read, the comment node is skipped and "T" reads
  // true; a differently cased name is not found; an empty first element hides a later one.
  for (const Case &c : cases) {
    CJexXTinyXmlDoc doc;
    CJexXAttributeIndexSets sets;
    ASSERT_TRUE(sets.ReadFromXml(Parse(doc, c.element))) << c.name;
    ASSERT_EQ(sets.m_Conditions.GetCount(), c.count) << c.name;
    EXPECT_EQ(sets.m_CombineType, c.combineType) << c.name;
    if (c.count > 0) {
      EXPECT_EQ(sets.m_Conditions.Get(0)->m_Value, c.firstValue) << c.name;
      EXPECT_EQ(sets.m_Conditions.Get(0)->m_Index, c.firstIndex) << c.name;
    }
  }
}

TEST(CJexXAttributeIndexSets, CopyClonesEveryConditionIndependently) {
  auto source = std::make_unique<CJexXAttributeIndexSets>();
  ASSERT_TRUE(source->m_Conditions.Add(NewCondition(0, true)));
  ASSERT_TRUE(source->m_Conditions.Add(NewCondition(1, false)));
  ASSERT_TRUE(source->m_Conditions.Add(NewCondition(40, true)));
  source->m_CombineType = 1;
  CJexXAttributeIndexSets copy;
  // The condition already in copy shows that CopyFrom replaces rather than appends.
  ASSERT_TRUE(copy.m_Conditions.Add(NewCondition(9, true)));
  ASSERT_TRUE(copy.CopyFrom(source.get()));
  ASSERT_EQ(copy.m_Conditions.GetCount(), 3);
  // Different pointers: each condition was cloned, not shared.
  for (int i = 0; i < 3; ++i) EXPECT_NE(copy.m_Conditions.Get(i), source->m_Conditions.Get(i));
  // Destroying the source checks that the copies do not depend on it.
  source.reset();
  EXPECT_EQ(copy.m_CombineType, 1);
  EXPECT_EQ(copy.m_Conditions.Get(1)->m_Index, 1);
  EXPECT_FALSE(copy.m_Conditions.Get(1)->m_Value);
  EXPECT_EQ(copy.m_Conditions.Get(2)->m_Index, 40);
  // Copying onto itself returns early, so the three conditions survive.
  ASSERT_TRUE(copy.CopyFrom(&copy));
  EXPECT_EQ(copy.m_Conditions.GetCount(), 3);

  // The caller owns a clone; unique_ptr deletes it.
  std::unique_ptr<CJexXAttributeIndexSet> clone(copy.m_Conditions.Get(2)->Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->m_Index, 40);
  EXPECT_TRUE(clone->m_Value);
}

}  // namespace
