/*
 * Tests for the mapping server and its manager. A Relay fixture builds one CJexXBrannock on an
 * ephemeral port in front of a sockettest destination (echo, stalled, refusing, keep-open or UDP
 * echo), connects raw sockets to it, and checks how each side sees the end (orderly, reset or
 * timeout) along with the server's count of live connections. Tests that loop over cases stop the
 * mapping before the next Start replaces it. TearDown stops whatever mapping remains and closes
 * the descriptors the test recorded. The manager test runs StartAll against busy and free ports to
 * check the tolerant and the strict failure texts.
 */
#include "worker/jexxbrannock.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/jexxlog.h"
#include "foundation/jexxthread.h"
#include "platform/processinit.h"
#include "worker/jexxhostport.h"
#include "tests/support/netnstest.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"

namespace {

using sockettest::PeerEnd;
using sockettest::TestServer;
using sockettest::WaitUntil;

// Builds the "host:port" text the mapping's constructor expects, on the IPv4 or the IPv6 loopback;
// JoinHostPort supplies the form for either family.
std::string LoopbackDestination(int port, bool ipv6 = false) { return JoinHostPort(ipv6 ? "::1" : "127.0.0.1", port); }

// One mapping on an ephemeral port in front of a test destination.
class Relay : public testing::Test {
 protected:
  // As the programs do: the soft descriptor limit raised (the 512 pairs below hold over 1,500
  // descriptors) and SIGPIPE ignored (a pipe moved into a socket whose peer is gone raises it).
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(platform::InitProcess(&error)) << error;
  }

  // Listen port 0 lets the kernel pick an ephemeral port, which is read back after Start. The
  // destination uses the listener's transport. The idle time-out and the keep-alive are set before
  // Start, as SetKeepAlive requires. A maximum of -1 becomes half the thread limit.
  void Start(const std::string &destination, uint32_t idleMillis = 0, int32_t maximum = -1,
             int32_t transport = kTransportTcp, int32_t family = kFamilyIPv4, int32_t destinationFamily = kFamilyIPv4) {
    // Assigning a new mapping destroys the previous one, whose destructor stops it.
    m_Mapping = std::make_unique<CJexXBrannock>(transport, family, 0, destination, transport, destinationFamily, maximum);
    m_Mapping->GetServer().SetTimeoutMillis(idleMillis);
    m_Mapping->SetKeepAlive(m_KeepAlive);
    std::string error;
    ASSERT_TRUE(m_Mapping->Start(&error)) << error;
    m_Port = m_Mapping->GetServer().GetLocalPort();
    ASSERT_GT(m_Port, 0);
  }
  // Only a successful descriptor is recorded, so TearDown closes exactly what was opened.
  int Connect(bool ipv6 = false) {
    const int fd = sockettest::ConnectLoopback(m_Port, ipv6);
    if (fd >= 0) m_Clients.push_back(fd);
    return fd;
  }
  // The server's table counts connections that were accepted and have not yet finished; each test
  // waits on this number to see pairs come and go.
  int32_t Clients() { return m_Mapping->GetServer().GetConnectionCount(); }
  // Stop runs first, so every pair's last callback has run before the test's own descriptors are
  // closed.
  void TearDown() override {
    if (m_Mapping) m_Mapping->Stop();
    for (const int fd : m_Clients) close(fd);
  }

  std::unique_ptr<CJexXBrannock> m_Mapping;
  // Defaults to the production keep-alive; a test may replace it before calling Start.
  platform::TcpKeepAlive m_KeepAlive = kRelayKeepAlive;
  int m_Port = 0;
  std::vector<int> m_Clients;
};

