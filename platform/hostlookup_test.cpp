#include "platform/hostlookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/processinit.h"
#include "platform/thread.h"

namespace platform {
namespace {

constexpr int kWaitMillis = 30000;

// Runs body in a child process of its own, which then ends with body's result; the exit code,
// or -1 when the child did not end normally or within the wait (it is killed then). In the child
// only the forking thread runs, so a stop signal that it blocks can be taken by no thread but
// those its lookups start.
int RunInChild(const std::function<int()> &body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body());
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMillis);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for the lookup's end: false when it did not come within the wait.
bool WaitForEnd(const HostLookup &lookup) {
  while (!lookup.IsDone()) {
    pollfd entry{lookup.GetFd(), POLLIN, 0};
    if (poll(&entry, 1, kWaitMillis) == 0) return false;
  }
  return true;
}

// The first IPv4 address of a finished lookup, or its error text.
std::string Answer(HostLookup &lookup) {
  std::vector<sockaddr_storage> found;
  std::string error;
  if (!lookup.Take(&found, &error)) return error;
  if (found.empty() || found[0].ss_family != AF_INET) return "no IPv4 address";
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&found[0])->sin_addr, text, sizeof text);
  return text;
}

volatile sig_atomic_t g_StopSignalTaken = 0;
void TakeStopSignal(int signal) { g_StopSignalTaken = signal; }

// The programs block the stop signals before any thread starts and read them from a signalfd:
// a thread that opened them would take a stop the program never sees, or be killed by it.
TEST(HostLookup, AStopSignalSentWhileLookupsFinishIsTakenByNoThreadOfTheirs) {
  constexpr int kLookups = 300;
  constexpr int kPassed = 0, kNoSetUp = 10, kLookupFailed = 11, kSignalTaken = 12, kSignalGone = 13;
  const int result = RunInChild([] {
    std::string error;
    struct sigaction take{};
    take.sa_handler = &TakeStopSignal;
    sigemptyset(&take.sa_mask);
    if (!BlockStopSignals(&error)) return kNoSetUp;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      // Pending from the start: a thread that opens one takes it at once.
      if (sigaction(signal, &take, nullptr) != 0 || kill(getpid(), signal) != 0) return kNoSetUp;
    }
    for (int i = 0; i < kLookups; ++i) {
      HostLookup lookup;
      if (!lookup.Start("localhost", AF_INET, &error) || !WaitForEnd(lookup) || Answer(lookup) != "127.0.0.1")
        return kLookupFailed;
      if (g_StopSignalTaken != 0) return kSignalTaken;
    }
    sigset_t pending;
    sigpending(&pending);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      if (sigismember(&pending, signal) != 1) return kSignalGone;
    }
    return g_StopSignalTaken != 0 ? kSignalTaken : kPassed;
  });
  EXPECT_NE(result, kNoSetUp);
  EXPECT_NE(result, kLookupFailed) << "a lookup of localhost did not give 127.0.0.1";
  EXPECT_NE(result, kSignalTaken) << "a thread of the lookups had the stop signals open and took one";
  EXPECT_NE(result, kSignalGone);
  EXPECT_EQ(result, kPassed);
}

TEST(HostLookup, MoreLookupsAtOnceThanThreadsEachEndWithTheirOwnAnswer) {
  const struct {
    std::string host;
    std::string answer;
  } cases[] = {
      {"localhost", "127.0.0.1"},
      {"10.0.0.7", "10.0.0.7"},
      {"192.0.2.200", "192.0.2.200"},
      // A label longer than 63 bytes: refused without asking any server.
      {std::string(64, 'a') + ".invalid", "getaddrinfo(" + std::string(64, 'a') + ".invalid): Name or service not known"},
  };
  constexpr int kRounds = kLookupThreadLimit;
  std::vector<std::unique_ptr<HostLookup>> lookups;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto &c : cases) {
      lookups.push_back(std::make_unique<HostLookup>());
      std::string error;
      ASSERT_TRUE(lookups.back()->Start(c.host, AF_INET, &error)) << error;
    }
    // Lookups whose owners go before their end: their threads let them go.
    for (const auto &c : cases) {
      HostLookup abandoned;
      std::string error;
      ASSERT_TRUE(abandoned.Start(c.host, AF_INET, &error)) << error;
    }
  }
  for (size_t i = 0; i < lookups.size(); ++i) {
    const auto &c = cases[i % std::size(cases)];
    ASSERT_TRUE(WaitForEnd(*lookups[i])) << c.host;
    EXPECT_EQ(Answer(*lookups[i]), c.answer) << c.host;
  }
}

TEST(HostLookup, TakeAndAStartAgainSayWhatIsWrong) {
  HostLookup lookup;
  std::vector<sockaddr_storage> found;
  std::string error;
  EXPECT_EQ(lookup.GetFd(), -1);
  EXPECT_FALSE(lookup.IsDone());
  EXPECT_FALSE(lookup.Take(&found, &error));
  EXPECT_EQ(error, "getaddrinfo(): not started");
  ASSERT_TRUE(lookup.Start("localhost", AF_INET, &error)) << error;
  EXPECT_FALSE(lookup.Start("localhost", AF_INET, &error));
  EXPECT_EQ(error, "getaddrinfo(localhost): started before");
  ASSERT_TRUE(WaitForEnd(lookup));
  EXPECT_EQ(Answer(lookup), "127.0.0.1");
}

std::thread RefusedThread(void (*)(void *), void *) { throw std::system_error(EAGAIN, std::generic_category()); }

TEST(HostLookup, ALookupThatNoThreadCanRunDoesNotBegin) {
  // A lookup thread of this process waits for the next lookup while the child is forked: the
  // child has none, and knows it.
  HostLookup before;
  std::string error;
  ASSERT_TRUE(before.Start("localhost", AF_INET, &error)) << error;
  ASSERT_TRUE(WaitForEnd(before));
  constexpr int kPassed = 0, kBegan = 10, kWrongReason = 11, kNoLaterLookup = 12;
  const int result = RunInChild([] {
    const ThreadMaker previous = SetThreadMaker(&RefusedThread);
    HostLookup refused;
    std::string error;
    const bool began = refused.Start("localhost", AF_INET, &error);
    SetThreadMaker(previous);
    if (began) return kBegan;
    if (error != "pthread_create: Resource temporarily unavailable") return kWrongReason;
    HostLookup later;
    if (!later.Start("localhost", AF_INET, &error) || !WaitForEnd(later) || Answer(later) != "127.0.0.1")
      return kNoLaterLookup;
    return kPassed;
  });
  EXPECT_NE(result, kBegan);
  EXPECT_NE(result, kWrongReason);
  EXPECT_NE(result, kNoLaterLookup) << "a refused thread kept later lookups from beginning";
  EXPECT_EQ(result, kPassed);
}

}  // namespace
}  // namespace platform
