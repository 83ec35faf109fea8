// Runs the manager program from a temporary install tree against a fake web service of the
// forwarding server and a fake tunnel server, both on loopback: the keeper's login and workers,
// the relayed commands, their failures and their time limits.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxtinyxmldoc.h"
#include "tests/support/fakeforwardingserver.h"
#include "tests/support/fakewebservice.h"
#include "tests/support/managertest.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"
#include "tests/support/workertest.h"

namespace {

using managertest::ManagerProcess;
using managertest::ProcessExists;
using managertest::WorkerPids;
using sockettest::TestServer;
using sockettest::WaitUntil;
using workertest::DaemonTree;
using workertest::kWaitMillis;
using Attributes = std::map<std::string, std::string>;

constexpr const char *kUser = "alice";
constexpr const char *kPassword = "s3cret Pa$$w\xC3\xB6rd";
constexpr int64_t kUserId = 7;
constexpr int kPipeAnswersMillis = 10000;
// A rebuild is due 10 s after the last attempt; the wait allows for that and a loaded machine.
constexpr int kRebuildMillis = 10000 + kWaitMillis;
constexpr const char *kConnectedText = "Forwarding client is already connected to server.";
constexpr const char *kFailedText = "Forwarding client connect failed:";
constexpr const char *kStatusCommand = "get_mapping_server_service_status";
constexpr const char *kStatusTextAttribute = "start_forwarding_extra_msg";
constexpr size_t kRelayedBytes = 256 * 1024;

// The records under the reply's "items" element, each by its attributes; empty for a reply that
// does not parse or has no such element.
std::vector<Attributes> Items(const std::string &reply) {
  CJexXTinyXmlDoc document;
  std::vector<Attributes> records;
  if (!document.ParseUtf8(reply.data(), reply.size(), nullptr) || document.GetRootElement() == nullptr) return records;
  const tinyxml2::XMLElement *items = document.GetRootElement()->FirstChildElement("items");
  for (const tinyxml2::XMLElement *i = items == nullptr ? nullptr : items->FirstChildElement("i"); i != nullptr;
       i = i->NextSiblingElement("i")) {
    Attributes attributes;
    for (const tinyxml2::XMLAttribute *a = i->FirstAttribute(); a != nullptr; a = a->Next())
      attributes[a->Name()] = a->Value();
    records.push_back(attributes);
  }
  return records;
}

// Whether the reply's root has an "items" element (it has one on every "get_forwardings" reply).
bool HasItems(const std::string &reply) { return reply.find("<items") != std::string::npos; }

// The "attributes" of each listed forwarding by its title.
std::map<std::string, std::string> MarksByTitle(const std::string &reply) {
  std::map<std::string, std::string> marks;
  for (const Attributes &record : Items(reply)) marks[record.at("title")] = record.at("attributes");
  return marks;
}

// Bytes sent to the tunnel server's public port come back from the echo behind the worker.
bool RelaysThroughTunnel(int publicPort) {
  const int fd = sockettest::ConnectLoopback(publicPort);
  if (fd < 0) return false;
  const std::string data = sockettest::RandomBytes(kRelayedBytes, 33);
  const bool intact = sockettest::Exchange(fd, data, data.size(), true, kWaitMillis) == data;
  close(fd);
  return intact;
}

class ManagerForwarding : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Tree.IsReady());
    m_Web.AddUser(kUser, kPassword, kUserId);
  }

  // Stores the login options in the tree's database with the staged tool, the password on its
  // standard input.
  void StoreLogin(const std::string &host) {
    testutil::TempDir folder;
    ASSERT_TRUE(testutil::WriteFile(folder.File("password"), std::string(kPassword) + "\n"));
    const std::string database = m_Tree.Root() + "/Database";
    std::filesystem::create_directories(database);
    const pid_t pid = testutil::StartProcessWithInput(std::string(BRANNOCK_STAGE) + "/app/bin/brannock_set_login",
                                                      {"--database", database + "/Brannock.bndb", host, kUser},
                                                      folder.File("password"), folder.File("out"), folder.File("err"));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(testutil::WaitProcess(pid, kWaitMillis), 0) << testutil::ReadFile(folder.File("err"));
  }
  // A forwarding of the account whose tunnels go to the fake tunnel server (over the login
  // host's address, "host_id" -1) and whose pairs go to the echo server; it ends that many days
  // from today.
  Attributes Forwarding(const std::string &title, int endsInDays, bool enabled = true) const {
    return {{"title", title},
            {"host_id", "-1"},
            {"forwarding_listen_port", std::to_string(m_Tunnels.TunnelPort())},
            {"listen_port", "7000"},
            {"host_addr", "127.0.0.1"},
            {"port", std::to_string(m_Echo.Port())},
            {"end_time", std::to_string(fakeweb::FakeWebService::Today() + endsInDays)},
            {"attributes", enabled ? "1" : "0"}};
  }
  // The request attributes of a forwarding record.
  static std::string RequestAttributes(const Attributes &record) {
    std::string text;
    for (const auto &[name, value] : record) text += name + "=\"" + value + "\" ";
    return text;
  }
  std::unique_ptr<ManagerProcess> Start() {
    auto manager = std::make_unique<ManagerProcess>(m_Tree);
    EXPECT_TRUE(manager->WaitForPipe(kPipeAnswersMillis)) << manager->Err();
    return manager;
  }
  static std::string StatusText(const ManagerProcess &manager) {
    const Attributes status = manager.Ask(kStatusCommand);
    const auto found = status.find(kStatusTextAttribute);
    return found == status.end() ? std::string() : found->second;
  }
  // The number of login requests the web service read.
  int Logins() {
    int logins = 0;
    for (const fakeweb::Request &request : m_Web.Requests()) logins += request.command == "login" ? 1 : 0;
    return logins;
  }
  // Whether any log of the tree holds the text.
  bool AnyLogHolds(const std::string &text) const {
    for (const char *program : {"BrannockService", "BrannockDaemon"})
      if (testutil::ReadFile(m_Tree.LogPathOf(program)).find(text) != std::string::npos) return true;
    return false;
  }

  DaemonTree m_Tree{BRANNOCK_STAGE};
  fakeweb::FakeWebService m_Web;
  fakeforwarding::FakeForwardingServer m_Tunnels;
  TestServer m_Echo;
};

