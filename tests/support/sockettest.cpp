/*
 * Loopback peers for socket tests, built on raw POSIX sockets: a threaded TCP server with echo,
 * silent, stalled and counting modes, a UDP echo server, a listener whose queue can be filled, a
 * mount-namespace resolver override, and blocking or polling client helpers. Each server thread
 * polls an eventfd beside its sockets. Its destructor signals that eventfd before joining, so the
 * thread leaves its loop within one pass. Counters that a server thread updates are atomics, or
 * lists under a mutex, so the test thread can read them. Every address comes from one helper that
 * fills IPv4 or IPv6 loopback with a port, and each bound port is read back with getsockname.
 */
#include "tests/support/sockettest.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include <cstdio>

namespace sockettest {
namespace {

using Clock = std::chrono::steady_clock;

// Backlog shared by the server and ListenLoopback listeners, so a burst of connects can wait in
// the queue until they are accepted.
constexpr int kListenBacklog = 1024;

// Clamped at 0, so callers treat 0 as expired and never hand poll a negative timeout, which would
// wait forever.
int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Port 0 asks the kernel for an ephemeral port at bind. *length receives the size of the filled
// family's structure, to pass along with the address.
sockaddr_storage Loopback(bool ipv6, int port, socklen_t *length) {
  sockaddr_storage address{};
  if (ipv6) {
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *length = sizeof *v6;
  } else {
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *length = sizeof *v4;
  }
  return address;
}

// If getsockname fails, the zeroed storage has family 0, so the IPv4 branch reads a port of 0.
int BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(address).sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in &>(address).sin_port);
}

// Adds 1 to the eventfd counter, which makes it readable, so the owning thread's poll reports
// POLLIN on its stop entry.
void Signal(int fd) {
  const uint64_t one = 1;
  ssize_t rc = write(fd, &one, sizeof one);
  (void)rc;
}

}  // namespace

// The listener is non-blocking so that Run can drain its accept queue until accept4 fails. If bind
// or listen fails, m_Port stays 0 but the thread still starts, so the destructor works the same
// way.
TestServer::TestServer(Mode mode, bool ipv6, int stallMillis) : m_Mode(mode), m_StallMillis(stallMillis) {
  m_ListenFd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  const sockaddr_storage address = Loopback(ipv6, 0, &length);
  if (bind(m_ListenFd, reinterpret_cast<const sockaddr *>(&address), length) != 0 ||
      listen(m_ListenFd, kListenBacklog) != 0)
    std::fprintf(stderr, "test server: %s\n", strerror(errno));
  else
    m_Port = BoundPort(m_ListenFd);
  // Created before the thread, because Run polls it from its first pass.
  m_StopFd = eventfd(0, EFD_CLOEXEC);
  m_Thread = std::thread([this] { Run(); });
}

// The thread must leave Run before the descriptors it polls are closed.
TestServer::~TestServer() {
  Signal(m_StopFd);
  m_Thread.join();
  close(m_StopFd);
  close(m_ListenFd);
}

