// Runs the manager program from a temporary install tree as a service and drives it from outside:
// its pipe, the workers it starts, its mappings' relays, its stop, and what meets it: other starts,
// another manager on its run folder, what a killed run left, a port that another program holds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "platform/netaddress.h"
#include "platform/servicestate.h"
#include "tests/support/managertest.h"
#include "tests/support/pipetest.h"
#include "tests/support/sockettest.h"
#include "tests/support/sqltest.h"
#include "tests/support/strictxml.h"
#include "tests/support/testutil.h"
#include "tests/support/workertest.h"

namespace {

using managertest::kServiceName;
using managertest::ManagerProcess;
using managertest::MappingAttributes;
using managertest::ProcessExists;
using managertest::ProcessRuns;
using managertest::WorkerPids;
using sockettest::TestServer;
using sockettest::WaitUntil;
using workertest::DaemonTree;
using workertest::kWaitMillis;
using Attributes = std::map<std::string, std::string>;

constexpr const char *kReplyDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr const char *kInvalidCommandReply = "return_value=\"false\" return_msg=\"Invalid command.\"";
constexpr int kPipeAnswersMillis = 10000;
constexpr int kStateServing = 3;
constexpr int kStateRunning = 4;
constexpr size_t kRelayedBytes = 1024 * 1024;
constexpr const char *kRunningAlready = "Brannock Sevice: Information: The service e2e is running already.\n";
// A manager whose pipe another process serves waits the gone limit (30 s) before it gives up.
constexpr int kPipeTakenStartMillis = 3 * kWaitMillis;
constexpr int kStartRounds = 4;
constexpr size_t kRoundMappings = 4;

std::string Reply(const std::string &attributes) { return kReplyDeclaration + ("<result " + attributes + "/>\n"); }

// The records of a "get_mappings" reply, each by its attributes; empty for a reply that does not
// parse.
std::vector<Attributes> Listed(const std::string &reply) {
  CJexXTinyXmlDoc document;
  std::vector<Attributes> records;
  if (!document.ParseUtf8(reply.data(), reply.size(), nullptr) || document.GetRootElement() == nullptr) return records;
  for (const tinyxml2::XMLElement *i = document.GetRootElement()->FirstChildElement("i"); i != nullptr;
       i = i->NextSiblingElement("i")) {
    Attributes attributes;
    for (const tinyxml2::XMLAttribute *a = i->FirstAttribute(); a != nullptr; a = a->Next())
      attributes[a->Name()] = a->Value();
    records.push_back(attributes);
  }
  return records;
}

// The process status a worker reports on its own pipe; -1 without an answer.
int WorkerState(int pid) {
  const Attributes reply =
      workertest::ReplyAttributes(workertest::ExchangeOn(pipetest::WorkerPipeName(pid), kGetProcessStatus));
  const auto it = reply.find("process_status");
  return it == reply.end() ? -1 : std::stoi(it->second);
}

// Bytes sent through the port come back from the echo behind it, both ways at once.
bool RelaysMegabyte(int port) {
  const int fd = sockettest::ConnectLoopback(port);
  if (fd < 0) return false;
  const std::string data = sockettest::RandomBytes(kRelayedBytes, 21);
  const bool intact = sockettest::Exchange(fd, data, data.size(), true, kWaitMillis) == data;
  close(fd);
  return intact;
}

// Whether count mappings are listed, every one enabled and running ("3").
bool AllRunning(const ManagerProcess &manager, size_t count) {
  const std::vector<Attributes> listed = Listed(manager.Exchange("get_mappings"));
  if (listed.size() != count) return false;
  for (const Attributes &record : listed)
    if (record.at("attributes") != "3") return false;
  return true;
}

// The one worker that the tree's run folder holds a pipe of, once there is exactly one; 0 else.
int OnlyWorker(const DaemonTree &tree) {
  int pid = 0;
  WaitUntil(
      [&] {
        const std::vector<int> pids = WorkerPids(tree);
        pid = pids.size() == 1 ? pids[0] : 0;
        return pid != 0;
      },
      kWaitMillis);
  return pid;
}

class Manager : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_Tree.IsReady()); }

  std::unique_ptr<ManagerProcess> Start() {
    auto manager = std::make_unique<ManagerProcess>(m_Tree);
    EXPECT_TRUE(manager->WaitForPipe(kPipeAnswersMillis)) << manager->Err();
    return manager;
  }
  // The manager with one enabled mapping from the port to the destination, whose worker
  // *worker is; null (a failure recorded) when that does not come about.
  std::unique_ptr<ManagerProcess> StartWithMapping(int port, int destination, int *worker) {
    auto manager = Start();
    EXPECT_EQ(manager->Ask("add_mapping", MappingAttributes(port, "127.0.0.1", destination))["return_value"], "true");
    *worker = OnlyWorker(m_Tree);
    EXPECT_NE(*worker, 0);
    return *worker != 0 ? std::move(manager) : nullptr;
  }
  // Adds count enabled mappings to the echo, each on a port of its own, and waits until all run.
  std::vector<int> AddMappings(const ManagerProcess &manager, size_t count, int echoPort) {
    std::vector<int> ports;
    while (ports.size() < count) {
      const int port = sockettest::RefusingPort();
      if (std::find(ports.begin(), ports.end(), port) != ports.end()) continue;
      ports.push_back(port);
      EXPECT_EQ(manager.Ask("add_mapping", MappingAttributes(port, "127.0.0.1", echoPort))["return_value"], "true");
    }
    EXPECT_TRUE(WaitUntil([&] { return AllRunning(manager, count) && WorkerPids(m_Tree).size() == count; }, kWaitMillis));
    return ports;
  }
  // The same, stored by a manager that is stopped again.
  std::vector<int> StoreMappings(size_t count, int echoPort) {
    auto manager = Start();
    std::vector<int> ports = AddMappings(*manager, count, echoPort);
    EXPECT_TRUE(manager->Signal(SIGTERM));
    EXPECT_EQ(manager->Wait(), 0);
    return ports;
  }
  std::vector<std::string> ManagerLog() const { return m_Tree.LogMessagesOf("BrannockService"); }
  // Whether a line of the manager's log holds the text.
  bool ManagerLogHolds(const std::string &text) const { return ManagerLogLines(text) > 0; }
  // How many lines of the manager's log hold the text.
  size_t ManagerLogLines(const std::string &text) const {
    size_t lines = 0;
    for (const std::string &line : ManagerLog())
      if (line.find(text) != std::string::npos) ++lines;
    return lines;
  }
  std::string Database() const { return m_Tree.Root() + "/Database/Brannock.bndb"; }

  DaemonTree m_Tree{BRANNOCK_STAGE};
};

