// Numeric IP addresses, read from text, and the addresses of this host's interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An IPv4 address (its 4 bytes first, the rest zero) or an IPv6 address (16 bytes), in network
// byte order.
struct IpAddress {
  bool ipv6 = false;
  std::array<uint8_t, 16> bytes{};

  bool operator==(const IpAddress &) const = default;
};

// Reads text that is an address in its standard form: a dotted quad of four decimal numbers 0 to
// 255 without leading zeros, or an IPv6 address without brackets and without a zone ("%eth0").
// False, *address untouched, for any other text. Any thread.
[[nodiscard]] bool ParseIpAddress(const std::string &text, IpAddress *address);

// Whether the system's resolver reads text as an IPv4 address in one of the older numeric forms
// that are no dotted quad ("127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1"): such a text never
// reaches a name lookup. Any thread.
bool IsOldStyleIPv4Text(const std::string &text);

// The loopback addresses (127.0.0.0/8, ::1) and the unspecified ones (0.0.0.0, ::), which a
// connect on Linux sends to this host.
bool IsLoopbackOrUnspecified(const IpAddress &address);

// Replaces *addresses with the IPv4 and IPv6 addresses of this host's interfaces (getifaddrs),
// each once. False, *addresses empty, with the reason in *error when they cannot be read. Any
// thread.
[[nodiscard]] bool GetInterfaceAddresses(std::vector<IpAddress> *addresses, std::string *error);

}  // namespace platform
