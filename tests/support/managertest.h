// Helpers for the tests and benchmarks that run the manager program: the manager of a temporary
// install tree started as a service, its command pipe, and the workers it starts.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/workertest.h"

namespace managertest {

// The service name the helpers start the manager with.
inline constexpr const char *kServiceName = "e2e";

// The full name of the manager's command pipe.
std::string ManagerPipeName();
// The attributes of a mapping record as a request carries them ("name=\"value\" ..."): the
// listen port, the destination, bit 0 of "attributes" as enabled says, then extra as given.
std::string MappingAttributes(int listenPort, const std::string &host, int port, bool enabled = true,
                              const std::string &extra = "");

// The manager of the tree, started with the arguments (by default as the service kServiceName).
// The destructor stops a manager that still runs with SIGTERM, then kills (SIGKILL) what is left
// of it and of the workers whose pipes the tree's run folder holds.
class ManagerProcess {
 public:
  explicit ManagerProcess(const workertest::DaemonTree &tree,
                          const std::vector<std::string> &args = {"/SERVICE", kServiceName});
  ~ManagerProcess();
  ManagerProcess(const ManagerProcess &) = delete;
  ManagerProcess &operator=(const ManagerProcess &) = delete;

  pid_t Pid() const { return m_Process.Pid(); }
  bool WaitForPipe(int timeoutMillis = workertest::kWaitMillis) const;
  // The reply's bytes without their zero byte ("" when none came) and its root attributes.
  std::string Exchange(const std::string &command, const std::string &attributes = "") const;
  std::map<std::string, std::string> Ask(const std::string &command, const std::string &attributes = "") const;
  bool Signal(int signal) const { return m_Process.Signal(signal); }
  int Wait(int timeoutMillis = workertest::kWaitMillis) { return m_Process.Wait(timeoutMillis); }
  std::string Err() const { return m_Process.Err(); }

 private:
  const workertest::DaemonTree &m_Tree;
  workertest::DaemonProcess m_Process;
};

// The process ids of the workers whose pipes the tree's run folder holds, ascending.
std::vector<int> WorkerPids(const workertest::DaemonTree &tree);
// Whether a process of that id exists; one that ended but is not reaped yet still does.
bool ProcessExists(int pid);
// Whether a process of that id runs: one that ended counts no more, reaped or not (the orphans
// of a killed manager are reaped by whoever adopts them, perhaps never).
bool ProcessRuns(int pid);

}  // namespace managertest
