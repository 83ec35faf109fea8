// The process-wide cache of host-name resolutions of the worker's outgoing connections.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/jexxlock.h"
#include "foundation/jexxtimeout.h"
#include "platform/threadsafety.h"

class CJexXSocketBase;

// An entry answers for this long after its last successful resolution.
inline constexpr uint32_t kDnsEntryLifetimeMillis = 180000;

// A resolver with the contract of CJexXSocketBase::ResolveHost and its time limit: waiter, when
// not null, is the socket whose stop ends the wait.
using JexXResolveFunction = bool (*)(int32_t family, const std::string &host, CJexXSocketBase *waiter,
                                     std::string *address, std::string *error);

// Entries are keyed by the host name exactly as given, "_" and the family (0 IPv4, 1 IPv6), and
// are never removed: an expired entry is resolved again on its next use and updated in place.
// The lock guards the entries only: resolutions run outside it, so that a slow one holds up no
// other lookup (lookups of a name that is not cached resolve it each). Any thread.
class CJexXDnsLookup {
 public:
  explicit CJexXDnsLookup(JexXResolveFunction resolver);
  virtual ~CJexXDnsLookup() = default;
  CJexXDnsLookup(const CJexXDnsLookup &) = delete;
  CJexXDnsLookup &operator=(const CJexXDnsLookup &) = delete;

  // The numeric address of host for the family: the cached one while it is fresh, else a new
  // resolution (waiter as for the resolver), which replaces the entry. A failed resolution
  // returns false with its error text and leaves an existing entry as it was; "Memory not
  // enough." when no entry can be made.
  [[nodiscard]] bool Lookup(int32_t family, const std::string &host, CJexXSocketBase *waiter, std::string *address,
                            std::string *error);

 private:
  class CJexXNameAddressItem : public CJexXTimeout {
   public:
    CJexXNameAddressItem() : CJexXTimeout(false) {}
    std::string m_Address;
  };

  const JexXResolveFunction m_Resolver;
  CJexXLock m_Lock;
  std::map<std::string, std::unique_ptr<CJexXNameAddressItem>> m_Entries GUARDED_BY(m_Lock);
};

// The worker's cache, resolving with CJexXSocketBase::ResolveHost within kLookupLimitMillis.
CJexXDnsLookup &GetDnsLookup();
