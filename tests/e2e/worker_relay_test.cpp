// Runs the worker program with UDP mappings and with destinations it cannot reach, and drives it
// from outside: relays that end while others are served, bursts of new sources, a stop with
// every place taken, a destination that never completes a connect, and what its log says.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxlogthrottle.h"
#include "ipc/jexxworkerlaunch.h"
#include "platform/processinit.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"
#include "tests/support/workertest.h"
#include "worker/jexxserversocket.h"
#include "worker/jexxsocketbase.h"

namespace {

using Clock = std::chrono::steady_clock;
using sockettest::WaitUntil;
using workertest::DaemonProcess;
using workertest::DaemonTree;
using workertest::kWaitMillis;

// Every place of a mapping that a worker serves.
constexpr int kPlaces = 512;
// What an answer may take at most before a client counts it as lost: far beyond any stall the
// tests look for, so that a lost answer shows as such.
constexpr int kAnswerWaitMillis = 60000;
// How long the idle relays of a mapping may take to end by their time-out of a few seconds.
constexpr int kExpiryWaitMillis = 120000;
// The longest wait for an answer, and the time from SIGTERM to the end, that the tests accept.
// Either takes a fraction of a second; the bounds leave room for a machine that runs several
// builds at once and for the sanitizers (whose leak check at the end of a worker that served
// hundreds of relays alone takes seconds), and stay well below the half minute and more of a
// worker that waits for the thread of each ending relay in turn.
constexpr int64_t kStallLimitMillis = 5000;
constexpr int64_t kStopLimitMillis = 20000;

int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string ClientsReply(int clients) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
         "<result mapping_servers_count=\"1\" mapping_server_clients_count=\"" + std::to_string(clients) +
         "\" return_value=\"true\"/>\n";
}

bool ClientsBecome(const DaemonProcess &worker, int clients, int timeoutMillis = kWaitMillis) {
  return WaitUntil(
      [&] { return worker.Exchange("get_mapping_daemon_mapping_server_status") == ClientsReply(clients); },
      timeoutMillis);
}

// Sends the datagram and waits for it to come back (one resend after a silence, for a datagram
// that a loaded machine lost); false when it never did.
bool Echoed(int fd, int port, const std::string &message) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!sockettest::SendDatagram(fd, port, message)) return false;
    if (sockettest::ReceiveDatagram(fd) == message) return true;
  }
  return false;
}