// Every client sends a different size under a different seed, so a mixed-up or cut-short stream
// cannot match. For example, client 3 sends 2,097,152 + 3 × 1,237 = 2,100,863 bytes. The true
// argument half-closes after sending, so each echo must come back whole and then end in order.
TEST_F(Relay, SixtyFourClientsAtOnceGetSeveralMegabytesBackByteForByte) {
  TestServer echo;
  Start(LoopbackDestination(echo.Port()));
  constexpr int kClients = 64;
  std::vector<std::thread> clients;
  std::atomic<int> intact{0};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const std::string data = sockettest::RandomBytes(2 * 1024 * 1024 + 1237 * static_cast<size_t>(i), 1000 + i);
      const int fd = sockettest::ConnectLoopback(m_Port);
      if (fd < 0) return;
      const std::string back = sockettest::Exchange(fd, data, data.size(), true, 120000);
      // A client counts only when its echo matches and its end is orderly rather than a reset.
      if (back == data && sockettest::WaitForPeerEnd(fd, 10000) == PeerEnd::kOrderly) ++intact;
      close(fd);
    });
  }
  for (std::thread &client : clients) client.join();
  EXPECT_EQ(intact, kClients);
  // Once the clients close, every pair must leave the table. The destination must see 64 accepts
  // and 64 orderly ends.
  EXPECT_TRUE(WaitUntil([&] { return Clients() == 0; }, 10000));
  EXPECT_EQ(echo.Accepted(), kClients);
  EXPECT_EQ(echo.OrderlyEnds(), kClients);
  EXPECT_EQ(echo.Resets(), 0) << "a normal end is passed on in order, never as a reset";
}

TEST_F(Relay, AClientThatHalfClosesStillGetsTheWholeReplyThenAnOrderlyEnd) {
  TestServer echo;
  Start(LoopbackDestination(echo.Port()));
  // The request exceeds the socket buffers, so the half close reaches the echo only after most
  // bytes are relayed, while the reply is still flowing back.
  const std::string request = sockettest::RandomBytes(3 * 1024 * 1024 + 17, 7);
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sockettest::Exchange(fd, request, request.size(), true, 60000), request);
  EXPECT_EQ(sockettest::WaitForPeerEnd(fd, 10000), PeerEnd::kOrderly);
  EXPECT_TRUE(WaitUntil([&] { return Clients() == 0; }, 10000));
  EXPECT_EQ(echo.OrderlyEnds(), 1);
  EXPECT_EQ(echo.Resets(), 0);
}

// IPv4 to IPv4 is covered elsewhere. Each case gets its own echo and mapping and stops the mapping
// before its echo goes out of scope.
TEST_F(Relay, RelaysBetweenFamilies) {
  if (!CJexXSocketBase::IsIPv6Supported()) GTEST_SKIP() << "no IPv6 on this machine";
  const struct {
    int32_t family;
    int32_t destinationFamily;
  } cases[] = {{kFamilyIPv4, kFamilyIPv6}, {kFamilyIPv6, kFamilyIPv4}, {kFamilyIPv6, kFamilyIPv6}};
  for (const auto &c : cases) {
    TestServer echo(TestServer::Mode::kEcho, c.destinationFamily == kFamilyIPv6);
    Start(LoopbackDestination(echo.Port(), c.destinationFamily == kFamilyIPv6), 0, -1, kTransportTcp, c.family,
          c.destinationFamily);
    const int fd = Connect(c.family == kFamilyIPv6);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sockettest::Exchange(fd, "across", 6, true, 5000), "across") << c.family << "->" << c.destinationFamily;
    m_Mapping->Stop();
  }
}

// Accept comes before the destination connect, so each client connects successfully and is then
// stopped when OnServerConnect's connect fails. Either an orderly or a reset end is accepted; only
// silence fails the test.
TEST_F(Relay, ARefusingDestinationClosesTheClientAndTheCountReturnsToZero) {
  Start(LoopbackDestination(sockettest::RefusingPort()));
  for (int i = 0; i < 3; ++i) {
    const int fd = Connect();
    ASSERT_GE(fd, 0) << "the client is accepted first";
    EXPECT_NE(sockettest::WaitForPeerEnd(fd, 5000), PeerEnd::kTimeout);
  }
  EXPECT_TRUE(WaitUntil([&] { return Clients() == 0; }, 5000));
}