TEST_F(Manager, StartsAsItsServiceOnANewDatabaseAndAnswersEveryOtherCommandAsInvalid) {
  auto manager = Start();
  const std::vector<std::string> log = ManagerLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].find("Upgrade database SQLite("), 0u) << log[0];
  EXPECT_EQ(log[1], "The service e2e started success.");
  EXPECT_EQ(sqltest::Rows(Database(), "SELECT value FROM tbl_user_config WHERE name='__db_version'"),
            std::vector<std::string>{"2"});
  int32_t pid = 0, state = 0;
  ASSERT_EQ(platform::ReadServiceState(kServiceName, &pid, &state, nullptr), platform::ServiceStateRead::kHeld);
  EXPECT_EQ(pid, manager->Pid());
  EXPECT_EQ(state, 4) << "running";

  EXPECT_EQ(manager->Exchange("get_mappings"), Reply("return_value=\"true\" return_msg=\"\""));
  for (const char *command : {"nonsense", "", "GET_MAPPINGS", "Logout", "get_forwardings "})
    EXPECT_EQ(manager->Exchange(command), Reply(kInvalidCommandReply)) << command;
  // No "command" at all, and a document without a root element.
  for (const std::string &request : {std::string(kReplyDeclaration) + "<result/>\n", std::string(kReplyDeclaration)}) {
    pipetest::RawPipeClient client;
    ASSERT_TRUE(client.Connect(managertest::ManagerPipeName()));
    ASSERT_TRUE(client.Send(request + '\0'));
    std::string reply;
    ASSERT_TRUE(client.ReadMessage(&reply));
    EXPECT_EQ(reply, Reply(kInvalidCommandReply)) << request;
  }
  // A front end cannot end the command server and leave the service unmanaged.
  EXPECT_EQ(manager->Ask("__shutdown_named_pipe_server"),
            (Attributes{{"return_value", "false"},
                        {"return_msg", "The command server of the service is not stopped by a command: stop the service."}}));
  EXPECT_EQ(manager->Ask("get_mapping_server_service_status").at("return_value"), "true");
}

TEST_F(Manager, RunsAWorkerPerMappingThatRelaysAndFollowsItsChanges) {
  TestServer first;
  TestServer second;
  const int port = sockettest::RefusingPort();
  auto manager = Start();

  const Attributes added = manager->Ask("add_mapping", MappingAttributes(port, "127.0.0.1", first.Port(), true,
                                                                         "title=\"web\" timeout_seconds=\"60\""));
  EXPECT_EQ(added.at("return_value"), "true");
  EXPECT_EQ(added.at("id"), "1");
  EXPECT_EQ(added.at("title"), "web");
  EXPECT_EQ(added.at("attributes"), "1");
  EXPECT_EQ(added.count("return_msg"), 0u);
  const int worker = OnlyWorker(m_Tree);
  ASSERT_NE(worker, 0);
  // The manager holds no connection to the worker's pipe: anyone else is answered.
  EXPECT_EQ(WorkerState(worker), kStateServing);
  EXPECT_TRUE(RelaysMegabyte(port));

  // A client that stays connected counts, and asking the manager leaves the worker's pipe free.
  const int held = sockettest::ConnectLoopback(port);
  ASSERT_GE(held, 0);
  ASSERT_EQ(sockettest::Exchange(held, "x", 1, false, kWaitMillis), "x");
  EXPECT_TRUE(WaitUntil(
      [&] {
        const Attributes status = manager->Ask("get_mapping_server_service_status");
        return status.at("mapping_processes_count") == "1" && status.at("mapping_servers_count") == "1" &&
               status.at("mapping_server_clients_count") == "1";
      },
      kWaitMillis));
  EXPECT_EQ(WorkerState(worker), kStateServing);

  std::vector<Attributes> listed = Listed(manager->Exchange("get_mappings"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("attributes"), "3") << "enabled and running";
  EXPECT_EQ(listed[0].at("listen_port"), std::to_string(port));

  EXPECT_EQ(manager->Ask("read_mapping", "id=\"1\"").at("title"), "web");
  EXPECT_EQ(manager->Ask("read_mapping", "id=\"99\""),
            (Attributes{{"return_value", "false"}, {"return_msg", "The record where ID equals to 99 is not exist."}}));

  // Another mapping on the same listen port is refused and starts nothing.
  EXPECT_EQ(manager->Ask("add_mapping", MappingAttributes(port, "127.0.0.1", second.Port())),
            (Attributes{{"return_value", "false"},
                        {"return_msg", "The record where listen port equals " + std::to_string(port) + " already exist."}}));
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{worker});

  // A new title keeps the worker; a new destination replaces it.
  const Attributes renamed = manager->Ask(
      "update_mapping", "id=\"1\" " + MappingAttributes(port, "127.0.0.1", first.Port(), true,
                                                        "title=\"renamed\" timeout_seconds=\"60\""));
  EXPECT_EQ(renamed.at("return_value"), "true");
  EXPECT_EQ(renamed.at("title"), "renamed");
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{worker});
  EXPECT_EQ(manager->Ask("update_mapping", "id=\"1\" " + MappingAttributes(port, "127.0.0.1", second.Port()))
                .at("return_value"),
            "true");
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(worker); }, kWaitMillis)) << "the old worker is stopped and reaped";
  EXPECT_NE(sockettest::WaitForPeerEnd(held, kWaitMillis), sockettest::PeerEnd::kTimeout);
  close(held);
  const int replacement = OnlyWorker(m_Tree);
  ASSERT_NE(replacement, 0);
  EXPECT_NE(replacement, worker);
  EXPECT_TRUE(RelaysMegabyte(port));
  EXPECT_EQ(second.Accepted(), 1) << "the bytes went to the new destination";

  EXPECT_EQ(manager->Ask("delete_mappings", "ids=\"1\""), (Attributes{{"return_value", "true"}}));
  EXPECT_FALSE(ProcessExists(replacement)) << "stopped and reaped before the reply";
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{});
  EXPECT_EQ(sockettest::ConnectLoopback(port), -1) << "nothing listens on the port any more";
  EXPECT_EQ(manager->Exchange("get_mappings"), Reply("return_value=\"true\" return_msg=\"\""));
}