// Sources that each made the mapping open a relay for them: one socket each, kept open.
class Sources {
 public:
  ~Sources() {
    for (const int fd : m_Fds) close(fd);
  }
  // Adds `count` sources, one after another; false when one got no answer.
  bool Open(int port, int count) {
    for (int i = 0; i < count; ++i) {
      m_Fds.push_back(sockettest::UdpSocket(2000));
      if (!Echoed(m_Fds.back(), port, "source " + std::to_string(m_Fds.size()))) return false;
    }
    return true;
  }
  // Adds `count` sources that each send one datagram at once; the number answered within the
  // wait.
  int Burst(int port, int count) {
    const size_t first = m_Fds.size();
    for (int i = 0; i < count; ++i) {
      m_Fds.push_back(sockettest::UdpSocket(kWaitMillis));
      (void)sockettest::SendDatagram(m_Fds.back(), port, "burst " + std::to_string(i));
    }
    std::vector<pollfd> waiting;
    for (size_t i = first; i < m_Fds.size(); ++i) waiting.push_back({m_Fds[i], POLLIN, 0});
    int answered = 0;
    const auto start = Clock::now();
    while (!waiting.empty() && MillisSince(start) < kWaitMillis) {
      if (poll(waiting.data(), waiting.size(), 100) <= 0) continue;
      for (size_t i = waiting.size(); i-- > 0;) {
        if (waiting[i].revents == 0) continue;
        if (!sockettest::ReceiveDatagram(waiting[i].fd).empty()) ++answered;
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    return answered;
  }

 private:
  std::vector<int> m_Fds;
};

// A client that exchanges one datagram after another with the mapping until stopped, and keeps
// the longest wait for an answer.
class SteadyClient {
 public:
  explicit SteadyClient(int port) : m_Port(port), m_Fd(sockettest::UdpSocket(kAnswerWaitMillis)) {
    m_Thread = std::thread([this] { Run(); });
  }
  ~SteadyClient() {
    m_Stop = true;
    if (m_Thread.joinable()) m_Thread.join();
    close(m_Fd);
  }
  // Stops it; the longest wait in milliseconds, or -1 when an answer never came.
  int64_t Finish() {
    m_Stop = true;
    m_Thread.join();
    return m_Lost ? -1 : m_Longest.load();
  }
  int Exchanges() const { return m_Exchanges.load(); }

 private:
  void Run() {
    for (int sequence = 0; !m_Stop; ++sequence) {
      const std::string message = "steady " + std::to_string(sequence);
      const auto sent = Clock::now();
      if (!sockettest::SendDatagram(m_Fd, m_Port, message) || sockettest::ReceiveDatagram(m_Fd) != message) {
        m_Lost = true;
        return;
      }
      m_Longest = std::max(m_Longest.load(), MillisSince(sent));
      ++m_Exchanges;
      // A steady pace rather than a flood: the other clients' relays are what the test moves.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  const int m_Port;
  const int m_Fd;
  std::atomic<bool> m_Stop{false};
  std::atomic<bool> m_Lost{false};
  std::atomic<int64_t> m_Longest{0};
  std::atomic<int> m_Exchanges{0};
  std::thread m_Thread;
};

class WorkerRelay : public testing::Test {
 protected:
  // The tests hold hundreds of sockets, as the worker does.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(platform::InitProcess(&error)) << error;
  }
  void SetUp() override { ASSERT_TRUE(m_Tree.IsReady()); }

  // A worker of a UDP mapping in front of the destination.
  std::unique_ptr<DaemonProcess> StartUdp(int destinationPort, int destinationType, int timeoutSeconds) {
    CJexXMappingJob job;
    job.netType = kJobNetTypeUdp;
    job.destinationNetType = destinationType;
    job.mappingHost = "127.0.0.1";
    job.mappingPort = destinationPort;
    job.timeoutMillis = int64_t{timeoutSeconds} * 1000;
    return workertest::StartMappingJob(m_Tree, job, &m_Port);
  }

  DaemonTree m_Tree{BRANNOCK_STAGE};
  int m_Port = 0;
};

TEST_F(WorkerRelay, UdpRelaysThatExpireTogetherHoldUpNoOtherClientAndTheirPlacesComeBack) {
  sockettest::UdpEchoServer echo(sockettest::kLargeReceiveBuffer);
  constexpr int kIdleSeconds = 3;
  auto worker = StartUdp(echo.Port(), kJobNetTypeUdp, kIdleSeconds);
  ASSERT_NE(worker, nullptr);
  SteadyClient steady(m_Port);
  ASSERT_TRUE(WaitUntil([&] { return steady.Exchanges() > 0; }, kWaitMillis));
  {
    Sources idle;
    ASSERT_TRUE(idle.Open(m_Port, kPlaces - 1));
    // The idle relays end by their time-out, close together.
    ASSERT_TRUE(ClientsBecome(*worker, 1, kExpiryWaitMillis));
  }
  const int before = steady.Exchanges();
  ASSERT_TRUE(WaitUntil([&] { return steady.Exchanges() > before; }, kWaitMillis));
  const int64_t longest = steady.Finish();
  std::printf("longest wait of the steady client while %d relays ended: %lld ms\n", kPlaces - 1,
              static_cast<long long>(longest));
  EXPECT_GE(longest, 0) << "an answer was lost";
  EXPECT_LT(longest, kStallLimitMillis);

  // Every place but the steady client's is free again.
  Sources again;
  EXPECT_TRUE(again.Open(m_Port, kPlaces - 1));
}

TEST_F(WorkerRelay, ABurstOfNewUdpSourcesLosesNoDatagramThatTheReceiveBufferHolds) {
  sockettest::UdpEchoServer echo(sockettest::kLargeReceiveBuffer);
  auto worker = StartUdp(echo.Port(), kJobNetTypeUdp, 0);
  ASSERT_NE(worker, nullptr);
  // The burst is as large as a socket with the worker's receive buffer holds, all places at most.
  const int burst = sockettest::DatagramsHeld(kDatagramReceiveBufferBytes, 16, kPlaces);
  std::printf("a burst of %d sources\n", burst);
  Sources sources;
  EXPECT_EQ(sources.Burst(m_Port, burst), burst);
}

TEST_F(WorkerRelay, SigtermWithEveryUdpPlaceTakenEndsTheWorkerAtOnce) {
  sockettest::UdpEchoServer echo(sockettest::kLargeReceiveBuffer);
  auto worker = StartUdp(echo.Port(), kJobNetTypeUdp, 0);
  ASSERT_NE(worker, nullptr);
  Sources sources;
  ASSERT_TRUE(sources.Open(m_Port, kPlaces));
  ASSERT_TRUE(ClientsBecome(*worker, kPlaces));
  const auto start = Clock::now();
  ASSERT_TRUE(worker->Signal(SIGTERM));
  EXPECT_EQ(worker->Wait(), 0);
  const int64_t took = MillisSince(start);
  std::printf("SIGTERM with %d UDP relays: %lld ms\n", kPlaces, static_cast<long long>(took));
  EXPECT_LT(took, kStopLimitMillis);
}

TEST_F(WorkerRelay, AUdpClientWhoseTcpDestinationNeverAnswersHoldsUpNoOtherClient) {
  // The destination: a listener that the test fills once it accepted the one connection that
  // it then echoes on, so that the kernel drops every further handshake.
  sockettest::StalledListener destination;
  ASSERT_GT(destination.Port(), 0);
  auto worker = StartUdp(destination.Port(), kJobNetTypeTcp, 0);
  ASSERT_NE(worker, nullptr);

  const int served = sockettest::UdpSocket(10000);
  ASSERT_TRUE(sockettest::SendDatagram(served, m_Port, "first"));
  const int connection = destination.Accept(kWaitMillis);
  ASSERT_GE(connection, 0);
  // Bytes that reach the destination go back, one exchange at a time.
  const auto echoOnce = [&](const std::string &message) {
    std::string got(message.size(), '\0');
    return sockettest::ReceiveAll(connection, got.data(), got.size()) && got == message &&
           sockettest::SendAll(connection, got.data(), got.size());
  };
  ASSERT_TRUE(echoOnce("first"));
  ASSERT_EQ(sockettest::ReceiveDatagram(served), "first");

  destination.Fill();
  const int stuck = sockettest::UdpSocket(10000);
  ASSERT_TRUE(sockettest::SendDatagram(stuck, m_Port, "never"));
  ASSERT_TRUE(ClientsBecome(*worker, 2));
  for (int i = 0; i < 20; ++i) {
    const std::string message = "again " + std::to_string(i);
    ASSERT_TRUE(sockettest::SendDatagram(served, m_Port, message));
    ASSERT_TRUE(echoOnce(message)) << i;
    ASSERT_EQ(sockettest::ReceiveDatagram(served), message) << i;
  }
  EXPECT_EQ(worker->Exchange("get_mapping_daemon_mapping_server_status"), ClientsReply(2));

  // The connect gives up after its limit, which the log tells, and the place comes back.
  ASSERT_TRUE(ClientsBecome(*worker, 1, static_cast<int>(kConnectLimitMillis) + kWaitMillis));
  const std::string port = std::to_string(destination.Port());
  const std::string timedOut =
      "Can't connect to mapping host 127.0.0.1:" + port + ": connect(127.0.0.1:" + port + "): Connection timed out";
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::vector<std::string> messages = m_Tree.LogMessages();
        return std::find(messages.begin(), messages.end(), timedOut) != messages.end();
      },
      kWaitMillis));

