// worker_cost: what one mapping worker costs, since the manager runs one per mapping: the time
// from its spawn to its port accepting and to its pipe answering state 3, its memory (PSS, and
// where it goes) and processor while idle, and the same for many workers started at once.
// The workers run from a copy of the staged install tree, each relaying to an echo server here.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/procstats.h"
#include "tests/support/sockettest.h"
#include "tests/support/workertest.h"

namespace {

using Clock = std::chrono::steady_clock;
using workertest::DaemonProcess;
using workertest::DaemonTree;
using procstats::Percentiles;
using procstats::ProcKiB;
using procstats::Summarize;

// Each start-time run spawns and stops its own worker, so the percentiles come from this many
// separate cold starts.
constexpr int kStartRuns = 20;
constexpr int kDefaultWorkers = 100;
// Pause between a worker answering 3 and the idle readings, so the memory and processor figures
// are taken after start-up.
constexpr int kSettleMillis = 1000;
// Length of the window in which IdleCpuPercent counts ticks; each idle figure costs at least this
// long.
constexpr int kSampleMillis = 5000;
// One limit, counted from spawn, for the connect probe, the pipe poll and the many-worker wait
// alike.
constexpr int kReadyLimitMillis = 60000;
// Poll interval between checks; with 200 µs the start times resolve to about 0.2 ms plus the cost
// of one check.
constexpr int kPollMicros = 200;
constexpr int kStateServing = 3;
constexpr double kKiBPerMiB = 1024.0;

// Fractional milliseconds on the steady clock, so changes to the wall clock do not disturb the
// timings.
double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// _Exit ends the process at once with status 1, without unwinding, so no destructor runs for the
// workers or the echo server.
[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "worker_cost: %s\n", what.c_str());
  std::_Exit(1);
}

std::unique_ptr<DaemonProcess> Spawn(const DaemonTree &tree, int destination, int *port) {
  CJexXMappingJob mapping;
  mapping.listenPort = sockettest::RefusingPort();
  mapping.mappingHost = "127.0.0.1";
  mapping.mappingPort = destination;
  *port = mapping.listenPort;
  auto worker = std::make_unique<DaemonProcess>(tree.Daemon(), workertest::MappingArguments(mapping));
  if (worker->Pid() <= 0) Fail("spawn");
  return worker;
}

// The process name sits in parentheses and may hold spaces, so parsing starts two characters past
// the last ')', skipping it and the following space. Returns user plus system ticks, or 0 when
// fewer than 13 fields follow the name.
uint64_t CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  return fields.size() > 12 ? std::stoull(fields[11]) + std::stoull(fields[12]) : 0;
}

// Percent of one core that the processes took over the sample.
double IdleCpuPercent(const std::vector<pid_t> &pids) {
  // CPU seconds are the tick difference over CLK_TCK, divided by the measured wall seconds, since
  // sleep can overrun. Example: 5 ticks at 100 Hz over 5 s gives 0.05 s / 5 s, which is 1 % of a
  // core.
  uint64_t before = 0;
  for (const pid_t pid : pids) before += CpuTicks(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMillis));
  uint64_t after = 0;
  for (const pid_t pid : pids) after += CpuTicks(pid);
  const double seconds = MillisSince(start) / 1000.0;
  return 100.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

// PSS of the process by what the memory holds: the program, each library, the heap, the thread
// stacks and other anonymous memory.
std::map<std::string, uint64_t> PssByMapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, uint64_t> pss;
  std::string name;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // A mapping header is "start-end perms offset dev inode [path]". Key lines such as
    // "Anonymous:" also begin with a hex letter, but they have no '-' before the first space, so
    // find yields npos and the test fails.
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields, name);
      name.erase(0, name.find_first_not_of(' '));
      // All mappings without a path pool under one key.
      if (name.empty()) name = "[anonymous]";
      // Keeps the part after the last '/', so /usr/lib/libc.so.6 becomes libc.so.6. Without a '/',
      // npos + 1 wraps to 0 and the whole name stays. Equal base names from different directories
      // add into one entry.
      name = name.substr(name.rfind('/') + 1);
      continue;
    }
    // stoull skips the leading spaces and stops at " kB". Each Pss line adds to the entry of the
    // header above it.
    if (line.rfind("Pss:", 0) == 0) pss[name] += std::stoull(line.substr(4));
  }
  return pss;
}