TEST_F(Manager, ADisabledMappingNeverRelaysAndARestartRunsOnlyTheEnabledOnes) {
  TestServer echo;
  const int disabledPort = sockettest::RefusingPort();
  const int enabledPort = sockettest::RefusingPort();
  {
    auto manager = Start();
    const Attributes stored = manager->Ask("add_mapping", MappingAttributes(disabledPort, "127.0.0.1", echo.Port(), false));
    EXPECT_EQ(stored.at("return_value"), "true");
    EXPECT_EQ(stored.at("attributes"), "0");
    EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{});
    EXPECT_EQ(sockettest::ConnectLoopback(disabledPort), -1);

    // Enabled, it relays; disabled again, its worker stops and none takes its place.
    const std::string mapping = "id=\"1\" " + MappingAttributes(disabledPort, "127.0.0.1", echo.Port(), true);
    EXPECT_EQ(manager->Ask("update_mapping", mapping).at("return_value"), "true");
    const int worker = OnlyWorker(m_Tree);
    ASSERT_NE(worker, 0);
    EXPECT_TRUE(RelaysMegabyte(disabledPort));
    EXPECT_EQ(manager->Ask("update_mapping", "id=\"1\" " + MappingAttributes(disabledPort, "127.0.0.1", echo.Port(), false))
                  .at("return_value"),
              "true");
    EXPECT_FALSE(ProcessExists(worker));
    EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{});
    EXPECT_EQ(sockettest::ConnectLoopback(disabledPort), -1);
    EXPECT_EQ(Listed(manager->Exchange("get_mappings"))[0].at("attributes"), "0");

    // An update of an id without a row is refused and starts nothing.
    EXPECT_EQ(manager->Ask("update_mapping", "id=\"7\" " + MappingAttributes(enabledPort, "127.0.0.1", echo.Port())),
              (Attributes{{"return_value", "false"}, {"return_msg", "The record where ID equals to 7 is not exist."}}));
    EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{});

    EXPECT_EQ(manager->Ask("add_mapping", MappingAttributes(enabledPort, "127.0.0.1", echo.Port())).at("id"), "2");
    ASSERT_NE(OnlyWorker(m_Tree), 0);
    ASSERT_TRUE(manager->Signal(SIGTERM));
    EXPECT_EQ(manager->Wait(), 0);
    EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{});
  }
  auto manager = Start();
  const int worker = OnlyWorker(m_Tree);
  ASSERT_NE(worker, 0);
  EXPECT_TRUE(WaitUntil([&] { return WorkerState(worker) == kStateServing; }, kWaitMillis));
  EXPECT_TRUE(RelaysMegabyte(enabledPort));
  EXPECT_EQ(sockettest::ConnectLoopback(disabledPort), -1);
  const std::vector<Attributes> listed = Listed(manager->Exchange("get_mappings"));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].at("attributes") + listed[1].at("attributes"),
            disabledPort < enabledPort ? "03" : "30") << "listed by listen port";
}

TEST_F(Manager, AWorkerThatEndsByItselfIsReapedAndNoLongerCountsAsRunning) {
  TestServer echo;
  int worker = 0;
  auto manager = StartWithMapping(sockettest::RefusingPort(), echo.Port(), &worker);
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(kill(worker, SIGKILL), 0);
  // Reaped within a second of its end; the margin is for a loaded machine.
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(worker); }, kWaitMillis));
  EXPECT_TRUE(WaitUntil([&] { return WorkerPids(m_Tree).empty(); }, kWaitMillis)) << "its pipe's socket is removed";
  EXPECT_EQ(Listed(manager->Exchange("get_mappings"))[0].at("attributes"), "1") << "enabled, not running";
  const Attributes status = manager->Ask("get_mapping_server_service_status");
  EXPECT_EQ(status.at("return_value"), "true");
  EXPECT_EQ(status.at("mapping_processes_count"), "0");
  EXPECT_EQ(status.at("mapping_servers_count"), "0");
  EXPECT_TRUE(ManagerLogHolds("(" + std::to_string(worker) + ") ended by itself with exit code -9."));
}

