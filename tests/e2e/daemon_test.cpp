// Runs the worker program from a temporary install tree with the command line the manager's
// builders make, and drives it from outside: its relay, its status pipe, its stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxknl.h"
#include "ipc/apppubdefs.h"
#include "ipc/jexxprocessitem.h"
#include "ipc/jexxworkerlaunch.h"
#include "tests/support/fakeforwardingserver.h"
#include "tests/support/fakeresolver.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"
#include "tests/support/workertest.h"

namespace {

using sockettest::PeerEnd;
using sockettest::TestServer;
using sockettest::WaitUntil;
using workertest::DaemonProcess;
using workertest::DaemonTree;
using workertest::kWaitMillis;

constexpr const char *kReplyDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr int kStateStarting = 2;
constexpr int kStateServing = 3;

std::string Reply(const std::string &attributes) { return kReplyDeclaration + ("<result " + attributes + "/>\n"); }

std::string ClientsReply(int clients) {
  return Reply("mapping_servers_count=\"1\" mapping_server_clients_count=\"" + std::to_string(clients) +
               "\" return_value=\"true\"");
}

// The forwarding status of one forwarding client with `paired` tunnels relaying to the local
// service and the full pool of 5 waiting: each pair is a tunnel and a connection to the service.
std::string ForwardingReply(int paired) {
  constexpr int kPool = 5;
  return Reply("forwarding_clients_count=\"1\" forwarding_clients_clients_count=\"" +
               std::to_string(kPool + 2 * paired) + "\" forwarding_server_side_clients_count=\"" +
               std::to_string(kPool + paired) + "\" forwarding_mapping_side_clients_count=\"" +
               std::to_string(paired) + "\" forwarding_ready_clients_count=\"" + std::to_string(kPool) +
               "\" return_value=\"true\"");
}

// The worker arguments of a forwarding whose tunnels go to the fake server on loopback and whose
// pairs go to the local service on loopback; its listen port is only shown in the worker's log.
std::vector<std::string> LoopbackForwarding(int tunnelPort, int servicePort) {
  CJexXForwardingItem forwarding;
  forwarding.CJexXBaseIdItem::m_Id = 5;
  forwarding.m_Username = "e2e";
  forwarding.m_HostId = 1;
  forwarding.m_ForwardingHostAddr = "127.0.0.1";
  forwarding.m_ForwardingListenPort = tunnelPort;
  forwarding.m_ListenPort = 7000;
  forwarding.m_HostAddr = "127.0.0.1";
  forwarding.m_Port = servicePort;
  return workertest::ForwardingArguments(forwarding);
}

fakeforwarding::Options ServerOptions(int16_t word) {
  fakeforwarding::Options options;
  options.algorithm = word;
  for (size_t i = 0; i < options.key.size(); ++i) options.key[i] = static_cast<uint8_t>(0xA5 ^ (7 * i));
  return options;
}

// Clients that each send megabytes and half-close, at once: the number that got everything back
// byte for byte, then an orderly end.
int IntactExchanges(int port, int clients, size_t bytes) {
  std::atomic<int> intact{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      const std::string data = sockettest::RandomBytes(bytes + 4099 * static_cast<size_t>(i), 500 + i);
      const int fd = sockettest::ConnectLoopback(port);
      if (fd < 0) return;
      PeerEnd end = PeerEnd::kTimeout;
      if (sockettest::Exchange(fd, data, data.size() + 1, true, 120000, &end) == data && end == PeerEnd::kOrderly)
        ++intact;
      close(fd);
    });
  }
  for (std::thread &thread : threads) thread.join();
  return intact;
}

class Daemon : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_Tree.IsReady()); }

  // The worker's mapping-status reply reads this many clients within the wait.
  static bool ClientsBecome(const DaemonProcess &worker, int clients) {
    return WaitUntil([&] { return worker.Exchange(kMappingStatus) == ClientsReply(clients); }, kWaitMillis);
  }

  // The worker's forwarding-status reply reads `paired` pairs and a full pool within the wait.
  static bool ForwardingBecomes(const DaemonProcess &worker, int paired) {
    return WaitUntil([&] { return worker.Exchange(kForwardingStatus) == ForwardingReply(paired); }, kWaitMillis);
  }

  static constexpr const char *kMappingStatus = "get_mapping_daemon_mapping_server_status";
  static constexpr const char *kForwardingStatus = "get_mapping_daemon_forwarding_server_status";
  DaemonTree m_Tree{BRANNOCK_STAGE};
};

TEST_F(Daemon, WithoutParametersItWritesTheErrorLineAndEndsWithOneWithoutWaitingForInput) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  testutil::TempDir folder;
  const auto start = std::chrono::steady_clock::now();
  const testutil::ProcessResult r = testutil::RunProcess(m_Tree.Daemon(), {}, folder.Path(), kWaitMillis, true);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("run_millis", static_cast<int>(millis));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Brannock Daemon: Error: The process must run with parameter.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(m_Tree.LogMessages(), std::vector<std::string>{});
  EXPECT_EQ(m_Tree.PipeFiles(), std::vector<std::string>{});
}

