// Runs the operator tools that serve in the foreground: the mapping relay and the forwarding
// client, each in a process of its own.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/jexxthread.h"
#include "tests/support/fakeforwardingserver.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"

namespace {

// The longest time, in milliseconds, for a tool to start serving or to end.
constexpr int kWaitMillis = 30000;

// A connection to the port once something listens there, or -1.
int ConnectWhenListening(int port) {
  // Each try overwrites fd, so after a time-out it still holds the last failed result, which is
  // below 0.
  int fd = -1;
  sockettest::WaitUntil([&] { return (fd = sockettest::ConnectLoopback(port)) >= 0; }, kWaitMillis);
  return fd;
}

TEST(Tools, WrongArgumentsAreRefusedWithTheRangeBeforeAnythingServes) {
  // Half of GetMaxThreadCount is the upper bound that the tools report for MAX_CONNECTIONS and
  // POOL_SIZE.
  const std::string most = std::to_string(GetMaxThreadCount() / 2);
  const struct {
    const char *program;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {BRANNOCK_RELAY, {}, "brannock_relay: wrong number of arguments\n"},
      {BRANNOCK_RELAY, {"1", "h", "1", "5", "5", "6"}, "brannock_relay: wrong number of arguments\n"},
      {BRANNOCK_RELAY, {"0", "h", "1"}, "brannock_relay: LISTEN_PORT is a number from 1 to 65535, not 0\n"},
      {BRANNOCK_RELAY, {"8o", "h", "1"}, "brannock_relay: LISTEN_PORT needs a number, not \"8o\"\n"},
      {BRANNOCK_RELAY, {"+1", "h", "1"}, "brannock_relay: LISTEN_PORT needs a number, not \"+1\"\n"},
      {BRANNOCK_RELAY, {"1", "h", "65536"}, "brannock_relay: DEST_PORT is a number from 1 to 65535, not 65536\n"},
      {BRANNOCK_RELAY, {"1", "h", "99999999999999999999"},
       "brannock_relay: DEST_PORT is a number from 1 to 65535, not 99999999999999999999\n"},
      {BRANNOCK_RELAY, {"1", "", "1"}, "brannock_relay: DEST_HOST is empty\n"},
      {BRANNOCK_RELAY, {"18482", "127.0.0.1", "80", "0", "5000000"},
       ("brannock_relay: MAX_CONNECTIONS is a number from 1 to " + most + ", not 0\n")},
      {BRANNOCK_RELAY, {"1", "h", "1", "-1"},
       ("brannock_relay: MAX_CONNECTIONS is a number from 1 to " + most + ", not -1\n")},
      {BRANNOCK_RELAY, {"18482", "127.0.0.1", "80", "5", "5000000"},
       "brannock_relay: TIMEOUT_SECONDS is a number from 0 to 2147483, not 5000000\n"},
      {BRANNOCK_RELAY, {"1", "h", "1", "5", "-1"},
       "brannock_relay: TIMEOUT_SECONDS is a number from 0 to 2147483, not -1\n"},
      {BRANNOCK_FORWARD, {"1"}, "brannock_forward: wrong number of arguments\n"},
      {BRANNOCK_FORWARD, {"0", "1"}, "brannock_forward: SERVER_PORT is a number from 1 to 65535, not 0\n"},
      {BRANNOCK_FORWARD, {"1", "70000"}, "brannock_forward: LOCAL_PORT is a number from 1 to 65535, not 70000\n"},
      {BRANNOCK_FORWARD, {"1", "x"}, "brannock_forward: LOCAL_PORT needs a number, not \"x\"\n"},
      {BRANNOCK_FORWARD, {"1", "1", "0"},
       ("brannock_forward: POOL_SIZE is a number from 1 to " + most + ", not 0\n")},
  };
  // The relay is refused with no arguments and with six. A leading "+" and a trailing letter both
  // count as not a number, and a value too large for any integer type is reported back as it was
  // typed.
  for (const auto &c : cases) {
    testutil::TempDir folder;
    const testutil::ProcessResult r = testutil::RunProcess(c.program, c.args, folder.Path(), kWaitMillis);
    // Only the first line of standard error is compared exactly; the line after it must start the
    // usage text.
    const std::string first = r.err.substr(0, r.err.find('\n') + 1);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(first, c.error);
    EXPECT_EQ(r.err.substr(first.size(), 7), "usage: ") << r.err;
  }
}

// Values at the ends of their ranges are taken; both serve until a stop signal and end with 0.
TEST(Tools, TheRelayAndTheForwardingClientServeUntilTheyAreStopped) {
  sockettest::TestServer service;
  fakeforwarding::FakeForwardingServer server;
  // The relay listens on a port where nothing listened before, so a connection there reaches only
  // the relay.
  const int listenPort = sockettest::RefusingPort();
  const struct {
    const char *program;
    std::vector<std::string> args;
    int clientPort;  // where a client reaches the service through the tool
  } runs[] = {
      {BRANNOCK_RELAY,
       {std::to_string(listenPort), "127.0.0.1", std::to_string(service.Port()),
        std::to_string(GetMaxThreadCount() / 2), "2147483"},
       listenPort},
      {BRANNOCK_FORWARD, {std::to_string(server.TunnelPort()), std::to_string(service.Port()), "1"},
       server.PublicPort()},
  };
  for (const auto &run : runs) {
    testutil::TempDir folder;
    const pid_t pid =
        testutil::StartProcess(run.program, run.args, folder.File("out"), folder.File("err"), true);
    ASSERT_GT(pid, 0);
    // With a pool size of 1, the forwarding client must first have its one tunnel waiting at the
    // fake server; otherwise a connection to the public port would find no tunnel to carry it.
    if (run.clientPort == server.PublicPort()) {
      EXPECT_TRUE(sockettest::WaitUntil([&] { return server.WaitingTunnels() == 1; }, kWaitMillis));
    }
    const int fd = ConnectWhenListening(run.clientPort);
    EXPECT_GE(fd, 0) << run.program;
    if (fd >= 0) {
      // The seven bytes must come back unchanged after passing through the tool to the test
      // service and back.
      EXPECT_EQ(sockettest::Exchange(fd, "by hand", 7, true, kWaitMillis), "by hand") << run.program;
      close(fd);
    }
    EXPECT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(testutil::WaitProcess(pid, kWaitMillis), 0) << run.program;
    // A stop by SIGTERM must give exit code 0 and leave nothing on standard error.
    EXPECT_EQ(testutil::ReadFile(folder.File("err")), "") << run.program;
  }
}

}  // namespace
