/*
 * Starts the manager program of a temporary install tree and talks to it over its command pipe,
 * leaving process handling to workertest::DaemonProcess and each exchange to
 * workertest::ExchangeOn. Workers are found by the pipe files in the tree's run folder, whose
 * names end in the worker's process id, and the destructor uses that list to kill any worker left
 * behind.
 */
#include "tests/support/managertest.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "ipc/apppubdefs.h"
#include "ipc/jexxnamedpipe.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace managertest {

namespace {

constexpr const char *kManagerProgram = "app/bin/BrannockService";
constexpr const char *kWorkerPipePrefix = "BrannockDaemon_Pipe_";

}  // namespace

std::string ManagerPipeName() { return std::string(kNamedPipePrefix) + kManagerPipeName; }

std::string MappingAttributes(int listenPort, const std::string &host, int port, bool enabled,
                              const std::string &extra) {
  // E.g. 8080, "h", 80 and enabled give listen_port="8080" host_addr="h" port="80" attributes="1".
  std::string attributes = "listen_port=\"" + std::to_string(listenPort) + "\" host_addr=\"" + host + "\" port=\"" +
                           std::to_string(port) + "\" attributes=\"" + (enabled ? "1" : "0") + "\"";
  if (!extra.empty()) attributes += " " + extra;
  return attributes;
}

ManagerProcess::ManagerProcess(const workertest::DaemonTree &tree, const std::vector<std::string> &args)
    : m_Tree(tree), m_Process(tree.Root() + "/" + kManagerProgram, args) {}

ManagerProcess::~ManagerProcess() {
  if (m_Process.Signal(SIGTERM)) (void)m_Process.Wait();
  // Runs after the manager has been stopped and waited for, so workers it did not end itself are
  // killed too.
  for (const int pid : WorkerPids(m_Tree)) kill(pid, SIGKILL);
}

bool ManagerProcess::WaitForPipe(int timeoutMillis) const { return pipetest::WaitForPipe(ManagerPipeName(), timeoutMillis); }

std::string ManagerProcess::Exchange(const std::string &command, const std::string &attributes) const {
  return workertest::ExchangeOn(ManagerPipeName(), command, attributes);
}

std::map<std::string, std::string> ManagerProcess::Ask(const std::string &command,
                                                       const std::string &attributes) const {
  return workertest::ReplyAttributes(Exchange(command, attributes));
}

std::vector<int> WorkerPids(const workertest::DaemonTree &tree) {
  std::vector<int> pids;
  // Each name is the worker prefix followed by the decimal pid, e.g. BrannockDaemon_Pipe_4711
  // gives 4711; a name without digits there makes std::stoi throw.
  for (const std::string &name : tree.PipeFiles()) pids.push_back(std::stoi(name.substr(std::string(kWorkerPipePrefix).size())));
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Signal 0 only checks existence; EPERM means the process exists but the caller may not signal it.
bool ProcessExists(int pid) { return kill(pid, 0) == 0 || errno == EPERM; }

bool ProcessRuns(int pid) {
  const std::string stat = testutil::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The state follows the command, which ends with the last ")".
  const size_t close = stat.rfind(')');
  // The stat line reads "pid (comm) S ...", so the state letter sits two past the last ")", which
  // copes with a ")" inside the command; Z and X count as ended, and an empty read has no ")" and
  // gives false.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

}  // namespace managertest