TEST_F(Daemon, BadParametersEndItWithOneAndTheirMessagesBeforeAnythingServes) {
  const std::string digest = MakePasswordDigest("127.0.0.1" "7" "9");
  using Keys = std::vector<std::pair<std::string, std::string>>;
  const Keys good = {
      {"cmd", "start_mapping_server"}, {"listenport", "9"}, {"mapping_host", "127.0.0.1"}, {"mapping_port", "7"}};
  const Keys goodForwarding = {{"cmd", "start_forwarding_client"},
                               {"forwarding_host", "127.0.0.1"},
                               {"forwarding_port", "9"},
                               {"mapping_host", "127.0.0.1"},
                               {"mapping_port", "7"}};
  // A good block with one key replaced or removed (no value).
  const auto change = [&](const Keys &base, const std::string &key, const char *value) {
    Keys keys;
    for (const auto &entry : base)
      if (entry.first != key) keys.push_back(entry);
    if (value != nullptr) keys.emplace_back(key, value);
    return workertest::BlockArguments(keys, digest);
  };
  const auto with = [&](const std::string &key, const char *value) { return change(good, key, value); };
  const auto withForwarding = [&](const std::string &key, const char *value) {
    return change(goodForwarding, key, value);
  };
  const std::vector<std::string> block = workertest::BlockArguments(good, digest);
  // What each check says after the value it refuses.
  const auto portMessage = [](const std::string &passed) { return passed + " A port is a number from 1 to 65535."; };
  const std::string noHost = "Invalid host name \"\" passed. A host name must not be empty.";
  ASSERT_EQ(block.size(), 2u);
  const struct {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> messages;
  } cases[] = {
      {"empty block", {"", digest}, {"No parameters passed."}},
      {"no block at all", {"%%% not a block %%%", digest}, {"Invalid parameters passed."}},
      {"block cut short", {block[0].substr(0, block[0].size() / 2), digest}, {"Invalid parameters passed."}},
      {"wrong key part", {block[0], MakePasswordDigest("another job")}, {"Invalid parameters passed."}},
      {"key part missing", {block[0]}, {"Invalid parameters passed."}},
      {"unknown command", with("cmd", "start_relay"), {"Invalid parameters passed."}},
      {"command in other letter case", with("cmd", "Start_Mapping_Server"), {"Invalid parameters passed."}},
      {"no command", with("cmd", nullptr), {"Invalid parameters passed."}},
      {"listen port missing", with("listenport", nullptr), {portMessage("Invalid listen port 0 passed.")}},
      {"listen port no number", with("listenport", "http"), {portMessage("Invalid listen port 0 passed.")}},
      {"listen port partly a number", with("listenport", "80x"), {portMessage("Invalid listen port 0 passed.")}},
      {"listen port zero", with("listenport", "0"), {portMessage("Invalid listen port 0 passed.")}},
      {"listen port past the last", with("listenport", "65536"), {portMessage("Invalid listen port 65536 passed.")}},
      {"mapping port missing", with("mapping_port", nullptr), {portMessage("Invalid mapping port 0 passed.")}},
      {"mapping port negative", with("mapping_port", "-80"), {portMessage("Invalid mapping port -80 passed.")}},
      {"mapping host empty", with("mapping_host", ""), {noHost}},
      {"mapping host no worker can dial", with("mapping_host", "127.0.0.1:22"),
       {"Invalid host name \"127.0.0.1:22\" passed. A host is an IPv4 address, an IPv6 address (bare or in "
        "brackets) or a host name: labels of letters, digits and hyphens joined by dots, the last not a number, at "
        "most 253 characters."}},
      {"mapping to its own listen port", with("mapping_port", "9"),
       {"Invalid destination \"127.0.0.1\" port 9 passed. A mapping's destination must not be its own listen port "
        "on this host."}},
      {"every check fails",
       workertest::BlockArguments({{"cmd", "start_mapping_server"}, {"listenport", "x"}}, digest),
       {portMessage("Invalid listen port 0 passed."), noHost, portMessage("Invalid mapping port 0 passed.")}},
      {"forwarding host missing", withForwarding("forwarding_host", nullptr), {noHost}},
      {"forwarding port no number", withForwarding("forwarding_port", "ssh"), {portMessage("Invalid forwarding port 0 passed.")}},
      {"forwarding port past the last", withForwarding("forwarding_port", "99999"),
       {portMessage("Invalid forwarding port 99999 passed.")}},
      {"forwarding's mapping host empty", withForwarding("mapping_host", ""), {noHost}},
      {"forwarding's mapping port missing", withForwarding("mapping_port", nullptr), {portMessage("Invalid mapping port 0 passed.")}},
      {"time-out past 32 bits", with("timeoutmillis", "4294967296"),
       {"Invalid time-out 4294967296 milliseconds passed. A time-out is a number of milliseconds from 0 to "
        "2147483647 (2147483 seconds)."}},
      {"unknown net type", with("net_type", "2"), {"Invalid net type 2 passed. A net type is 0 (TCP) or 1 (UDP)."}},
      {"forwarding's unknown destination family", withForwarding("destination_net_protocol", "4"),
       {"Invalid destination net protocol 4 passed. A net protocol is 0 (IPv4) or 1 (IPv6)."}},
      {"every forwarding check fails", workertest::BlockArguments({{"cmd", "start_forwarding_client"}}, digest),
       {noHost, portMessage("Invalid forwarding port 0 passed."), noHost,
        portMessage("Invalid mapping port 0 passed.")}},
  };
  for (const auto &c : cases) {
    std::filesystem::remove(m_Tree.LogPath());
    testutil::TempDir folder;
    const testutil::ProcessResult r = testutil::RunProcess(m_Tree.Daemon(), c.args, folder.Path(), kWaitMillis);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    // Nothing else: no start line, no pipe ever served.
    EXPECT_EQ(m_Tree.LogMessages(), c.messages) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(m_Tree.PipeFiles(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(Daemon, RelaysThroughItsMappingAndItsPipeCountsTheClients) {
  TestServer echo;
  int port = 0;
  const auto worker = workertest::StartMappingWorker(m_Tree, "127.0.0.1", echo.Port(), &port);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->Exchange("__get_named_pipe_server_process_status"),
            Reply("process_status=\"3\" return_value=\"true\""));
  EXPECT_EQ(worker->Exchange(kMappingStatus), ClientsReply(0));
  EXPECT_EQ(worker->Exchange("get_mapping_daemon_forwarding_server_status"),
            Reply("return_value=\"false\" return_msg=\"Null pointer assigned.\""));
  EXPECT_EQ(worker->Exchange("get_mapping_daemon_mapping_server_STATUS"),
            Reply("return_value=\"false\" return_msg=\"Invalid command.\""));
  EXPECT_EQ(m_Tree.LogMessages(),
            std::vector<std::string>{"Mapping daemon started successful,listen port is " + std::to_string(port) +
                                     ",mapping host is 127.0.0.1:" + std::to_string(echo.Port()) + "."});

  // Three clients that stay: each counts from its accept on.
  constexpr int kStaying = 3;
  std::vector<int> staying;
  for (int i = 0; i < kStaying; ++i) {
    staying.push_back(sockettest::ConnectLoopback(port));
    ASSERT_GE(staying.back(), 0);
    ASSERT_EQ(sockettest::Exchange(staying.back(), "x", 1, false, kWaitMillis), "x");
  }
  EXPECT_TRUE(ClientsBecome(*worker, kStaying));

  // Megabytes both ways at once, each client half-closing after its last byte.
  constexpr int kMoving = 8;
  EXPECT_EQ(IntactExchanges(port, kMoving, 2 * 1024 * 1024), kMoving);
  EXPECT_TRUE(ClientsBecome(*worker, kStaying)) << "the finished pairs are no longer counted";

  for (const int fd : staying) close(fd);
  EXPECT_TRUE(ClientsBecome(*worker, 0));
  EXPECT_TRUE(WaitUntil([&] { return echo.OrderlyEnds() == kStaying + kMoving; }, kWaitMillis));
  EXPECT_EQ(echo.Resets(), 0) << "a client's end reaches the destination in order";
}

// A destination that stops reading for 20 s while its client sends 50 MB is back-pressure, as on
// a direct connection: the mapping (no idle time-out) waits, and every byte arrives, both ways.
TEST_F(Daemon, AMappingWaitsForADestinationThatPausesAndLosesNoByte) {
  constexpr int kPauseMillis = 20000;
  constexpr int kExchangeMillis = kPauseMillis + 120000;
  TestServer pausing(TestServer::Mode::kStalled, false, kPauseMillis);
  int port = 0;
  const auto worker = workertest::StartMappingWorker(m_Tree, "127.0.0.1", pausing.Port(), &port);
  ASSERT_NE(worker, nullptr);
  const std::string data = sockettest::RandomBytes(50 * 1000 * 1000, 11);
  const int fd = sockettest::ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  PeerEnd end = PeerEnd::kTimeout;
  const std::string back = sockettest::Exchange(fd, data, data.size() + 1, true, kExchangeMillis, &end);
  close(fd);
  EXPECT_TRUE(back == data) << back.size() << " of " << data.size() << " bytes came back";
  EXPECT_EQ(end, PeerEnd::kOrderly);
  EXPECT_EQ(pausing.Resets(), 0);
  EXPECT_TRUE(ClientsBecome(*worker, 0));
}

TEST_F(Daemon, SigtermEndsItWithZeroAfterItsConnectionsAndItsPipeAreGone) {
  TestServer echo(TestServer::Mode::kEchoKeepOpen);
  int port = 0;
  auto worker = workertest::StartMappingWorker(m_Tree, "127.0.0.1", echo.Port(), &port);
  ASSERT_NE(worker, nullptr);
  std::vector<int> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(sockettest::ConnectLoopback(port));
    ASSERT_GE(clients.back(), 0);
    ASSERT_EQ(sockettest::Exchange(clients.back(), "ping", 4, false, kWaitMillis), "ping");
  }
  ASSERT_TRUE(ClientsBecome(*worker, 2));
  EXPECT_GT(worker->Threads(), 2) << "the main thread, the pipe's listener, the relay's threads";

  ASSERT_TRUE(worker->Signal(SIGTERM));
  // The program ends only after the skeleton's wait for every library thread.
  EXPECT_EQ(worker->Wait(), 0);
  for (const int fd : clients) {
    EXPECT_NE(sockettest::WaitForPeerEnd(fd, kWaitMillis), PeerEnd::kTimeout);
    close(fd);
  }
  EXPECT_TRUE(WaitUntil([&] { return echo.Open() == 0; }, kWaitMillis)) << "the destination side is closed too";
  EXPECT_TRUE(pipetest::WaitForPipeGone(worker->PipeName(), kWaitMillis));
  EXPECT_EQ(m_Tree.PipeFiles(), std::vector<std::string>{});
  EXPECT_EQ(worker->Err(), "");
  EXPECT_EQ(sockettest::ConnectLoopback(port, false, kWaitMillis), -1) << "nothing listens on the port any more";
}

TEST_F(Daemon, AListenPortThatIsTakenLeavesItStartingAndAnsweringUntilItIsStopped) {
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&address), length), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length), 0);

  CJexXMappingJob mapping;
  mapping.listenPort = ntohs(address.sin_port);
  mapping.mappingHost = "127.0.0.1";
  mapping.mappingPort = sockettest::RefusingPort();
  DaemonProcess worker(m_Tree.Daemon(), workertest::MappingArguments(mapping));
  ASSERT_TRUE(worker.WaitForPipe());
  EXPECT_EQ(worker.ProcessStatus(), kStateStarting);
  EXPECT_EQ(worker.Exchange(kMappingStatus), ClientsReply(0)) << "the mapping is there, not serving";
  const std::vector<std::string> messages = m_Tree.LogMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].find("Mapping daemon started"), std::string::npos) << messages[0];
  // Its state comes with the reason, for the manager to pass on.
  const std::string reason = "bind(0.0.0.0:" + std::to_string(mapping.listenPort) + "): Address already in use";
  EXPECT_EQ(messages[0], reason);
  EXPECT_EQ(worker.Ask(kGetProcessStatus),
            (std::map<std::string, std::string>{
                {"process_status", "2"}, {"return_value", "true"}, {"return_msg", reason}}));
  ASSERT_TRUE(worker.Signal(SIGTERM));
  EXPECT_EQ(worker.Wait(), 0);
  close(taken);
}

