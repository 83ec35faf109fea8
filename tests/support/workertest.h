// Helpers for the tests and benchmarks that run the worker program: a temporary install tree with
// a run folder of its own, the command line the manager gives a worker, and a worker process
// driven from outside (its pipe, its signals, its threads).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ipc/jexxworkerlaunch.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace workertest {

// The time every wait of these helpers allows at most: generous, since other test programs may
// load the machine.
inline constexpr int kWaitMillis = 30000;

// A fresh install tree copied from the staged one (testutil::CopyStagedTree), and a fresh run
// folder that this process and the programs it starts use (pipetest::RunFolder) while the
// object lives. Make it while no other thread reads the environment.
class DaemonTree {
 public:
  explicit DaemonTree(const std::string &stage);
  DaemonTree(const DaemonTree &) = delete;
  DaemonTree &operator=(const DaemonTree &) = delete;

  // False when the tree could not be copied.
  bool IsReady() const { return m_Ready; }
  const std::string &Root() const { return m_Root.Path(); }
  // The worker program of the tree.
  std::string Daemon() const { return m_Root.File("app/bin/BrannockDaemon"); }
  std::string LogPath() const { return LogPathOf("BrannockDaemon"); }
  // The log of a program of the tree.
  std::string LogPathOf(const std::string &program) const { return m_Root.File("app/logs/" + program + ".log"); }
  // The messages of the worker log's entries, in order, each without its date and time.
  std::vector<std::string> LogMessages() const { return LogMessagesOf("BrannockDaemon"); }
  // The same for a program's log.
  std::vector<std::string> LogMessagesOf(const std::string &program) const;
  const std::string &RunPath() const { return m_Run.Path(); }
  // The names of the files in the run folder that are worker pipes.
  std::vector<std::string> PipeFiles() const;

 private:
  pipetest::RunFolder m_Run;
  testutil::TempDir m_Root;
  bool m_Ready = false;
};

// The parameters the manager gives the worker of a mapping: the block and the digest, as its
// builder makes them and the process item splits them. Empty when the builder fails.
std::vector<std::string> MappingArguments(const CJexXMappingJob &mapping);
// The same for the worker of a forwarding; loginHost stands for the manager's login host.
std::vector<std::string> ForwardingArguments(const CJexXForwardingItem &forwarding,
                                             const std::string &loginHost = std::string());
// The same for a block with just the keys and values given, enciphered under the digest with
// the worker key as the manager enciphers; for blocks the manager never makes.
std::vector<std::string> BlockArguments(const std::vector<std::pair<std::string, std::string>> &keys,
                                        const std::string &digest);

// Sends the command (with the attributes, "name=\"value\" ..." as they stand in the document) on
// a connection of its own to the pipe of that full name and returns the reply's bytes without the
// zero byte that ends them; "" when no reply came.
std::string ExchangeOn(const std::string &pipeName, const std::string &command, const std::string &attributes = "");
// The root attributes of a reply by name; empty when there are no bytes or they do not parse.
std::map<std::string, std::string> ReplyAttributes(const std::string &reply);

// A worker process, started with the arguments; its output streams go to files of its own
// folder. The destructor kills a process that still runs (SIGKILL) and reaps it.
class DaemonProcess {
 public:
  DaemonProcess(const std::string &program, const std::vector<std::string> &args);
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess &) = delete;
  DaemonProcess &operator=(const DaemonProcess &) = delete;

  // The process id; -1 when it could not be started.
  pid_t Pid() const { return m_Pid; }
  // The full name of its status pipe.
  std::string PipeName() const { return pipetest::WorkerPipeName(m_Pid); }
  bool WaitForPipe(int timeoutMillis = kWaitMillis) const { return pipetest::WaitForPipe(PipeName(), timeoutMillis); }
  // Sends the command (with the attributes, "name=\"value\" ..." as they stand in the document)
  // on a connection of its own and returns the reply's bytes without the zero byte that ends
  // them; "" when no reply came.
  std::string Exchange(const std::string &command, const std::string &attributes = "") const;
  // The same, the reply's root attributes by name; empty when no reply came or it did not parse.
  std::map<std::string, std::string> Ask(const std::string &command) const;
  // The process status the pipe reports; -1 without an answer.
  int ProcessStatus() const;
  // The number of threads the process runs; 0 once it is gone.
  int Threads() const;
  // Its threads that have SIGTERM, SIGINT or SIGHUP open (which every program blocks in all its
  // threads, for its main loop to read), each as "<tid> <name>: SigBlk <mask>"; empty when none
  // has or the process is gone.
  std::vector<std::string> ThreadsWithStopSignalsOpen() const;
  // A memory figure of /proc/PID/status in KiB ("VmRSS": its resident set, "VmHWM": the most it
  // ever held); 0 once it is gone.
  uint64_t MemoryKiB(const std::string &field) const;

  // Sends the signal; false when the process is gone.
  bool Signal(int signal) const;
  // Waits at most timeoutMillis for the end (SIGKILL after that): the exit code, the negated
  // signal number or testutil::kTimedOut. Later calls return the same.
  int Wait(int timeoutMillis = kWaitMillis);
  // What it wrote to its standard error so far.
  std::string Err() const { return testutil::ReadFile(m_Folder.File("err")); }

 private:
  testutil::TempDir m_Folder;
  pid_t m_Pid = -1;
  bool m_Ended = false;
  int m_ExitCode = 0;
};

// A worker of the tree that runs the mapping job on a free port of the job's listening transport
// (the job's own listen port is not used); ready when it returns (its pipe answers state 3). A
// port that another program took meanwhile leaves the worker in state 2: it is then stopped and
// started again on another port, a few times at most. Null when no start succeeded. *listenPort
// gets the port.
std::unique_ptr<DaemonProcess> StartMappingJob(const DaemonTree &tree, CJexXMappingJob job, int *listenPort);

// A mapping worker of the tree that listens on a free loopback port and relays to the
// destination; ready when it returns (its pipe answers state 3). A port that another program
// took meanwhile leaves the worker in state 2: it is then stopped and started again on another
// port, a few times at most. Null when no start succeeded. *listenPort gets the port.
std::unique_ptr<DaemonProcess> StartMappingWorker(const DaemonTree &tree, const std::string &destinationHost,
                                                  int destinationPort, int *listenPort, int timeoutSeconds = 0);

}  // namespace workertest