TEST_F(ManagerForwarding, TheKeeperRunsAWorkerPerValidForwardingAndTheWorkersFollowTheirChanges) {
  const int64_t today = m_Web.AddForwarding(kUser, Forwarding("today", 0));
  (void)m_Web.AddForwarding(kUser, Forwarding("yesterday", -1));
  (void)m_Web.AddForwarding(kUser, Forwarding("disabled", 30, false));
  StoreLogin(m_Web.HostText());
  auto manager = Start();

  // At start the keeper logs in with the stored options and asks only for enabled forwardings.
  ASSERT_TRUE(WaitUntil([&] { return StatusText(*manager) == kConnectedText; }, kWaitMillis)) << StatusText(*manager);
  const std::vector<fakeweb::Request> requests = m_Web.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, "login");
  EXPECT_NE(requests[0].body.find("username=\"alice\""), std::string::npos) << requests[0].body;
  EXPECT_EQ(requests[1].command, "100003");
  EXPECT_NE(requests[1].body.find("<attribute_index_sets"), std::string::npos) << requests[1].body;
  ASSERT_TRUE(WaitUntil([&] { return WorkerPids(m_Tree).size() == 1; }, kWaitMillis));
  const int worker = WorkerPids(m_Tree)[0];

  // Its tunnels reach the tunnel server, and a client there reaches the echo behind them.
  EXPECT_TRUE(RelaysThroughTunnel(m_Tunnels.PublicPort()));
  EXPECT_GE(m_Tunnels.Pairs(), 1);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const Attributes status = manager->Ask(kStatusCommand);
        return status.at("forwarding_processes_count") == "1" && status.at("forwarding_clients_count") == "1";
      },
      kWaitMillis));

  // The relayed list marks the forwarding whose worker serves; the others are not marked.
  std::string listed;
  EXPECT_TRUE(WaitUntil(
      [&] {
        listed = manager->Exchange("get_forwardings");
        return MarksByTitle(listed) ==
               std::map<std::string, std::string>{{"today", "3"}, {"yesterday", "1"}, {"disabled", "0"}};
      },
      kWaitMillis))
      << listed;
  EXPECT_NE(listed.find("return_value=\"true\" return_msg=\"\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("sum_count=\"3\""), std::string::npos) << "the server's pager counts: " << listed;
  EXPECT_EQ(manager->Ask("get_forwarding_server_host_name"),
            (Attributes{{"host", "http://" + m_Web.HostText() + "/__jexx_xml_web_service.xml"},
                        {"return_value", "true"}}));

  // A forwarding added and another deleted: one rebuild replaces the set.
  const Attributes added = manager->Ask("add_forwarding", RequestAttributes(Forwarding("added", 5)));
  EXPECT_EQ(added.at("return_value"), "true");
  EXPECT_EQ(added.at("title"), "added");
  EXPECT_EQ(added.count("return_msg"), 0u);
  EXPECT_EQ(manager->Ask("delete_forwardings", "ids=\"" + std::to_string(today) + "\""),
            (Attributes{{"return_value", "true"}}));
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(worker); }, kRebuildMillis)) << "the old set is stopped";
  ASSERT_TRUE(WaitUntil([&] { return WorkerPids(m_Tree).size() == 1; }, kWaitMillis));
  EXPECT_TRUE(WaitUntil(
      [&] {
        listed = manager->Exchange("get_forwardings");
        return MarksByTitle(listed) ==
               std::map<std::string, std::string>{{"added", "3"}, {"yesterday", "1"}, {"disabled", "0"}};
      },
      kWaitMillis))
      << listed;
  EXPECT_TRUE(RelaysThroughTunnel(m_Tunnels.PublicPort()));

  // Updated to have ended yesterday, its worker goes and none takes its place.
  const int replacement = WorkerPids(m_Tree)[0];
  Attributes ended = Forwarding("added", -1);
  ended["id"] = added.at("id");
  EXPECT_EQ(manager->Ask("update_forwarding", RequestAttributes(ended)).at("return_value"), "true");
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(replacement); }, kRebuildMillis));
  EXPECT_TRUE(WaitUntil([&] { return StatusText(*manager) == kConnectedText && WorkerPids(m_Tree).empty(); },
                        kWaitMillis));

  // "logout" ends the relaying session; the next command that needs one logs in again.
  const int logins = Logins();
  EXPECT_EQ(manager->Ask("logout"), (Attributes{{"return_value", "true"}}));
  EXPECT_EQ(manager->Ask("read_forwarding", "id=\"" + added.at("id") + "\"").at("title"), "added");
  EXPECT_EQ(Logins(), logins + 1);

  // The account commands, relayed with their reply shapes; those without a session need no login.
  m_Web.SetBehaviour(fakeweb::Behaviour());
  const struct {
    const char *command;
    std::string attributes;
    Attributes reply;
  } account[] = {
      {"get_allow_register_new_user", "", {{"return_value", "true"}, {"return_msg", ""}, {"allow_register_new_user", "true"}}},
      {"get_default_free_forwarding_days", "", {{"default_free_forwarding_days", "30"}, {"return_value", "true"}}},
      {"test_user_account", "username=\"alice\" password=\"" + std::string(kPassword) + "\"",
       {{"return_value", "true"}, {"return_msg", ""}}},
      {"test_user_account", "username=\"alice\" password=\"wrong\"",
       {{"return_value", "false"}, {"return_msg", fakeweb::kRefusedLoginMessage}}},
      {"read_forwarding", "id=\"999\"", {{"return_value", "false"}, {"return_msg", "The record where ID equals to 999 is not exist."}}},
  };
  for (const auto &c : account) EXPECT_EQ(manager->Ask(c.command, c.attributes), c.reply) << c.command << " " << c.attributes;
  const Attributes registered = manager->Ask("register_user", "username=\"bob\" password=\"pw\" nickname=\"Bob\"");
  EXPECT_EQ(registered.at("return_value"), "true");
  EXPECT_EQ(registered.at("username"), "bob");
  EXPECT_EQ(m_Web.UserPassword("bob"), "pw");
  const Attributes updated = manager->Ask("update_my_info", "nickname=\"Alice A.\"");
  EXPECT_EQ(updated.at("return_value"), "true");
  EXPECT_EQ(updated.at("username"), kUser);
  EXPECT_EQ(m_Web.UserInfo(kUser).at("nickname"), "Alice A.");
  EXPECT_EQ(manager->Ask("change_password", "username=\"alice\" old_password=\"" + std::string(kPassword) +
                                                "\" new_password=\"n3w\""),
            (Attributes{{"return_value", "true"}, {"return_msg", ""}}));
  EXPECT_EQ(m_Web.UserPassword(kUser), "n3w");

  // The password is in no log: neither the manager's nor the workers'.
  EXPECT_FALSE(AnyLogHolds(kPassword));
  EXPECT_FALSE(AnyLogHolds("password=\"s3cret"));
}