TEST_F(Manager, BadRequestsGetClearErrorsAndChangeNeitherTheDatabaseNorTheWorkers) {
  TestServer echo;
  const int port = sockettest::RefusingPort();
  int worker = 0;
  auto manager = StartWithMapping(port, echo.Port(), &worker);
  ASSERT_NE(manager, nullptr);
  const std::string before = manager->Exchange("get_mappings");
  std::string error;
  ASSERT_TRUE(strictxml::IsWellFormed(before, &error)) << error;
  const std::string portRange = " A port is a number from 1 to 65535.";
  const std::string notXml = ", which is no character that XML allows.";
  const auto titled = [&](const char *title) {
    return MappingAttributes(port + 1, "127.0.0.1", echo.Port(), true, std::string("title=\"") + title + "\"");
  };
  const struct {
    const char *command;
    std::string attributes;
    std::string message;
  } cases[] = {
      {"add_mapping", "listen_port=\"http\" host_addr=\"127.0.0.1\" port=\"80\"", "Invalid listen port 0 passed." + portRange},
      {"add_mapping", "listen_port=\"8080\" host_addr=\"127.0.0.1\" port=\"70000\"", "Invalid mapping port 70000 passed." + portRange},
      {"add_mapping", "listen_port=\"8080\" port=\"80\"", "Invalid host name \"\" passed. A host name must not be empty."},
      {"add_mapping", MappingAttributes(8080, "h", 80, true, "timeout_seconds=\"2147484\""),
       "Invalid time-out 2147484000 milliseconds passed. A time-out is a number of milliseconds from 0 to 2147483647 "
       "(2147483 seconds)."},
      {"add_mapping", MappingAttributes(8080, "h", 80, true, "max_connections=\"-1\""),
       "Invalid max connections -1 passed. Max connections is a number from 0 to 2147483647."},
      {"add_mapping", MappingAttributes(8080, "h", 80, true, "net_type=\"2\""),
       "Invalid net type 2 passed. A net type is 0 (TCP) or 1 (UDP)."},
      {"update_mapping", "id=\"1\" " + MappingAttributes(0, "127.0.0.1", echo.Port()), "Invalid listen port 0 passed." + portRange},
      {"update_mapping", "id=\"1\" " + MappingAttributes(port, "127.0.0.1", echo.Port(), true, "destination_net_protocol=\"9\""),
       "Invalid destination net protocol 9 passed. A net protocol is 0 (IPv4) or 1 (IPv6)."},
      // A number past its field's range, in any form, never reads as a value the field holds.
      {"add_mapping", "listen_port=\"4294967376\" host_addr=\"127.0.0.1\" port=\"80\"",
       "Invalid listen port 4294967376 passed." + portRange},
      {"add_mapping", "listen_port=\"4294967376.0\" host_addr=\"127.0.0.1\" port=\"80\"",
       "Invalid listen port 4294967376.0 passed." + portRange},
      {"add_mapping", MappingAttributes(8080, "h", 80, true, "timeout_seconds=\"4294967296\""),
       "Invalid time-out 4294967296 seconds passed. A time-out is a number of milliseconds from 0 to 2147483647 "
       "(2147483 seconds)."},
      {"update_mapping",
       "id=\"1\" " + MappingAttributes(port, "127.0.0.1", echo.Port(), true,
                                       "net_type=\"4294967296.5\" max_connections=\"-2147483649\""),
       "Invalid net type 4294967296.5 passed. A net type is 0 (TCP) or 1 (UDP). Invalid max connections -2147483649 "
       "passed. Max connections is a number from 0 to 2147483647."},
      // A character that XML does not allow, which no list may hold, as it is or as a reference.
      {"add_mapping", titled("a\x01z"), "Parse XML text failed: line 2 holds U+0001" + notXml},
      {"add_mapping", titled("a&#1;z"), "Parse XML text failed: line 2 holds &#1;" + notXml},
      {"add_mapping", titled("a&#0;z"), "Parse XML text failed: line 2 holds &#0;" + notXml},
      {"add_mapping", titled("a&#xD800;z"), "Parse XML text failed: line 2 holds &#xD800;" + notXml},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(manager->Ask(c.command, c.attributes), (Attributes{{"return_value", "false"}, {"return_msg", c.message}}))
        << c.attributes;
    EXPECT_EQ(manager->Exchange("get_mappings"), before) << c.attributes;
  }
  // Bytes that are no XML document.
  pipetest::RawPipeClient client;
  ASSERT_TRUE(client.Connect(managertest::ManagerPipeName()));
  ASSERT_TRUE(client.Send(std::string("add_mapping listen_port=1 <<<") + '\0'));
  std::string reply;
  ASSERT_TRUE(client.ReadMessage(&reply));
  EXPECT_EQ(reply, Reply("return_value=\"false\" return_msg=\"Parse XML text failed.\""));
  client.Close();
  // A document past the 16 MiB a message may hold ends its connection, with the reason in the log.
  pipetest::RawPipeClient large;
  ASSERT_TRUE(large.Connect(managertest::ManagerPipeName()));
  const std::string filler(16 * 1024 * 1024, 'x');
  (void)large.Send(pipetest::Request("add_mapping", MappingAttributes(port + 1, "127.0.0.1", echo.Port(), true,
                                                                      "remark=\"" + filler + "\"")) +
                   '\0');  // the server may stop taking bytes before the last
  EXPECT_TRUE(large.WaitForEnd());
  large.Close();
  EXPECT_TRUE(ManagerLogHolds("NamedPipeServer.Read:The message is longer than 16777216 bytes."));

  EXPECT_EQ(manager->Exchange("get_mappings"), before);
  EXPECT_EQ(sqltest::Rows(Database(), "SELECT count(*) FROM tbl_mappings"), std::vector<std::string>{"1"});
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{worker});
  EXPECT_EQ(WorkerState(worker), kStateServing);
}