// Each pass builds the poll set, waits, accepts, and then handles each connection that was polled.
// Entry 0 is the stop eventfd and entry 1 the listener, and connection i sits at entry i + 2.
void TestServer::Run() {
  std::vector<Connection> connections;
  auto started = Clock::now();
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    // kSilent is always stalled. kStalled is stalled until m_StallMillis after the first accept:
    // with 500, a connection accepted at t=0 is first read at t=500 ms.
    const bool stalled =
        m_Mode == Mode::kSilent ||
        (m_Mode == Mode::kStalled && Clock::now() - started < std::chrono::milliseconds(m_StallMillis));
    std::vector<pollfd> entries{{m_StopFd, POLLIN, 0}, {m_ListenFd, POLLIN, 0}};
    for (const Connection &c : connections) {
      short events = 0;
      // Reading pauses while stalled, after the client's end, or while 64 KiB or more waits to be
      // echoed, which pushes back on a client that does not read its echo.
      if (!stalled && !c.readDone && c.pending.size() < buffer.size()) events |= POLLIN;
      if (!c.pending.empty()) events |= POLLOUT;
      entries.push_back({c.fd, events, 0});
    }
    // While a kStalled server is stalled, it wakes every 20 ms, because no socket event marks the
    // end of the stall.
    poll(entries.data(), entries.size(), stalled && m_Mode == Mode::kStalled ? 20 : 1000);
    // Any event on the stop eventfd ends the loop. Connections still open are closed after it.
    if (entries[0].revents != 0) break;
    size_t polled = connections.size();  // those accepted below wait for the next pass
    if (entries[1].revents != 0) {
      // Drains the whole accept queue until the non-blocking accept4 fails.
      for (int fd; (fd = accept4(m_ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The stall clock restarts at the first accept, not at construction.
        if (m_Accepted++ == 0) started = Clock::now();
        connections.push_back({fd, {}});
        ++m_Open;
      }
    }
    // Only connections that had a poll entry in this pass are walked, because revents exist only
    // for them.
    for (size_t i = 0; i < polled; ++i) {
      Connection &c = connections[i];
      const short events = entries[i + 2].revents;
      bool closed = false;
      if ((events & POLLOUT) != 0 && !c.pending.empty()) {
        // On a partial send, the unsent tail stays in pending for the next POLLOUT.
        const ssize_t sent = send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) c.pending.erase(0, static_cast<size_t>(sent));
        // Any send error other than EAGAIN, such as a reset or broken pipe, counts as a reset.
        if (sent < 0 && errno != EAGAIN) {
          ++m_Resets;
          closed = true;
        }
      }
      if (!closed && (events & POLLERR) != 0) {
        // After the peer's end of stream a reset no longer shows in recv (it reads 0), only here.
        int failure = 0;
        socklen_t size = sizeof failure;
        // While stalled, any POLLERR counts as a reset. Otherwise only a nonzero SO_ERROR counts,
        // and reading SO_ERROR also clears it.
        if (stalled || (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 && failure != 0)) {
          ++m_Resets;
          closed = true;
        }
      }
      // POLLERR and POLLHUP also lead to a recv, which turns them into a 0 for an end or an error
      // for a reset.
      if (!closed && (events & (POLLIN | POLLERR | POLLHUP)) != 0 && !stalled) {
        const ssize_t got = recv(c.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // kCount never fills pending, so its connection can close as soon as the client's end is
        // read.
        if (got > 0 && m_Mode == Mode::kCount) {
          Count(c, buffer.data(), static_cast<size_t>(got));
        } else if (got > 0) {
          c.pending.append(buffer.data(), static_cast<size_t>(got));
        } else if (got == 0) {
          // Only the first 0 read counts an orderly end and records that connection's byte total.
          // Later 0 reads on a kept-open connection add nothing.
          if (!c.readDone) {
            ++m_Orderly;
            platform::MutexLock guard(m_Mutex);
            m_EndedCounts.push_back(c.received);
          }
          c.readDone = true;
          // Kept open after the end: only a reset or a full close of the peer ends it now.
          if ((events & POLLHUP) != 0) closed = true;
        } else if (errno != EAGAIN) {
          ++m_Resets;
          closed = true;
        }
      }
      // kEchoKeepOpen skips this step, so its connection lasts until the client fully closes or
      // resets it.
      if (!closed && c.readDone && c.pending.empty() && m_Mode != Mode::kEchoKeepOpen) {
        // The client ended its stream and has every echoed byte: end ours in order.
        shutdown(c.fd, SHUT_WR);
        closed = true;
      }
      // Erasing at i and at i + 2 keeps connections and entries aligned. The decrements make the
      // loop revisit index i, which now holds the next connection; at i == 0 the size_t wraps and
      // ++i brings it back to 0.
      if (closed) {
        close(c.fd);
        --m_Open;
        connections.erase(connections.begin() + static_cast<long>(i));
        entries.erase(entries.begin() + static_cast<long>(i) + 2);
        --polled;
        --i;
      }
    }
  }
  // Connections still open at stop are closed without a shutdown.
  for (const Connection &c : connections) close(c.fd);
}

// Each chunk adds its size minus its zero bytes to the nonzero count: 10 bytes with 3 zeros add 7.
void TestServer::Count(Connection &c, const char *bytes, size_t count) {
  c.received += count;
  m_Received += count;
  m_NonZero += count - static_cast<size_t>(std::count(bytes, bytes + count, '\0'));
}

// Returns a copy taken under the mutex, because the server thread appends to the list.
std::vector<uint64_t> TestServer::EndedCounts() {
  platform::MutexLock guard(m_Mutex);
  return m_EndedCounts;
}

// SO_RCVBUF is asked for before bind; the kernel may grant a different size. The socket blocks,
// but the thread reads only after poll reports it readable, and with MSG_DONTWAIT.
UdpEchoServer::UdpEchoServer(int receiveBufferBytes) {
  m_Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (receiveBufferBytes > 0) setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  socklen_t length = 0;
  const sockaddr_storage address = Loopback(false, 0, &length);
  if (bind(m_Fd, reinterpret_cast<const sockaddr *>(&address), length) != 0)
    std::fprintf(stderr, "udp echo server: %s\n", strerror(errno));
  else
    m_Port = BoundPort(m_Fd);
  m_StopFd = eventfd(0, EFD_CLOEXEC);
  m_Thread = std::thread([this] {
    char buffer[65536];
    for (;;) {
      pollfd entries[2] = {{m_StopFd, POLLIN, 0}, {m_Fd, POLLIN, 0}};
      poll(entries, 2, 1000);
      if (entries[0].revents != 0) return;
      if (entries[1].revents == 0) continue;
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      // Each recvfrom takes exactly one datagram, and 64 KiB holds any UDP payload.
      const ssize_t got = recvfrom(m_Fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLength);
      if (got < 0) continue;
      {
        platform::MutexLock guard(m_Mutex);
        // Senders are told apart only by source port. The server is IPv4-only, so sin_port is the
        // right field.
        const int port = ntohs(reinterpret_cast<sockaddr_in &>(from).sin_port);
        if (std::find(m_SenderPorts.begin(), m_SenderPorts.end(), port) == m_SenderPorts.end())
          m_SenderPorts.push_back(port);
      }
      // The echo goes to the address the datagram came from. A failed sendto is not retried.
      sendto(m_Fd, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
    }
  });
}

UdpEchoServer::~UdpEchoServer() {
  Signal(m_StopFd);
  m_Thread.join();
  close(m_StopFd);
  close(m_Fd);
}

int UdpEchoServer::Senders() {
  platform::MutexLock guard(m_Mutex);
  return static_cast<int>(m_SenderPorts.size());
}

// Unlike the servers, this socket blocks and is closed on failure. The caller gets either a
// listening descriptor with *port set, or -1 with *port untouched.
int ListenLoopback(bool ipv6, int *port) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  socklen_t length = 0;
  const sockaddr_storage address = Loopback(ipv6, 0, &length);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 || listen(fd, kListenBacklog) != 0) {
    close(fd);
    return -1;
  }
  *port = BoundPort(fd);
  return fd;
}

