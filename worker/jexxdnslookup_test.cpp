#include "worker/jexxdnslookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "worker/jexxsocketbase.h"

namespace {

std::atomic<uint32_t> g_Now{1000};
uint32_t FakeTicks() { return g_Now.load(); }

// A resolver whose answers the test sets, recording every call.
std::map<std::string, std::string> g_Answers;  // "host_family" -> address; missing: failure
std::vector<std::string> g_Calls;

bool FakeResolve(int32_t family, const std::string &host, std::string *address, std::string *error) {
  const std::string key = host + "_" + std::to_string(family);
  g_Calls.push_back(key);
  const auto it = g_Answers.find(key);
  if (it == g_Answers.end()) {
    *error = "no such host " + key;
    return false;
  }
  *address = it->second;
  return true;
}

class DnsLookup : public testing::Test {
 protected:
  void SetUp() override {
    m_Previous = platform::SetTickSource(&FakeTicks);
    g_Now = 1000;
    g_Answers.clear();
    g_Calls.clear();
  }
  void TearDown() override { platform::SetTickSource(m_Previous); }

  std::string Lookup(int32_t family, const std::string &host, bool expectOk) {
    std::string error;
    std::string address = "none";
    EXPECT_EQ(m_Lookup.Lookup(family, host, &address, &error), expectOk) << host << ": " << error;
    return expectOk ? address : error;
  }

  CJexXDnsLookup m_Lookup{&FakeResolve};

 private:
  platform::TickSource m_Previous = nullptr;
};

TEST_F(DnsLookup, AnEntryAnswersFor180000MsAfterItsLastResolutionThenIsRefreshedInPlace) {
  g_Answers["mail_0"] = "10.0.0.1";
  EXPECT_EQ(Lookup(0, "mail", true), "10.0.0.1");
  g_Answers["mail_0"] = "10.0.0.2";
  g_Now = 1000 + kDnsEntryLifetimeMillis;  // exactly the lifetime: still fresh
  EXPECT_EQ(Lookup(0, "mail", true), "10.0.0.1");
  EXPECT_EQ(g_Calls.size(), 1u);

  g_Now = 1000 + kDnsEntryLifetimeMillis + 1;
  EXPECT_EQ(Lookup(0, "mail", true), "10.0.0.2");
  EXPECT_EQ(g_Calls.size(), 2u);
  g_Now = 1000 + 2 * kDnsEntryLifetimeMillis;  // measured from the refresh, not the first resolution
  EXPECT_EQ(Lookup(0, "mail", true), "10.0.0.2");
  EXPECT_EQ(g_Calls.size(), 2u);
}

TEST_F(DnsLookup, FamiliesAreSeparateEntriesAndNamesAreKeptExactly) {
  g_Answers["mail_0"] = "10.0.0.1";
  g_Answers["mail_1"] = "fd00::1";
  g_Answers["Mail_0"] = "10.0.0.9";
  EXPECT_EQ(Lookup(0, "mail", true), "10.0.0.1");
  EXPECT_EQ(Lookup(1, "mail", true), "fd00::1");
  EXPECT_EQ(Lookup(0, "Mail", true), "10.0.0.9");
  EXPECT_EQ(Lookup(1, "mail", true), "fd00::1");
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"mail_0", "mail_1", "Mail_0"}));
}

TEST_F(DnsLookup, AFailureLeavesNoEntryAndKeepsAnExpiredOneAsItWas) {
  EXPECT_EQ(Lookup(0, "gone", false), "no such host gone_0");
  EXPECT_EQ(Lookup(0, "gone", false), "no such host gone_0");
  EXPECT_EQ(g_Calls.size(), 2u) << "a failure is not cached";

  g_Answers["flaky_0"] = "10.0.0.5";
  EXPECT_EQ(Lookup(0, "flaky", true), "10.0.0.5");
  g_Answers.erase("flaky_0");
  g_Now = 1000 + kDnsEntryLifetimeMillis + 1;
  EXPECT_EQ(Lookup(0, "flaky", false), "no such host flaky_0");
  g_Answers["flaky_0"] = "10.0.0.6";
  EXPECT_EQ(Lookup(0, "flaky", true), "10.0.0.6");
}

TEST(DnsLookupResolver, SkipsTheUnspecifiedAddressAndNamesTheHostItCannotResolve) {
  std::string address;
  std::string error;
  EXPECT_TRUE(CJexXSocketBase::ResolveHost(0, "127.0.0.1", &address, &error)) << error;
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_FALSE(CJexXSocketBase::ResolveHost(0, "0.0.0.0", &address, &error));
  EXPECT_EQ(error, "Can't resolve ip address from host 0.0.0.0.");
  if (CJexXSocketBase::IsIPv6Supported()) {
    EXPECT_TRUE(CJexXSocketBase::ResolveHost(1, "::1", &address, &error)) << error;
    EXPECT_EQ(address, "::1");
    EXPECT_FALSE(CJexXSocketBase::ResolveHost(1, "::", &address, &error));
    EXPECT_EQ(error, "Can't resolve ip address from host ::.");
  }
}

}  // namespace
