/*
 * Checks IsIPv4Address against texts that parsers read differently, and the SplitHostPort and
 * JoinHostPort of foundation/jexxhostport.h: splitting names, dotted and bracketed addresses under
 * a default port of 99, and joining into texts that split back into the same host and port.
 */
#include "worker/jexxhostport.h"

#include <gtest/gtest.h>

namespace {

TEST(HostPort, IsIPv4AddressAcceptsOnlyWhatTheAddressParserReadsTheSameWay) {
  const struct {
    const char *text;
    bool expected;
  } cases[] = {
      {"192.168.0.1", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"127.0.0.1", true},
      {"10.0.0.256", false},
      {"10.0.0", false},
      {"1.2.3.4.5", false},
      {"10.a.0.1", false},
      {"", false},
      {"010.0.0.1", false},   // octal to some parsers, decimal to others
      {"0x7f.0.0.1", false},  // hexadecimal to some parsers
      {" 1.2.3.4", false},
      {"1.2.3.4 ", false},
      {"+1.2.3.4", false},
      {"1..2.3", false},
      {"1.2.3.", false},
      {"4294967295", false},  // one number for the whole address
      {"::1", false},
      {"localhost", false},
  };
  // The text is quoted in the failure message so leading and trailing spaces show.
  for (const auto &c : cases) EXPECT_EQ(IsIPv4Address(c.text), c.expected) << '"' << c.text << '"';
}

TEST(HostPort, SplitHostPortReadsNamesDottedAndBracketedAddresses) {
  const struct {
    const char *text;
    bool ok;
    const char *host;
    int32_t port;
  } cases[] = {
      {"mail.example:25", true, "mail.example", 25},
      {"10.1.2.3:8080", true, "10.1.2.3", 8080},
      {"mail.example", true, "mail.example", 99},  // the default port
      {"mail.example:", true, "mail.example", 99},
      {"mail.example:abc", true, "mail.example", 99},  // no number: the default
      {"[::1]:80", true, "::1", 80},
      {"[fe80::1%eth0]:443", true, "fe80::1%eth0", 443},
      {"[::1]", true, "::1", 99},
      {"[::1]:", true, "::1", 99},
      {"::1", true, "::1", 99},  // a bare IPv6 literal is a host without a port
      {"2001:db8::7", true, "2001:db8::7", 99},
      {":80", false, "", 0},
      {"", false, "", 0},
      {"[]:80", false, "", 0},
      {"[::1", false, "", 0},
      {"[::1]80", false, "", 0},
  };
  for (const auto &c : cases) {
    // Sentinel values show whether a failed split leaves its outputs untouched; they are checked
    // only for successful splits.
    std::string host = "unchanged";
    int32_t port = -7;
    std::string error = "old error";
    const bool ok = SplitHostPort(c.text, &host, &port, 99, &error);
    EXPECT_EQ(ok, c.ok) << c.text;
    // Every case, failed ones included, expects the old error text to be emptied.
    EXPECT_EQ(error, "") << c.text;
    // A wrong success or failure is already reported above; host and port are compared only when
    // both sides agree on success.
    if (!c.ok || !ok) continue;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(HostPort, JoinHostPortGivesTextsThatSplitBackIntoTheSameParts) {
  const struct {
    const char *host;
    int32_t port;
    const char *joined;
  } cases[] = {
      {"mail.example", 25, "mail.example:25"},
      {"10.1.2.3", 0, "10.1.2.3:0"},
      {"::1", 8080, "[::1]:8080"},
      {"2001:db8::7", 65535, "[2001:db8::7]:65535"},
  };
  for (const auto &c : cases) {
    const std::string joined = JoinHostPort(c.host, c.port);
    EXPECT_EQ(joined, c.joined);
    std::string host;
    int32_t port = -1;
    std::string error;
    // A default port of 1 differs from every port in the table, so a port read back by default
    // would fail the check.
    ASSERT_TRUE(SplitHostPort(joined, &host, &port, 1, &error)) << joined;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

}  // namespace
