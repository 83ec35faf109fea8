// manager_bench: what the manager's commands and starts cost, against the same work done without
// the manager in the same run. The manager and its workers run from a copy of the staged install
// tree as the service of the helpers, every mapping relaying to an echo server here.
//
// Figures: "get_mappings" with 100 mappings, "get_mapping_server_service_status" with 20 workers,
// "add_mapping" until the new port accepts (round trips on one connection, medians), the last
// against one worker spawned directly until its port accepts; a start of
// the manager with 100 enabled mappings until every worker answers state 3 and every port
// accepts, against 100 workers spawned directly at once, and the memory (PSS) of the manager
// and its workers then; and how long a mapping's port refuses connections while an update moves
// it to another destination under 8 clients that keep connecting; and "get_forwardings" of 100
// forwardings relayed to a fake web service of the forwarding server on a live session, against
// the same request sent here with the manager's client, and the manager's share of it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "manager/jexxtcpforwardingclient.h"
#include "tests/support/fakewebservice.h"
#include "tests/support/managertest.h"
#include "tests/support/procstats.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"
#include "tests/support/workertest.h"

namespace {

using Clock = std::chrono::steady_clock;
using managertest::ManagerProcess;
using managertest::MappingAttributes;
using workertest::DaemonProcess;
using workertest::DaemonTree;

constexpr int kMappings = 100;
constexpr int kStatusWorkers = 20;
constexpr int kRoundTrips = 200;
constexpr int kUpdateRuns = 5;
constexpr int kSingleStarts = 20;
constexpr int kConnectingClients = 8;
constexpr int kReadyLimitMillis = 120000;
constexpr int kSettleMillis = 1000;
constexpr int kClientWaitMillis = 1000;
constexpr int kStateServing = 3;
constexpr double kKiBPerMiB = 1024.0;
constexpr int kForwardings = 100;
constexpr const char *kUser = "bench";
constexpr const char *kPassword = "bench-password";

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "manager_bench: %s\n", what.c_str());
  std::_Exit(1);
}

// The manager's pipe on one connection, as a front end keeps it.
class Front {
 public:
  Front() { m_Client.SetName(managertest::ManagerPipeName()); }
  // The reply's root after the request, or null when the exchange failed.
  const tinyxml2::XMLElement *Ask(const std::string &command, const std::string &attributes = "") {
    CJexXTinyXmlDoc request(kXmlCharsetUtf8, false);
    const std::string text = "<result command=\"" + command + "\" " + attributes + "/>";
    std::string error;
    if (!request.ParseText(text, &error) || !m_Client.SendRequest(request, m_Reply, &error)) return nullptr;
    return m_Reply.GetRootElement();
  }
  bool Succeeds(const std::string &command, const std::string &attributes = "") {
    return CJexXTinyXmlDoc::GetAttributeBool(Ask(command, attributes), kPipeReturnValueAttribute);
  }
  // The median milliseconds of the command's round trip.
  double MedianRoundTrip(const std::string &command) {
    std::vector<double> samples;
    for (int i = 0; i < kRoundTrips; ++i) {
      const auto start = Clock::now();
      if (!Succeeds(command)) Fail(command + " failed");
      samples.push_back(MillisSince(start));
    }
    return procstats::Summarize(samples).median;
  }

 private:
  CJexXXmlNamedPipeClient m_Client;
  CJexXTinyXmlDoc m_Reply;
};