// Hosts that no worker can dial were stored, and their workers then asked, with every connection,
// for "host with spaces:80", "[127.0.0.1:22]:80" or "[[::1]]:80".
TEST_F(Manager, AHostNoWorkerCanDialIsRefusedAndABracketedIPv6AddressRelays) {
  TestServer echo(TestServer::Mode::kEcho, true);
  const int port = sockettest::RefusingPort();
  auto manager = Start();
  // Kept as given; the worker dials the address.
  const Attributes added = manager->Ask(
      "add_mapping", MappingAttributes(port, "[::1]", echo.Port(), true, "destination_net_protocol=\"1\""));
  EXPECT_EQ(added.at("return_value"), "true") << (added.count("return_msg") ? added.at("return_msg") : "");
  EXPECT_EQ(added.at("host_addr"), "[::1]");
  const int worker = OnlyWorker(m_Tree);
  ASSERT_NE(worker, 0);
  EXPECT_TRUE(RelaysMegabyte(port));
  EXPECT_EQ(echo.Accepted(), 1);
  const std::string before = manager->Exchange("get_mappings");

  const std::string form =
      " A host is an IPv4 address, an IPv6 address (bare or in brackets) or a host name: labels of letters, digits "
      "and hyphens joined by dots, the last not a number, at most 253 characters.";
  const int otherPort = sockettest::RefusingPort();
  for (const std::string &host : {std::string("host with spaces"), std::string("127.0.0.1:22"),
                                  std::string("[::1]:80"), std::string(300, 'h')}) {
    const Attributes refused{{"return_value", "false"}, {"return_msg", "Invalid host name \"" + host + "\" passed." + form}};
    EXPECT_EQ(manager->Ask("add_mapping", MappingAttributes(otherPort, host, 80)), refused) << host;
    EXPECT_EQ(manager->Ask("update_mapping", "id=\"1\" " + MappingAttributes(port, host, echo.Port())), refused) << host;
  }
  EXPECT_EQ(manager->Exchange("get_mappings"), before);
  EXPECT_EQ(sqltest::Rows(Database(), "SELECT count(*) FROM tbl_mappings"), std::vector<std::string>{"1"});
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{worker});
}

// A mapping to its own listen port made its worker connect to itself again and again with one
// client's connection, until every connection it may hold was its own and it served nobody.
TEST_F(Manager, AMappingToItsOwnListenPortIsRefusedAndOneToAnotherHostOrPortIsTaken) {
  TestServer echo;
  const int port = sockettest::RefusingPort();
  auto manager = Start();
  struct Self {
    std::string host;
    std::string nets;
  };
  std::vector<Self> selves = {
      {"127.0.0.1", ""},
      {"localhost", ""},
      {"0.0.0.0", ""},
      {"127.0.0.1", "net_type=\"1\" destination_net_type=\"1\""},
      {"[::1]", "net_protocol=\"1\" destination_net_protocol=\"1\""},
  };
  // An address of an interface other than loopback, where the machine has one.
  std::vector<platform::IpAddress> interfaces;
  std::string error;
  ASSERT_TRUE(platform::GetInterfaceAddresses(&interfaces, &error)) << error;
  for (const platform::IpAddress &address : interfaces) {
    char text[INET_ADDRSTRLEN] = "";
    if (!address.ipv6 && !platform::IsLoopbackOrUnspecified(address) &&
        inet_ntop(AF_INET, address.bytes.data(), text, sizeof text) != nullptr) {
      selves.push_back({text, ""});
      break;
    }
  }
  const auto refused = [&](const std::string &host) {
    return Attributes{{"return_value", "false"},
                      {"return_msg", "Invalid destination \"" + host + "\" port " + std::to_string(port) +
                                         " passed. A mapping's destination must not be its own listen port on this host."}};
  };
  for (const Self &self : selves)
    EXPECT_EQ(manager->Ask("add_mapping", MappingAttributes(port, self.host, port, true, self.nets)), refused(self.host))
        << self.host << " " << self.nets;
  EXPECT_EQ(sqltest::Rows(Database(), "SELECT count(*) FROM tbl_mappings"), std::vector<std::string>{"0"});
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{});

  // The same port on another host is another socket; nothing connects to it here.
  EXPECT_EQ(manager->Ask("add_mapping", MappingAttributes(port, "192.0.2.1", port)).at("return_value"), "true");
  const int worker = OnlyWorker(m_Tree);
  ASSERT_NE(worker, 0);
  const std::string before = manager->Exchange("get_mappings");
  for (const Self &self : selves)
    EXPECT_EQ(manager->Ask("update_mapping", "id=\"1\" " + MappingAttributes(port, self.host, port, true, self.nets)),
              refused(self.host))
        << self.host << " " << self.nets;
  EXPECT_EQ(manager->Exchange("get_mappings"), before);
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{worker});

  // A UDP destination on the listen port's number is not the TCP listener; another port relays.
  EXPECT_EQ(manager->Ask("update_mapping", "id=\"1\" " + MappingAttributes(port, "127.0.0.1", port, true,
                                                                             "destination_net_type=\"1\""))
                .at("return_value"),
            "true");
  EXPECT_EQ(manager->Ask("update_mapping", "id=\"1\" " + MappingAttributes(port, "127.0.0.1", echo.Port()))
                .at("return_value"),
            "true");
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(worker); }, kWaitMillis)) << "the old worker is replaced";
  ASSERT_NE(OnlyWorker(m_Tree), 0);
  EXPECT_TRUE(RelaysMegabyte(port));
  EXPECT_EQ(sqltest::Rows(Database(), "SELECT count(*) FROM tbl_mappings"), std::vector<std::string>{"1"});
}

