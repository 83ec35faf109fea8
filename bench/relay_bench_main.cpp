// relay_bench: measures, in one run on loopback, the mapping server (brannock_relay, started from
// this program's folder, and the worker program BrannockDaemon of a copy of the staged install tree
// running a mapping job) against a direct connection, socat and haproxy in tcp mode, each in front
// of its own listener of the same destination server in this process. Prints each figure and its
// ratios.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fakeforwardingserver.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"
#include "tests/support/workertest.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using sockettest::ReceiveAll;
using sockettest::SendAll;

constexpr size_t kChunk = 256 * 1024;
constexpr uint64_t kBulkBytes = 1ull << 30;
constexpr int kBulkRuns = 3;
constexpr int kPausedRoundTrips = 300;
constexpr int kBackToBackRoundTrips = 20000;
constexpr int kRequestBytes = 64;
constexpr int kMaxPauseMillis = 40;
constexpr int kBackToBackRounds = 20;
constexpr int kRateRounds = 5;
constexpr double kRateSliceSeconds = 0.4;
constexpr int kIdlePairs = 500;
constexpr int kIdleSettleMillis = 1000;
constexpr int kIdleSampleMillis = 5000;
constexpr int kDestinationThreads = kIdlePairs + 64;
constexpr int kSocketTimeoutMillis = 30000;
constexpr int kStartAttempts = 500;
constexpr int kStartPauseMillis = 10;
constexpr double kMiB = 1024.0 * 1024.0;
// The forwarding road: coded frames carry text in 8 KB pieces, as the codec benchmark's frames;
// each framed run moves this much text; 500 tunnels wait idle.
constexpr size_t kTextBytes = 16 << 20;
constexpr size_t kTextFrameBytes = 8192;
constexpr uint64_t kFramedBytes = 256ull << 20;
constexpr int kIdleTunnels = 500;
constexpr int kTunnelWaitMillis = 60000;
constexpr int kForwarderPool = 5;
constexpr int16_t kWordEncodeWhenSmaller = 1;
constexpr int16_t kWordRaw = 2;
constexpr int16_t kWordEncodeAll = 4;
constexpr double kMB = 1e6;

// Text for the destination's 't' command (made once before the destination serves).
const std::string *g_Text = nullptr;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The processes this run started, stopped by Fail as well.
std::vector<pid_t> g_Children;

void StopChildren() {
  for (const pid_t pid : g_Children) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  g_Children.clear();
}

void Fail(const std::string &what) {
  std::fprintf(stderr, "relay_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  StopChildren();
  std::_Exit(1);
}

int Connect(int port) { return sockettest::ConnectLoopback(port, false, kSocketTimeoutMillis); }

// Reads until the peer ends; returns the bytes read.
uint64_t Drain(int fd) {
  std::vector<char> buffer(kChunk);
  uint64_t total = 0;
  for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) total += static_cast<uint64_t>(n);
  return total;
}

// The destination: a pool of threads, each accepting and serving one connection at a time. The
// first byte chooses the work: 'u' counts an upload and answers the count, 'd' sends the 8-byte
// count of bytes that follows ('t': of text), 'e' echoes, 'c' answers one byte.
class Destination {
 public:
  Destination() {
    m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(m_Listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_Listen, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(m_Listen, 4096) != 0)
      Fail("destination listen");
    getsockname(m_Listen, reinterpret_cast<sockaddr *>(&address), &length);
    m_Port = ntohs(address.sin_port);
    for (int i = 0; i < kDestinationThreads; ++i) std::thread([this] { Serve(); }).detach();
  }
  int Port() const { return m_Port; }