// With 300 ms the silent pair must be reset within the 1500 ms wait, on both sides. With 0 the
// wait times out, and the pair still relays and stays counted.
TEST_F(Relay, TheIdleTimeOutResetsASilentPairAndATimeOutOfZeroNeverDoes) {
  const struct {
    uint32_t idleMillis;
    PeerEnd expected;
  } cases[] = {{300, PeerEnd::kReset}, {0, PeerEnd::kTimeout}};
  for (const auto &c : cases) {
    TestServer echo;
    Start(LoopbackDestination(echo.Port()), c.idleMillis);
    const int fd = Connect();
    EXPECT_EQ(sockettest::Exchange(fd, "hi", 2, false, 5000), "hi");
    EXPECT_EQ(sockettest::WaitForPeerEnd(fd, 1500), c.expected) << "idle " << c.idleMillis;
    if (c.expected == PeerEnd::kTimeout) {
      EXPECT_EQ(sockettest::Exchange(fd, "still", 5, false, 5000), "still");
      EXPECT_EQ(Clients(), 1);
    } else {
      EXPECT_TRUE(WaitUntil([&] { return Clients() == 0 && echo.Resets() == 1; }, 5000)) << "both sides reset";
    }
    m_Mapping->Stop();
  }
}

// A destination that stops reading holds the client back: the pair waits, with no limit of its
// own, and every byte arrives once the destination reads again; only the idle time-out ends a
// pair that stays stuck. (A relay that gave up on a send that made no progress would reset the
// pair; one that took the cut-short send as done would go on with a gap in the stream.)
TEST_F(Relay, ADestinationThatStopsReadingHoldsTheClientBackUntilItReadsAgain) {
  // 48 MiB blocks the client's sends while the destination pauses for 8000 ms. Idle 0 and idle
  // 16000 must deliver every byte and then end in order; idle 1000 (8000 / 8) must reset both
  // sides.
  constexpr int kStallMillis = 8000;
  const std::string data = sockettest::RandomBytes(48 * 1024 * 1024, 3);  // beyond every buffer on the way
  const struct {
    const char *name;
    uint32_t idleMillis;
    PeerEnd expected;
  } cases[] = {
      {"no idle time-out", 0, PeerEnd::kOrderly},
      {"an idle time-out longer than the pause", 2 * kStallMillis, PeerEnd::kOrderly},
      {"an idle time-out shorter than the pause", kStallMillis / 8, PeerEnd::kReset},
  };
  for (const auto &c : cases) {
    TestServer stalled(TestServer::Mode::kStalled, false, kStallMillis);
    Start(LoopbackDestination(stalled.Port()), c.idleMillis);
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    PeerEnd end = PeerEnd::kTimeout;
    // Asking for one byte more than was sent makes Exchange read until the peer ends; end reports
    // how it ended.
    const std::string back = sockettest::Exchange(fd, data, data.size() + 1, true, 120000, &end);
    EXPECT_EQ(end, c.expected) << c.name;
    if (c.expected == PeerEnd::kOrderly) {
      EXPECT_TRUE(back == data) << c.name << ": " << back.size() << " of " << data.size() << " bytes came back";
      EXPECT_EQ(stalled.Resets(), 0) << c.name;
    } else {
      EXPECT_TRUE(WaitUntil([&] { return stalled.Resets() == 1; }, 5000)) << c.name << ": both sides reset";
    }
    EXPECT_TRUE(WaitUntil([&] { return Clients() == 0; }, 5000)) << c.name;
    m_Mapping->Stop();
  }
}

