/*
 * Answers a host's numeric address from a keyed cache, calling the injected resolver only when the
 * entry for that host and family is missing or expired. The lock is held for the cache look and
 * again for the store, but not across the resolver call. Two threads that miss the same key may
 * therefore both resolve, and the later store wins. GetDnsLookup hands out one function-local
 * static instance bound to ResolveWithinLimit.
 */
#include "worker/jexxdnslookup.h"

#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxstrings.h"
#include "worker/jexxsocketbase.h"

CJexXDnsLookup::CJexXDnsLookup(JexXResolveFunction resolver) : m_Resolver(resolver) {}

bool CJexXDnsLookup::Lookup(int32_t family, const std::string &host, CJexXSocketBase *waiter, std::string *address,
                            std::string *error) {
  // The key for host "mail" and family 1 is "mail_1", the same form the tests' fake resolver
  // builds.
  const std::string key = host + "_" + IntToText(family);
  {
    CJexXLockGuard guard(m_Lock);
    const auto it = m_Entries.find(key);
    if (it != m_Entries.end() && !it->second->IsExpired(kDnsEntryLifetimeMillis)) {
      *address = it->second->m_Address;
      return true;
    }
  }
  std::string resolved;
  // A failure returns here before the lock is taken again, so an existing entry, even an expired
  // one, keeps its old address and age.
  if (!m_Resolver(family, host, waiter, &resolved, error)) return false;
  CJexXLockGuard guard(m_Lock);
  try {
    // operator[] inserts a null slot for a new key, and the entry is created in it. Restart then
    // counts the entry's age from now, so the lifetime is measured from the latest resolution.
    std::unique_ptr<CJexXNameAddressItem> &entry = m_Entries[key];
    if (entry == nullptr) entry = std::make_unique<CJexXNameAddressItem>();
    entry->m_Address = resolved;
    entry->Restart();
  } catch (const std::bad_alloc &) {
    // A place made for an entry that could not be made is taken back.
    const auto it = m_Entries.find(key);
    if (it != m_Entries.end() && it->second == nullptr) m_Entries.erase(it);
    if (error != nullptr) *error = GetLanguageText("Memory not enough.");
    return false;
  }
  *address = resolved;
  return true;
}

namespace {

bool ResolveWithinLimit(int32_t family, const std::string &host, CJexXSocketBase *waiter, std::string *address,
                        std::string *error) {
  return CJexXSocketBase::ResolveHost(family, host, kLookupLimitMillis, waiter, address, error);
}

}  // namespace

CJexXDnsLookup &GetDnsLookup() {
  // A function-local static, built on first call under the language's thread-safe initialisation
  // and shared by every caller.
  static CJexXDnsLookup lookup(&ResolveWithinLimit);
  return lookup;
}
