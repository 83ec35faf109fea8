/*
 * Tests the pager's defaults, its one-sided clamp of the count per page, its row range at the
 * extremes of int32_t, and its XML form, where reading replaces the maximum and keeps counts above
 * it.
 */
#include "foundation/jexxpager.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(CJexXPager, NewPagerHasNoPagingAndClampsItsCount) {
  CJexXPager pager;
  EXPECT_EQ(pager.m_PageIndex, 0);
  EXPECT_EQ(pager.GetCountPerPage(), 0);
  EXPECT_EQ(pager.m_SumCount, 0);
  EXPECT_EQ(pager.m_MaxCountPerPage, 1000);
  EXPECT_TRUE(pager.IsPagingOff());

  struct Case {
    int32_t count;
    int32_t stored;
    bool pagingOff;
  } cases[] = {{2000, 1000, false}, {1000, 1000, false}, {20, 20, false}, {0, 0, true}, {-5, -5, true}};
  for (const Case &c : cases) {
    pager.SetCountPerPage(c.count);
    EXPECT_EQ(pager.GetCountPerPage(), c.stored) << c.count;
    EXPECT_EQ(pager.IsPagingOff(), c.pagingOff) << c.count;
  }
  pager.SetSumCount(45);
  EXPECT_EQ(pager.m_SumCount, 45);
}

TEST(CJexXPager, RowsOfAPageNeverOverflowOrGoNegative) {
  struct Case {
    int32_t pageIndex;
    int32_t countPerPage;
    int64_t first;
    int64_t end;
  } cases[] = {
      {3, 20, 60, 80},
      {0, 0, 0, 0},
      {-2, 20, 0, 0},
      {2, -5, 0, 0},
      {-1, 10, 0, 0},
      {INT32_MAX, 1000, int64_t{INT32_MAX} * 1000, (int64_t{INT32_MAX} + 1) * 1000},
      {INT32_MAX, INT32_MAX, int64_t{INT32_MAX} * INT32_MAX, (int64_t{INT32_MAX} + 1) * INT32_MAX},
      {INT32_MIN, INT32_MAX, 0, 0},
  };
  // E.g. 3 × 20 gives rows 60 to 80; INT32_MAX × INT32_MAX needs the 64-bit product, and INT32_MIN
  // makes both ends negative, so both read 0.
  CJexXPager pager;
  for (const Case &c : cases) {
    pager.m_PageIndex = c.pageIndex;
    pager.m_CountPerPage = c.countPerPage;
    EXPECT_EQ(pager.GetFirstRow(), c.first) << c.pageIndex << " x " << c.countPerPage;
    EXPECT_EQ(pager.GetEndRow(), c.end) << c.pageIndex << " x " << c.countPerPage;
  }
}

TEST(CJexXPager, XmlFormCarriesAllFourFieldsAndReadingDoesNotClamp) {
  CJexXPager pager;
  pager.m_PageIndex = 2;
  pager.SetCountPerPage(20);
  pager.SetSumCount(45);
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  ASSERT_TRUE(pager.WriteToXml(doc.CreateRootElement("p")));
  std::string text, error;
  ASSERT_TRUE(doc.PrintUtf8(text, &error));
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<p page_index=\"2\" count_per_page=\"20\" sum_count=\"45\" max_count_per_page=\"1000\"/>\n");
  CJexXPager back;
  // A maximum of 7 before reading shows that ReadFromXml replaces it rather than clamping by it.
  back.m_MaxCountPerPage = 7;
  ASSERT_TRUE(back.ReadFromXml(doc.GetRootElement()));
  EXPECT_EQ(back.m_PageIndex, 2);
  EXPECT_EQ(back.GetCountPerPage(), 20);
  EXPECT_EQ(back.m_SumCount, 45);
  EXPECT_EQ(back.m_MaxCountPerPage, 1000);

  CJexXTinyXmlDoc other;
  // Non-numeric and empty attributes read as 0, 5000 is kept although the maximum was 1000, and
  // the missing maximum reads as 0.
  ASSERT_TRUE(other.ParseText(R"(<p page_index="x" count_per_page="5000" sum_count=""/>)", &error));
  ASSERT_TRUE(back.ReadFromXml(other.GetRootElement()));
  EXPECT_EQ(back.m_PageIndex, 0);
  EXPECT_EQ(back.GetCountPerPage(), 5000);
  EXPECT_EQ(back.m_SumCount, 0);
  EXPECT_EQ(back.m_MaxCountPerPage, 0);
}

}  // namespace