// A peer that vanishes without a FIN or a reset (its host crashed, a NAT forgot the connection)
// frees its pair's place by keep-alive, also without an idle time-out, while a live idle pair
// stays. The peer lives in a network namespace of the test's own, whose end of the link goes down.
TEST_F(Relay, APeerThatVanishesFreesItsPairsPlaceWhileLiveIdlePairsStay) {
  constexpr int kFoundMillis = 30000;  // the shortened keep-alive finds it in about 3 s
  m_KeepAlive = platform::TcpKeepAlive{1, 1, 2};
  const struct {
    const char *name;
    bool clientVanishes;  // else the destination does
  } cases[] = {{"the client vanishes", true}, {"the destination vanishes", false}};
  for (const auto &c : cases) {
    // Fresh linked namespaces per case, so the link cut in one case does not affect the next.
    netnstest::LinkedNamespaces net;
    ASSERT_TRUE(net.IsReady()) << net.Error();
    TestServer echo;
    int farPort = 0;
    int farListener = -1;
    // For a vanishing destination, the listener lives in the far namespace and the mapping points
    // at its address and port.
    if (!c.clientVanishes) net.InFar([&] { farListener = netnstest::ListenTcp(netnstest::kFarAddress, &farPort); });
    Start(c.clientVanishes ? LoopbackDestination(echo.Port()) : JoinHostPort(netnstest::kFarAddress, farPort));
    const int live = Connect();
    ASSERT_GE(live, 0) << c.name;
    int vanishing = -1;
    if (c.clientVanishes) {
      // The vanishing client connects from the far namespace to the mapping's port on the near
      // address. Both pairs then relay once, so two are counted.
      net.InFar([&] { vanishing = netnstest::ConnectTcp(netnstest::kNearAddress, m_Port, 10000); });
      ASSERT_GE(vanishing, 0) << c.name;
      m_Clients.push_back(vanishing);
      EXPECT_EQ(sockettest::Exchange(vanishing, "gone", 4, false, 10000), "gone") << c.name;
      EXPECT_EQ(sockettest::Exchange(live, "live", 4, false, 10000), "live") << c.name;
    } else {
      // The destination answers by hand: one message, then nothing.
      ASSERT_GE(farListener, 0) << c.name;
      // The mapping's connect reaches the far listener only after this client is accepted; the
      // test accepts it by hand, reads the message and answers once.
      ASSERT_TRUE(sockettest::SendAll(live, "gone", 4)) << c.name;
      pollfd waiting{farListener, POLLIN, 0};
      ASSERT_EQ(poll(&waiting, 1, 10000), 1) << c.name;
      vanishing = accept4(farListener, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(vanishing, 0) << c.name;
      m_Clients.push_back(vanishing);
      m_Clients.push_back(farListener);
      EXPECT_EQ(sockettest::Exchange(vanishing, "", 4, false, 10000), "gone") << c.name;
      ASSERT_TRUE(sockettest::SendAll(vanishing, "gone", 4)) << c.name;
      EXPECT_EQ(sockettest::Exchange(live, "", 4, false, 10000), "gone") << c.name;
    }
    // Two pairs when a client vanishes, otherwise only the live client's pair.
    ASSERT_TRUE(WaitUntil([&] { return Clients() == (c.clientVanishes ? 2 : 1); }, 5000)) << c.name;

    // Taking the far link down sends neither a FIN nor a reset, so only keep-alive can notice that
    // the peer is gone.
    ASSERT_TRUE(net.CutFar()) << net.Error();
    if (c.clientVanishes) {
      // The keep-alive on the accepted side ends that pair: its place frees, its destination is
      // reset, and the live idle pair keeps relaying.
      EXPECT_TRUE(WaitUntil([&] { return Clients() == 1; }, kFoundMillis)) << c.name << ": its place is free";
      EXPECT_TRUE(WaitUntil([&] { return echo.Resets() == 1; }, 5000)) << c.name << ": its destination reset";
      EXPECT_EQ(sockettest::Exchange(live, "still", 5, false, 10000), "still") << c.name << ": the live idle pair stays";
    } else {
      // The keep-alive on the destination side ends the pair, and the reset reaches the near
      // client.
      EXPECT_EQ(sockettest::WaitForPeerEnd(live, kFoundMillis), PeerEnd::kReset) << c.name << ": its client reset";
      EXPECT_TRUE(WaitUntil([&] { return Clients() == 0; }, 5000)) << c.name << ": its place is free";
    }
    m_Mapping->Stop();
  }
}

// After Stop, nothing is counted, every client and every destination sees a reset, a connect to
// the old port fails within 1000 ms, and a second Start on the same mapping succeeds.
TEST_F(Relay, StopResetsEveryPairAndClosesTheListener) {
  TestServer echo;
  Start(LoopbackDestination(echo.Port()));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sockettest::Exchange(Connect(), "x", 1, false, 5000), "x");
  EXPECT_EQ(Clients(), 5);
  EXPECT_TRUE(m_Mapping->IsRunning());
  m_Mapping->Stop();
  EXPECT_FALSE(m_Mapping->IsRunning());
  EXPECT_EQ(Clients(), 0);
  for (const int fd : m_Clients) EXPECT_EQ(sockettest::WaitForPeerEnd(fd, 5000), PeerEnd::kReset);
  EXPECT_TRUE(WaitUntil([&] { return echo.Resets() == 5; }, 5000));
  EXPECT_LT(sockettest::ConnectLoopback(m_Port, false, 1000), 0);
  std::string error;
  EXPECT_TRUE(m_Mapping->Start(&error)) << error;
}