TEST_F(ManagerForwarding, ALoginHostAtAnIpv6AddressServesTheLoginAndTheWorkersTunnels) {
  fakeweb::FakeWebService web(nullptr, true);
  web.AddUser(kUser, kPassword, kUserId);
  fakeforwarding::Options options;
  options.tunnelsOnIpv6 = true;
  fakeforwarding::FakeForwardingServer tunnels(options);
  ASSERT_GT(tunnels.TunnelPort(), 0);
  // Its tunnels go over the login host's address ("host_id" -1), which is IPv6.
  Attributes forwarding = Forwarding("over IPv6", 3);
  forwarding["forwarding_listen_port"] = std::to_string(tunnels.TunnelPort());
  forwarding["net_protocol"] = "1";
  (void)web.AddForwarding(kUser, forwarding);
  const std::string hostText = "[::1]:" + std::to_string(web.Port());
  ASSERT_EQ(web.HostText(), hostText);
  StoreLogin(hostText);
  auto manager = Start();

  ASSERT_TRUE(WaitUntil([&] { return StatusText(*manager) == kConnectedText; }, kWaitMillis)) << StatusText(*manager);
  EXPECT_EQ(manager->Ask("get_forwarding_server_host_name"),
            (Attributes{{"host", "http://" + hostText + "/__jexx_xml_web_service.xml"}, {"return_value", "true"}}));
  ASSERT_TRUE(WaitUntil([&] { return WorkerPids(m_Tree).size() == 1; }, kWaitMillis));
  EXPECT_TRUE(WaitUntil([&] { return tunnels.WaitingTunnels() > 0; }, kWaitMillis)) << "the worker's tunnels reach ::1";
  EXPECT_TRUE(RelaysThroughTunnel(tunnels.PublicPort()));
}