// Signals every worker before waiting on any, so they stop in parallel. Any non-zero Wait result
// ends the run.
void StopAll(std::vector<std::unique_ptr<DaemonProcess>> &workers) {
  for (const auto &worker : workers) worker->Signal(SIGTERM);
  for (const auto &worker : workers)
    if (worker->Wait() != 0) Fail("a worker did not end with exit code 0");
  workers.clear();
}

// Spawn to accepting and spawn to answering state 3, one worker at a time.
void StartTimes(const DaemonTree &tree, int destination) {
  std::vector<double> accepting, answering;
  for (int run = 0; run < kStartRuns; ++run) {
    int port = 0;
    // The clock starts before Spawn, so process creation counts in both times.
    const auto start = Clock::now();
    auto worker = Spawn(tree, destination, &port);
    double acceptMillis = -1;
    // The probe thread times the port while this thread polls the pipe, both from the same start.
    // join() makes acceptMillis safe to read afterwards.
    std::thread acceptProbe([&] {
      while (MillisSince(start) < kReadyLimitMillis) {
        const int fd = sockettest::ConnectLoopback(port, false, kReadyLimitMillis);
        if (fd >= 0) {
          acceptMillis = MillisSince(start);
          close(fd);
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(kPollMicros));
      }
    });
    double answerMillis = -1;
    while (MillisSince(start) < kReadyLimitMillis) {
      if (worker->ProcessStatus() == kStateServing) {
        answerMillis = MillisSince(start);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(kPollMicros));
    }
    acceptProbe.join();
    if (acceptMillis < 0 || answerMillis < 0) Fail("a worker did not start within the limit");
    accepting.push_back(acceptMillis);
    answering.push_back(answerMillis);
    // The single worker is wrapped in a vector so StopAll checks its exit code and destroys it
    // before the next run.
    std::vector<std::unique_ptr<DaemonProcess>> one;
    one.push_back(std::move(worker));
    StopAll(one);
  }
  const Percentiles a = Summarize(accepting);
  const Percentiles b = Summarize(answering);
  std::printf("spawn to accepting (%d runs):        median %6.2f ms  p90 %6.2f ms  max %6.2f ms\n", kStartRuns,
              a.median, a.p90, a.max);
  std::printf("spawn to pipe answering 3:           median %6.2f ms  p90 %6.2f ms  max %6.2f ms  (target < 50 ms)\n",
              b.median, b.p90, b.max);
}

// Polls continuously, with no sleep, until the status reads 3.
void WaitUntilServing(const DaemonProcess &worker) {
  const auto start = Clock::now();
  while (worker.ProcessStatus() != kStateServing)
    if (MillisSince(start) > kReadyLimitMillis) Fail("a worker did not start within the limit");
}

