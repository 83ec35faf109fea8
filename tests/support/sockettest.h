// Loopback peers for the socket layer's tests and the relay benchmark, written on plain POSIX
// sockets apart from the code under test. Every wait is bounded; nothing leaves the loopback
// interface; every port is ephemeral.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "tests/support/testutil.h"

namespace sockettest {

// How a connection ended, as its peer saw it.
enum class PeerEnd { kOrderly, kReset, kTimeout };

// A TCP server on 127.0.0.1 (or ::1) served by one poll() thread. Port() is 0 when it could not
// listen (the reason went to standard error).
// kEcho sends back everything it reads and passes an end of stream on after the echo;
// kEchoKeepOpen echoes but never ends its side of a connection;
// kSilent accepts and reads nothing; kStalled reads nothing for `stallMillis` from its first accept on, then echoes;
// kCount reads everything, sends nothing and counts what it read, passing an end of stream on.
class TestServer {
 public:
  enum class Mode { kEcho, kEchoKeepOpen, kSilent, kStalled, kCount };
  explicit TestServer(Mode mode = Mode::kEcho, bool ipv6 = false, int stallMillis = 0);
  ~TestServer();
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;

  int Port() const { return m_Port; }
  int Accepted() const { return m_Accepted.load(); }
  int Open() const { return m_Open.load(); }
  // Connections whose client ended with an orderly close / with a reset.
  int OrderlyEnds() const { return m_Orderly.load(); }
  int Resets() const { return m_Resets.load(); }
  // kCount: the bytes read from all connections, and how many of them were not zero.
  uint64_t Received() const { return m_Received.load(); }
  uint64_t NonZeroReceived() const { return m_NonZero.load(); }
  // kCount: the bytes that each connection ended in order sent, in the order of their ends.
  std::vector<uint64_t> EndedCounts();

 private:
  struct Connection {
    int fd;
    std::string pending;
    bool readDone = false;
    bool writeShut = false;
    uint64_t received = 0;
  };
  void Run();
  void Count(Connection &c, const char *bytes, size_t count);

  const Mode m_Mode;
  const int m_StallMillis;
  int m_ListenFd = -1;
  int m_StopFd = -1;
  int m_Port = 0;
  std::atomic<int> m_Accepted{0};
  std::atomic<int> m_Open{0};
  std::atomic<int> m_Orderly{0};
  std::atomic<int> m_Resets{0};
  std::atomic<uint64_t> m_Received{0};
  std::atomic<uint64_t> m_NonZero{0};
  platform::Mutex m_Mutex;
  std::vector<uint64_t> m_EndedCounts GUARDED_BY(m_Mutex);
  std::thread m_Thread;
};

// A receive buffer that holds a burst of a few thousand small datagrams (where the kernel's
// limit net.core.rmem_max allows it).
inline constexpr int kLargeReceiveBuffer = 4 * 1024 * 1024;

// A UDP echo server on 127.0.0.1: every datagram goes back to its sender. receiveBufferBytes
// above 0 asks for that receive buffer.
class UdpEchoServer {
 public:
  explicit UdpEchoServer(int receiveBufferBytes = 0);
  ~UdpEchoServer();
  int Port() const { return m_Port; }
  // Distinct sender ports seen.
  int Senders();

 private:
  int m_Fd = -1;
  int m_StopFd = -1;
  int m_Port = 0;
  platform::Mutex m_Mutex;
  std::vector<int> m_SenderPorts GUARDED_BY(m_Mutex);
  std::thread m_Thread;
};

// A blocking TCP socket listening on an ephemeral port of 127.0.0.1 (or ::1), its port in
// *port; -1 when it cannot listen.
int ListenLoopback(bool ipv6, int *port);

// A TCP listener on 127.0.0.1 with a backlog of 0 that nobody serves: the test accepts from it
// while it likes, and once Fill has queued connections that are never accepted, the kernel
// drops every further handshake (those connects wait and retry) for as long as the object lives.
// Port() is 0 when it could not listen (the reason went to standard error).
class StalledListener {
 public:
  StalledListener();
  ~StalledListener();
  StalledListener(const StalledListener &) = delete;
  StalledListener &operator=(const StalledListener &) = delete;

  int Port() const { return m_Port; }
  // The next connection, with receive and send time-outs of timeoutMillis; -1 when none came
  // within that.
  int Accept(int timeoutMillis);
  void Fill();

 private:
  int m_Fd = -1;
  int m_Port = 0;
  std::vector<int> m_Fillers;
};

// For as long as it lives, the calling thread and the programs it starts resolve host names
// through one name server, `nameserver`, asked once with a short time-out: a mount namespace of
// the thread's own with a resolver configuration of the test's bound over /etc/resolv.conf.
// With a loopback address where nothing listens, every name fails at once and no query leaves
// the machine. The thread goes back to its mount namespace at the end. Needs root; Active() is
// false when the namespace could not be made (the reason went to standard error).
class ResolverOverride {
 public:
  explicit ResolverOverride(const std::string &nameserver);
  ~ResolverOverride();
  ResolverOverride(const ResolverOverride &) = delete;
  ResolverOverride &operator=(const ResolverOverride &) = delete;

  bool Active() const { return m_Active; }

 private:
  testutil::TempDir m_Folder;
  int m_PreviousNamespace = -1;
  bool m_Active = false;
};

// A port on 127.0.0.1 where nothing listens (at the moment of the call).
int RefusingPort();
// A UDP port on 127.0.0.1 that no socket holds (at the moment of the call).
int FreeUdpPort();
// Receive and send time-outs of a socket.
void SetTimeouts(int fd, int timeoutMillis);
// A blocking TCP connection to the loopback port (TCP_NODELAY, receive and send time-outs of
// timeoutMillis), or -1.
int ConnectLoopback(int port, bool ipv6 = false, int timeoutMillis = 10000);
// Blocking send and receive of exactly `length` bytes; false when the connection failed or a
// time-out of the socket passed first.
bool SendAll(int fd, const char *data, size_t length);
bool ReceiveAll(int fd, char *data, size_t length);
// Sends data while reading; after the last byte, half-closes when asked; reads until `expected`
// bytes came, the peer ended or timeoutMillis passed. Returns what was read; *end (when given)
// tells whether the peer ended, and how. A slow reader pauses pauseMillis after every read of at
// most 16 KiB.
std::string Exchange(int fd, const std::string &data, size_t expected, bool halfClose, int timeoutMillis,
                     PeerEnd *end = nullptr, int pauseMillis = 0);
// Reads (and drops) until the peer ends or timeoutMillis pass.
PeerEnd WaitForPeerEnd(int fd, int timeoutMillis);
// Polls the predicate every few milliseconds until it holds or timeoutMillis pass.
bool WaitUntil(const std::function<bool()> &predicate, int timeoutMillis);
// Reproducible pseudo-random bytes.
std::string RandomBytes(size_t count, uint32_t seed);
// A UDP socket bound to an ephemeral loopback port (receive time-out of timeoutMillis).
int UdpSocket(int timeoutMillis);
bool SendDatagram(int fd, int port, const std::string &data);
// How many datagrams of `size` bytes, of `most` sent at once, a socket with that receive buffer
// (as SO_RCVBUF asks for it) holds before it drops any.
int DatagramsHeld(int receiveBufferBytes, size_t size, int most);
// The next datagram, or "" after timeoutMillis.
std::string ReceiveDatagram(int fd);
// The number of descriptors the process has open.
int OpenDescriptors();

}  // namespace sockettest
