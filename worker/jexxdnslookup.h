// The process-wide cache of host-name resolutions of the worker's outgoing connections.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/jexxlock.h"
#include "foundation/jexxtimeout.h"
#include "platform/threadsafety.h"

// An entry answers for this long after its last successful resolution.
inline constexpr uint32_t kDnsEntryLifetimeMillis = 180000;

// A resolver with the contract of CJexXSocketBase::ResolveHost.
using JexXResolveFunction = bool (*)(int32_t family, const std::string &host, std::string *address,
                                     std::string *error);

// Entries are keyed by the host name exactly as given, "_" and the family (0 IPv4, 1 IPv6), and
// are never removed: an expired entry is resolved again on its next use and updated in place.
// One lock serialises every lookup, resolution included. Any thread.
class CJexXDnsLookup {
 public:
  explicit CJexXDnsLookup(JexXResolveFunction resolver);
  virtual ~CJexXDnsLookup() = default;
  CJexXDnsLookup(const CJexXDnsLookup &) = delete;
  CJexXDnsLookup &operator=(const CJexXDnsLookup &) = delete;

  // The numeric address of host for the family: the cached one while it is fresh, else a new
  // resolution, which replaces the entry. A failed resolution returns false with its error text
  // and leaves an existing entry as it was; "Memory not enough." when no entry can be made.
  [[nodiscard]] bool Lookup(int32_t family, const std::string &host, std::string *address, std::string *error);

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

// The worker's cache, resolving with CJexXSocketBase::ResolveHost.
CJexXDnsLookup &GetDnsLookup();
