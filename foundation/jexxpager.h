// The pager of every list request: which page the caller wants, how many rows a page has,
// and, in the reply, how many rows match in all. A plain value, one thread at a time.
#pragma once

#include <tinyxml2.h>

#include <cstdint>

#include "foundation/jexxbaseitem.h"

// The largest count per page that SetCountPerPage accepts on a new pager.
inline constexpr int32_t kPagerDefaultMaxCountPerPage = 1000;

JEXX_FIELD_ITEM_READ_DEFAULT(CJexXPagerPageIndexField, CJexXIntField, PageIndex, "page_index", 0, 0);
JEXX_FIELD_ITEM_READ_DEFAULT(CJexXPagerCountPerPageField, CJexXIntField, CountPerPage, "count_per_page", 0, 0);
JEXX_FIELD_ITEM_READ_DEFAULT(CJexXPagerSumCountField, CJexXIntField, SumCount, "sum_count", 0, 0);
// A document without "max_count_per_page" gives a maximum of 0.
JEXX_FIELD_ITEM_READ_DEFAULT(CJexXPagerMaxCountPerPageField, CJexXIntField, MaxCountPerPage, "max_count_per_page",
                             kPagerDefaultMaxCountPerPage, 0);

class CJexXPager : public CJexXPagerPageIndexField,
                   public CJexXPagerCountPerPageField,
                   public CJexXPagerSumCountField,
                   public CJexXPagerMaxCountPerPageField {
 public:
  using Fields = CJexXItemFields<CJexXPagerPageIndexField, CJexXPagerCountPerPageField, CJexXPagerSumCountField,
                                 CJexXPagerMaxCountPerPageField>;

  // Page 0, no paging (count per page 0), sum count 0, maximum kPagerDefaultMaxCountPerPage.
  CJexXPager() = default;
  CJexXPager(const CJexXPager &) = default;
  CJexXPager &operator=(const CJexXPager &) = default;
  virtual ~CJexXPager();

  void SetSumCount(int32_t count) { m_SumCount = count; }
  int32_t GetCountPerPage() const { return m_CountPerPage; }
  // Stores the count, lowered to the maximum count per page when it is larger.
  void SetCountPerPage(int32_t count);
  // True when the count per page is 0 or less: every row is wanted.
  bool IsPagingOff() const { return m_CountPerPage <= 0; }
  // Page index × count per page, 0 when that is negative. 64-bit, so that no document's
  // values can overflow it.
  int64_t GetFirstRow() const;
  // (Page index + 1) × count per page, 0 when that is negative.
  int64_t GetEndRow() const;

  // "page_index", "count_per_page", "sum_count", "max_count_per_page" as decimal integers.
  // Reading does not clamp; a missing, empty or non-numeric attribute reads as 0. True.
  bool WriteToXml(tinyxml2::XMLElement *element) const;
  bool ReadFromXml(tinyxml2::XMLElement *element);
};