// A forwarding server's records are taken as it sends them: hosts in brackets are dialled as the
// addresses, and a forwarding whose host no worker can dial gets no worker, with the reason in
// the manager's log.
TEST_F(ManagerForwarding, BracketedHostsAreDialledAsAddressesAndAHostNoWorkerCanDialStartsNone) {
  fakeforwarding::Options options;
  options.tunnelsOnIpv6 = true;
  fakeforwarding::FakeForwardingServer tunnels(options);
  ASSERT_GT(tunnels.TunnelPort(), 0);
  TestServer echo6(TestServer::Mode::kEcho, true);
  Attributes bracketed = Forwarding("brackets", 3);
  bracketed["host_id"] = "3";
  bracketed["forwarding_host_addr"] = "[::1]";
  bracketed["forwarding_listen_port"] = std::to_string(tunnels.TunnelPort());
  bracketed["net_protocol"] = "1";
  bracketed["host_addr"] = "[::1]";
  bracketed["port"] = std::to_string(echo6.Port());
  bracketed["destination_net_protocol"] = "1";
  (void)m_Web.AddForwarding(kUser, bracketed);
  Attributes spaces = Forwarding("spaces", 3);
  spaces["host_addr"] = "host with spaces";
  (void)m_Web.AddForwarding(kUser, spaces);
  StoreLogin(m_Web.HostText());
  auto manager = Start();

  ASSERT_TRUE(WaitUntil([&] { return StatusText(*manager) == kConnectedText; }, kWaitMillis)) << StatusText(*manager);
  const std::string refusal =
      "Invalid host name \"host with spaces\" passed. A host is an IPv4 address, an IPv6 address (bare or in "
      "brackets) or a host name: labels of letters, digits and hyphens joined by dots, the last not a number, at "
      "most 253 characters.";
  EXPECT_TRUE(WaitUntil([&] { return AnyLogHolds(refusal); }, kWaitMillis));
  ASSERT_TRUE(WaitUntil([&] { return WorkerPids(m_Tree).size() == 1; }, kWaitMillis));
  EXPECT_TRUE(RelaysThroughTunnel(tunnels.PublicPort()));
  EXPECT_EQ(echo6.Accepted(), 1);
  std::string listed;
  EXPECT_TRUE(WaitUntil(
      [&] {
        listed = manager->Exchange("get_forwardings");
        return MarksByTitle(listed) == std::map<std::string, std::string>{{"brackets", "3"}, {"spaces", "1"}};
      },
      kWaitMillis))
      << listed;
  std::map<std::string, Attributes> byTitle;
  for (const Attributes &record : Items(listed)) byTitle[record.at("title")] = record;
  EXPECT_EQ(byTitle["brackets"]["forwarding_host_addr"], "[::1]");
  EXPECT_EQ(byTitle["brackets"]["host_addr"], "[::1]");
  EXPECT_EQ(byTitle["spaces"]["host_addr"], "host with spaces");
  EXPECT_EQ(WorkerPids(m_Tree).size(), 1u);
}