 private:
  void Serve() {
    std::vector<char> buffer(kChunk, 'd');
    for (;;) {
      const int fd = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      char command = 0;
      if (recv(fd, &command, 1, 0) == 1) Handle(fd, command, buffer);
      close(fd);
    }
  }
  static void Handle(int fd, char command, std::vector<char> &buffer) {
    if (command == 'u') {
      const uint64_t count = Drain(fd);
      SendAll(fd, reinterpret_cast<const char *>(&count), sizeof count);
    } else if (command == 'd' || command == 't') {
      uint64_t count = 0;
      if (!ReceiveAll(fd, reinterpret_cast<char *>(&count), sizeof count)) return;
      for (size_t at = 0; count > 0;) {
        const char *bytes = buffer.data();
        size_t piece = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        if (command == 't') {
          at %= g_Text->size();
          bytes = g_Text->data() + at;
          piece = std::min(piece, g_Text->size() - at);
          at += piece;
        }
        if (!SendAll(fd, bytes, piece)) return;
        count -= piece;
      }
      shutdown(fd, SHUT_WR);
      Drain(fd);
    } else if (command == 'e') {
      for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
        if (!SendAll(fd, buffer.data(), static_cast<size_t>(n))) return;
    } else if (command == 'c') {
      SendAll(fd, "k", 1);
      Drain(fd);
    }
  }

  int m_Listen = -1;
  int m_Port = 0;
};

// A process started for the run and stopped with SIGTERM at its end.
class Child {
 public:
  explicit Child(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&m_Pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) Fail("spawn " + args[0]);
    g_Children.push_back(m_Pid);
  }
  ~Child() {
    kill(m_Pid, SIGTERM);
    int status = 0;
    waitpid(m_Pid, &status, 0);
    g_Children.erase(std::find(g_Children.begin(), g_Children.end(), m_Pid));
  }
  pid_t Pid() const { return m_Pid; }

 private:
  pid_t m_Pid = 0;
};

bool WaitForPort(int port) {
  for (int i = 0; i < kStartAttempts; ++i) {
    const int fd = Connect(port);
    if (fd >= 0) {
      char reply = 0;
      const bool ok = SendAll(fd, "c", 1) && recv(fd, &reply, 1, 0) == 1;
      close(fd);
      if (ok) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartPauseMillis));
  }
  return false;
}

// MiB/s of one connection moving kBulkBytes.
double Bulk(int port, bool upload) {
  std::vector<char> buffer(kChunk, 'u');
  const int fd = Connect(port);
  if (fd < 0) Fail("bulk connect");
  const auto start = Clock::now();
  uint64_t moved = 0;
  if (upload) {
    SendAll(fd, "u", 1);
    for (uint64_t left = kBulkBytes; left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      if (!SendAll(fd, buffer.data(), piece)) Fail("upload");
      left -= piece;
    }
    shutdown(fd, SHUT_WR);
    if (!ReceiveAll(fd, reinterpret_cast<char *>(&moved), sizeof moved)) Fail("upload count");
  } else {
    const uint64_t count = kBulkBytes;
    SendAll(fd, "d", 1);
    SendAll(fd, reinterpret_cast<const char *>(&count), sizeof count);
    moved = Drain(fd);
  }
  const double seconds = Seconds(Clock::now() - start);
  close(fd);
  if (moved != kBulkBytes) {
    errno = 0;
    Fail("moved " + std::to_string(moved) + " of " + std::to_string(kBulkBytes) + " bytes");
  }
  return static_cast<double>(moved) / kMiB / seconds;
}

// An echo connection that measures round trips of a small request.
class EchoConnection {
 public:
  explicit EchoConnection(int port) : m_Fd(Connect(port)) {
    if (m_Fd < 0 || !SendAll(m_Fd, "e", 1)) Fail("echo connect");
    std::memset(m_Request, 'r', sizeof m_Request);
  }
  ~EchoConnection() { close(m_Fd); }
  // Milliseconds from the request to its echo.
  double RoundTrip() {
    const auto start = Clock::now();
    if (!SendAll(m_Fd, m_Request, sizeof m_Request) || !ReceiveAll(m_Fd, m_Reply, sizeof m_Reply)) Fail("echo");
    return Seconds(Clock::now() - start) * 1000.0;
  }

 private:
  const int m_Fd;
  char m_Request[kRequestBytes];
  char m_Reply[kRequestBytes];
};

struct Latency {
  double meanMillis;
  double p99Millis;
};

Latency Summarize(std::vector<double> samples) {
  double total = 0;
  for (const double sample : samples) total += sample;
  std::sort(samples.begin(), samples.end());
  return {total / static_cast<double>(samples.size()), samples[samples.size() * 99 / 100]};
}