// A text that another program stored, holding what XML does not allow, is listed as U+FFFD: one
// such record would otherwise make every list that holds it unreadable to every front end.
TEST_F(Manager, AStoredTextThatXmlDoesNotAllowIsSentAsTheReplacementCharacter) {
  auto manager = Start();
  const int port = sockettest::RefusingPort();
  ASSERT_EQ(manager->Ask("add_mapping", MappingAttributes(port, "127.0.0.1", port + 1, false)).at("return_value"),
            "true");
  std::string error;
  ASSERT_TRUE(sqltest::Exec(Database(), "UPDATE tbl_mappings SET title='a' || char(1) || 'b' || char(65535) || 'c'",
                            &error))
      << error;
  for (const std::string &reply : {manager->Exchange("get_mappings"), manager->Exchange("read_mapping", "id=\"1\"")}) {
    EXPECT_TRUE(strictxml::IsWellFormed(reply, &error)) << error << ": " << reply;
    EXPECT_NE(reply.find("title=\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\""), std::string::npos) << reply;
  }
}

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  NotifySocket() : m_Path(m_Folder.File("notify")) {
    m_Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    m_Path.copy(address.sun_path, sizeof address.sun_path - 1);
    m_Bound = m_Fd >= 0 && bind(m_Fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    timeval timeout{kWaitMillis / 1000, 0};
    setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~NotifySocket() { close(m_Fd); }
  bool IsBound() const { return m_Bound; }
  const std::string &Path() const { return m_Path; }
  // The next datagram's text; "" when none comes within the wait.
  std::string Next() {
    char buffer[4096];
    const ssize_t length = recv(m_Fd, buffer, sizeof buffer, 0);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
  }

 private:
  testutil::TempDir m_Folder;
  std::string m_Path;
  int m_Fd = -1;
  bool m_Bound = false;
};

TEST_F(Manager, SigtermStopsEveryWorkerAndEndsTheServiceWithZero) {
  NotifySocket notify;
  ASSERT_TRUE(notify.IsBound());
  TestServer echo;
  setenv("NOTIFY_SOCKET", notify.Path().c_str(), 1);
  auto manager = Start();
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(notify.Next(), "READY=1");
  std::vector<int> ports;
  for (int i = 0; i < 3; ++i) {
    ports.push_back(sockettest::RefusingPort());
    ASSERT_EQ(manager->Ask("add_mapping", MappingAttributes(ports.back(), "127.0.0.1", echo.Port())).at("return_value"),
              "true");
  }
  ASSERT_TRUE(WaitUntil([&] { return WorkerPids(m_Tree).size() == 3; }, kWaitMillis));
  const std::vector<int> workers = WorkerPids(m_Tree);

  ASSERT_TRUE(manager->Signal(SIGTERM));
  EXPECT_EQ(notify.Next(), "STOPPING=1");
  EXPECT_EQ(manager->Wait(), 0);
  for (const int pid : workers) EXPECT_FALSE(ProcessExists(pid)) << pid;
  for (const int port : ports) EXPECT_EQ(sockettest::ConnectLoopback(port), -1) << port;
  EXPECT_FALSE(std::filesystem::exists(m_Tree.RunPath() + "/BrannockService_Pipe"));
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{});
  int32_t pid = 0, state = 0;
  EXPECT_EQ(platform::ReadServiceState(kServiceName, &pid, &state, nullptr), platform::ServiceStateRead::kNotHeld);
  EXPECT_EQ(testutil::ReadFile(m_Tree.RunPath() + "/service.e2e.state"), std::to_string(manager->Pid()) + " 1\n");
  EXPECT_EQ(ManagerLog().back(), "The server is stopped.");
  EXPECT_EQ(manager->Err(), "");
}