TEST_F(ManagerForwarding, SigtermStopsTheForwardingWorkersToo) {
  (void)m_Web.AddForwarding(kUser, Forwarding("one", 0));
  (void)m_Web.AddForwarding(kUser, Forwarding("two", 1));
  StoreLogin(m_Web.HostText());
  auto manager = Start();
  ASSERT_TRUE(WaitUntil([&] { return WorkerPids(m_Tree).size() == 2; }, kWaitMillis));
  const std::vector<int> workers = WorkerPids(m_Tree);
  ASSERT_TRUE(manager->Signal(SIGTERM));
  EXPECT_EQ(manager->Wait(), 0);
  for (const int pid : workers) EXPECT_FALSE(ProcessExists(pid)) << pid;
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{});
  EXPECT_TRUE(WaitUntil([&] { return m_Tunnels.WaitingTunnels() == 0; }, kWaitMillis)) << "every tunnel closed";
}

TEST_F(ManagerForwarding, AStopEndsTheKeepersLoginAndARelayedCommandWithoutWaitingForTheWebService) {
  // The web service holds every reply past the test's wait; the manager keeps its 60 s limit.
  fakeweb::Behaviour behaviour;
  behaviour.replyDelayMillis = 4 * kWaitMillis;
  m_Web.SetBehaviour(behaviour);
  StoreLogin(m_Web.HostText());
  auto manager = Start();
  ASSERT_TRUE(WaitUntil([&] { return Logins() == 1; }, kWaitMillis)) << "the keeper's login is under way";
  std::thread relayed([&] { (void)manager->Exchange("get_forwardings"); });
  EXPECT_TRUE(WaitUntil([&] { return Logins() == 2; }, kWaitMillis)) << "the relayed command's login is under way";
  EXPECT_TRUE(manager->Signal(SIGTERM));
  EXPECT_EQ(manager->Wait(), 0);
  relayed.join();
  const std::vector<std::string> log = m_Tree.LogMessagesOf("BrannockService");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "The server is stopped.");
}

// How the keeper's login fails in a case of the table below.
struct FailedLogin {
  const char *name;
  bool refuse;          // the service refuses the stored account
  bool unreachable;     // the stored host names a port where nothing listens
  int replyDelayMillis; // the service answers this late, past the manager's 1 s limit
  const char *reason;   // the start of the failure's reason
};

void PrintTo(const FailedLogin &c, std::ostream *out) { *out << c.name; }

class ManagerFailedLogin : public ManagerForwarding, public testing::WithParamInterface<FailedLogin> {};