TEST_F(Daemon, ForwardsThroughItsTunnelsByteForByteUnderEachWordAndCountsItsConnections) {
  for (const int16_t word : {int16_t{2}, int16_t{1}, int16_t{4}}) {
    SCOPED_TRACE("word " + std::to_string(word));
    std::filesystem::remove(m_Tree.LogPath());
    fakeforwarding::FakeForwardingServer server(ServerOptions(word));
    TestServer service;
    DaemonProcess worker(m_Tree.Daemon(),
                         LoopbackForwarding(server.TunnelPort(), service.Port()));
    ASSERT_TRUE(worker.WaitForPipe());
    EXPECT_EQ(worker.ProcessStatus(), kStateServing);
    EXPECT_EQ(m_Tree.LogMessages(),
              std::vector<std::string>{"Forwarding daemon started successful,forwarding server listen port is 7000,"
                                       "forwarding server is 127.0.0.1:" + std::to_string(server.TunnelPort()) +
                                       ",mapping host is 127.0.0.1:" + std::to_string(service.Port()) + "."});
    EXPECT_EQ(worker.Exchange(kMappingStatus), Reply("return_value=\"false\" return_msg=\"Null pointer assigned.\""));
    EXPECT_TRUE(ForwardingBecomes(worker, 0));
    EXPECT_TRUE(WaitUntil([&] { return server.WaitingTunnels() == 5; }, kWaitMillis));

    // Clients that stay: each pairs a tunnel, which opens a connection to the service, and the
    // pool is refilled.
    constexpr int kStaying = 2;
    std::vector<int> staying;
    for (int i = 0; i < kStaying; ++i) {
      staying.push_back(sockettest::ConnectLoopback(server.PublicPort()));
      ASSERT_GE(staying.back(), 0);
      ASSERT_EQ(sockettest::Exchange(staying.back(), "x", 1, false, kWaitMillis), "x");
    }
    EXPECT_TRUE(ForwardingBecomes(worker, kStaying));

    constexpr int kMoving = 4;
    EXPECT_EQ(IntactExchanges(server.PublicPort(), kMoving, 1024 * 1024), kMoving);
    EXPECT_TRUE(ForwardingBecomes(worker, kStaying)) << "the finished pairs are no longer counted";
    for (const int fd : staying) close(fd);
    EXPECT_TRUE(ForwardingBecomes(worker, 0));
    EXPECT_EQ(server.Pairs(), kStaying + kMoving);
    EXPECT_EQ(server.ProtocolErrors(), 0);
    EXPECT_EQ(server.BadHellos(), 0);
    EXPECT_TRUE(WaitUntil([&] { return service.OrderlyEnds() == kStaying + kMoving; }, kWaitMillis));
    EXPECT_EQ(service.Resets(), 0);
    ASSERT_TRUE(worker.Signal(SIGTERM));
    EXPECT_EQ(worker.Wait(), 0) << worker.Err();
  }
}