TEST_F(Manager, NoOtherStartTouchesTheRunningService) {
  auto manager = Start();
  // A second start of the name changes nothing and says why once.
  const std::string runningAlready = kRunningAlready;
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } starts[] = {
      {{"/SERVICE", kServiceName}, 0, runningAlready},
      {{"/service", kServiceName}, 0, runningAlready},
      {{"/SERVIC", kServiceName}, 1, "Brannock Sevice: Error: The execute file must be run as service.\n"},
      {{}, 1, "Brannock Sevice: Error: The process must run with parameter.\n"},
      {{"/SERVICE", "../e2e"}, 1,
       "Brannock Sevice: Error: The service name \"../e2e\" is not valid: it is 1 to 64 letters, digits and \"_.@-\".\n"},
  };
  for (const auto &start : starts) {
    testutil::TempDir folder;
    const testutil::ProcessResult r =
        testutil::RunProcess(m_Tree.Root() + "/app/bin/BrannockService", start.args, folder.Path(), kWaitMillis);
    EXPECT_EQ(r.exitCode, start.exitCode) << r.err;
    EXPECT_EQ(r.err, start.err);
  }
  // The same service name from another install tree: the service runs already.
  testutil::TempDir other;
  ASSERT_TRUE(testutil::CopyStagedTree(BRANNOCK_STAGE, other.Path()));
  const testutil::ProcessResult r = testutil::RunProcess(other.File("app/bin/BrannockService"), {"/SERVICE", kServiceName},
                                                         other.Path(), kWaitMillis);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, runningAlready);
  EXPECT_FALSE(std::filesystem::exists(other.File("Database/Brannock.bndb"))) << "it opened no database";

  EXPECT_EQ(manager->Ask("get_mappings").at("return_value"), "true");
  int32_t pid = 0, state = 0;
  EXPECT_EQ(platform::ReadServiceState(kServiceName, &pid, &state, nullptr), platform::ServiceStateRead::kHeld);
  EXPECT_EQ(state, 4);
  EXPECT_EQ(pid, manager->Pid());
  EXPECT_EQ(ManagerLog().back(), "The service e2e started success.") << "nothing asked it to stop";
}

// Another manager, from another tree and under another name but on the same run folder, waits for
// the pipe to be free and then gives up: the first keeps its pipe, its records and its workers.
TEST_F(Manager, ASecondManagerOnTheRunFolderLeavesTheFirstOnesPipeAndFails) {
  TestServer echo;
  auto manager = Start();
  const std::vector<int> ports = AddMappings(*manager, 1, echo.Port());
  const std::string pipe = m_Tree.RunPath() + "/BrannockService_Pipe";
  struct stat before{};
  ASSERT_EQ(lstat(pipe.c_str(), &before), 0);

  testutil::TempDir other;
  ASSERT_TRUE(testutil::CopyStagedTree(BRANNOCK_STAGE, other.Path()));
  const testutil::ProcessResult second = testutil::RunProcess(other.File("app/bin/BrannockService"),
                                                              {"/SERVICE", "other"}, other.Path(), kPipeTakenStartMillis);
  EXPECT_EQ(second.exitCode, 1) << second.err;
  const std::string log = testutil::ReadFile(other.File("app/logs/BrannockService.log"));
  EXPECT_NE(log.find("The pipe " + pipe + " is served by another process"), std::string::npos) << log;

  struct stat after{};
  ASSERT_EQ(lstat(pipe.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the pipe's socket was replaced";
  const std::vector<Attributes> listed = Listed(manager->Exchange("get_mappings"));
  ASSERT_EQ(listed.size(), 1u) << "the first manager's records";
  EXPECT_EQ(listed[0].at("attributes"), "3");
  EXPECT_EQ(listed[0].at("listen_port"), std::to_string(ports[0]));
  EXPECT_TRUE(RelaysMegabyte(ports[0]));
}

// The workers of a manager killed outright keep running in sessions of their own; the next run of
// the service ends them before it starts its own, so that every mapping runs on one worker again.
TEST_F(Manager, TheNextRunEndsTheWorkersThatAKilledManagerLeft) {
  TestServer echo;
  // Kept until the end: its helper's destructor would kill what it left.
  auto killed = Start();
  const std::vector<int> ports = AddMappings(*killed, 2, echo.Port());
  const std::vector<int> left = WorkerPids(m_Tree);
  ASSERT_EQ(left.size(), 2u);
  ASSERT_TRUE(killed->Signal(SIGKILL));
  EXPECT_EQ(killed->Wait(), -SIGKILL);
  for (const int pid : left) ASSERT_TRUE(ProcessRuns(pid)) << "the test needs workers that outlive their manager";

  auto manager = Start();
  for (const int pid : left) EXPECT_FALSE(ProcessRuns(pid)) << pid << " still runs";
  EXPECT_EQ(ManagerLogLines("Ended 2 worker processes that an earlier run of the service left."), 1u);
  EXPECT_TRUE(WaitUntil([&] { return AllRunning(*manager, 2); }, kWaitMillis));
  const std::vector<int> workers = WorkerPids(m_Tree);
  EXPECT_EQ(workers.size(), 2u) << "one worker per mapping";
  for (const int pid : workers) EXPECT_EQ(std::find(left.begin(), left.end(), pid), left.end()) << pid;

  // A deleted mapping's port is free: no worker of either run relays it.
  EXPECT_EQ(manager->Ask("delete_mappings", "ids=\"1\""), (Attributes{{"return_value", "true"}}));
  EXPECT_EQ(sockettest::ConnectLoopback(ports[0]), -1);
  EXPECT_TRUE(RelaysMegabyte(ports[1]));
}

// Two starts of one name at one moment, from two trees with the same mappings: one runs the
// service with every mapping serving, the other starts no worker and ends with 0, saying why.
TEST_F(Manager, OfTwoStartsOfOneNameAtOneMomentTheSurvivorRunsEveryMapping) {
  TestServer echo;
  const std::vector<int> ports = StoreMappings(kRoundMappings, echo.Port());
  testutil::TempDir other;
  ASSERT_TRUE(testutil::CopyStagedTree(BRANNOCK_STAGE, other.Path()));
  std::filesystem::create_directories(other.File("Database"));
  std::filesystem::copy_file(m_Tree.Root() + "/Database/Brannock.bndb", other.File("Database/Brannock.bndb"),
                             std::filesystem::copy_options::overwrite_existing);
  for (int round = 0; round < kStartRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ManagerProcess first(m_Tree);
    workertest::DaemonProcess second(other.File("app/bin/BrannockService"), {"/SERVICE", kServiceName});
    int32_t winner = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
          int32_t pid = 0, state = 0;
          const bool running = platform::ReadServiceState(kServiceName, &pid, &state, nullptr) ==
                                   platform::ServiceStateRead::kHeld &&
                               state == kStateRunning;
          winner = running ? pid : 0;
          return running;
        },
        kWaitMillis));
    ASSERT_TRUE(winner == first.Pid() || winner == second.Pid()) << winner;
    if (winner == first.Pid()) {
      EXPECT_EQ(second.Wait(), 0);
      EXPECT_EQ(second.Err(), kRunningAlready);
    } else {
      EXPECT_EQ(first.Wait(), 0);
      EXPECT_EQ(first.Err(), kRunningAlready);
    }
    ASSERT_TRUE(first.WaitForPipe());
    EXPECT_TRUE(WaitUntil([&] { return AllRunning(first, ports.size()); }, kWaitMillis))
        << first.Exchange("get_mappings");
    EXPECT_EQ(WorkerPids(m_Tree).size(), ports.size());
    for (const int port : ports) EXPECT_TRUE(RelaysMegabyte(port)) << port;
    if (winner == first.Pid()) {
      ASSERT_TRUE(first.Signal(SIGTERM));
      EXPECT_EQ(first.Wait(), 0);
    } else {
      ASSERT_TRUE(second.Signal(SIGTERM));
      EXPECT_EQ(second.Wait(), 0);
    }
  }
}