TEST_P(ManagerFailedLogin, ShowsInTheStatusStartsNoWorkerLeavesThePipeAnsweringAndIsRetried) {
  const FailedLogin &c = GetParam();
  (void)m_Web.AddForwarding(kUser, Forwarding("valid", 3));
  fakeweb::Behaviour behaviour;
  behaviour.refuseLogins = c.refuse;
  behaviour.replyDelayMillis = c.replyDelayMillis;
  m_Web.SetBehaviour(behaviour);
  StoreLogin(c.unreachable ? "127.0.0.1:" + std::to_string(sockettest::RefusingPort()) : m_Web.HostText());
  setenv("BRANNOCK_HTTP_TIMEOUT", "1", 1);
  auto manager = Start();
  unsetenv("BRANNOCK_HTTP_TIMEOUT");

  std::string status;
  ASSERT_TRUE(WaitUntil(
      [&] {
        status = StatusText(*manager);
        return status.rfind(std::string(kFailedText) + c.reason, 0) == 0;
      },
      kWaitMillis))
      << status;
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{});
  // A relayed command that needs a session ends with the login's reason, within the limits.
  const std::string listed = manager->Exchange("get_forwardings");
  const Attributes reply = workertest::ReplyAttributes(listed);
  EXPECT_EQ(reply.at("return_value"), "false") << listed;
  EXPECT_EQ(reply.at("return_msg").rfind(c.reason, 0), 0u) << listed;
  EXPECT_TRUE(HasItems(listed)) << listed;
  EXPECT_EQ(manager->Ask("get_mappings").at("return_value"), "true");
  if (!c.refuse) {
    // Commands without a session fail in the same way, with their reply shapes.
    const Attributes allow = manager->Ask("get_allow_register_new_user");
    EXPECT_EQ(allow.at("return_value"), "false");
    EXPECT_EQ(allow.at("allow_register_new_user"), "false");
    EXPECT_EQ(allow.at("return_msg").rfind(c.reason, 0), 0u) << allow.at("return_msg");
    const Attributes days = manager->Ask("get_default_free_forwarding_days");
    EXPECT_EQ(days.at("default_free_forwarding_days"), "0");
    EXPECT_EQ(days.at("return_value"), "false");
  }

  // The keeper tries again every 10 s; once the login works, the worker runs.
  m_Web.SetBehaviour(fakeweb::Behaviour());
  if (c.unreachable) StoreLogin(m_Web.HostText());
  EXPECT_TRUE(WaitUntil([&] { return StatusText(*manager) == kConnectedText; }, kRebuildMillis));
  EXPECT_TRUE(WaitUntil([&] { return WorkerPids(m_Tree).size() == 1; }, kWaitMillis));
  EXPECT_EQ(manager->Ask("get_forwardings").at("return_value"), "true");
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerFailedLogin,
                         testing::Values(FailedLogin{"Refused", true, false, 0, "Invalid username or password."},
                                         FailedLogin{"Unreachable", false, true, 0, "Failed to connect to 127.0.0.1 port"},
                                         FailedLogin{"Slow", false, false, 5000, "Operation timed out after"}),
                         [](const testing::TestParamInfo<FailedLogin> &info) { return std::string(info.param.name); });

TEST_F(ManagerForwarding, WithoutAStoredAccountNothingLogsInAndSettingsThatDoNotReadAreLoggedByName) {
  setenv("BRANNOCK_HTTP_CONNECT_TIMEOUT", "soon", 1);
  setenv("BRANNOCK_LOGIN_KEY", "short-secret", 1);
  auto manager = Start();
  unsetenv("BRANNOCK_HTTP_CONNECT_TIMEOUT");
  unsetenv("BRANNOCK_LOGIN_KEY");
  EXPECT_TRUE(WaitUntil([&] { return StatusText(*manager) == kConnectedText; }, kWaitMillis));
  EXPECT_EQ(WorkerPids(m_Tree), std::vector<int>{});
  const std::string listed = manager->Exchange("get_forwardings");
  const Attributes reply = workertest::ReplyAttributes(listed);
  EXPECT_EQ(reply.at("return_value"), "false");
  EXPECT_EQ(reply.at("return_msg"), "No username assigned,can't login.");
  EXPECT_TRUE(HasItems(listed) && Items(listed).empty()) << listed;
  EXPECT_TRUE(m_Web.Requests().empty());
  const std::string log = testutil::ReadFile(m_Tree.LogPathOf("BrannockService"));
  EXPECT_NE(log.find("BRANNOCK_HTTP_CONNECT_TIMEOUT is not a whole number of seconds from 1 to 86400; the default applies."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("BRANNOCK_LOGIN_KEY is not 16 printable characters; the built-in key applies."), std::string::npos)
      << log;
  EXPECT_EQ(log.find("short-secret"), std::string::npos);
}

}  // namespace