// Connections made in `seconds`, each: connect, one byte each way, close.
uint64_t Connections(int port, int clients, double seconds) {
  std::atomic<uint64_t> done{0};
  std::atomic<bool> failed{false};
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&] {
      while (Clock::now() < end) {
        const int fd = Connect(port);
        char reply = 0;
        if (fd < 0 || !SendAll(fd, "c", 1) || recv(fd, &reply, 1, 0) != 1) failed = true;
        if (fd >= 0) close(fd);
        ++done;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  if (failed) std::fprintf(stderr, "relay_bench: some connections failed\n");
  (void)start;
  return done;
}

struct ProcessUsage {
  uint64_t cpuTicks = 0;
  uint64_t rssKiB = 0;
};

std::optional<std::vector<std::string>> StatFields(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const size_t close = line.rfind(')');
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields{"pid", "comm"};
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The process and its children (socat forks one per connection).
std::vector<pid_t> ProcessTree(pid_t root) {
  std::vector<pid_t> tree{root};
  if (DIR *dir = opendir("/proc")) {
    while (const dirent *entry = readdir(dir)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      const auto fields = StatFields(pid);
      if (fields && fields->size() > 3 && std::stoi((*fields)[3]) == root) tree.push_back(pid);
    }
    closedir(dir);
  }
  return tree;
}

std::map<pid_t, ProcessUsage> Usage(pid_t root) {
  std::map<pid_t, ProcessUsage> usage;
  for (const pid_t pid : ProcessTree(root)) {
    const auto fields = StatFields(pid);
    if (!fields || fields->size() < 16) continue;
    ProcessUsage &u = usage[pid];
    // utime, stime, and for socat's ended children cutime and cstime.
    u.cpuTicks = std::stoull((*fields)[13]) + std::stoull((*fields)[14]) + std::stoull((*fields)[15]) +
                 std::stoull((*fields)[16]);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) u.rssKiB = std::stoull(line.substr(6));
  }
  return usage;
}

// Processor seconds of the process tree since `before` (processes that ended count through their
// parent's children figures).
double CpuSecondsSince(pid_t root, const std::map<pid_t, ProcessUsage> &before) {
  uint64_t ticks = 0;
  for (const auto &[pid, usage] : Usage(root)) {
    const auto it = before.find(pid);
    ticks += usage.cpuTicks - (it != before.end() ? it->second.cpuTicks : 0);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct IdleFigures {
  double cpuPercent;
  double rssMiB;
};

// 500 pairs that each made one round trip and then stay silent.
IdleFigures IdlePairs(int port, pid_t process) {
  std::vector<int> clients;
  for (int i = 0; i < kIdlePairs; ++i) {
    const int fd = Connect(port);
    char reply = 0;
    if (fd < 0 || !SendAll(fd, "ex", 2) || recv(fd, &reply, 1, 0) != 1) Fail("idle pair");
    clients.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSettleMillis));
  const auto before = Usage(process);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSampleMillis));
  const double cpuSeconds = CpuSecondsSince(process, before);
  const double seconds = Seconds(Clock::now() - start);
  uint64_t rss = 0;
  for (const auto &[pid, usage] : Usage(process)) rss += usage.rssKiB;
  for (const int fd : clients) close(fd);
  return {100.0 * cpuSeconds / seconds, static_cast<double>(rss) / 1024.0};
}

std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<size_t>(n));
  return text.substr(0, text.rfind('/'));
}

enum Peer { kDirect, kRelay, kDaemon, kSocat, kHaproxy, kPeers };

// A figure in a column of 10, "-" for none (a negative value).
std::string Cell(double v) {
  char text[32];
  if (v < 0)
    std::snprintf(text, sizeof text, "%10s", "-");
  else
    std::snprintf(text, sizeof text, "%10.3f", v);
  return std::string(text);
}

void Header() {
  std::printf("%-34s %10s %10s %10s %10s %10s  %-7s %8s %8s %8s %8s %8s %8s\n", "figure", "direct", "relay", "daemon",
              "socat", "haproxy", "unit", "r/direct", "r/socat", "r/hapx", "d/direct", "d/socat", "d/hapx");
}

