/*
 * Implements the pipe test helpers on the platform pipe layer and on raw POSIX sockets. Waits poll
 * every 10 ms against a steady-clock deadline. RawPipeClient buffers what arrives and splits it at
 * zero bytes, the message terminator; RawPipeServer serves from its own thread, woken for shutdown
 * through a WakeEvent, and answers each zero-terminated message with the next queued reply.
 * ExchangeAsUser and ForeignPipeServer fork children that drop to another user, the server child
 * reporting back over a pipe.
 */
#include "tests/support/pipetest.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace pipetest {

namespace {

constexpr const char *kRunDirVariable = "BRANNOCK_RUN_DIR";
constexpr int kPollMillis = 10;

// Clamps to 0 once the deadline has passed, so callers can treat 0 as expired.
int RemainingMillis(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::string TestChildPath() { return BRANNOCK_TEST_CHILD; }

std::string WorkerPipeName(int pid) {
  return std::string(platform::kPipeNamePrefix) + "BrannockDaemon_Pipe_" + std::to_string(pid);
}

bool WaitForPipe(const std::string &fullName, int timeoutMillis) {
  std::string path;
  // A name that cannot be resolved gives false at once, without waiting.
  if (!platform::FindPipePath(fullName, &path, nullptr)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  // Checked before the deadline, so a pipe already answering gives true even with a zero timeout.
  while (!platform::IsPipeAnswering(path)) {
    if (RemainingMillis(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
  }
  return true;
}

bool WaitForPipeGone(const std::string &fullName, int timeoutMillis) {
  std::string path;
  if (!platform::FindPipePath(fullName, &path, nullptr)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  std::error_code ignored;
  // Waits for the server to stop answering and for the socket file to vanish; symlink_status with
  // an error code neither follows a link nor throws.
  while (platform::IsPipeAnswering(path) || std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
    if (RemainingMillis(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
  }
  return true;
}

RunFolder::RunFolder() {
  const char *old = std::getenv(kRunDirVariable);
  m_HadValue = old != nullptr;
  // Kept so the destructor can restore it, or unset the variable when it had none.
  if (m_HadValue) m_OldValue = old;
  setenv(kRunDirVariable, m_Folder.Path().c_str(), 1);
}

RunFolder::~RunFolder() {
  if (m_HadValue)
    setenv(kRunDirVariable, m_OldValue.c_str(), 1);
  else
    unsetenv(kRunDirVariable);
}

bool RawPipeClient::Connect(const std::string &fullName) {
  std::string path;
  // Drops bytes left from an earlier connection so they are not taken for the start of a reply.
  m_Received.clear();
  return platform::FindPipePath(fullName, &path, nullptr) && m_Socket.Connect(path, nullptr);
}

bool RawPipeClient::Send(const std::string &bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMillis);
  size_t sent = 0;
  while (sent < bytes.size()) {
    size_t moved = 0;
    // A partial send leaves the rest for the next round; kAgain waits for writability until the
    // one deadline shared by all rounds.
    switch (m_Socket.Send(bytes.data() + sent, bytes.size() - sent, &moved, nullptr)) {
      case platform::PipeIoResult::kDone:
        sent += moved;
        continue;
      case platform::PipeIoResult::kAgain:
        if (RemainingMillis(deadline) == 0 ||
            m_Socket.Wait(true, -1, RemainingMillis(deadline), nullptr) != platform::PipeWaitResult::kReady)
          return false;
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool RawPipeClient::ReadMessage(std::string *message, int timeoutMillis) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    // Earlier reads may hold several messages; one already buffered is returned without touching
    // the socket.
    const size_t zero = m_Received.find('\0');
    if (zero != std::string::npos) {
      *message = m_Received.substr(0, zero);
      // Removes the message and its zero byte, keeping any bytes of the next message.
      m_Received.erase(0, zero + 1);
      return true;
    }
    if (m_Socket.Wait(false, -1, RemainingMillis(deadline), nullptr) != platform::PipeWaitResult::kReady) return false;
    char buffer[4096];
    size_t moved = 0;
    switch (m_Socket.Receive(buffer, sizeof buffer, &moved, nullptr)) {
      case platform::PipeIoResult::kDone:
        m_Received.append(buffer, moved);
        break;
      case platform::PipeIoResult::kAgain:
        break;
      // Any other result, such as the peer's end, gives false even when part of a message is
      // buffered.
      default:
        return false;
    }
  }
}

bool RawPipeClient::WaitForBytes(int timeoutMillis) {
  // Buffered bytes count as waiting, since a wait on the socket would not see them.
  return !m_Received.empty() || m_Socket.Wait(false, -1, timeoutMillis, nullptr) == platform::PipeWaitResult::kReady;
}

bool RawPipeClient::WaitForEnd(int timeoutMillis) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    if (m_Socket.Wait(false, -1, RemainingMillis(deadline), nullptr) != platform::PipeWaitResult::kReady) return false;
    char buffer[4096];
    size_t moved = 0;
    // Data that arrives is dropped; only the end or a failure ends the loop with true.
    switch (m_Socket.Receive(buffer, sizeof buffer, &moved, nullptr)) {
      case platform::PipeIoResult::kEnd:
      case platform::PipeIoResult::kFailed:
        return true;
      default:
        break;
    }
  }
}

RawPipeServer::RawPipeServer(const std::string &fullName, std::vector<std::string> replies, bool hangUp)
    : m_HangUp(hangUp), m_Replies(std::move(replies)) {
  std::string path;
  platform::PipeAccess access;
  // When the access settings or the path cannot be had, the listener stays closed and Serve
  // returns at once.
  if (platform::LoadPipeAccess(&access, nullptr) && platform::GetPipePath(fullName, &path, nullptr))
    (void)m_Listener.Listen(path, access, nullptr);  // a server that cannot listen is never answered
  m_Thread = std::thread([this] { Serve(); });
}

RawPipeServer::~RawPipeServer() {
  // m_Stop is set before the wake, so the woken thread sees it at its loop test.
  m_Stop = true;
  m_Wake.Signal();
  m_Thread.join();
}

std::string RawPipeServer::Received() {
  platform::MutexLock guard(m_Mutex);
  return m_Received;
}

void RawPipeServer::Serve() {
  platform::PipeSocket client;
  while (!m_Stop && m_Listener.IsOpen()) {
    if (!client.IsOpen()) {
      // Accept is tried before waiting, so a client already queued is taken without blocking; with
      // m_HangUp it is closed at once.
      if (m_Listener.Accept(&client, nullptr) == platform::PipeIoResult::kDone) {
        ++m_Accepted;
        if (m_HangUp) (void)client.Close();
        continue;
      }
      (void)m_Listener.WaitForClient(m_Wake.GetFd(), -1, nullptr);
      continue;
    }
    // A wake for stop also lands here; the loop test then decides whether to go on.
    if (client.Wait(false, m_Wake.GetFd(), -1, nullptr) != platform::PipeWaitResult::kReady) continue;
    char buffer[4096];
    size_t moved = 0;
    const platform::PipeIoResult read = client.Receive(buffer, sizeof buffer, &moved, nullptr);
    // After an end or failure the client is closed, so the next round accepts a new one.
    if (read == platform::PipeIoResult::kEnd || read == platform::PipeIoResult::kFailed) (void)client.Close();
    if (read != platform::PipeIoResult::kDone) continue;
    platform::MutexLock guard(m_Mutex);
    m_Received.append(buffer, moved);
    // One reply per zero byte in this chunk, e.g. a chunk holding two whole messages gets two
    // replies; once replies run out, messages get none.
    for (size_t i = 0; i < moved; ++i) {
      if (buffer[i] != '\0' || m_Replies.empty()) continue;
      const std::string reply = m_Replies.front() + '\0';
      m_Replies.erase(m_Replies.begin());
      size_t sent = 0;
      (void)client.Send(reply.data(), reply.size(), &sent, nullptr);  // small replies fit the socket buffer
    }
  }
}

ForeignClientResult ExchangeAsUser(const std::string &path, uint32_t uid, uint32_t gid, const std::string &bytes) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating zero, e.g. with Linux's 108 bytes a
  // 107-character path is the longest.
  if (path.size() >= sizeof address.sun_path) return ForeignClientResult::kFailed;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // The child of a threaded process may only make system calls: everything is ready before.
  const pid_t pid = fork();
  if (pid < 0) return ForeignClientResult::kFailed;
  if (pid == 0) {
    const gid_t group = gid;
    // setgroups must run while still root, and setgid before setuid, since after setuid the
    // process can no longer change its groups.
    if (setgroups(1, &group) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(int(ForeignClientResult::kFailed));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
      _exit(int(errno == EACCES ? ForeignClientResult::kNoAccess : ForeignClientResult::kFailed));
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) _exit(int(ForeignClientResult::kClosed));
      sent += static_cast<size_t>(n);
    }
    for (;;) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, kWaitMillis) != 1) _exit(int(ForeignClientResult::kFailed));
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) _exit(int(ForeignClientResult::kClosed));
      // Any zero byte in a chunk marks the end of a whole reply.
      if (std::memchr(buffer, 0, static_cast<size_t>(n)) != nullptr) _exit(int(ForeignClientResult::kReply));
    }
  }
  int status = 0;
  // Only a normal exit carries a result; a child killed by a signal yields kFailed.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return ForeignClientResult::kFailed;
  return static_cast<ForeignClientResult>(WEXITSTATUS(status));
}