void SetTimeouts(int fd, int timeoutMillis) {
  // 2500 ms becomes {2 s, 500000 us}. A value of 0 leaves both time-outs off.
  const timeval tv{timeoutMillis / 1000, (timeoutMillis % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

namespace {

// A port of the socket type that no socket holds at the moment of the call.
int FreePort(int type) {
  // Binding to port 0 reveals a free ephemeral port, and the socket is then closed at once. The
  // port stays free only until someone else binds it, and no TCP socket listens on it.
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  const sockaddr_storage address = Loopback(false, 0, &length);
  bind(fd, reinterpret_cast<const sockaddr *>(&address), length);
  const int port = BoundPort(fd);
  close(fd);
  return port;
}

}  // namespace

int FreeUdpPort() { return FreePort(SOCK_DGRAM); }

int RefusingPort() { return FreePort(SOCK_STREAM); }

// If the resolver file cannot be written, nothing else happens and Active stays false.
ResolverOverride::ResolverOverride(const std::string &nameserver) {
  const std::string conf = m_Folder.File("resolv.conf");
  if (!testutil::WriteFile(conf, "nameserver " + nameserver + "\noptions timeout:1 attempts:1\n")) return;
  // Opened before unshare, because afterwards this path names the new namespace.
  m_PreviousNamespace = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  // Making / recursively private keeps the bind mount below from propagating back into the parent
  // namespace.
  if (m_PreviousNamespace < 0 || unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    std::fprintf(stderr, "resolver override: %s\n", strerror(errno));
    return;
  }
  m_Active = true;
}

ResolverOverride::~ResolverOverride() {
  // Runs whenever the handle was opened, even after a later step failed, so the thread always
  // returns to the saved namespace.
  if (m_PreviousNamespace < 0) return;
  if (setns(m_PreviousNamespace, CLONE_NEWNS) != 0) std::fprintf(stderr, "resolver override: %s\n", strerror(errno));
  close(m_PreviousNamespace);
}

// Nothing ever accepts from this listener except the test, through Accept.
StalledListener::StalledListener() {
  m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  const sockaddr_storage address = Loopback(false, 0, &length);
  if (bind(m_Fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 || listen(m_Fd, 0) != 0)
    std::fprintf(stderr, "stalled listener: %s\n", strerror(errno));
  else
    m_Port = BoundPort(m_Fd);
}

StalledListener::~StalledListener() {
  for (const int fd : m_Fillers) close(fd);
  close(m_Fd);
}

// poll returns 1 only when a connection is waiting. A timeout (0) or an error (-1) gives -1
// without calling accept4.
int StalledListener::Accept(int timeoutMillis) {
  pollfd entry{m_Fd, POLLIN, 0};
  if (poll(&entry, 1, timeoutMillis) != 1) return -1;
  const int fd = accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) SetTimeouts(fd, timeoutMillis);
  return fd;
}

// Non-blocking connects return with the handshake in progress, so Fill never waits on a full
// queue. The fillers stay open until the destructor, which keeps the queue occupied.
void StalledListener::Fill() {
  socklen_t length = 0;
  const sockaddr_storage address = Loopback(false, m_Port, &length);
  // One connection fills the queue of a backlog of 0; the others make sure.
  for (int i = 0; i < 4; ++i) {
    m_Fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    (void)connect(m_Fillers.back(), reinterpret_cast<const sockaddr *>(&address), length);
  }
}

// TCP_NODELAY is set only after a successful connect, so small test writes go out at once rather
// than being coalesced.
int ConnectLoopback(int port, bool ipv6, int timeoutMillis) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SetTimeouts(fd, timeoutMillis);
  socklen_t length = 0;
  const sockaddr_storage address = Loopback(ipv6, port, &length);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Loops over partial sends. Returning 0 or an error, including a send time-out, gives false with
// an unknown amount already sent. MSG_NOSIGNAL turns a closed peer into EPIPE rather than SIGPIPE.
bool SendAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// A 0 means the peer ended before length bytes came, and a receive time-out shows as an error.
// Both return false.
bool ReceiveAll(int fd, char *data, size_t length) {
  while (length > 0) {
    const ssize_t n = recv(fd, data, length, 0);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Sends and receives in one poll loop, so an echoing peer cannot deadlock against a sender whose
// buffers are full. *end changes only on an observed end or error. When the loop stops because
// `expected` bytes arrived, *end stays kTimeout.
std::string Exchange(int fd, const std::string &data, size_t expected, bool halfClose, int timeoutMillis,
                     PeerEnd *end, int pauseMillis) {
  PeerEnd ignored;
  if (end == nullptr) end = &ignored;
  *end = PeerEnd::kTimeout;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  std::string received;
  size_t sent = 0;
  bool shut = false;
  char buffer[65536];
  while (received.size() < expected) {
    // The half-close happens once, on the pass after the last byte went out. With empty data it
    // happens on the first pass.
    if (sent == data.size() && halfClose && !shut) {
      shutdown(fd, SHUT_WR);
      shut = true;
    }
    // POLLOUT is asked for only while bytes remain to send.
    pollfd entry{fd, static_cast<short>(POLLIN | (sent < data.size() ? POLLOUT : 0)), 0};
    const int left = MillisLeft(deadline);
    // When the deadline passes, or poll times out or fails, Exchange returns what it has read so
    // far.
    if (left == 0 || poll(&entry, 1, left) <= 0) break;
    if ((entry.revents & POLLOUT) != 0) {
      const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN) {
        // The first call after a reset reports it; later ones would only see a closed socket.
        *end = errno == ECONNRESET || errno == EPIPE ? PeerEnd::kReset : PeerEnd::kTimeout;
        break;
      }
    }
    // POLLERR and POLLHUP also lead to a recv, which reports them as 0 (orderly) or as an error.
    if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      constexpr size_t kSlowRead = 16 * 1024;
      // A slow reader takes at most 16 KiB per read and then sleeps: 100 KiB with 10 ms pauses
      // needs 7 reads and at least 70 ms.
      const ssize_t n = recv(fd, buffer, pauseMillis > 0 ? kSlowRead : sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received.append(buffer, static_cast<size_t>(n));
        if (pauseMillis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMillis));
      } else if (n == 0) {
        *end = PeerEnd::kOrderly;
        break;
      } else if (errno != EAGAIN) {
        *end = errno == ECONNRESET ? PeerEnd::kReset : PeerEnd::kTimeout;
        break;
      }
    }
  }
  return received;
}

// Incoming data is dropped and does not end the wait. Any error other than ECONNRESET or EAGAIN
// reports kTimeout.
PeerEnd WaitForPeerEnd(int fd, int timeoutMillis) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  char buffer[65536];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int left = MillisLeft(deadline);
    if (left == 0 || poll(&entry, 1, left) <= 0) return PeerEnd::kTimeout;
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return PeerEnd::kOrderly;
    if (n < 0 && errno != EAGAIN) return errno == ECONNRESET ? PeerEnd::kReset : PeerEnd::kTimeout;
  }
}

