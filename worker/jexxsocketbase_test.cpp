/*
 * Tests of CJexXSocketBase over loopback: descriptor flags, listening, connect errors, the limits
 * of sends and receives, stops, and the deferred close. The SocketPair fixture listens on a
 * kernel-chosen IPv4 port, connects a plain descriptor to it and hands the accepted end to a
 * CJexXSocket. The fixture's tests then drive m_Socket from one side and the raw m_Peer from the
 * other. Timing checks use a steady clock, with lower bounds for limits that must run out and
 * upper bounds for stops. CloseDuringSend overrides SendOnce to close its socket from another
 * thread during a send.
 */
#include "worker/jexxsocketbase.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "worker/jexxsocket.h"
#include "tests/support/sockettest.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since start, truncated; the steady clock does not follow changes to the wall
// clock.
long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A listener, a plain client connected to it and the accepted end, which the tests drive.
class SocketPair : public testing::Test {
 protected:
  // Port 0 lets the kernel pick a free port, and GetLocalPort reads it back. The peer must connect
  // before Accept waits. A failing ASSERT here makes gtest skip the test body.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_Listener.Listen(kTransportTcp, kFamilyIPv4, 0, &error)) << error;
    m_Peer = sockettest::ConnectLoopback(m_Listener.GetLocalPort());
    ASSERT_GE(m_Peer, 0);
    const int accepted = m_Listener.Accept(kFamilyIPv4);
    ASSERT_GE(accepted, 0);
    m_Socket.SetHandle(accepted);
  }
  void TearDown() override {
    // A test that closed m_Peer itself sets it to -1, so it is not closed twice.
    if (m_Peer >= 0) close(m_Peer);
  }
  void PeerSends(const std::string &bytes) {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; the whole string must go
    // out in one call.
    ASSERT_EQ(send(m_Peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  CJexXSocketBase m_Listener;
  CJexXSocket m_Socket;
  int m_Peer = -1;
};

// F_GETFD returns the descriptor flags (FD_CLOEXEC), and F_GETFL returns the status flags
// (O_NONBLOCK).
bool HasFlag(int fd, int command, int flag) { return (fcntl(fd, command) & flag) != 0; }

TEST_F(SocketPair, EveryDescriptorIsNonBlockingAndCloseOnExec) {
  CJexXSocketBase client;
  std::string error;
  ASSERT_TRUE(client.Connect(kTransportTcp, kFamilyIPv4, m_Listener.GetLocalPort(), "127.0.0.1", &error)) << error;
  CJexXSocketBase datagram;
  ASSERT_TRUE(datagram.Create(kTransportUdp, kFamilyIPv4, &error)) << error;
  // The wake event's descriptor is checked too, since poll waits on it alongside the socket.
  for (const int fd : {m_Listener.GetHandle(), m_Socket.GetHandle(), client.GetHandle(), datagram.GetHandle(),
                       client.GetWakeFd()}) {
    EXPECT_TRUE(HasFlag(fd, F_GETFD, FD_CLOEXEC)) << fd;
    EXPECT_TRUE(HasFlag(fd, F_GETFL, O_NONBLOCK)) << fd;
  }
  // Only the connected and the accepted TCP ends; the listener and the datagram socket are not
  // checked for TCP_NODELAY.
  for (const int fd : {m_Socket.GetHandle(), client.GetHandle()}) {
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0) << "small writes never wait, accepted or connected";
  }
  // These reads run the address lookup that Connect deferred with UpdateAddressesWhenAsked.
  EXPECT_EQ(client.GetRemoteAddress(), "127.0.0.1");
  EXPECT_EQ(client.GetRemotePort(), m_Listener.GetLocalPort());
  EXPECT_EQ(client.GetLocalAddress(), "127.0.0.1");
  EXPECT_GT(client.GetLocalPort(), 0);
}

TEST(SocketBase, ListenersAreValidAndADatagramListenerIsOnlyBound) {
  std::string error;
  for (const int32_t transport : {kTransportTcp, kTransportUdp}) {
    CJexXSocketBase listener;
    ASSERT_TRUE(listener.Listen(transport, kFamilyIPv4, 0, &error)) << error;
    EXPECT_TRUE(listener.IsValid()) << "transport " << transport;
    EXPECT_GT(listener.GetLocalPort(), 0);
    int accepting = -1;
    socklen_t size = sizeof accepting;
    // SO_ACCEPTCONN is non-zero only for a socket in the listening state, so the UDP socket must
    // read 0.
    ASSERT_EQ(getsockopt(listener.GetHandle(), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size), 0);
    EXPECT_EQ(accepting != 0, transport == kTransportTcp);
    listener.Close();
    EXPECT_FALSE(listener.IsValid());
    EXPECT_EQ(listener.GetHandle(), -1);
  }
}

TEST(SocketBase, AnIPv6ListenerTakesOnlyIPv6SoTheIPv4PortStaysFree) {
  if (!CJexXSocketBase::IsIPv6Supported()) GTEST_SKIP() << "no IPv6 on this machine";
  std::string error;
  CJexXSocketBase v6;
  ASSERT_TRUE(v6.Listen(kTransportTcp, kFamilyIPv6, 0, &error)) << error;
  CJexXSocketBase v4;
  // With IPV6_V6ONLY the IPv6 wildcard bind leaves the IPv4 port of the same number free, so this
  // bind succeeds.
  EXPECT_TRUE(v4.Listen(kTransportTcp, kFamilyIPv4, v6.GetLocalPort(), &error)) << error;
}

TEST(SocketBase, AListenerReopensItsPortWhileOldConnectionsWaitOutTheirClose) {
  std::string error;
  CJexXSocketBase listener;
  ASSERT_TRUE(listener.Listen(kTransportTcp, kFamilyIPv4, 0, &error)) << error;
  const int port = listener.GetLocalPort();
  const int client = sockettest::ConnectLoopback(port);
  ASSERT_GE(client, 0);
  CJexXSocketBase accepted;
  accepted.SetHandle(listener.Accept(kFamilyIPv4));
  accepted.Close(false);  // our side closes first and keeps the port in TIME_WAIT
  EXPECT_EQ(sockettest::WaitForPeerEnd(client, 5000), sockettest::PeerEnd::kOrderly);
  close(client);
  listener.Close();
  // SO_REUSEADDR lets the bind succeed although the closed connection still holds the port in
  // TIME_WAIT.
  EXPECT_TRUE(listener.Listen(kTransportTcp, kFamilyIPv4, port, &error)) << error;
}

TEST(SocketBase, ConnectTakesOnlyNumericAddressesAndPortsAndReportsTheSystemsText) {
  const struct {
    const char *address;
    int32_t port;
    const char *text;
  } cases[] = {
      {"127.0.0.1", sockettest::RefusingPort(), "Connection refused"},
      {"127.0.0.1", 70000, "Invalid argument"},  // would wrap to port 4464
      {"127.0.0.1", -1, "Invalid argument"},
      {"localhost", 80, "Invalid argument"},  // names are the caller's to resolve
      {"127.1", 80, "Invalid argument"},
  };
  // Each case gets a fresh socket, since a failed Connect leaves its handle open; the error is
  // searched as a substring of the whole text.
  for (const auto &c : cases) {
    CJexXSocketBase socket;
    std::string error;
    EXPECT_FALSE(socket.Connect(kTransportTcp, kFamilyIPv4, c.port, c.address, &error)) << c.address;
    EXPECT_NE(error.find(c.text), std::string::npos) << c.address << ":" << c.port << " gave " << error;
  }
}

TEST_F(SocketPair, SendGivesUpAfterTheNoProgressLimitAndReturnsWhatWentOut) {
  // 64 MiB with a peer that never reads fills both socket buffers, so Send stalls and the 300 ms
  // no-progress limit ends it with a partial count.
  const std::string bulk(64 * 1024 * 1024, 'x');  // far beyond what the kernel buffers
  const auto start = Clock::now();
  const int32_t sent = m_Socket.Send(bulk.data(), static_cast<int32_t>(bulk.size()), nullptr, 300);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int32_t>(bulk.size()));
  EXPECT_GE(MillisSince(start), 300);
}