// A state file that is no regular file ends the start with the reason, at once and before any
// worker starts.
TEST_F(Manager, AStateFileThatIsNoRegularFileEndsTheStartBeforeAnyWorker) {
  TestServer echo;
  const std::vector<int> ports = StoreMappings(1, echo.Port());
  ASSERT_TRUE(std::filesystem::remove(m_Tree.LogPathOf("BrannockDaemon")));
  const std::string state = m_Tree.RunPath() + "/service.e2e.state";
  const struct {
    const char *what;
    std::function<bool()> make;
  } cases[] = {
      {"a FIFO", [&] { return mkfifo(state.c_str(), 0600) == 0; }},
      {"a folder", [&] { return mkdir(state.c_str(), 0700) == 0; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(std::filesystem::remove(state));
    ASSERT_TRUE(c.make());
    const testutil::ProcessResult r = testutil::RunProcess(m_Tree.Root() + "/app/bin/BrannockService",
                                                           {"/SERVICE", kServiceName}, m_Tree.Root(), kWaitMillis);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(m_Tree.LogMessagesOf("BrannockService").back(),
              "The service state file " + state + " is not a regular file");
    EXPECT_FALSE(std::filesystem::exists(m_Tree.LogPathOf("BrannockDaemon"))) << "a worker started";
    EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{});
    EXPECT_EQ(sockettest::ConnectLoopback(ports[0]), -1);
  }
}

// A worker that cannot take its listen port: the add (and an update) answers false with the
// worker's reason and the stored record, the manager's log says it once, and no worker is left.
TEST_F(Manager, AMappingOnAPortAnotherProgramHoldsAnswersFalseWithTheWorkersReason) {
  TestServer echo;
  auto holder = std::make_unique<TestServer>(TestServer::Mode::kSilent);
  const int port = holder->Port();
  ASSERT_NE(port, 0);
  const std::string reason = "bind(0.0.0.0:" + std::to_string(port) + "): Address already in use";
  auto manager = Start();

  const Attributes added =
      manager->Ask("add_mapping", MappingAttributes(port, "127.0.0.1", echo.Port(), true, "title=\"web\""));
  EXPECT_EQ(added.at("return_value"), "false");
  EXPECT_EQ(added.at("return_msg"), reason);
  EXPECT_EQ(added.at("id"), "1") << "the record is stored";
  EXPECT_EQ(added.at("title"), "web");
  EXPECT_EQ(added.at("attributes"), "1");
  EXPECT_EQ(ManagerLogLines(reason), 1u);
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{}) << "the worker that could not serve is stopped";
  EXPECT_EQ(manager->Ask("read_mapping", "id=\"1\"").at("title"), "web");
  const std::vector<Attributes> listed = Listed(manager->Exchange("get_mappings"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("attributes"), "1") << "enabled, not running";

  const std::string update = "id=\"1\" " + MappingAttributes(port, "127.0.0.1", echo.Port(), true, "title=\"web2\"");
  const Attributes updated = manager->Ask("update_mapping", update);
  EXPECT_EQ(updated.at("return_value"), "false");
  EXPECT_EQ(updated.at("return_msg"), reason);
  EXPECT_EQ(updated.at("title"), "web2");
  EXPECT_EQ(ManagerLogLines(reason), 2u);

  // Once the port is free, the same update runs the mapping.
  holder.reset();
  EXPECT_EQ(manager->Ask("update_mapping", update).at("return_value"), "true");
  EXPECT_TRUE(RelaysMegabyte(port));
  EXPECT_EQ(WorkerPids(m_Tree).size(), 1u);
}

}  // namespace
