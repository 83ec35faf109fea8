// The worker's additions to library classes: reading and setting the guarded 8-bit text, the
// typed getters of the key-value container, and the current process id.
#include "worker/jexxworkeradditions.h"

#include <unistd.h>

#include <cstring>

#include "foundation/jexxkeyvalue.h"
#include "foundation/jexxmemory.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxvariant.h"

std::string CJexXSyncAnsiString::Get() {
  CJexXLockGuard guard(m_Lock);
  return m_Text != nullptr ? std::string(m_Text) : std::string();
}

bool CJexXSyncAnsiString::Set(const char *text) {
  if (text == nullptr) return false;
  const std::size_t length = std::strlen(text);
  CJexXLockGuard guard(m_Lock);
  void *grown = ReallocateBuffer(m_Text, length + 1);
  if (grown == nullptr) return false;
  m_Text = static_cast<char *>(grown);
  std::memcpy(m_Text, text, length + 1);
  return true;
}

int32_t CJexXVariant::GetInt() const { return ParseInt(m_Text, 0); }

std::string CJexXKeyValueContainer::GetText(const char *key) const {
  CJexXVariant value;
  return GetValue(key, value) ? value.GetText() : std::string();
}

int32_t CJexXKeyValueContainer::GetInt(const char *key, int32_t defaultValue) const {
  CJexXVariant value;
  return GetValue(key, value) ? value.GetInt() : defaultValue;
}

int64_t GetCurrentProcessId() { return getpid(); }