TEST_F(Daemon, SigtermEndsAForwardingWorkerAfterItsTunnelsAndPairsAreClosed) {
  fakeforwarding::FakeForwardingServer server(ServerOptions(2));
  TestServer service(TestServer::Mode::kEchoKeepOpen);
  DaemonProcess worker(m_Tree.Daemon(),
                       LoopbackForwarding(server.TunnelPort(), service.Port()));
  ASSERT_TRUE(worker.WaitForPipe());
  const int fd = sockettest::ConnectLoopback(server.PublicPort());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(sockettest::Exchange(fd, "ping", 4, false, kWaitMillis), "ping");
  ASSERT_TRUE(ForwardingBecomes(worker, 1));

  ASSERT_TRUE(worker.Signal(SIGTERM));
  EXPECT_EQ(worker.Wait(), 0);
  EXPECT_NE(sockettest::WaitForPeerEnd(fd, kWaitMillis), PeerEnd::kTimeout);
  close(fd);
  EXPECT_TRUE(WaitUntil([&] { return server.WaitingTunnels() == 0 && service.Open() == 0; }, kWaitMillis));
  EXPECT_TRUE(pipetest::WaitForPipeGone(worker.PipeName(), kWaitMillis));
  EXPECT_EQ(m_Tree.PipeFiles(), std::vector<std::string>{});
  EXPECT_EQ(worker.Err(), "");
}