void OneIdleWorker(const DaemonTree &tree, int destination) {
  int port = 0;
  std::vector<std::unique_ptr<DaemonProcess>> workers;
  workers.push_back(Spawn(tree, destination, &port));
  WaitUntilServing(*workers[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMillis));
  const pid_t pid = workers[0]->Pid();
  const double cpu = IdleCpuPercent({pid});
  // PSS divides shared pages among the processes sharing them, while RSS counts them in full. PSS
  // is therefore the figure that adds up across workers.
  std::printf("one idle worker: PSS %.2f MiB (target < 4 MiB), RSS %.2f MiB, %d threads, processor %.3f %% of a core "
              "(target 0)\n",
              static_cast<double>(ProcKiB(pid, "smaps_rollup", "Pss")) / kKiBPerMiB,
              static_cast<double>(ProcKiB(pid, "status", "VmRSS")) / kKiBPerMiB, workers[0]->Threads(), cpu);
  std::vector<std::pair<uint64_t, std::string>> parts;
  for (const auto &[name, kib] : PssByMapping(pid)) parts.emplace_back(kib, name);
  // Sorting through reverse iterators orders the pairs from the largest KiB down; ties fall by
  // name, descending.
  std::sort(parts.rbegin(), parts.rend());
  std::printf("  where its PSS goes:");
  for (const auto &[kib, name] : parts)
    if (kib > 0) std::printf(" %s %llu KiB;", name.c_str(), static_cast<unsigned long long>(kib));
  std::printf("\n");
  StopAll(workers);
}

void ManyWorkers(const DaemonTree &tree, int destination, int count) {
  std::vector<std::unique_ptr<DaemonProcess>> workers;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    int port = 0;
    workers.push_back(Spawn(tree, destination, &port));
  }
  // Time to create every process, not to readiness.
  const double spawned = MillisSince(start);
  std::vector<bool> ready(workers.size(), false);
  // Each pass checks every not-yet-ready worker once, with no sleep between passes. The limit is
  // checked after each pass and counts from the first spawn.
  for (size_t left = workers.size(); left > 0;) {
    for (size_t i = 0; i < workers.size(); ++i)
      if (!ready[i] && workers[i]->ProcessStatus() == kStateServing) {
        ready[i] = true;
        --left;
      }
    if (MillisSince(start) > kReadyLimitMillis) Fail("the workers did not all start within the limit");
  }
  const double allAnswer = MillisSince(start);
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMillis));
  std::vector<pid_t> pids;
  uint64_t pss = 0, rss = 0;
  for (const auto &worker : workers) {
    pids.push_back(worker->Pid());
    pss += ProcKiB(worker->Pid(), "smaps_rollup", "Pss");
    rss += ProcKiB(worker->Pid(), "status", "VmRSS");
  }
  const double cpu = IdleCpuPercent(pids);
  std::printf("%d workers started at once: all spawned after %.1f ms, all answering 3 after %.1f ms\n", count, spawned,
              allAnswer);
  // Per-worker PSS is the total over count; for example, 300 MiB over 100 workers gives 3.00 MiB
  // each.
  std::printf("  idle: PSS %.1f MiB in all, %.2f MiB each; RSS %.1f MiB in all; processor %.3f %% of a core in all\n",
              static_cast<double>(pss) / kKiBPerMiB, static_cast<double>(pss) / kKiBPerMiB / count,
              static_cast<double>(rss) / kKiBPerMiB, cpu);
  const auto stopStart = Clock::now();
  StopAll(workers);
  std::printf("  all stopped by SIGTERM (exit code 0) after %.1f ms\n", MillisSince(stopStart));
}

}  // namespace

// worker_cost [WORKERS]: the figures above, WORKERS (default 100) started at once.
int main(int argc, char **argv) {
  // With SIGPIPE ignored, writing to a closed socket returns an error instead of ending the
  // benchmark.
  signal(SIGPIPE, SIG_IGN);
  // atoi returns 0 for non-numeric text, which the check below rejects.
  const int count = argc > 1 ? std::atoi(argv[1]) : kDefaultWorkers;
  if (count < 1) Fail("usage: worker_cost [WORKERS]");
  DaemonTree tree(BRANNOCK_STAGE);
  if (!tree.IsReady()) Fail("the staged tree could not be copied");
  sockettest::TestServer echo;
  if (echo.Port() == 0) Fail("no echo server");
  // Each phase stops its workers before the next begins, so the measurements never overlap.
  StartTimes(tree, echo.Port());
  OneIdleWorker(tree, echo.Port());
  ManyWorkers(tree, echo.Port(), count);
  return 0;
}