// Fills every place up to the cap, one pair at a time, and checks that the live threads stay
// within the thread limit.
TEST_F(Relay, The513thClientWaitsWhile512PairsStayServedWithinTheThreadLimit) {
  TestServer echo;
  Start(LoopbackDestination(echo.Port()), 0, -1);
  ASSERT_EQ(m_Mapping->GetMaxConnections(), GetMaxThreadCount() / 2);
  const int32_t maximum = m_Mapping->GetMaxConnections();
  for (int32_t i = 0; i < maximum; ++i) ASSERT_EQ(sockettest::Exchange(Connect(), "k", 1, false, 10000), "k") << i;
  EXPECT_EQ(Clients(), maximum);
  EXPECT_LE(GetLiveThreadCount(), GetMaxThreadCount());

  const int waiting = Connect();
  ASSERT_GE(waiting, 0);
  // The connect succeeds in the listen backlog, but "w" gets no answer within 500 ms and the
  // destination's accept count does not move.
  EXPECT_EQ(sockettest::Exchange(waiting, "w", 1, false, 500), "") << "waits in the listen backlog";
  EXPECT_EQ(echo.Accepted(), maximum);
  // Spot-checks every 64th pair to confirm the full mapping still serves.
  for (int32_t i = 0; i < maximum; i += 64) EXPECT_EQ(sockettest::Exchange(m_Clients[i], "s", 1, false, 5000), "s");

  // Half-closing one client lets the echo end its side, so that pair closes in order and frees a
  // place. The waiting client is then accepted, and its earlier "w" is relayed.
  shutdown(m_Clients[0], SHUT_WR);
  EXPECT_EQ(sockettest::Exchange(waiting, "", 1, false, 10000), "w");
  EXPECT_EQ(Clients(), maximum);
}