// A predicate that already holds returns true without sleeping. False comes only from a failed
// check made at or after the deadline.
bool WaitUntil(const std::function<bool()> &predicate, int timeoutMillis) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (!predicate()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The same count and seed always give the same bytes. Each byte is the low 8 bits of one mt19937
// output.
std::string RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char &byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Sends all `most` datagrams before reading any, then counts how many are queued until a
// non-blocking recv fails. The sender is unbound until its first sendto binds it.
int DatagramsHeld(int receiveBufferBytes, size_t size, int most) {
  const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  socklen_t length = 0;
  const sockaddr_storage address = Loopback(false, 0, &length);
  bind(receiver, reinterpret_cast<const sockaddr *>(&address), length);
  const int port = BoundPort(receiver);
  const std::string datagram(size, 'd');
  for (int i = 0; i < most; ++i) (void)SendDatagram(sender, port, datagram);
  char buffer[65536];
  int held = 0;
  while (recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++held;
  close(sender);
  close(receiver);
  return held;
}

// Bound at once so that its port is fixed for replies. The receive time-out bounds
// ReceiveDatagram.
int UdpSocket(int timeoutMillis) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  const sockaddr_storage address = Loopback(false, 0, &length);
  bind(fd, reinterpret_cast<const sockaddr *>(&address), length);
  SetTimeouts(fd, timeoutMillis);
  return fd;
}

// True only when the whole datagram went out in one sendto.
bool SendDatagram(int fd, int port, const std::string &data) {
  socklen_t length = 0;
  const sockaddr_storage address = Loopback(false, port, &length);
  return sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&address), length) ==
         static_cast<ssize_t>(data.size());
}

// Blocks for up to the socket's receive time-out. A time-out, an error and an empty datagram all
// give "".
std::string ReceiveDatagram(int fd) {
  char buffer[65536];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

int OpenDescriptors() {
  int count = 0;
  // Each entry of /proc/self/fd is one open descriptor.
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count - 3;  // ".", ".." and the directory's own descriptor
}

}  // namespace sockettest