TEST_F(SocketPair, ReceiveExactWaitsForTheFirstByteAndBetweenBytesWithinItsLimit) {
  char buffer[64];
  PeerSends(std::string(30, 'a'));
  auto start = Clock::now();
  // 60 bytes are asked for and only 30 come, so the gap limit, min(300, 30000) = 300 ms, runs out
  // and the call returns 30 after at least 300 ms.
  EXPECT_EQ(m_Socket.ReceiveExact(buffer, 60, nullptr, 300), 30);
  EXPECT_GE(MillisSince(start), 300) << "the gap limit is the time-out when it is below 30000 ms";

  start = Clock::now();
  // No byte comes, so the first-byte limit of 200 ms ends the call with 0.
  EXPECT_EQ(m_Socket.ReceiveExact(buffer, 60, nullptr, 200), 0);
  EXPECT_GE(MillisSince(start), 200);

  // The 100 ms gaps stay under the gap limit of min(2000, 30000) = 2000 ms, so one call collects
  // both pieces.
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PeerSends(std::string(20, 'b'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PeerSends(std::string(40, 'c'));
  });
  EXPECT_EQ(m_Socket.ReceiveExact(buffer, 60, nullptr, 2000), 60);
  late.join();
  EXPECT_EQ(std::string(buffer, 60), std::string(20, 'b') + std::string(40, 'c'));

  PeerSends("xyz");
  close(m_Peer);
  m_Peer = -1;
  // The peer's FIN after "xyz" ends the wait with 3 instead of running out the 2000 ms, and it
  // closes m_Socket.
  EXPECT_EQ(m_Socket.ReceiveExact(buffer, 60, nullptr, 2000), 3);
  EXPECT_EQ(m_Socket.GetHandle(), -1) << "a peer close closes the socket";
}

