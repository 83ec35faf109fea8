/*
 * Turns address text into IpAddress with the strict inet_pton and spots the looser inet_aton forms
 * by where the two disagree. It also compares addresses with the loopback and unspecified ones,
 * and collects the interfaces' addresses from getifaddrs without duplicates.
 */
#include "platform/netaddress.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "platform/errortext.h"

namespace platform {

namespace {

constexpr uint8_t kIPv4LoopbackNet = 127;

IpAddress FromIPv4(const in_addr &v4) {
  IpAddress address;
  // Only the first 4 bytes are written; the rest stay zero from the bytes{} initializer, so
  // operator== finds equal IPv4 addresses equal.
  std::memcpy(address.bytes.data(), &v4, sizeof v4);
  return address;
}

IpAddress FromIPv6(const in6_addr &v6) {
  IpAddress address;
  address.ipv6 = true;
  std::memcpy(address.bytes.data(), &v6, sizeof v6);
  return address;
}

}  // namespace

bool ParseIpAddress(const std::string &text, IpAddress *address) {
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    *address = FromIPv4(v4);
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    *address = FromIPv6(v6);
    return true;
  }
  return false;
}

bool IsOldStyleIPv4Text(const std::string &text) {
  // getaddrinfo tries inet_aton before any lookup.
  in_addr v4;
  return inet_aton(text.c_str(), &v4) != 0 && inet_pton(AF_INET, text.c_str(), &v4) != 1;
}

bool IsLoopbackOrUnspecified(const IpAddress &address) {
  if (!address.ipv6) return address.bytes[0] == kIPv4LoopbackNet || address == IpAddress{};
  return address == FromIPv6(in6addr_loopback) || address == FromIPv6(in6addr_any);
}

bool GetInterfaceAddresses(std::vector<IpAddress> *addresses, std::string *error) {
  addresses->clear();
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    SetError(error, ErrnoText("getifaddrs", errno));
    return false;
  }
  for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    IpAddress address;
    if (entry->ifa_addr->sa_family == AF_INET)
      address = FromIPv4(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr);
    else if (entry->ifa_addr->sa_family == AF_INET6)
      address = FromIPv6(reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr);
    else
      continue;
    // An address found on several interfaces is kept once, at its first place.
    if (std::find(addresses->begin(), addresses->end(), address) == addresses->end()) addresses->push_back(address);
  }
  freeifaddrs(list);
  return true;
}

}  // namespace platform