ForeignPipeServer::ForeignPipeServer(const std::string &path, uint32_t uid, uint32_t gid, uint32_t mode,
                                     const std::string &reply) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  int report[2];
  // The report pipe carries the child's 'L' and 'M' notes to the parent.
  if (path.size() >= sizeof address.sun_path || pipe2(report, O_CLOEXEC) != 0) return;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const std::string framed = reply + '\0';
  // The child of a threaded process may only make system calls: everything is ready before.
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return;
  }
  if (pid == 0) {
    close(report[0]);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    const gid_t group = gid;
    // Removes a socket file left at path so bind can succeed.
    unlink(address.sun_path);
    // Binding, chown and chmod happen as root; the user is dropped only before listen, and 'L'
    // tells the parent the socket is ready.
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        chown(address.sun_path, uid, gid) != 0 || chmod(address.sun_path, mode) != 0 || setgroups(1, &group) != 0 ||
        setgid(gid) != 0 || setuid(uid) != 0 || listen(listener, 16) != 0 || write(report[1], "L", 1) != 1)
      _exit(1);
    for (;;) {
      pollfd wait{listener, POLLIN, 0};
      if (poll(&wait, 1, 3 * kWaitMillis) != 1) _exit(0);  // no test waits this long: the parent is gone
      const int client = accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      char buffer[4096];
      ssize_t n;
      while ((n = recv(client, buffer, sizeof buffer, 0)) > 0) {
        if (std::memchr(buffer, 0, static_cast<size_t>(n)) == nullptr) continue;
        // Each chunk holding a zero byte counts as one message and gets one framed reply.
        if (write(report[1], "M", 1) != 1 || send(client, framed.data(), framed.size(), MSG_NOSIGNAL) < 0) break;
      }
      close(client);
    }
  }
  // The parent keeps only the read end, so the child's exit can end its reads with end of file.
  close(report[1]);
  m_Pid = pid;
  m_Report = report[0];
}