// The figures of every peer, then the ratios of the relay's and of the daemon's to the others'.
void Row(const char *name, const double (&f)[kPeers], const char *unit) {
  const auto ratioCell = [&](double mine, double other) {
    char text[32];
    if (other <= 0 || mine < 0)
      std::snprintf(text, sizeof text, "%8s", "-");
    else
      std::snprintf(text, sizeof text, "%8.2f", mine / other);
    return std::string(text);
  };
  std::printf("%-34s %s %s %s %s %s  %-7s", name, Cell(f[kDirect]).c_str(), Cell(f[kRelay]).c_str(),
              Cell(f[kDaemon]).c_str(), Cell(f[kSocat]).c_str(), Cell(f[kHaproxy]).c_str(), unit);
  for (const int mine : {kRelay, kDaemon})
    for (const int other : {kDirect, kSocat, kHaproxy}) std::printf(" %s", ratioCell(f[mine], f[other]).c_str());
  std::printf("\n");
  std::fflush(stdout);
}

// haproxy in tcp mode, one listener in front of the destination.
std::string HaproxyConfig(const testutil::TempDir &folder, int port, int destination) {
  const std::string path = folder.File("haproxy.cfg");
  const std::string config =
      "global\n  maxconn 4000\n"
      "defaults\n  mode tcp\n  timeout connect 10s\n  timeout client 120s\n  timeout server 120s\n"
      "listen relay\n  bind 127.0.0.1:" + std::to_string(port) + "\n  server destination 127.0.0.1:" +
      std::to_string(destination) + "\n";
  if (!testutil::WriteFile(path, config)) Fail("haproxy configuration");
  return path;
}

