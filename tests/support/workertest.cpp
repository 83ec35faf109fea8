/*
 * Runs the worker program the way the manager does and watches it from outside. DaemonTree gives a
 * copied install tree and a run folder, and it reads the worker's log. The *Arguments functions
 * build the command line through the manager's own builders. DaemonProcess starts the worker,
 * talks to its status pipe through ExchangeOn and ReplyAttributes, reads /proc about it, and reaps
 * it exactly once. StartMappingJob joins these, retrying on fresh ports until the pipe reports
 * serving.
 */
#include "tests/support/workertest.h"

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxkeyvalue.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxprocessitem.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "tests/support/sockettest.h"

namespace workertest {

namespace {

constexpr const char *kPipeFilePrefix = "BrannockDaemon_Pipe_";
// The log's first four lines are its header; each entry starts with "YYYY-MM-DD HH:MM:SS ".
constexpr size_t kHeaderLines = 4;
// "YYYY-MM-DD HH:MM:SS " is 10 + 1 + 8 + 1 = 20 characters.
constexpr size_t kEntryTimeLength = 20;
constexpr int kStartAttempts = 5;
// The pipe's process status once the worker serves its port.
constexpr int kStateServing = 3;

// The words after the program's name that a start of the item gives its process.
std::vector<std::string> ItemArguments(const CJexXProcessItem &item) {
  std::vector<std::string> words = item.GetArgumentWords("");
  // The first word is the program's name, which StartProcess takes separately.
  words.erase(words.begin());
  return words;
}

}  // namespace

// m_Run and m_Root are declared before m_Ready, so both folders exist when the copy runs.
DaemonTree::DaemonTree(const std::string &stage) : m_Ready(testutil::CopyStagedTree(stage, m_Root.Path())) {}

std::vector<std::string> DaemonTree::LogMessagesOf(const std::string &program) const {
  const std::string log = testutil::ReadFile(LogPathOf(program));
  std::vector<std::string> messages;
  for (size_t at = 0, line = 0; at < log.size(); ++line) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    const std::string entry = log.substr(at, end - at);
    // An entry of 20 characters or fewer is kept whole; "YYYY-MM-DD HH:MM:SS Started" gives
    // "Started".
    if (line >= kHeaderLines) messages.push_back(entry.size() > kEntryTimeLength ? entry.substr(kEntryTimeLength) : entry);
    // Skips the "\r\n". On a last line without one, at becomes size + 2 and the loop ends. A
    // trailing "\r\n" adds no empty entry.
    at = end + 2;
  }
  return messages;
}

std::vector<std::string> DaemonTree::PipeFiles() const {
  std::vector<std::string> pipes;
  std::error_code ec;
  // The error_code form gives an empty list for a missing run folder instead of throwing.
  for (const auto &entry : std::filesystem::directory_iterator(m_Run.Path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPipeFilePrefix, 0) == 0) pipes.push_back(name);
  }
  return pipes;
}

std::vector<std::string> MappingArguments(const CJexXMappingJob &mapping) {
  CJexXProcessItem item;
  std::string error;
  if (!BuildMappingServerLaunchParameters(mapping, 0, &item, "BrannockDaemon", &error)) return {};
  return ItemArguments(item);
}

std::vector<std::string> ForwardingArguments(const CJexXForwardingItem &forwarding, const std::string &loginHost) {
  CJexXProcessItem item;
  std::string error;
  if (!BuildForwardingClientLaunchParameters(forwarding, &item, "BrannockDaemon", loginHost, &error)) return {};
  return ItemArguments(item);
}

std::vector<std::string> BlockArguments(const std::vector<std::pair<std::string, std::string>> &keys,
                                        const std::string &digest) {
  CJexXKeyValueContainer container;
  for (const auto &[key, value] : keys)
    if (!container.SetValue(key.c_str(), value)) return {};
  std::string block;
  if (!EncipherLaunchParameters(container, digest + GetWorkerKey(), &block, nullptr)) return {};
  // Block first, then digest, as the worker receives them.
  return {block, digest};
}

DaemonProcess::DaemonProcess(const std::string &program, const std::vector<std::string> &args)
    : m_Pid(testutil::StartProcess(program, args, m_Folder.File("out"), m_Folder.File("err"))) {}

DaemonProcess::~DaemonProcess() {
  // Kills only a started process that was not yet reaped; Wait then reaps it.
  if (m_Pid > 0 && !m_Ended) {
    kill(m_Pid, SIGKILL);
    (void)Wait();
  }
}