// Backlog 0 plus four non-blocking connects fill the listener, so the relay's connect hangs. Stop
// must still return within 2 s, because the destination was tied to the accepted side's stop.
TEST_F(Relay, StopInterruptsAConnectToADestinationThatDoesNotAnswer) {
  // A listener that never accepts and has room for no more connections: the kernel drops
  // further handshakes, so the relay's connect to it waits (retrying) for a long time.
  CJexXSocketBase full;
  std::string error;
  ASSERT_TRUE(full.Create(kTransportTcp, kFamilyIPv4, &error)) << error;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(full.GetHandle(), reinterpret_cast<sockaddr *>(&address), length), 0);
  ASSERT_EQ(listen(full.GetHandle(), 0), 0);
  // Reads back the port the kernel chose; the address then serves as the fillers' target.
  ASSERT_EQ(getsockname(full.GetHandle(), reinterpret_cast<sockaddr *>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)connect(fd, reinterpret_cast<sockaddr *>(&address), length);
    fillers.push_back(fd);
  }
  Start(LoopbackDestination(ntohs(address.sin_port)));
  ASSERT_GE(Connect(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Clients() == 1; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the relay now waits in its connect
  const auto start = std::chrono::steady_clock::now();
  m_Mapping->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "no wait for the kernel's retries";
  EXPECT_EQ(Clients(), 0);
  for (const int fd : fillers) close(fd);
}

// The constructor alone applies the cap; these mappings are never started.
TEST(RelayLimits, TheMaximumIsCappedAtHalfTheThreadLimit) {
  const int32_t half = GetMaxThreadCount() / 2;
  const struct {
    int32_t requested;
    int32_t effective;
  } cases[] = {{-1, half}, {half + 1, half}, {100000, half}, {half, half}, {10, 10}, {0, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(CJexXBrannock(kTransportTcp, kFamilyIPv4, 0, "127.0.0.1:1", kTransportTcp, kFamilyIPv4, c.requested)
                  .GetMaxConnections(),
              c.effective)
        << c.requested;
}

// Idle 300 ms over UDP. Each message names its round and its socket, so a reply sent to the wrong
// client would not match. Two counted relays and two distinct senders show one destination socket
// per client address, reused across all three rounds. After the idle time-out ends both relays, a
// new datagram from a starts a fresh relay.
TEST_F(Relay, ADatagramMappingKeepsOneRelayPerClientAndAnswersEachClient) {
  sockettest::UdpEchoServer echo;
  Start(LoopbackDestination(echo.Port()), 300, -1, kTransportUdp);
  const int a = sockettest::UdpSocket(3000);
  const int b = sockettest::UdpSocket(3000);
  for (int round = 0; round < 3; ++round) {
    for (const int fd : {a, b}) {
      const std::string message = "round " + std::to_string(round) + " from " + std::to_string(fd);
      ASSERT_TRUE(sockettest::SendDatagram(fd, m_Port, message));
      EXPECT_EQ(sockettest::ReceiveDatagram(fd), message);
    }
  }
  EXPECT_EQ(Clients(), 2);
  EXPECT_EQ(echo.Senders(), 2) << "one destination socket per client";
  EXPECT_TRUE(WaitUntil([&] { return Clients() == 0; }, 5000)) << "each relay ends by the idle time-out";
  ASSERT_TRUE(sockettest::SendDatagram(a, m_Port, "later"));
  EXPECT_EQ(sockettest::ReceiveDatagram(a), "later");
  close(a);
  close(b);
}

// taken holds busyPort, so binding it fails with "Address already in use"; freePort binds. For
// example, {freePort, busyPort} tolerant returns true with one text, while strict returns false
// with that one text after stopping the started mapping. {busyPort, busyPort} tolerant returns
// false with two texts joined by CR LF.
TEST(RelayManager, StartAllReportsFailuresAsItsToleranceSays) {
  CJexXSocketBase taken;
  std::string error;
  ASSERT_TRUE(taken.Listen(kTransportTcp, kFamilyIPv4, 0, &error)) << error;
  const int busyPort = taken.GetLocalPort();
  const int freePort = sockettest::RefusingPort();
  const struct {
    std::vector<int> ports;
    bool tolerant;
    bool result;
    int failures;  // texts in the error
  } cases[] = {
      {{}, true, true, 0},
      {{}, false, true, 0},
      {{busyPort}, true, false, 1},
      {{busyPort}, false, false, 1},
      {{freePort, busyPort}, true, true, 1},
      {{busyPort, busyPort}, true, false, 2},
      {{freePort, busyPort}, false, false, 1},
  };
  for (const auto &c : cases) {
    CJexXBrannockManager manager;
    for (const int port : c.ports)
      ASSERT_TRUE(manager.Add(kTransportTcp, kFamilyIPv4, port, 0, "127.0.0.1:1", kTransportTcp, kFamilyIPv4, -1, &error));
    EXPECT_EQ(manager.GetCount(), static_cast<int32_t>(c.ports.size()));
    // Preset so the check shows that StartAll overwrites the text, leaving it empty when nothing
    // failed.
    error = "old";
    EXPECT_EQ(manager.StartAll(c.tolerant, &error), c.result);
    int texts = 0;
    // Counts the failure texts, stepping one past each match.
    for (size_t at = 0; (at = error.find("Address already in use", at)) != std::string::npos; ++at) ++texts;
    EXPECT_EQ(texts, c.failures) << error;
    EXPECT_EQ(error.find("\r\n") != std::string::npos, c.failures == 2) << error;
    EXPECT_EQ(error.empty(), c.failures == 0) << error;
    EXPECT_EQ(manager.GetClientsCount(), 0);
  }
}

}  // namespace

namespace {

using sockettest::PeerEnd;
using sockettest::TestServer;
using sockettest::WaitUntil;

// Same fixture under its own suite name, for the cases bounded by a place limit.
class BoundedRelay : public Relay {};

// The first case has no idle time-out, so the half-closed limit (300 ms) ends the pairs. The
// second case's 300 ms idle time-out governs with the limit left at its default. With a maximum of
// 3, the fourth client is served only after the resets free places.
TEST_F(BoundedRelay, AHalfClosedPairWhoseOpenDirectionStaysSilentIsResetAndFreesItsPlace) {
  // Each client ends its stream and gets its echo; the destination never ends its side. Such
  // pairs must not hold the mapping's three places for ever.
  const struct {
    uint32_t idleMillis;
    uint32_t halfClosedMillis;
  } cases[] = {{0, 300}, {300, kHalfClosedLimitMillis}};
  for (const auto &c : cases) {
    TestServer keepOpen(TestServer::Mode::kEchoKeepOpen);
    Start(LoopbackDestination(keepOpen.Port()), c.idleMillis, 3);
    m_Mapping->GetServer().SetHalfClosedLimitMillis(c.halfClosedMillis);
    std::vector<int> halfClosed;
    for (int i = 0; i < 3; ++i) {
      halfClosed.push_back(Connect());
      EXPECT_EQ(sockettest::Exchange(halfClosed.back(), "half", 4, true, 5000), "half") << c.idleMillis;
    }
    for (const int fd : halfClosed) EXPECT_EQ(sockettest::WaitForPeerEnd(fd, 10000), PeerEnd::kReset) << c.idleMillis;
    EXPECT_TRUE(WaitUntil([&] { return keepOpen.Resets() == 3; }, 5000))
        << "both sides reset: " << keepOpen.Resets() << " resets, " << keepOpen.OrderlyEnds() << " orderly";
    EXPECT_EQ(sockettest::Exchange(Connect(), "fourth", 6, false, 5000), "fourth") << c.idleMillis;
    m_Mapping->Stop();
  }
}

// UDP with a maximum of 3, no idle time-out and a 1000 ms client limit. Datagrams from a fourth
// address are dropped while all places are taken; its three datagrams must produce one log line,
// and once the limit frees the places it is served.
TEST_F(BoundedRelay, WithoutAnIdleTimeOutADatagramClientEndsAfterItsLimitAndARefusedClientIsLoggedOnce) {
  testutil::TempDir folder;
  ASSERT_TRUE(GetJexXLog().OpenFile(folder.File("worker.log")));
  sockettest::UdpEchoServer echo;
  Start(LoopbackDestination(echo.Port()), 0, 3, kTransportUdp);
  m_Mapping->GetServer().SetDatagramClientLimitMillis(1000);
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(sockettest::UdpSocket(3000));
    ASSERT_TRUE(sockettest::SendDatagram(clients.back(), m_Port, "in"));
    EXPECT_EQ(sockettest::ReceiveDatagram(clients.back()), "in");
  }
  EXPECT_EQ(Clients(), 3);
  const int fourth = sockettest::UdpSocket(200);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sockettest::SendDatagram(fourth, m_Port, "dropped"));
  EXPECT_EQ(sockettest::ReceiveDatagram(fourth), "") << "over the maximum";
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(fourth, reinterpret_cast<sockaddr *>(&address), &length), 0);
  // The expected log text names the fourth client by its loopback address and the port the kernel
  // bound it to.
  const std::string refused = "127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + " are dropped";
  EXPECT_EQ(testutil::CountOccurrences(testutil::ReadFile(folder.File("worker.log")), refused), 1u) << "once per address";

  EXPECT_TRUE(WaitUntil([&] { return Clients() == 0; }, 5000)) << "each relay ends by the limit";
  ASSERT_TRUE(sockettest::SendDatagram(fourth, m_Port, "served"));
  EXPECT_EQ(sockettest::ReceiveDatagram(fourth), "served");
  for (const int fd : clients) close(fd);
  close(fourth);
  m_Mapping->Stop();
  GetJexXLog().Close();
}

}  // namespace
