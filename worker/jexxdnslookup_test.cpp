/*
 * Tests the DNS cache with an injected fake resolver and a fake tick source, and tests
 * CJexXSocketBase::ResolveHost directly. The fixture swaps in FakeTicks in SetUp and restores the
 * previous source in TearDown. It also clears the shared answer map and call log, so each cache
 * test starts at time 1000 with no answers. The timeout test forks a child that isolates its
 * network and resolver configuration and reports its verdict by exit code. The concurrency test
 * holds one resolution open on a condition variable to show that another name is answered
 * meanwhile.
 */
#include "worker/jexxdnslookup.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"
#include "worker/jexxsocket.h"
#include "worker/jexxsocketbase.h"

namespace {

// The fake clock that cache entries read through the tick source; tests move time by storing to
// it.
std::atomic<uint32_t> g_Now{1000};
uint32_t FakeTicks() { return g_Now.load(); }

// A resolver whose answers the test sets, recording every call.
std::map<std::string, std::string> g_Answers;  // "host_family" -> address; missing: failure
// Appended on every resolver call, so its size counts how many lookups missed the cache.
std::vector<std::string> g_Calls;

// Builds the same "host_family" key as the cache and, when no answer is set, fails with a text
// naming that key.
bool FakeResolve(int32_t family, const std::string &host, CJexXSocketBase *, std::string *address,
                 std::string *error) {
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

  // Pre-fills address with "none" so that a wrongly reported success shows. Returns the address on
  // an expected success and the error text otherwise, so tests can compare either with one
  // EXPECT_EQ.
  std::string Lookup(int32_t family, const std::string &host, bool expectOk) {
    std::string error;
    std::string address = "none";
    EXPECT_EQ(m_Lookup.Lookup(family, host, nullptr, &address, &error), expectOk) << host << ": " << error;
    return expectOk ? address : error;
  }

  CJexXDnsLookup m_Lookup{&FakeResolve};

 private:
  platform::TickSource m_Previous = nullptr;
};

// Trace: the name is resolved at 1000. At 181000 the age equals the lifetime and still counts as
// fresh; at 181001 it is resolved again. At 361000 the age counted from the refresh is 179999, so
// the cache answers without a second call.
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
  // The second family-1 lookup of "mail" hits the cache, so only three calls are logged, and
  // "Mail" is resolved apart from "mail".
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"mail_0", "mail_1", "Mail_0"}));
}

// After expiry, a failing lookup must return its own error without dropping the stale entry, and
// the next success replaces that entry.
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
  const auto resolve = [&](int32_t family, const std::string &host) {
    return CJexXSocketBase::ResolveHost(family, host, kLookupLimitMillis, nullptr, &address, &error);
  };
  EXPECT_TRUE(resolve(0, "127.0.0.1")) << error;
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_FALSE(resolve(0, "0.0.0.0"));
  EXPECT_EQ(error, "Can't resolve ip address from host 0.0.0.0.");
  // A label longer than 63 bytes: the resolver refuses the name without asking any server.
  const std::string unresolvable = std::string(64, 'a') + ".invalid";
  EXPECT_FALSE(resolve(0, unresolvable));
  EXPECT_EQ(error, "getaddrinfo(" + unresolvable + "): Name or service not known");
  if (CJexXSocketBase::IsIPv6Supported()) {
    EXPECT_TRUE(resolve(1, "::1")) << error;
    EXPECT_EQ(address, "::1");
    EXPECT_FALSE(resolve(1, "::"));
    EXPECT_EQ(error, "Can't resolve ip address from host ::.");
  }
}

// The exit codes of the child below.
constexpr int kChildPassed = 0;
// Distinct non-zero codes let the parent tell a setup failure, which it skips, from each failed
// check.
constexpr int kChildNoNamespace = 10;
constexpr int kChildLimitMissed = 11;
constexpr int kChildStopMissed = 12;
// kLookupTestLimitMillis is the first lookup's limit and kStopAfterMillis stops the second
// lookup's waiter. kNoAnswerWithinMillis bounds either lookup, far below the 30 s timeout that the
// test's resolv.conf sets.
constexpr int kLookupTestLimitMillis = 300;
constexpr int kStopAfterMillis = 200;
constexpr int kNoAnswerWithinMillis = 5000;

