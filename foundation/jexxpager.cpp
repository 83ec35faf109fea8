/*
 * Clamps the count per page, gives a page's row range in 64 bits, and hands the XML form to the
 * field list.
 */
#include "foundation/jexxpager.h"

CJexXPager::~CJexXPager() = default;

void CJexXPager::SetCountPerPage(int32_t count) {
  // Upper bound only: -5 stays -5, and a maximum of 0 makes any positive count 0.
  m_CountPerPage = count > m_MaxCountPerPage ? m_MaxCountPerPage : count;
}

int64_t CJexXPager::GetFirstRow() const {
  const int64_t row = int64_t{m_PageIndex} * m_CountPerPage;
  return row < 0 ? 0 : row;
}

int64_t CJexXPager::GetEndRow() const {
  const int64_t row = (int64_t{m_PageIndex} + 1) * m_CountPerPage;
  return row < 0 ? 0 : row;
}

bool CJexXPager::WriteToXml(tinyxml2::XMLElement *element) const { return Fields::Write(*this, element); }

bool CJexXPager::ReadFromXml(tinyxml2::XMLElement *element) { return Fields::Read(*this, element); }