  // A stop ends a connect that waits.
  const int stuckAgain = sockettest::UdpSocket(10000);
  ASSERT_TRUE(sockettest::SendDatagram(stuckAgain, m_Port, "never either"));
  ASSERT_TRUE(ClientsBecome(*worker, 2));
  const auto start = Clock::now();
  ASSERT_TRUE(worker->Signal(SIGTERM));
  EXPECT_EQ(worker->Wait(), 0);
  EXPECT_LT(MillisSince(start), kStopLimitMillis);
  for (const int fd : {stuck, stuckAgain, served, connection}) close(fd);
}

TEST_F(WorkerRelay, ADestinationThatCannotBeReachedIsLoggedWithItsReasonOncePerInterval) {
  // The resolver's one server is a loopback address where nothing listens: the name fails at
  // once, and no query leaves the machine.
  const sockettest::ResolverOverride resolver("127.255.255.254");
  ASSERT_TRUE(resolver.Active());
  const std::string unresolvable = "nowhere.invalid";
  const int refusing = sockettest::RefusingPort();
  const struct {
    const char *name;
    int32_t netType;
    std::string host;
    int port;
    const char *reason;
    // A TCP client sees its end only after the failure; a UDP source's datagram may still wait
    // in the worker's buffer when it stops.
    bool everyClientSeen;
  } cases[] = {
      {"name that does not resolve", kJobNetTypeTcp, unresolvable, 80, "Temporary failure in name resolution", true},
      {"refusing port", kJobNetTypeTcp, "127.0.0.1", refusing, "Connection refused", true},
      {"refusing port behind a udp mapping", kJobNetTypeUdp, "127.0.0.1", refusing, "Connection refused", false},
  };
  constexpr int kClients = 30;
  for (const auto &c : cases) {
    std::filesystem::remove(m_Tree.LogPath());
    CJexXMappingJob job;
    job.netType = c.netType;
    job.destinationNetType = kJobNetTypeTcp;
    job.mappingHost = c.host;
    job.mappingPort = c.port;
    auto worker = workertest::StartMappingJob(m_Tree, job, &m_Port);
    ASSERT_NE(worker, nullptr) << c.name;
    const auto start = Clock::now();
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
      if (c.netType == kJobNetTypeTcp) {
        const int fd = sockettest::ConnectLoopback(m_Port);
        EXPECT_NE(sockettest::WaitForPeerEnd(fd, kWaitMillis), sockettest::PeerEnd::kTimeout) << c.name;
        clients.push_back(fd);
      } else {
        clients.push_back(sockettest::UdpSocket(kWaitMillis));
        EXPECT_TRUE(sockettest::SendDatagram(clients.back(), m_Port, "x")) << c.name;
      }
    }
    const std::string line = "Can't connect to mapping host " + c.host + ":" + std::to_string(c.port) + ": ";
    const auto anyLogged = [&] {
      const std::vector<std::string> messages = m_Tree.LogMessages();
      return std::any_of(messages.begin(), messages.end(),
                         [&](const std::string &message) { return message.rfind(line, 0) == 0; });
    };
    // A loaded machine may leave the datagrams unread for a while, when no relay counts yet.
    EXPECT_TRUE(WaitUntil(anyLogged, kWaitMillis)) << c.name;
    ASSERT_TRUE(ClientsBecome(*worker, 0)) << c.name;
    ASSERT_TRUE(worker->Signal(SIGTERM));
    EXPECT_EQ(worker->Wait(), 0) << c.name;
    const int64_t took = MillisSince(start);
    for (const int fd : clients) close(fd);

    int logged = 0;
    int leftOut = 0;
    for (const std::string &message : m_Tree.LogMessages()) {
      if (message.rfind(line, 0) == 0) {
        ++logged;
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
      }
      unsigned count = 0;
      if (std::sscanf(message.c_str(), "Brannock.Skipped:%u more lines were not logged", &count) == 1)
        leftOut += static_cast<int>(count);
    }
    EXPECT_GE(logged, 1) << c.name;
    EXPECT_LE(logged, took / static_cast<int64_t>(kLogThrottleMillis) + 1) << c.name << ", " << took << " ms";
    if (c.everyClientSeen)
      EXPECT_EQ(logged + leftOut, kClients) << c.name << ": every failure is written or counted";
    else
      EXPECT_LE(logged + leftOut, kClients) << c.name;
  }
}

}  // namespace