// Both hosts of a forwarding may be IPv6 addresses in brackets, as a forwarding server's record
// or an operator writes them: the worker dials each as the address.
TEST_F(Daemon, AForwardingReachesItsServerAndItsServiceAtBracketedIpv6Addresses) {
  fakeforwarding::Options options = ServerOptions(2);
  options.tunnelsOnIpv6 = true;
  fakeforwarding::FakeForwardingServer server(options);
  TestServer service(TestServer::Mode::kEcho, true);
  CJexXForwardingItem forwarding;
  forwarding.CJexXBaseIdItem::m_Id = 6;
  forwarding.m_Username = "e2e";
  forwarding.m_HostId = 1;
  forwarding.m_ForwardingHostAddr = "[::1]";
  forwarding.m_ForwardingListenPort = server.TunnelPort();
  forwarding.m_NetProtocol = kJobNetProtocolIPv6;
  forwarding.m_ListenPort = 7000;
  forwarding.m_HostAddr = "[::1]";
  forwarding.m_Port = service.Port();
  forwarding.m_DestinationNetProtocol = kJobNetProtocolIPv6;
  DaemonProcess worker(m_Tree.Daemon(), workertest::ForwardingArguments(forwarding));
  ASSERT_TRUE(worker.WaitForPipe());
  EXPECT_EQ(worker.ProcessStatus(), kStateServing);
  EXPECT_EQ(m_Tree.LogMessages(),
            std::vector<std::string>{"Forwarding daemon started successful,forwarding server listen port is 7000,"
                                     "forwarding server is [::1]:" + std::to_string(server.TunnelPort()) +
                                     ",mapping host is [::1]:" + std::to_string(service.Port()) + "."});
  EXPECT_TRUE(ForwardingBecomes(worker, 0)) << "the pool of tunnels to [::1]";
  const int fd = sockettest::ConnectLoopback(server.PublicPort());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sockettest::Exchange(fd, "over ::1", 8, true, kWaitMillis), "over ::1");
  close(fd);
  EXPECT_EQ(service.Accepted(), 1);
  ASSERT_TRUE(worker.Signal(SIGTERM));
  EXPECT_EQ(worker.Wait(), 0) << worker.Err();
}

// The name of the destination that the tests' own name server answers with 127.0.0.1.
constexpr const char *kNamedDestination = "relay-target.test";
constexpr fakeresolver::Ipv4 kLoopback{127, 0, 0, 1};