// Measures and prints the figures of the group ("" for all: bulk, latency, rate, idle); the relay,
// socat and haproxy run for this call only. Each peer reaches a destination of its own: a closed
// connection's address pair stays in TIME_WAIT for a minute, and peers that shared one destination
// port would search the same crowded range of local ports for their connects, the more so the more
// connections the peer before them made.
void Measure(const Destination (&destinations)[kPeers], const std::string &group) {
  const auto wanted = [&group](const char *name) { return group.empty() || group == name; };
  testutil::TempDir folder;
  workertest::DaemonTree tree(BRANNOCK_STAGE);
  if (!tree.IsReady()) Fail("copy of the staged tree");
  int daemonPort = 0;
  std::unique_ptr<workertest::DaemonProcess> daemon =
      workertest::StartMappingWorker(tree, "127.0.0.1", destinations[kDaemon].Port(), &daemonPort);
  if (daemon == nullptr) Fail("start of BrannockDaemon");
  g_Children.push_back(daemon->Pid());
  // Stopped with SIGTERM when the run ends, as the other peers are.
  struct StopDaemon {
    workertest::DaemonProcess *process;
    ~StopDaemon() {
      process->Signal(SIGTERM);
      process->Wait();
      g_Children.erase(std::find(g_Children.begin(), g_Children.end(), process->Pid()));
    }
  } stopDaemon{daemon.get()};
  int ports[kPeers] = {destinations[kDirect].Port(), sockettest::RefusingPort(), daemonPort,
                       sockettest::RefusingPort(), sockettest::RefusingPort()};
  Child relay({ProgramFolder() + "/brannock_relay", std::to_string(ports[kRelay]), "127.0.0.1",
               std::to_string(destinations[kRelay].Port())});
  Child socat({"socat", "TCP-LISTEN:" + std::to_string(ports[kSocat]) + ",fork,reuseaddr,backlog=4096",
               "TCP:127.0.0.1:" + std::to_string(destinations[kSocat].Port())});
  Child haproxy({"haproxy", "-db", "-f", HaproxyConfig(folder, ports[kHaproxy], destinations[kHaproxy].Port())});
  for (const int port : ports)
    if (!WaitForPort(port)) Fail("start of the peer on port " + std::to_string(port));
  const pid_t processes[kPeers] = {0, relay.Pid(), daemon->Pid(), socat.Pid(), haproxy.Pid()};

  // The peers take turns in every figure, so that a change of the machine's load in the course
  // of the run touches all of them alike.
  Header();
  if (wanted("bulk")) {
    std::vector<double> upRuns[kPeers];
    std::vector<double> downRuns[kPeers];
    double cpuSeconds[kPeers] = {};
    for (int run = 0; run < kBulkRuns; ++run) {
      for (int i = 0; i < kPeers; ++i) {
        const auto before = processes[i] != 0 ? Usage(processes[i]) : std::map<pid_t, ProcessUsage>();
        upRuns[i].push_back(Bulk(ports[i], true));
        downRuns[i].push_back(Bulk(ports[i], false));
        if (processes[i] != 0) cpuSeconds[i] += CpuSecondsSince(processes[i], before);
      }
    }
    double up[kPeers];
    double down[kPeers];
    double cpuPerGiB[kPeers] = {-1, -1, -1, -1, -1};
    const double gibMoved = 2.0 * kBulkRuns * static_cast<double>(kBulkBytes) / (kMiB * 1024.0);
    for (int i = 0; i < kPeers; ++i) {
      std::sort(upRuns[i].begin(), upRuns[i].end());
      std::sort(downRuns[i].begin(), downRuns[i].end());
      up[i] = upRuns[i][kBulkRuns / 2];
      down[i] = downRuns[i][kBulkRuns / 2];
      if (processes[i] != 0) cpuPerGiB[i] = cpuSeconds[i] / gibMoved;
    }
    Row("bulk upload (client to server)", up, "MiB/s");
    Row("bulk download (server to client)", down, "MiB/s");
    Row("relay processor per GiB moved", cpuPerGiB, "s/GiB");
  }
  if (wanted("latency")) {
    std::vector<std::unique_ptr<EchoConnection>> echo;
    for (const int port : ports) echo.push_back(std::make_unique<EchoConnection>(port));
    std::vector<double> paused[kPeers];
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pause(0, kMaxPauseMillis);
    for (int i = 0; i < kPausedRoundTrips; ++i) {
      for (int peer = 0; peer < kPeers; ++peer) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        paused[peer].push_back(echo[static_cast<size_t>(peer)]->RoundTrip());
      }
    }
    std::vector<double> backToBack[kPeers];
    for (int round = 0; round < kBackToBackRounds; ++round)
      for (int peer = 0; peer < kPeers; ++peer)
        for (int i = 0; i < kBackToBackRoundTrips / kBackToBackRounds; ++i)
          backToBack[peer].push_back(echo[static_cast<size_t>(peer)]->RoundTrip());
    double mean[kPeers];
    double p99[kPeers];
    double backToBackMean[kPeers];
    for (int peer = 0; peer < kPeers; ++peer) {
      const Latency latency = Summarize(paused[peer]);
      mean[peer] = latency.meanMillis;
      p99[peer] = latency.p99Millis;
      backToBackMean[peer] = Summarize(backToBack[peer]).meanMillis;
    }
    Row("round trip, 0-40 ms pauses: mean", mean, "ms");
    Row("round trip, 0-40 ms pauses: p99", p99, "ms");
    Row("round trip, back to back: mean", backToBackMean, "ms");
  }
  if (wanted("rate")) {
    for (const int clients : {1, 8}) {
      uint64_t made[kPeers] = {};
      for (int round = 0; round < kRateRounds; ++round)
        for (int peer = 0; peer < kPeers; ++peer) made[peer] += Connections(ports[peer], clients, kRateSliceSeconds);
      double rate[kPeers];
      for (int peer = 0; peer < kPeers; ++peer)
        rate[peer] = static_cast<double>(made[peer]) / (kRateRounds * kRateSliceSeconds);
      Row(clients == 1 ? "connections/s, 1 client" : "connections/s, 8 clients", rate, "conn/s");
    }
  }
  if (!wanted("idle")) return;
  double idleCpu[kPeers] = {-1, -1, -1, -1, -1};
  double idleRss[kPeers] = {-1, -1, -1, -1, -1};
  for (int i = kRelay; i < kPeers; ++i) {
    const IdleFigures idle = IdlePairs(ports[i], processes[i]);
    idleCpu[i] = idle.cpuPercent;
    idleRss[i] = idle.rssMiB;
  }
  Row("500 idle pairs: processor", idleCpu, "% core");
  Row("500 idle pairs: memory (RSS)", idleRss, "MiB");
}


namespace fake = fakeforwarding;

