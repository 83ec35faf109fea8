#include "worker/jexxdnslookup.h"

#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxstrings.h"
#include "worker/jexxsocketbase.h"

CJexXDnsLookup::CJexXDnsLookup(JexXResolveFunction resolver) : m_Resolver(resolver) {}

bool CJexXDnsLookup::Lookup(int32_t family, const std::string &host, std::string *address, std::string *error) {
  const std::string key = host + "_" + IntToText(family);
  CJexXLockGuard guard(m_Lock);
  const auto it = m_Entries.find(key);
  CJexXNameAddressItem *entry = it == m_Entries.end() ? nullptr : it->second.get();
  if (entry != nullptr && !entry->IsExpired(kDnsEntryLifetimeMillis)) {
    *address = entry->m_Address;
    return true;
  }
  std::string resolved;
  if (!m_Resolver(family, host, &resolved, error)) return false;
  if (entry == nullptr) {
    try {
      entry = (m_Entries[key] = std::make_unique<CJexXNameAddressItem>()).get();
    } catch (const std::bad_alloc &) {
      m_Entries.erase(key);
      if (error != nullptr) *error = GetLanguageText("Memory not enough.");
      return false;
    }
  }
  entry->m_Address = resolved;
  entry->Restart();
  *address = resolved;
  return true;
}

CJexXDnsLookup &GetDnsLookup() {
  static CJexXDnsLookup lookup(&CJexXSocketBase::ResolveHost);
  return lookup;
}