TEST_F(SocketPair, ReceiveLineKeepsTheLineEndAsItCameAndAlwaysTerminates) {
  const struct {
    const char *sent;
    int32_t size;
    int32_t received;
    std::string buffer;
  } cases[] = {
      {"ab\r\n", 16, 4, std::string("ab\r\0", 4)},
      {"ab\n", 16, 3, std::string("ab\n\0", 4)},
      {"\n", 16, 1, std::string("\n\0", 2)},
      {"\r\n", 16, 2, std::string("\r\0", 2)},
      {"abcdef\n", 4, 3, std::string("abc\0", 4)},  // size-1 bytes at most
  };
  // The buffer is prefilled with '#' so the check sees exactly which bytes ReceiveLine wrote. For
  // "abcdef\n" with size 4, three bytes are taken and the zero byte goes at index 3.
  for (const auto &c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    PeerSends(c.sent);
    EXPECT_EQ(m_Socket.ReceiveLine(buffer, c.size, nullptr, 2000), c.received) << c.sent;
    EXPECT_EQ(std::string(buffer, c.buffer.size()), c.buffer) << c.sent;
    char drain[16];
    // Drains what the line left behind (here "def\n"), a byte at a time, until a 50 ms wait gets
    // nothing, so the next case starts on an empty stream.
    while (m_Socket.ReceiveExact(drain, 1, nullptr, 50) == 1) {
    }
  }
}

TEST_F(SocketPair, AStopEndsEveryWaitAtOnce) {
  CJexXIntLock foreignCell;
  const struct {
    const char *name;
    bool ownFlag;
  } cases[] = {{"own stop flag, no stop cell", true}, {"a stop cell of the caller's", false}};
  for (const auto &c : cases) {
    char buffer[100];
    int32_t received = -1;
    // With nullptr the socket's own stop flag applies, which signals the wake event. The foreign
    // cell is not a waking cell, so the wait finds it by looking every kStopCellPollMillis.
    CJexXIntLock *cell = c.ownFlag ? nullptr : &foreignCell;
    std::thread receiver([&] { received = m_Socket.ReceiveExact(buffer, 100, cell, 20000); });
    // The 50 ms give the receiver time to enter its wait before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    if (c.ownFlag)
      m_Socket.SetStopFlag(1);
    else
      foreignCell.SetValue(1);
    receiver.join();
    // Far below the 20000 ms time-out, so the stop, and not the limit, ended the wait.
    EXPECT_LT(MillisSince(start), 2000) << c.name;
    EXPECT_EQ(received, 0) << c.name;
    // Both are reset so the next case starts unstopped.
    m_Socket.SetStopFlag(0);
    foreignCell.SetValue(0);
  }
}

// Closes its own socket from another thread in the middle of its first send.
class CloseDuringSend : public CJexXSocketBase {
 public:
  bool m_OpenWhileInside = false;

 protected:
  // On the first call only, Close runs on another thread and is joined. The record shows the
  // descriptor still open while GetHandle already gives -1.
  ssize_t SendOnce(int handle, const char *bytes, size_t length) override {
    if (!m_Closed) {
      m_Closed = true;
      std::thread([this] { Close(true); }).join();
      m_OpenWhileInside = fcntl(handle, F_GETFD) != -1 && GetHandle() == -1;
    }
    // The send goes on with the handle this thread still holds as a user.
    return CJexXSocketBase::SendOnce(handle, bytes, length);
  }

 private:
  bool m_Closed = false;
};

TEST_F(SocketPair, AHandleClosedByAnotherThreadStaysOpenUntilTheThreadInsideLeaves) {
  const int peer = sockettest::ConnectLoopback(m_Listener.GetLocalPort());
  ASSERT_GE(peer, 0);
  CloseDuringSend socket;
  socket.SetHandle(m_Listener.Accept(kFamilyIPv4));
  const int handle = socket.GetHandle();
  ASSERT_GE(handle, 0);
  // All 5 bytes go out, because the descriptor stays open for the thread inside the send despite
  // the Close.
  EXPECT_EQ(socket.Send("hello", 5, nullptr, 1000), 5);
  EXPECT_TRUE(socket.m_OpenWhileInside) << "the close waited for the sender";
  // Once Send returned, its release was the last one and closed the descriptor.
  EXPECT_EQ(fcntl(handle, F_GETFD), -1) << "the last user closed it";
  EXPECT_EQ(sockettest::Exchange(peer, "", 5, false, 5000), "hello");
  // The Close was abortive, so after the data the peer sees a reset.
  EXPECT_EQ(sockettest::WaitForPeerEnd(peer, 5000), sockettest::PeerEnd::kReset);
  close(peer);
}

}  // namespace