// In a network and mount namespace of its own, where the resolver's one server is a loopback
// port that reads nothing, looks a name up twice: with a short limit, and with a long one and a
// waiter that is stopped meanwhile. Runs in a child process.
int LookUpWhereNoServerAnswers(const std::string &resolverConf) {
  // The private mount namespace lets the bind mount replace /etc/resolv.conf for this process
  // only, and MS_PRIVATE keeps the mount from propagating outward. The new network namespace
  // starts with loopback down, so loopback is brought up below.
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(resolverConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return kChildNoNamespace;
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::snprintf(loopback.ifr_name, sizeof loopback.ifr_name, "lo");
  if (ioctl(control, SIOCGIFFLAGS, &loopback) != 0) return kChildNoNamespace;
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
  if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) return kChildNoNamespace;
  // Binding UDP port 53 on loopback and never reading it gives the resolver a server that takes
  // queries but never answers.
  const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return kChildNoNamespace;

  const auto millisSince = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  std::string resolved;
  std::string error;
  auto start = std::chrono::steady_clock::now();
  // First lookup: with no waiter, only the 300 ms limit can end it, and the error must name that
  // limit.
  if (CJexXSocketBase::ResolveHost(0, "nowhere.invalid", kLookupTestLimitMillis, nullptr, &resolved, &error) ||
      error != "getaddrinfo(nowhere.invalid): no answer within " + std::to_string(kLookupTestLimitMillis) + " ms" ||
      millisSince(start) > kNoAnswerWithinMillis)
    return kChildLimitMissed;

  CJexXSocket waiter;
  // Sets the waiter's stop flag 200 ms in, while the second lookup, bounded by the worker's own
  // kLookupLimitMillis, is still waiting; its error must then read as canceled.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopAfterMillis));
    waiter.SetStopFlag(1);
  });
  start = std::chrono::steady_clock::now();
  const bool found = CJexXSocketBase::ResolveHost(0, "nowhere.invalid", kLookupLimitMillis, &waiter, &resolved, &error);
  const auto took = millisSince(start);
  // Joined before any return, so the thread never outlives waiter, which it references.
  stopper.join();
  if (found || error != "getaddrinfo(nowhere.invalid): Operation canceled" || took > kNoAnswerWithinMillis)
    return kChildStopMissed;
  return kChildPassed;
}

TEST(DnsLookupResolver, ALookupThatGetsNoAnswerEndsAtItsLimitOrWhenItsWaiterStops) {
  testutil::TempDir folder;
  const std::string conf = folder.File("resolv.conf");
  // One server, a 30 s timeout and one attempt: without the limit or the stop, each lookup would
  // run far past kNoAnswerWithinMillis.
  ASSERT_TRUE(testutil::WriteFile(conf, "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit with its verdict, so it runs none of the parent's gtest or
  // static teardown.
  if (child == 0) _exit(LookUpWhereNoServerAnswers(conf));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // unshare and mount can be refused in some environments, so a setup failure skips the test
  // rather than failing it.
  if (WEXITSTATUS(status) == kChildNoNamespace) GTEST_SKIP() << "no network and mount namespaces of a test's own here";
  EXPECT_NE(WEXITSTATUS(status), kChildLimitMissed) << "the lookup outlived its limit or failed otherwise";
  EXPECT_NE(WEXITSTATUS(status), kChildStopMissed) << "the lookup outlived the stop of its waiter";
  EXPECT_EQ(WEXITSTATUS(status), kChildPassed);
}

// A resolver that holds every lookup of "slow" until the test lets it go.
std::mutex g_SlowMutex;
std::condition_variable g_SlowChanged;
// Entered tells the test that the slow resolution has begun, and Released lets it finish; both are
// read and written under g_SlowMutex.
bool g_SlowEntered = false;
bool g_SlowReleased = false;

bool HeldResolve(int32_t, const std::string &host, CJexXSocketBase *, std::string *address, std::string *) {
  if (host == "slow") {
    std::unique_lock<std::mutex> lock(g_SlowMutex);
    g_SlowEntered = true;
    g_SlowChanged.notify_all();
    // The wait is bounded, so a held resolver still ends after 30 s if the test never releases it.
    g_SlowChanged.wait_for(lock, std::chrono::seconds(30), [] { return g_SlowReleased; });
  }
  *address = host == "slow" ? "10.0.0.7" : "10.0.0.8";
  return true;
}

TEST(DnsLookupCache, AResolutionUnderWayHoldsUpNoLookupOfAnotherName) {
  CJexXDnsLookup cache(&HeldResolve);
  std::string slowAddress;
  std::thread slow([&] {
    std::string error;
    EXPECT_TRUE(cache.Lookup(0, "slow", nullptr, &slowAddress, &error)) << error;
  });
  {
    std::unique_lock<std::mutex> lock(g_SlowMutex);
    // Waits until the slow lookup is inside the resolver, which runs outside the cache's lock,
    // before starting the fast one.
    ASSERT_TRUE(g_SlowChanged.wait_for(lock, std::chrono::seconds(30), [] { return g_SlowEntered; }));
  }
  // Answered while "slow" is still being resolved: done before the resolver is let go.
  std::atomic<bool> answered{false};
  std::string fastAddress;
  std::thread fast([&] {
    std::string error;
    EXPECT_TRUE(cache.Lookup(0, "fast", nullptr, &fastAddress, &error)) << error;
    answered = true;
  });
  // Polls for the fast answer while the slow resolver is still held; if the cache held its lock
  // across resolutions, this would time out.
  EXPECT_TRUE(sockettest::WaitUntil([&] { return answered.load(); }, 20000))
      << "the lookup of another name waited for the slow resolution";
  {
    std::lock_guard<std::mutex> lock(g_SlowMutex);
    // Set under the mutex so the held resolver's predicate sees it when notify_all wakes it.
    g_SlowReleased = true;
  }
  g_SlowChanged.notify_all();
  fast.join();
  slow.join();
  EXPECT_EQ(fastAddress, "10.0.0.8");
  EXPECT_EQ(slowAddress, "10.0.0.7");
}

}  // namespace