std::string ExchangeOn(const std::string &pipeName, const std::string &command, const std::string &attributes) {
  pipetest::RawPipeClient client;
  std::string reply;
  // The zero byte ends the request message. Any failed step, connect, send or read, gives "".
  if (!client.Connect(pipeName) || !client.Send(pipetest::Request(command, attributes) + std::string(1, '\0')) ||
      !client.ReadMessage(&reply, kWaitMillis))
    return std::string();
  return reply;
}

std::map<std::string, std::string> ReplyAttributes(const std::string &bytes) {
  CJexXTinyXmlDoc reply;
  if (bytes.empty() || !reply.ParseUtf8(bytes.data(), bytes.size(), nullptr) || reply.GetRootElement() == nullptr) return {};
  std::map<std::string, std::string> attributes;
  for (const tinyxml2::XMLAttribute *a = reply.GetRootElement()->FirstAttribute(); a != nullptr; a = a->Next())
    attributes[a->Name()] = a->Value();
  return attributes;
}

std::string DaemonProcess::Exchange(const std::string &command, const std::string &attributes) const {
  return ExchangeOn(PipeName(), command, attributes);
}

std::map<std::string, std::string> DaemonProcess::Ask(const std::string &command) const {
  return ReplyAttributes(Exchange(command));
}

int DaemonProcess::ProcessStatus() const {
  const auto reply = Ask(kGetProcessStatus);
  const auto it = reply.find(kPipeProcessStatusAttribute);
  // An empty map from a missing reply also gives -1.
  return it == reply.end() ? -1 : std::stoi(it->second);
}

int DaemonProcess::Threads() const {
  std::error_code ec;
  int threads = 0;
  // /proc/PID/task holds one entry per thread. Once the process is gone, ec is set and the count
  // stays 0.
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(m_Pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++threads;
  return threads;
}

std::vector<std::string> DaemonProcess::ThreadsWithStopSignalsOpen() const {
  // /proc's SigBlk shows signal n as bit n - 1.
  constexpr uint64_t kStopSignals = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGHUP - 1));
  const std::string tasks = "/proc/" + std::to_string(m_Pid) + "/task";
  std::vector<std::string> open;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(tasks, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream status(it->path() / "status");
    std::string name;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const std::string mask = line.substr(line.find_first_not_of(" \t", 7));
      // A thread is listed when any of the three bits is clear. Name precedes SigBlk in status, so
      // name is already set.
      if ((std::stoull(mask, nullptr, 16) & kStopSignals) != kStopSignals)
        open.push_back(it->path().filename().string() + " " + name + ": SigBlk " + mask);
    }
  }
  return open;
}

uint64_t DaemonProcess::MemoryKiB(const std::string &field) const {
  std::ifstream status("/proc/" + std::to_string(m_Pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

bool DaemonProcess::Signal(int signal) const { return m_Pid > 0 && !m_Ended && kill(m_Pid, signal) == 0; }

int DaemonProcess::Wait(int timeoutMillis) {
  if (m_Pid <= 0) return testutil::kTimedOut;
  // Only the first call waits, since a reaped pid cannot be waited for again.
  if (!m_Ended) {
    m_ExitCode = testutil::WaitProcess(m_Pid, timeoutMillis);
    m_Ended = true;
  }
  return m_ExitCode;
}

std::unique_ptr<DaemonProcess> StartMappingJob(const DaemonTree &tree, CJexXMappingJob job, int *listenPort) {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // Each attempt takes a new port: UDP jobs a free UDP port, others sockettest::RefusingPort().
    job.listenPort = job.netType == kJobNetTypeUdp ? sockettest::FreeUdpPort() : sockettest::RefusingPort();
    auto worker = std::make_unique<DaemonProcess>(tree.Daemon(), MappingArguments(job));
    // A start or pipe failure ends the attempts at once; only a worker that is not serving is
    // retried.
    if (worker->Pid() <= 0 || !worker->WaitForPipe()) return nullptr;
    if (worker->ProcessStatus() == kStateServing) {
      *listenPort = job.listenPort;
      return worker;
    }
  }
  return nullptr;
}

std::unique_ptr<DaemonProcess> StartMappingWorker(const DaemonTree &tree, const std::string &destinationHost,
                                                  int destinationPort, int *listenPort, int timeoutSeconds) {
  CJexXMappingJob mapping;
  mapping.mappingHost = destinationHost;
  mapping.mappingPort = destinationPort;
  // Widened before multiplying, so a large timeoutSeconds does not overflow int.
  mapping.timeoutMillis = int64_t{timeoutSeconds} * kMillisPerSecond;
  return StartMappingJob(tree, mapping, listenPort);
}

}  // namespace workertest