// Each lookup of the destination ends on a thread of the worker: one that had the stop signals
// open would take a SIGTERM that meets it, and the worker would die of it, its connections reset
// and its pipe left behind, instead of ending in order. The name server answers a moment after
// each query, and the SIGTERM follows its first answer by a few microseconds, varied over the
// tries.
TEST_F(Daemon, ASigtermThatMeetsTheEndOfItsHostLookupsEndsItInOrderEveryTime) {
  constexpr int kTries = 40;
  constexpr int kClientsPerTry = 4;
  constexpr int kAnswerDelayMillis = 2;
  constexpr int kSignalSpreadMicros = 250;
  TestServer echo(TestServer::Mode::kEchoKeepOpen);
  // Before the name server, whose hook uses them until it is gone.
  std::atomic<pid_t> target{0};
  std::atomic<int> afterMicros{0};
  fakeresolver::FakeResolver names(kLoopback, kAnswerDelayMillis);
  ASSERT_TRUE(names.IsReady());
  const sockettest::ResolverOverride resolver(names.Address());
  ASSERT_TRUE(resolver.Active());
  names.SetAnswerHook([&] {
    const pid_t pid = target.exchange(0);
    if (pid <= 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(afterMicros.load());
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(pid, SIGTERM);
  });
  for (int i = 0; i < kTries; ++i) {
    SCOPED_TRACE("try " + std::to_string(i));
    int port = 0;
    auto worker = workertest::StartMappingWorker(m_Tree, kNamedDestination, echo.Port(), &port);
    ASSERT_NE(worker, nullptr);
    afterMicros = kSignalSpreadMicros * i / kTries;
    target = worker->Pid();
    std::vector<int> clients;
    for (int c = 0; c < kClientsPerTry; ++c) clients.push_back(sockettest::ConnectLoopback(port));
    ASSERT_TRUE(WaitUntil([&] { return target.load() == 0; }, kWaitMillis)) << "the worker looked nothing up";
    EXPECT_EQ(worker->Wait(), 0) << worker->Err();
    EXPECT_EQ(m_Tree.PipeFiles(), std::vector<std::string>{});
    // A stop that came first (a late answer to the previous try) left nothing to connect to.
    for (const int fd : clients) {
      if (fd < 0) continue;
      EXPECT_NE(sockettest::WaitForPeerEnd(fd, kWaitMillis), PeerEnd::kTimeout);
      close(fd);
    }
    if (HasFailure()) break;
  }
}

// Whatever thread a library starts in a worker, now or later: while the worker serves a named
// destination, UDP relays and a forwarding, every one of its threads keeps the stop signals
// blocked, so that only its main loop takes them.
TEST_F(Daemon, EveryThreadOfAServingWorkerKeepsTheStopSignalsBlocked) {
  constexpr int kSamples = 100;
  TestServer echo(TestServer::Mode::kEchoKeepOpen);
  sockettest::UdpEchoServer udpEcho;
  fakeforwarding::FakeForwardingServer server(ServerOptions(2));
  TestServer service(TestServer::Mode::kEchoKeepOpen);
  fakeresolver::FakeResolver names(kLoopback, 0);
  ASSERT_TRUE(names.IsReady());
  const sockettest::ResolverOverride resolver(names.Address());
  ASSERT_TRUE(resolver.Active());

  int tcpPort = 0;
  auto named = workertest::StartMappingWorker(m_Tree, kNamedDestination, echo.Port(), &tcpPort);
  ASSERT_NE(named, nullptr);
  CJexXMappingJob udpJob;
  udpJob.netType = kJobNetTypeUdp;
  udpJob.destinationNetType = kJobNetTypeUdp;
  udpJob.mappingHost = "127.0.0.1";
  udpJob.mappingPort = udpEcho.Port();
  int udpPort = 0;
  auto udp = workertest::StartMappingJob(m_Tree, udpJob, &udpPort);
  ASSERT_NE(udp, nullptr);
  DaemonProcess forwarding(m_Tree.Daemon(), LoopbackForwarding(server.TunnelPort(), service.Port()));
  ASSERT_TRUE(forwarding.WaitForPipe());

  // Traffic through all three while the samples are taken: new TCP pairs, new forwarded pairs,
  // and datagrams of a few UDP sources in turn (each source holds one of the mapping's places
  // until its idle time-out, so new ones would soon fill them).
  constexpr int kUdpSources = 8;
  constexpr int kDatagramWaitMillis = 2000;
  std::vector<int> sources;
  for (int i = 0; i < kUdpSources; ++i) sources.push_back(sockettest::UdpSocket(kDatagramWaitMillis));
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  testutil::JoinedThread traffic(
      [&] {
        for (size_t turn = 0; !stop; ++turn) {
          for (const int port : {tcpPort, server.PublicPort()}) {
            const int fd = sockettest::ConnectLoopback(port);
            if (fd < 0) continue;
            (void)sockettest::Exchange(fd, "ping", 4, true, kWaitMillis);
            close(fd);
          }
          const int source = sources[turn % sources.size()];
          if (sockettest::SendDatagram(source, udpPort, "ping")) (void)sockettest::ReceiveDatagram(source);
          ++rounds;
        }
      },
      [&] { stop = true; });
  ASSERT_TRUE(WaitUntil([&] { return rounds.load() > 0; }, kWaitMillis));
  std::vector<std::string> open;
  for (int i = 0; i < kSamples && open.empty(); ++i) {
    for (const DaemonProcess *worker : {named.get(), udp.get(), &forwarding}) {
      const std::vector<std::string> threads = worker->ThreadsWithStopSignalsOpen();
      open.insert(open.end(), threads.begin(), threads.end());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  traffic.Join();
  EXPECT_EQ(open, std::vector<std::string>{});
  EXPECT_GE(names.Answered(), 1) << "the named destination was looked up";
  EXPECT_GT(echo.Accepted(), 0);
  EXPECT_GT(udpEcho.Senders(), 0);
  EXPECT_GT(server.Pairs(), 0);
  for (DaemonProcess *worker : {named.get(), udp.get(), &forwarding}) {
    ASSERT_TRUE(worker->Signal(SIGTERM));
    EXPECT_EQ(worker->Wait(), 0) << worker->Err();
  }
  for (const int fd : sources) close(fd);
}

// A forwarding server can declare far more than it sends: a frame of about 20 KB whose container
// expands to 64 MiB of zeros. Whatever the frames of its tunnels expand to, the worker stays small,
// every byte reaches the local service, and what a burst made it hold goes back while its pairs stay.
TEST_F(Daemon, AForwardingWorkerStaysSmallWhateverItsTunnelsFramesExpandTo) {
  constexpr size_t kExpandedBytes = 64u << 20;
  constexpr uint64_t kPeakLimitKiB = 128 * 1024;
  // An idle forwarding worker with 64 pairs holds about 15 MiB, and each thread heap may keep
  // up to half a MiB free for its next frame (8 heaps a core at most).
  constexpr uint64_t kDrainedLimitKiB = 48 * 1024;
  // Far beyond the limit: the worker is ended there, so that a worker that holds every expansion
  // does not take the machine's memory.
  constexpr uint64_t kRunawayKiB = 1024 * 1024;
  // Gigabytes pass the worker, the local service and the fake server on a loaded machine.
  constexpr int kDeliveryMillis = 300000;
  // AddressSanitizer's memory figures say nothing and its expansion is slow: fewer pairs there.
  const int pairs = testutil::kAddressSanitizer ? 8 : 64;
  fakeforwarding::Options options = ServerOptions(1);
  options.passPublicBytesRaw = true;
  options.pairWaitMillis = kWaitMillis;
  std::string container;
  ASSERT_TRUE(fakeforwarding::EncodeContainer(options.key, std::string(kExpandedBytes, '\0'), &container));
  const std::string frame = fakeforwarding::MakeFrame(false, container);
  const struct {
    const char *name;
    int pairs;
    int frames;
  } cases[] = {{"many pairs, a frame each", pairs, 1}, {"one pair, six frames in one write", 1, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fakeforwarding::FakeForwardingServer server(options);
    TestServer service(TestServer::Mode::kCount);
    DaemonProcess worker(m_Tree.Daemon(), LoopbackForwarding(server.TunnelPort(), service.Port()));
    ASSERT_TRUE(worker.WaitForPipe());
    const uint64_t perPair = kExpandedBytes * static_cast<uint64_t>(c.frames);
    std::string frames;
    for (int i = 0; i < c.frames; ++i) frames += frame;
    std::vector<int> clients;
    for (int i = 0; i < c.pairs; ++i) {
      clients.push_back(sockettest::ConnectLoopback(server.PublicPort(), false, kWaitMillis));
      ASSERT_GE(clients.back(), 0);
      ASSERT_TRUE(sockettest::SendAll(clients.back(), frames.data(), frames.size()));
    }
    bool runaway = false;
    EXPECT_TRUE(WaitUntil(
        [&] {
          runaway = worker.MemoryKiB("VmRSS") > kRunawayKiB;
          return runaway || service.Received() == perPair * static_cast<uint64_t>(c.pairs);
        },
        kDeliveryMillis))
        << service.Received() << " of " << perPair * static_cast<uint64_t>(c.pairs) << " bytes";
    if (!testutil::kAddressSanitizer) {
      EXPECT_LT(worker.MemoryKiB("VmHWM"), kPeakLimitKiB);
      EXPECT_TRUE(WaitUntil([&] { return worker.MemoryKiB("VmRSS") < kDrainedLimitKiB; }, kWaitMillis))
          << worker.MemoryKiB("VmRSS") << " KiB held after the burst";
    }
    ASSERT_FALSE(runaway) << "the worker held more than " << kRunawayKiB << " KiB";
    EXPECT_EQ(service.NonZeroReceived(), 0u);

    for (const int fd : clients) shutdown(fd, SHUT_WR);
    EXPECT_TRUE(WaitUntil([&] { return service.OrderlyEnds() == c.pairs; }, kWaitMillis));
    EXPECT_EQ(service.EndedCounts(), std::vector<uint64_t>(static_cast<size_t>(c.pairs), perPair));
    size_t orderly = 0;
    while (orderly < clients.size() && sockettest::WaitForPeerEnd(clients[orderly], kWaitMillis) == PeerEnd::kOrderly)
      ++orderly;
    EXPECT_EQ(orderly, clients.size()) << "every public client sees an orderly end";
    for (const int fd : clients) close(fd);
    EXPECT_EQ(server.ProtocolErrors(), 0);
    ASSERT_TRUE(worker.Signal(SIGTERM));
    EXPECT_EQ(worker.Wait(), 0);
  }
}

// The manager's own road: its process item starts the worker, records its state from the pipe,
// and stops it with the pipe's shutdown command and the quit message.
class ManagedWorker : public CJexXXmlNamedPipeProcessItem {
 public:
  void OnProcessStarted() override {
    GetPipeClient().SetName(MakeWorkerPipeName(GetProcessId()));
    CJexXXmlNamedPipeProcessItem::OnProcessStarted();
  }
};

TEST_F(Daemon, TheManagersProcessItemSeesItServingAndStopsItInOrder) {
  TestServer echo;
  CJexXMappingJob mapping;
  mapping.listenPort = sockettest::RefusingPort();
  mapping.mappingHost = "127.0.0.1";
  mapping.mappingPort = echo.Port();
  ManagedWorker item;
  std::string error;
  ASSERT_TRUE(BuildMappingServerLaunchParameters(mapping, 42, &item, m_Tree.Daemon(), &error)) << error;
  ASSERT_TRUE(item.Start(true, false, 0, &error)) << error;
  const int pid = static_cast<int>(item.GetProcessId());
  // Another program may have taken the port meanwhile (state 2); the stop road is the same.
  EXPECT_TRUE(item.GetStatusCell().GetValue() == kStateServing || item.GetStatusCell().GetValue() == kStateStarting);
  if (item.GetStatusCell().GetValue() == kStateServing) {
    const int fd = sockettest::ConnectLoopback(mapping.listenPort);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sockettest::Exchange(fd, "through", 7, true, kWaitMillis), "through");
    close(fd);
  }
  ASSERT_TRUE(item.Stop(true, &error)) << error;
  EXPECT_EQ(item.GetProcessId(), 0u);
  EXPECT_EQ(kill(pid, 0), -1) << "the worker has ended and is reaped";
  EXPECT_EQ(m_Tree.PipeFiles(), std::vector<std::string>{});
}

// The launcher of tools/, staged beside the worker.
class Launcher : public Daemon {
 protected:
  void SetUp() override {
    Daemon::SetUp();
    ASSERT_TRUE(testutil::CopyExecutable(std::string(BRANNOCK_STAGE) + "/app/bin/brannock_launch", Program()));
  }
  std::string Program() const { return m_Tree.Root() + "/app/bin/brannock_launch"; }
};

TEST_F(Launcher, RunsEitherJobInTheForegroundUntilItIsStopped) {
  TestServer service;
  TestServer service6(TestServer::Mode::kEcho, true);
  fakeforwarding::FakeForwardingServer server(ServerOptions(4));
  const int listenPort = sockettest::RefusingPort();
  const struct {
    std::vector<std::string> args;
    int clientPort;  // where a client reaches the service through the worker
  } jobs[] = {
      {{"mapping", "--listen-port", std::to_string(listenPort), "--host", "127.0.0.1", "--port",
        std::to_string(service.Port()), "--timeout-seconds", "30"},
       listenPort},
      // An IPv6 address in brackets is dialled as the address.
      {{"mapping", "--listen-port", std::to_string(listenPort), "--host", "[::1]", "--port",
        std::to_string(service6.Port()), "--destination-net-protocol", "ipv6"},
       listenPort},
      {{"forwarding", "--forwarding-host", "127.0.0.1", "--forwarding-port", std::to_string(server.TunnelPort()),
        "--host", "127.0.0.1", "--port", std::to_string(service.Port()), "--username", "operator"},
       server.PublicPort()},
  };
  for (const auto &job : jobs) {
    DaemonProcess worker(Program(), job.args);
    // The launcher becomes the worker: its process id names the pipe.
    ASSERT_TRUE(worker.WaitForPipe()) << job.args[0];
    ASSERT_EQ(worker.ProcessStatus(), kStateServing) << job.args[0] << ": a port taken meanwhile?";
    const int fd = sockettest::ConnectLoopback(job.clientPort);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sockettest::Exchange(fd, "by hand", 7, true, kWaitMillis), "by hand") << job.args[0];
    close(fd);
    ASSERT_TRUE(worker.Signal(SIGINT));
    EXPECT_EQ(worker.Wait(), 0) << job.args[0];
    EXPECT_EQ(worker.Err(), "") << job.args[0];
  }
  EXPECT_EQ(service6.Accepted(), 1);
}

TEST_F(Launcher, WrongOptionsAreRefusedBeforeAnyWorkerStarts) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char *error;
  } cases[] = {
      {{}, 2, "brannock_launch: no job given\n"},
      {{"relay"}, 2, "brannock_launch: the job is mapping or forwarding, not \"relay\"\n"},
      {{"mapping", "--host", "h", "--port", "1"}, 2, "brannock_launch: --listen-port is missing\n"},
      {{"mapping", "--listen-port", "8o", "--host", "h", "--port", "1"}, 2,
       "brannock_launch: --listen-port needs a number, not \"8o\"\n"},
      {{"mapping", "--listen-port", "1", "--host", "h", "--port", "1", "--net-type", "sctp"}, 2,
       "brannock_launch: --net-type is tcp or udp, not \"sctp\"\n"},
      {{"mapping", "--listen-port", "1", "--host", "h", "--port", "1", "--colour", "red"}, 2,
       "brannock_launch: unknown option --colour\n"},
      {{"mapping", "--listen-port"}, 2, "brannock_launch: expected --NAME VALUE at \"--listen-port\"\n"},
      // What the worker could not serve, in the job check's words.
      {{"mapping", "--listen-port", "0", "--host", "h", "--port", "1"}, 2,
       "brannock_launch: Invalid listen port 0 passed. A port is a number from 1 to 65535.\n"},
      {{"mapping", "--listen-port", "1", "--host", "h", "--port", "65536"}, 2,
       "brannock_launch: Invalid mapping port 65536 passed. A port is a number from 1 to 65535.\n"},
      {{"mapping", "--listen-port", "1", "--host", "", "--port", "1"}, 2,
       "brannock_launch: Invalid host name \"\" passed. A host name must not be empty.\n"},
      {{"mapping", "--listen-port", "1", "--host", "host with spaces", "--port", "1"}, 2,
       "brannock_launch: Invalid host name \"host with spaces\" passed. A host is an IPv4 address, an IPv6 address "
       "(bare or in brackets) or a host name: labels of letters, digits and hyphens joined by dots, the last not a "
       "number, at most 253 characters.\n"},
      {{"mapping", "--listen-port", "8080", "--host", "localhost", "--port", "8080"}, 2,
       "brannock_launch: Invalid destination \"localhost\" port 8080 passed. A mapping's destination must not be its "
       "own listen port on this host.\n"},
      {{"mapping", "--listen-port", "1", "--host", "h", "--port", "1", "--timeout-seconds", "2147484"}, 2,
       "brannock_launch: Invalid time-out 2147484000 milliseconds passed. A time-out is a number of milliseconds "
       "from 0 to 2147483647 (2147483 seconds).\n"},
      {{"forwarding", "--forwarding-host", "f", "--forwarding-port", "70000", "--host", "h", "--port", "1"}, 2,
       "brannock_launch: Invalid forwarding port 70000 passed. A port is a number from 1 to 65535.\n"},
      {{"forwarding", "--forwarding-host", "", "--forwarding-port", "7", "--host", "h", "--port", "1"}, 2,
       "brannock_launch: Invalid host name \"\" passed. A host name must not be empty.\n"},
      {{"forwarding", "--forwarding-host", "f", "--host", "h", "--port", "1"}, 2,
       "brannock_launch: --forwarding-port is missing\n"},
      {{"--worker", "/nonexistent/BrannockDaemon", "mapping", "--listen-port", "1", "--host", "h", "--port", "1"}, 3,
       "brannock_launch: execve /nonexistent/BrannockDaemon: No such file or directory\n"},
  };
  for (const auto &c : cases) {
    testutil::TempDir folder;
    const testutil::ProcessResult r = testutil::RunProcess(Program(), c.args, folder.Path(), kWaitMillis);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.error);
  }
  EXPECT_EQ(m_Tree.LogMessages(), std::vector<std::string>{}) << "no worker ran";
}

}  // namespace