bool Accepts(int port) {
  const int fd = sockettest::ConnectLoopback(port, false, kClientWaitMillis);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A connection through the port whose byte comes back from the destination.
bool Served(int port) {
  const int fd = sockettest::ConnectLoopback(port, false, kClientWaitMillis);
  if (fd < 0) return false;
  const bool echoed = sockettest::Exchange(fd, "x", 1, false, kClientWaitMillis) == "x";
  close(fd);
  return echoed;
}

// Waits until every port accepts and every worker pipe of the tree answers state 3.
void WaitUntilAllServe(const DaemonTree &tree, const std::vector<int> &ports, Clock::time_point start) {
  for (const int port : ports)
    while (!Accepts(port))
      if (MillisSince(start) > kReadyLimitMillis) Fail("a port did not accept within the limit");
  for (;;) {
    const std::vector<int> pids = managertest::WorkerPids(tree);
    size_t serving = 0;
    for (const int pid : pids) {
      const auto reply = workertest::ReplyAttributes(
          workertest::ExchangeOn(std::string(kNamedPipePrefix) + "BrannockDaemon_Pipe_" + std::to_string(pid),
                                 kGetProcessStatus));
      const auto it = reply.find(kPipeProcessStatusAttribute);
      if (it != reply.end() && std::stoi(it->second) == kStateServing) ++serving;
    }
    if (serving == ports.size()) return;
    if (MillisSince(start) > kReadyLimitMillis) Fail("the workers did not all answer within the limit");
  }
}

// The baseline: the workers of the ports spawned at once, until all serve.
double DirectStart(const DaemonTree &tree, const std::vector<int> &ports, int destination) {
  std::vector<std::unique_ptr<DaemonProcess>> workers;
  const auto start = Clock::now();
  for (const int port : ports) {
    CJexXMappingJob job;
    job.listenPort = port;
    job.mappingHost = "127.0.0.1";
    job.mappingPort = destination;
    workers.push_back(std::make_unique<DaemonProcess>(tree.Daemon(), workertest::MappingArguments(job)));
  }
  WaitUntilAllServe(tree, ports, start);
  const double millis = MillisSince(start);
  for (const auto &worker : workers) worker->Signal(SIGTERM);
  for (const auto &worker : workers)
    if (worker->Wait() != 0) Fail("a worker did not end with exit code 0");
  return millis;
}

// One worker spawned directly at a time until its port accepts, the road an add takes without the
// manager: the samples in milliseconds.
std::vector<double> DirectSingleStarts(const DaemonTree &tree, const std::vector<int> &ports, int destination) {
  std::vector<double> samples;
  for (const int port : ports) {
    CJexXMappingJob job;
    job.listenPort = port;
    job.mappingHost = "127.0.0.1";
    job.mappingPort = destination;
    const auto start = Clock::now();
    DaemonProcess worker(tree.Daemon(), workertest::MappingArguments(job));
    while (!Accepts(port))
      if (MillisSince(start) > kReadyLimitMillis) Fail("a worker's port did not accept");
    samples.push_back(MillisSince(start));
    worker.Signal(SIGTERM);
    if (worker.Wait() != 0) Fail("a worker did not end with exit code 0");
  }
  return samples;
}

// The longest time the port served no connection while an update moved it to the destination,
// under clients that keep connecting: from the start of a client's first attempt that was
// refused (or accepted and dropped) to the start of its next attempt that was served.
double RefusedDuringUpdate(Front &front, int id, int port, int destination) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> worstMicros{0};
  const auto origin = Clock::now();
  const auto micros = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < kConnectingClients; ++i) {
    clients.emplace_back([&] {
      int64_t refusedSince = -1;
      while (!stop) {
        const int64_t at = micros();
        if (!Served(port)) {
          if (refusedSince < 0) refusedSince = at;
          continue;
        }
        if (refusedSince < 0) continue;
        const int64_t refused = at - refusedSince;
        int64_t worst = worstMicros;
        while (refused > worst && !worstMicros.compare_exchange_weak(worst, refused)) {
        }
        refusedSince = -1;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!front.Succeeds("update_mapping",
                      "id=\"" + std::to_string(id) + "\" " + MappingAttributes(port, "127.0.0.1", destination)))
    Fail("update_mapping failed");
  const auto updated = Clock::now();
  while (!Served(port))
    if (MillisSince(updated) > kReadyLimitMillis) Fail("the port did not serve again");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  for (std::thread &client : clients) client.join();
  return static_cast<double>(worstMicros) / 1000.0;
}

// Stores the login options of the account in the tree's database with the staged tool.
void StoreLogin(const DaemonTree &tree, const std::string &host) {
  testutil::TempDir folder;
  if (!testutil::WriteFile(folder.File("password"), std::string(kPassword) + "\n")) Fail("no password file");
  const pid_t pid = testutil::StartProcessWithInput(std::string(BRANNOCK_STAGE) + "/app/bin/brannock_set_login",
                                                    {"--database", tree.Root() + "/Database/Brannock.bndb", host, kUser},
                                                    folder.File("password"), folder.File("out"), folder.File("err"));
  if (pid <= 0 || testutil::WaitProcess(pid, workertest::kWaitMillis) != 0)
    Fail("brannock_set_login failed: " + testutil::ReadFile(folder.File("err")));
}

// The median milliseconds of a relayed "get_forwardings" and of the same request sent directly,
// the two taken in turn so that both see the same load.
struct RelayedList {
  double relayed = 0;
  double direct = 0;
};

RelayedList MeasureRelayedList(Front &front, const std::string &host) {
  CJexXTcpForwardingClient client;
  client.SetLoginHost(host);
  std::string error;
  if (!client.Login(std::string(), kUser, kPassword, &error)) Fail("direct login: " + error);
  const auto relayed = [&] {
    const tinyxml2::XMLElement *reply = front.Ask("get_forwardings");
    const tinyxml2::XMLElement *items = reply == nullptr ? nullptr : reply->FirstChildElement("items");
    int count = 0;
    for (const tinyxml2::XMLElement *i = items == nullptr ? nullptr : items->FirstChildElement(); i != nullptr;
         i = i->NextSiblingElement())
      ++count;
    if (!CJexXTinyXmlDoc::GetAttributeBool(reply, kPipeReturnValueAttribute) || count != kForwardings)
      Fail("relayed get_forwardings failed");
  };
  const auto direct = [&] {
    CJexXSearchCondition condition;
    CJexXArray<CJexXForwardingItem *> list;
    std::string listError;
    const bool listed = client.GetForwardings(&condition, &list, &listError);
    const int count = list.GetCount();
    list.DeleteAll();
    if (!listed || count != kForwardings) Fail("direct get_forwardings failed: " + listError);
  };
  relayed();  // the manager's client logs in with the stored options
  std::vector<double> relayedSamples, directSamples;
  for (int i = 0; i < kRoundTrips; ++i) {
    auto start = Clock::now();
    relayed();
    relayedSamples.push_back(MillisSince(start));
    start = Clock::now();
    direct();
    directSamples.push_back(MillisSince(start));
  }
  return {procstats::Summarize(relayedSamples).median, procstats::Summarize(directSamples).median};
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  DaemonTree tree(BRANNOCK_STAGE);
  if (!tree.IsReady()) Fail("the staged tree could not be copied");
  sockettest::TestServer echo, otherEcho;
  if (echo.Port() == 0 || otherEcho.Port() == 0) Fail("no echo server");
  std::vector<int> ports;
  while (static_cast<int>(ports.size()) < kMappings) {
    const int port = sockettest::RefusingPort();
    if (port > 0 && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  std::sort(ports.begin(), ports.end());

  const double direct = DirectStart(tree, ports, echo.Port());
  const std::vector<double> singles =
      DirectSingleStarts(tree, std::vector<int>(ports.begin(), ports.begin() + kSingleStarts), echo.Port());

  std::vector<double> adds;
  {
    ManagerProcess manager(tree);
    if (!manager.WaitForPipe()) Fail("the manager's pipe did not answer");
    Front front;
    for (const int port : ports) {
      const auto start = Clock::now();
      if (!front.Succeeds("add_mapping", MappingAttributes(port, "127.0.0.1", echo.Port()))) Fail("add_mapping failed");
      while (!Accepts(port))
        if (MillisSince(start) > kReadyLimitMillis) Fail("an added mapping's port did not accept");
      adds.push_back(MillisSince(start));
    }
    manager.Signal(SIGTERM);
    if (manager.Wait() != 0) Fail("the manager did not end with exit code 0");
  }

  ManagerProcess manager(tree);
  const auto start = Clock::now();
  if (!manager.WaitForPipe(kReadyLimitMillis)) Fail("the manager's pipe did not answer");
  WaitUntilAllServe(tree, ports, start);
  const double managed = MillisSince(start);
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMillis));
  uint64_t pss = procstats::ProcKiB(manager.Pid(), "smaps_rollup", "Pss");
  const uint64_t managerPss = pss;
  for (const int pid : managertest::WorkerPids(tree)) pss += procstats::ProcKiB(pid, "smaps_rollup", "Pss");

  Front front;
  const double list = front.MedianRoundTrip("get_mappings");
  std::string surplus;
  for (int id = kStatusWorkers + 1; id <= kMappings; ++id) surplus += (surplus.empty() ? "" : ",") + std::to_string(id);
  if (!front.Succeeds("delete_mappings", "ids=\"" + surplus + "\"")) Fail("delete_mappings failed");
  const double status = front.MedianRoundTrip("get_mapping_server_service_status");

  std::vector<double> refused;
  for (int run = 0; run < kUpdateRuns; ++run)
    refused.push_back(RefusedDuringUpdate(front, 1, ports[0], run % 2 == 0 ? otherEcho.Port() : echo.Port()));

  // Forwardings that start no worker (disabled), so that only the relay is measured.
  fakeweb::FakeWebService web;
  web.AddUser(kUser, kPassword, 1);
  for (int i = 0; i < kForwardings; ++i)
    (void)web.AddForwarding(kUser, {{"title", "forwarding " + std::to_string(i)},
                                    {"host_addr", "127.0.0.1"},
                                    {"port", "80"},
                                    {"end_time", std::to_string(fakeweb::FakeWebService::Today() + 30)},
                                    {"attributes", "0"}});
  StoreLogin(tree, web.HostText());
  const RelayedList forwardings = MeasureRelayedList(front, web.HostText());

  const procstats::Percentiles add = procstats::Summarize(adds);
  const procstats::Percentiles gap = procstats::Summarize(refused);
  std::printf("get_mappings, %d mappings:                   median %7.3f ms  (target < 1 ms)\n", kMappings, list);
  std::printf("get_mapping_server_service_status, %d workers: median %6.3f ms  (target < 5 ms)\n", kStatusWorkers,
              status);
  const procstats::Percentiles single = procstats::Summarize(singles);
  std::printf("add_mapping until its port accepts:           median %7.2f ms  p90 %.2f ms  max %.2f ms  (target < 50 ms)\n",
              add.median, add.p90, add.max);
  std::printf("  one worker spawned directly until its port accepts: median %.2f ms; the add takes %.2fx that\n",
              single.median, add.median / single.median);
  std::printf("%d workers spawned directly at once, all serving:   %8.1f ms\n", kMappings, direct);
  std::printf("manager start with %d enabled mappings, all serving: %8.1f ms  = %.2fx the direct start (target <= 1.5x)\n",
              kMappings, managed, managed / direct);
  std::printf("  PSS then: %.1f MiB in all (manager %.1f MiB, %d workers %.2f MiB each)\n",
              static_cast<double>(pss) / kKiBPerMiB, static_cast<double>(managerPss) / kKiBPerMiB, kMappings,
              static_cast<double>(pss - managerPss) / kKiBPerMiB / kMappings);
  std::printf("update to another destination under %d connecting clients, port serving none: median %.1f ms  max %.1f ms "
              "(%d runs, target < 250 ms)\n",
              kConnectingClients, gap.median, gap.max, kUpdateRuns);
  std::printf("get_forwardings, %d forwardings, relayed on a live session: median %.3f ms; the same request sent "
              "directly: %.3f ms; relayed = %.2fx direct, the manager's share %.3f ms (target < 2 ms)\n",
              kForwardings, forwardings.relayed, forwardings.direct, forwardings.relayed / forwardings.direct,
              forwardings.relayed - forwardings.direct);
  return 0;
}
