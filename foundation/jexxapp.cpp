#include "foundation/jexxapp.h"

CJexXAppText AppProductName;
CJexXAppText AppVersion;

std::string CJexXAppText::Get() {
  CJexXLockGuard guard(m_Lock);
  return m_Text;
}

void CJexXAppText::Set(const std::string &text) {
  CJexXLockGuard guard(m_Lock);
  m_Text = text;
}