ForeignPipeServer::~ForeignPipeServer() {
  if (m_Pid > 0) {
    // The child lives on until a long silence, so it is killed and then reaped to leave no zombie.
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
  }
  if (m_Report >= 0) close(m_Report);
}

void ForeignPipeServer::ReadReports(int timeoutMillis) {
  if (m_Report < 0) return;
  pollfd wait{m_Report, POLLIN, 0};
  // Reads until no report comes within the timeout; end of file or an error closes the pipe, which
  // later calls then skip.
  while (poll(&wait, 1, timeoutMillis) == 1) {
    char buffer[64];
    const ssize_t n = read(m_Report, buffer, sizeof buffer);
    if (n <= 0) {
      close(m_Report);
      m_Report = -1;
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == 'L') m_Listening = true;
      if (buffer[i] == 'M') ++m_Messages;
    }
    // Once listening is known, further rounds only drain what is already there, e.g. an 'L' in the
    // first read makes the rest non-blocking.
    if (m_Listening) timeoutMillis = 0;
  }
}

bool ForeignPipeServer::WaitUntilListening() {
  ReadReports(m_Listening ? 0 : kWaitMillis);
  return m_Listening;
}

int ForeignPipeServer::Messages() {
  ReadReports(0);
  return m_Messages;
}

