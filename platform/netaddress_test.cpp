/*
 * Tests for the address helpers. ParseIpAddress reads only standard dotted-quad IPv4 and IPv6
 * text, and it leaves its output alone when it refuses. IsOldStyleIPv4Text recognises the
 * shortened, single-number, hex and octal IPv4 forms. IsLoopbackOrUnspecified covers both
 * families. GetInterfaceAddresses replaces the vector's content with each local address once.
 */
#include "platform/netaddress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {
namespace {

// Copies the listed bytes over the front of a default IpAddress and leaves the rest as they were,
// so V4({10, 0, 0, 1}) sets only the first four bytes and V4({}) changes none.
IpAddress V4(std::initializer_list<uint8_t> bytes) {
  IpAddress address;
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  return address;
}

IpAddress V6(std::initializer_list<uint8_t> bytes) {
  // Takes the same bytes as V4 and only marks them IPv6, so V6({127}) differs from V4({127}) in
  // nothing but the family flag.
  IpAddress address = V4(bytes);
  address.ipv6 = true;
  return address;
}

const IpAddress kV6Loopback = V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

TEST(IpAddress, OnlyTheStandardFormsReadAsAnAddressWithTheirBytes) {
  const IpAddress untouched = V4({9, 9, 9, 9});
  const struct {
    const char *text;
    bool read;
    IpAddress address;
  } cases[] = {
      {"10.0.0.1", true, V4({10, 0, 0, 1})},
      {"255.255.255.255", true, V4({255, 255, 255, 255})},
      {"0.0.0.0", true, V4({})},
      {"::1", true, kV6Loopback},
      {"0:0:0:0:0:0:0:1", true, kV6Loopback},
      {"::", true, V6({})},
      {"2001:db8::7", true, V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7})},
      {"::ffff:10.0.0.1", true, V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1})},
      // The resolver's older forms, zones, brackets, ports and names are no address here.
      {"010.0.0.1", false, untouched},
      {"127.1", false, untouched},
      {"2130706433", false, untouched},
      {"256.0.0.1", false, untouched},
      {" 10.0.0.1", false, untouched},
      {"fe80::1%lo", false, untouched},
      {"[::1]", false, untouched},
      {"10.0.0.1:80", false, untouched},
      {"localhost", false, untouched},
      {"", false, untouched},
  };
  for (const auto &c : cases) {
    IpAddress address = untouched;
    EXPECT_EQ(ParseIpAddress(c.text, &address), c.read) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
  }
}

TEST(IpAddress, TheResolversOlderIPv4FormsAreKnownAsSuch) {
  for (const char *text : {"127.1", "127.0.1", "2130706433", "0x7f000001", "0x7f.0.0.1", "0177.0.0.1", "010.0.0.1",
                           "1.2.3.04"})
    EXPECT_TRUE(IsOldStyleIPv4Text(text)) << text;
  // Standard dotted-quad and IPv6 text, five parts, names, a bad hex digit and empty text do not
  // count as old-style.
  for (const char *text : {"127.0.0.1", "::1", "1.2.3.4.5", "256.1", "example.org", "0x7g", ""})
    EXPECT_FALSE(IsOldStyleIPv4Text(text)) << text;
}

TEST(IpAddress, LoopbackAndUnspecifiedAddressesOfBothFamilies) {
  for (const IpAddress &address : {V4({127, 0, 0, 1}), V4({127, 255, 1, 2}), V4({}), kV6Loopback, V6({})})
    EXPECT_TRUE(IsLoopbackOrUnspecified(address));
  // ::ffff:127.0.0.1 reaches IPv4 only from sockets that take both families, which ours never are.
  for (const IpAddress &address : {V4({128, 0, 0, 1}), V4({10, 0, 0, 1}), V4({0, 0, 0, 1}),
                                    V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}),
                                    V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}), V6({127})})
    EXPECT_FALSE(IsLoopbackOrUnspecified(address));
}

TEST(IpAddress, TheInterfacesGiveTheirAddressesOnceEach) {
  std::vector<IpAddress> addresses = {V4({1, 2, 3, 4})};
  std::string error;
  ASSERT_TRUE(GetInterfaceAddresses(&addresses, &error)) << error;
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), V4({127, 0, 0, 1})), addresses.end());
  EXPECT_EQ(std::find(addresses.begin(), addresses.end(), V4({1, 2, 3, 4})), addresses.end()) << "replaced";
  // Counting each element from its own position to the end gives 1 only when no later element
  // repeats it.
  for (auto it = addresses.begin(); it != addresses.end(); ++it) EXPECT_EQ(std::count(it, addresses.end(), *it), 1);
}

}  // namespace
}  // namespace platform