// A worker process running one forwarding client whose tunnels go to the fake server; returns
// once `pool` of them wait there.
std::unique_ptr<Child> StartForwarder(fake::FakeForwardingServer &server, int localPort, int pool) {
  auto child = std::make_unique<Child>(std::vector<std::string>{ProgramFolder() + "/brannock_forward",
                                                                std::to_string(server.TunnelPort()),
                                                                std::to_string(localPort), std::to_string(pool)});
  if (!sockettest::WaitUntil([&] { return server.WaitingTunnels() >= pool; }, kTunnelWaitMillis))
    Fail("tunnels of the forwarding worker");
  return child;
}

fake::Options ServerOptions(int16_t word) {
  fake::Options options;
  options.algorithm = word;
  for (size_t i = 0; i < options.key.size(); ++i) options.key[i] = static_cast<uint8_t>(0x5A + 11 * i);
  // Upload frames are made once by this program, so that the server only relays them.
  options.passPublicBytesRaw = true;
  return options;
}

// MB/s of text through coded frames: the upload goes as 8 KB frames made beforehand (the worker
// expands them); the download is coded by the worker as it reads it (the server expands it).
double FramedBulk(int port, int16_t word, const fake::Key &key, bool upload) {
  std::vector<std::string> frames;
  if (upload)
    for (size_t at = 0; at < g_Text->size(); at += kTextFrameBytes)
      frames.push_back(fake::EncodeChunk(word, key, g_Text->substr(at, kTextFrameBytes)));
  std::vector<double> rates;
  for (int run = 0; run < kBulkRuns; ++run) {
    const int fd = Connect(port);
    if (fd < 0) Fail("framed connect");
    uint64_t moved = 0;
    const auto start = Clock::now();
    if (upload) {
      const std::string command = fake::EncodeChunk(word, key, "u");
      if (!SendAll(fd, command.data(), command.size())) Fail("framed upload");
      for (uint64_t sent = 0; sent < kFramedBytes; sent += g_Text->size())
        for (const std::string &frame : frames)
          if (!SendAll(fd, frame.data(), frame.size())) Fail("framed upload");
      shutdown(fd, SHUT_WR);
      if (!ReceiveAll(fd, reinterpret_cast<char *>(&moved), sizeof moved)) Fail("framed upload count");
    } else {
      std::string request = "t";
      request.append(reinterpret_cast<const char *>(&kFramedBytes), sizeof kFramedBytes);
      const std::string command = fake::EncodeChunk(word, key, request);
      if (!SendAll(fd, command.data(), command.size())) Fail("framed download");
      moved = Drain(fd);
    }
    const double seconds = Seconds(Clock::now() - start);
    close(fd);
    if (moved < kFramedBytes) {
      errno = 0;
      Fail("framed: moved " + std::to_string(moved) + " of " + std::to_string(kFramedBytes) + " bytes");
    }
    rates.push_back(static_cast<double>(moved) / kMB / seconds);
  }
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

void ForwardingRow(const char *name, double direct, double plain, double forwarded, const char *unit) {
  const auto ratio = [&](double other) {
    char text[32];
    if (other <= 0 || forwarded < 0)
      std::snprintf(text, sizeof text, "%8s", "-");
    else
      std::snprintf(text, sizeof text, "%8.2f", forwarded / other);
    return std::string(text);
  };
  std::printf("%-42s %s %s %s  %-7s %s %s\n", name, Cell(direct).c_str(), Cell(plain).c_str(), Cell(forwarded).c_str(),
              unit, ratio(direct).c_str(), ratio(plain).c_str());
  std::fflush(stdout);
}

// The forwarding road: a public client of the fake forwarding server, relayed through a tunnel of
// a worker process to the destination; against a direct connection and against the fake server's
// own relay of a plain TCP pair (the ceiling: the road crosses the same relay once more).
void MeasureForwarding(const Destination &destination) {
  std::printf("\nforwarding road (fake forwarding server in this process, forwarding client in its own)\n");
  std::printf("%-42s %10s %10s %10s  %-7s %8s %8s\n", "figure", "direct", "fake relay", "forwarded", "unit", "/direct",
              "/fake");
  fake::FakeForwardingServer raw(ServerOptions(kWordRaw));
  fake::PlainRelay plain(destination.Port());
  const auto forwarder = StartForwarder(raw, destination.Port(), kForwarderPool);
  constexpr int kRoads = 3;
  const int ports[kRoads] = {destination.Port(), plain.Port(), raw.PublicPort()};
  // The roads take turns, as the peers above do.
  std::vector<double> upRuns[kRoads];
  std::vector<double> downRuns[kRoads];
  for (int run = 0; run < kBulkRuns; ++run)
    for (int i = 0; i < kRoads; ++i) {
      upRuns[i].push_back(Bulk(ports[i], true));
      downRuns[i].push_back(Bulk(ports[i], false));
    }
  std::vector<std::unique_ptr<EchoConnection>> echo;
  for (const int port : ports) echo.push_back(std::make_unique<EchoConnection>(port));
  std::vector<double> paused[kRoads];
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pause(0, kMaxPauseMillis);
  for (int i = 0; i < kPausedRoundTrips; ++i)
    for (int road = 0; road < kRoads; ++road) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
      paused[road].push_back(echo[static_cast<size_t>(road)]->RoundTrip());
    }
  double up[kRoads];
  double down[kRoads];
  double mean[kRoads];
  double p99[kRoads];
  for (int i = 0; i < kRoads; ++i) {
    std::sort(upRuns[i].begin(), upRuns[i].end());
    std::sort(downRuns[i].begin(), downRuns[i].end());
    up[i] = upRuns[i][kBulkRuns / 2];
    down[i] = downRuns[i][kBulkRuns / 2];
    const Latency latency = Summarize(paused[i]);
    mean[i] = latency.meanMillis;
    p99[i] = latency.p99Millis;
  }
  ForwardingRow("bulk upload, word 2", up[0], up[1], up[2], "MiB/s");
  ForwardingRow("bulk download, word 2", down[0], down[1], down[2], "MiB/s");
  ForwardingRow("round trip, 0-40 ms pauses: mean", mean[0], mean[1], mean[2], "ms");
  ForwardingRow("round trip, 0-40 ms pauses: p99", p99[0], p99[1], p99[2], "ms");

  for (const int16_t word : {kWordEncodeWhenSmaller, kWordEncodeAll}) {
    const fake::Options options = ServerOptions(word);
    fake::FakeForwardingServer framed(options);
    const auto worker = StartForwarder(framed, destination.Port(), kForwarderPool);
    const std::string name = "text in frames, word " + std::to_string(word);
    ForwardingRow((name + ": upload (worker expands)").c_str(), -1, -1,
                  FramedBulk(framed.PublicPort(), word, options.key, true), "MB/s");
    ForwardingRow((name + ": download (worker codes)").c_str(), -1, -1,
                  FramedBulk(framed.PublicPort(), word, options.key, false), "MB/s");
  }

  fake::FakeForwardingServer idle(ServerOptions(kWordRaw));
  const auto worker = StartForwarder(idle, destination.Port(), kIdleTunnels);
  std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSettleMillis));
  const auto before = Usage(worker->Pid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSampleMillis));
  const double cpuPercent = 100.0 * CpuSecondsSince(worker->Pid(), before) / Seconds(Clock::now() - start);
  uint64_t rss = 0;
  for (const auto &[pid, usage] : Usage(worker->Pid())) rss += usage.rssKiB;
  ForwardingRow("500 idle tunnels: processor", -1, -1, cpuPercent, "% core");
  ForwardingRow("500 idle tunnels: memory (RSS)", -1, -1, static_cast<double>(rss) / 1024.0, "MiB");
}

}  // namespace

// relay_bench [bulk|latency|rate|idle|forwarding]: every figure, or those of one group.
int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  // The idle pairs need well over a thousand descriptors here and in the peers, which inherit it.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  const std::string group = argc > 1 ? argv[1] : "";
  const std::string text = testutil::TunnelText(kTextBytes);
  g_Text = &text;
  Destination destinations[kPeers];
  if (group != "forwarding") Measure(destinations, group);
  if (group.empty() || group == "forwarding") MeasureForwarding(destinations[kDirect]);
  std::fflush(stdout);
  // The peers are stopped; the destination's threads are blocked in accept, so leave without
  // tearing them down.
  std::_Exit(0);
}