std::string Request(const std::string &command, const std::string &attributes) {
  // E.g. command "list" and attributes a="1" give <result command="list" a="1"/> after the
  // declaration.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result command=\"" + command + "\"" +
         (attributes.empty() ? "" : " " + attributes) + "/>\n";
}

const char *CostlyRequestName(CostlyRequest kind) {
  switch (kind) {
    case CostlyRequest::kManyElements:
      return "4,000,000 empty elements";
    case CostlyRequest::kManyAttributes:
      return "200,000 attributes in one element";
    case CostlyRequest::kLargestValue:
      return "one attribute of 16 MB";
    case CostlyRequest::kWorstWithinBounds:
      return "every request bound reached";
    case CostlyRequest::kLongList:
      return "10,000 mappings and 20,000 ids";
  }
  return "";
}

std::string MakeCostlyRequest(CostlyRequest kind, const std::string &command) {
  const std::string open = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result command=\"" + command + "\"";
  std::string request = open;
  auto repeat = [&request](const std::string &part, size_t times) {
    // Reserving once avoids repeated growth; 4,000,000 parts of 4 bytes make 16,000,000 bytes.
    request.reserve(request.size() + part.size() * times);
    for (size_t i = 0; i < times; ++i) request += part;
  };
  std::string attributes;
  switch (kind) {
    case CostlyRequest::kManyElements:
      request += ">";
      repeat("<a/>", 4000000);
      request += "</result>";
      break;
    case CostlyRequest::kManyAttributes:
      for (int i = 0; i < 200000; ++i) request += " a" + std::to_string(i) + "=\"\"";
      request += "/>";
      break;
    case CostlyRequest::kLargestValue:
      request += " data=\"";
      request.append(16000000, 'v');
      request += "\"/>";
      break;
    case CostlyRequest::kWorstWithinBounds:
      for (int i = 0; i < 64; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
      request += ">";
      // 4095 elements of 64 attributes give 262,080 attributes, plus the root's command makes
      // 262,081.
      repeat("<i" + attributes + "/>", 4095);
      repeat("<a/>", 61439);  // with the declaration and the root: 65,536 nodes
      request += "</result>";
      break;
    case CostlyRequest::kLongList: {
      request += " ids=\"1";
      for (int id = 2; id <= 20000; ++id) request += "," + std::to_string(id);
      request += "\">\n";
      repeat("  <i id=\"7\" title=\"a mapping\" net_protocol=\"0\" net_type=\"0\" destination_net_protocol=\"0\" "
             "destination_net_type=\"0\" listen_port=\"8080\" host_addr=\"host.example\" port=\"80\" "
             "max_connections=\"512\" timeout_seconds=\"0\" last_update_time=\"45000.5\" created=\"45000.5\" "
             "attributes=\"3\" remark=\"\"/>\n",
             10000);
      request += "</result>\n";
      break;
    }
  }
  return request + '\0';
}

std::string CostlyRequestRefusal(CostlyRequest kind) {
  switch (kind) {
    case CostlyRequest::kManyElements:
      return "The XML document has more than 65536 nodes.";
    case CostlyRequest::kManyAttributes:
      return "An element of the XML document has more than 64 attributes.";
    default:
      return "";
  }
}

}  // namespace pipetest
