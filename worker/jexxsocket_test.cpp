/*
 * Exercises the client and server sockets against loopback peers. A Recorder captures the order of
 * callbacks and the peak of live connections, and the ServerSocket fixture starts a server on an
 * ephemeral port with those callbacks. The tests cover on-close after data, idle calls, address
 * parsing, idle time-outs, the connection maximum and backlog, shutdown, churn of reused
 * descriptors and datagram clients. CallbackRelay builds relay pairs from callbacks with the busy
 * protocol, on one thread or two, and MakeRecord with ReadRecords detect sends that were cut,
 * reordered or lost while two threads write.
 */
#include "worker/jexxsocket.h"

#include "worker/jexxclientsocket.h"
#include "worker/jexxserversocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/jexxsystem.h"
#include "platform/mutex.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"

namespace {

using sockettest::PeerEnd;
using sockettest::WaitUntil;

// What the callbacks of one socket or server saw, in order.
struct Recorder {
  platform::Mutex mutex;
  std::vector<std::string> events GUARDED_BY(mutex);
  std::atomic<int> connects{0};
  std::atomic<int> closes{0};
  // Connections between on-connect and on-close; mostLive keeps the highest value seen, which the
  // churn test compares with the maximum.
  std::atomic<int> live{0};
  std::atomic<int> mostLive{0};
  std::atomic<CJexXSocket *> lastConnected{nullptr};
  // When set, on-data sends every chunk straight back with a 5 s limit and ignores the result.
  bool echo = false;

  void Note(const std::string &event) {
    platform::MutexLock guard(mutex);
    events.push_back(event);
  }
  // Returns a copy, so callers compare it without holding the mutex.
  std::vector<std::string> Events() {
    platform::MutexLock guard(mutex);
    return events;
  }

  static void OnConnect(void *context, CJexXSocket *socket) {
    auto *self = static_cast<Recorder *>(context);
    self->Note("connect");
    self->lastConnected = socket;
    const int live = ++self->live;
    // compare_exchange_weak reloads most when it fails, and the loop ends once live is no longer
    // above it. Example: live 3 and mostLive 2 stores 3; if another thread stored 4 first, most
    // becomes 4 and 3 > 4 ends the loop.
    for (int most = self->mostLive; live > most && !self->mostLive.compare_exchange_weak(most, live);) {
    }
    ++self->connects;
  }
  static void OnData(void *context, CJexXSocket *socket, const char *bytes, int32_t count) {
    auto *self = static_cast<Recorder *>(context);
    self->Note("data " + std::string(bytes, static_cast<size_t>(count)));
    if (self->echo) socket->Send(bytes, count, nullptr, 5000);
  }
  static void OnClose(void *context, CJexXSocket *) {
    auto *self = static_cast<Recorder *>(context);
    self->Note("close");
    --self->live;
    ++self->closes;
  }

  // Each callback carries this recorder as its context, so the recorder must outlive the socket or
  // server that calls it.
  CJexXSocketConnectCallback Connect() { return {&OnConnect, this}; }
  CJexXSocketDataCallback Data() { return {&OnData, this}; }
  CJexXSocketCloseCallback Close() { return {&OnClose, this}; }
};

// A client socket that tells when it is deleted.
class TrackedClient : public CJexXClientSocket {
 public:
  // The flag lets a test see that a socket started with delete-when-done was deleted by its own
  // thread.
  explicit TrackedClient(std::atomic<bool> *deleted) : m_Deleted(deleted) {}
  ~TrackedClient() override { *m_Deleted = true; }

 private:
  std::atomic<bool> *m_Deleted;
};

// A plain listener that accepts one connection for the client socket tests.
struct PlainListener {
  CJexXSocketBase socket;
  // Port 0 lets the system pick a free port, which Port reads back.
  PlainListener() {
    std::string error;
    EXPECT_TRUE(socket.Listen(kTransportTcp, kFamilyIPv4, 0, &error)) << error;
  }
  int Port() { return socket.GetLocalPort(); }
  int AcceptOne() { return socket.Accept(kFamilyIPv4); }
};

// With true as the first argument and no callbacks, the socket is deleted before Start returns;
// with false it is left alive.
TEST(ClientSocket, StartWithoutCallbacksRunsNothingAndDeletesADeleteWhenDoneSocket) {
  std::atomic<bool> deleted{false};
  auto *once = new TrackedClient(&deleted);
  std::string error;
  EXPECT_TRUE(once->Start(true, {}, {}, {}, &error));
  EXPECT_TRUE(deleted);

  std::atomic<bool> keptDeleted{false};
  TrackedClient kept(&keptDeleted);
  EXPECT_TRUE(kept.Start(false, {}, {}, {}, &error));
  EXPECT_FALSE(keptDeleted);
}

TEST(ClientSocket, APeerCloseRunsOnCloseOnceAfterTheDataAndDeletesADeleteWhenDoneSocket) {
  PlainListener listener;
  Recorder recorder;
  std::atomic<bool> deleted{false};
  auto *client = new TrackedClient(&deleted);
  std::string error;
  ASSERT_TRUE(client->ConnectTo(kTransportTcp, kFamilyIPv4, "127.0.0.1:" + std::to_string(listener.Port()), 0, &error))
      << error;
  const int peer = listener.AcceptOne();
  ASSERT_GE(peer, 0);
  // The client's Start takes on-close, on-data and on-connect in that order, the reverse of the
  // server's Start.
  ASSERT_TRUE(client->Start(true, recorder.Close(), recorder.Data(), recorder.Connect(), &error)) << error;
  ASSERT_EQ(send(peer, "hello", 5, MSG_NOSIGNAL), 5);
  // Connect and data must be recorded before the peer closes, so the expected order cannot depend
  // on timing.
  ASSERT_TRUE(WaitUntil([&] { return recorder.Events().size() >= 2; }, 5000));
  close(peer);
  ASSERT_TRUE(WaitUntil([&] { return deleted.load(); }, 5000));
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connect", "data hello", "close"}));
}

// Asks for OnIdle after 100 ms of silence, restarts the activity clock there and refuses the
// third time, as a heartbeat that gets no answer would.
class IdleCalls : public CJexXClientSocket {
 public:
  std::atomic<int> m_Calls{0};

  // Restart moves the start tick, so GetIdleCallDelay stops answering 0 after each call. ++m_Calls
  // is 1 and 2 on the first two calls (keep) and 3 on the third, where 3 < 3 is false and the
  // connection ends.
  bool OnIdle() override {
    Restart();
    return ++m_Calls < 3;
  }

 protected:
  // Example: 40 ms silent gives a delay of 60; 120 ms silent gives 0, so OnIdle runs now.
  uint32_t GetIdleCallDelay() override {
    constexpr uint32_t kInterval = 100;
    const uint32_t silent = GetTicks() - GetStartTick();
    return silent >= kInterval ? 0 : kInterval - silent;
  }
};

TEST(ClientSocket, OnIdleRunsWhenTheSocketAsksForItAndItsRefusalEndsTheConnection) {
  PlainListener listener;
  Recorder recorder;
  IdleCalls client;
  std::string error;
  ASSERT_TRUE(client.ConnectTo(kTransportTcp, kFamilyIPv4, "127.0.0.1:" + std::to_string(listener.Port()), 0, &error))
      << error;
  const int peer = listener.AcceptOne();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(client.Start(false, recorder.Close(), recorder.Data(), recorder.Connect(), &error)) << error;
  // The refusal is not a normal end, so the peer sees a reset rather than an orderly close.
  EXPECT_TRUE(WaitUntil([&] { return recorder.closes == 1; }, 5000));
  EXPECT_EQ(client.m_Calls, 3) << "called once per silent interval, not on every pass";
  EXPECT_EQ(sockettest::WaitForPeerEnd(peer, 5000), PeerEnd::kReset);
  close(peer);
}

TEST(ClientSocket, ConnectToSplitsTheTextAndFailsWithTheResolversOrTheSystemsText) {
  PlainListener listener;
  const struct {
    std::string text;
    bool ok;
    const char *error;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(listener.Port()), true, ""},
      {"localhost:" + std::to_string(listener.Port()), true, ""},  // through the DNS cache
      {":" + std::to_string(listener.Port()), false, ""},          // no host: no text
      {"127.0.0.1:" + std::to_string(sockettest::RefusingPort()), false, "Connection refused"},
  };
  for (const auto &c : cases) {
    CJexXClientSocket client;
    // Starts as "old" so each failing case proves the error text is overwritten, also with an
    // empty text.
    std::string error = "old";
    // Every text carries its own port, so the default of 80 passed here is not used.
    EXPECT_EQ(client.ConnectTo(kTransportTcp, kFamilyIPv4, c.text, 80, &error), c.ok) << c.text << ": " << error;
    if (c.ok) continue;
    if (c.error[0] == '\0') {
      EXPECT_EQ(error, "") << c.text;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
  }
}

// A server socket started on an ephemeral loopback port with a recorder's callbacks.
class ServerSocket : public testing::Test {
 protected:
  // The idle time-out is set before Start, since the server reads it for every connection it
  // serves.
  void Start(int32_t transport, int32_t maximum, uint32_t idleMillis, bool echo) {
    m_Recorder.echo = echo;
    m_Server.SetTimeoutMillis(idleMillis);
    std::string error;
    ASSERT_TRUE(m_Server.Start(transport, kFamilyIPv4, 0, maximum, m_Recorder.Connect(), m_Recorder.Data(),
                               m_Recorder.Close(), &error))
        << error;
    m_Port = m_Server.GetLocalPort();
  }
  int Connect() {
    const int fd = sockettest::ConnectLoopback(m_Port);
    if (fd >= 0) m_Clients.push_back(fd);
    return fd;
  }
  // The server is shut down before the client descriptors are closed.
  void TearDown() override {
    m_Server.Shutdown();
    for (const int fd : m_Clients) close(fd);
  }

  Recorder m_Recorder;
  CJexXServerSocket m_Server;
  int m_Port = 0;
  std::vector<int> m_Clients;
};

// With 200 ms the silent connection is reset and its record removed; with 0 there is no time-out,
// so the wait for the peer's end runs out after 1 s and the record stays until Shutdown. The same
// server starts again on the next case.
TEST_F(ServerSocket, AConnectionSilentBeyondTheIdleTimeOutIsResetAndATimeOutOfZeroNeverEndsIt) {
  const struct {
    uint32_t idleMillis;
    PeerEnd expected;
  } cases[] = {{200, PeerEnd::kReset}, {0, PeerEnd::kTimeout}};
  for (const auto &c : cases) {
    Start(kTransportTcp, -1, c.idleMillis, true);
    const int client = Connect();
    ASSERT_GE(client, 0);
    EXPECT_EQ(sockettest::Exchange(client, "ping", 4, false, 5000), "ping");
    EXPECT_EQ(sockettest::WaitForPeerEnd(client, 1000), c.expected) << "idle " << c.idleMillis;
    EXPECT_TRUE(WaitUntil([&] { return m_Server.GetConnectionCount() == (c.expected == PeerEnd::kReset ? 0 : 1); }, 5000));
    m_Server.Shutdown();
    EXPECT_EQ(m_Server.GetConnectionCount(), 0);
  }
}

TEST_F(ServerSocket, WithAMaximumOfTwoAThirdClientWaitsInTheBacklogUntilOneEnds) {
  Start(kTransportTcp, 2, 0, true);
  const int first = Connect();
  const int second = Connect();
  EXPECT_EQ(sockettest::Exchange(first, "1", 1, false, 5000), "1");
  EXPECT_EQ(sockettest::Exchange(second, "2", 1, false, 5000), "2");
  const int third = Connect();
  ASSERT_GE(third, 0) << "the kernel completes the handshake from the backlog";
  // The third client is connected in the kernel's backlog but never accepted while two connections
  // fill the table, so nothing is echoed within 300 ms.
  EXPECT_EQ(sockettest::Exchange(third, "3", 1, false, 300), "") << "not accepted while two are served";
  EXPECT_EQ(m_Server.GetConnectionCount(), 2);
  EXPECT_EQ(m_Recorder.connects, 2);
  // Ending the first connection removes its record and wakes a thread in ReservePlace, which then
  // accepts the third client; its "3", sent earlier and held by the kernel, comes back without a
  // new send.
  shutdown(first, SHUT_RDWR);
  EXPECT_EQ(sockettest::Exchange(third, "", 1, false, 5000), "3");
  EXPECT_EQ(m_Recorder.connects, 3);
}

// Ten echoed connections are open when Shutdown runs; it returns only after all ten on-close
// calls, each peer sees a reset because a stop is not a normal end, and the listening socket is no
// longer valid.
TEST_F(ServerSocket, ShutdownReturnsOnlyAfterEveryConnectionRanOnCloseAndTheTableIsEmpty) {
  Start(kTransportTcp, -1, 0, true);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sockettest::Exchange(Connect(), "x", 1, false, 5000), "x");
  EXPECT_EQ(m_Server.GetConnectionCount(), 10);
  m_Server.Shutdown();
  EXPECT_EQ(m_Recorder.closes, 10);
  EXPECT_EQ(m_Server.GetConnectionCount(), 0);
  for (const int fd : m_Clients) EXPECT_EQ(sockettest::WaitForPeerEnd(fd, 5000), PeerEnd::kReset);
  EXPECT_FALSE(m_Server.IsValid());

  Start(kTransportTcp, -1, 0, true);  // a stopped server starts again
  EXPECT_EQ(sockettest::Exchange(Connect(), "again", 5, false, 5000), "again");
}

// No data is sent and echo is off, so the only events are connect and close; the close must come
// within 2 s, with no idle time-out to end the connection.
TEST_F(ServerSocket, AStopFlagSetFromAnotherThreadEndsTheConnectionAtOnce) {
  Start(kTransportTcp, -1, 0, false);
  const int client = Connect();
  ASSERT_TRUE(WaitUntil([&] { return m_Recorder.lastConnected.load() != nullptr; }, 5000));
  const auto start = std::chrono::steady_clock::now();
  m_Recorder.lastConnected.load()->SetStopFlag(1);
  ASSERT_TRUE(WaitUntil([&] { return m_Recorder.closes == 1; }, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "with no idle time-out to help";
  EXPECT_EQ(sockettest::WaitForPeerEnd(client, 5000), PeerEnd::kReset);
  EXPECT_EQ(m_Recorder.Events(), (std::vector<std::string>{"connect", "close"}));
}

TEST_F(ServerSocket, UnderChurnTheTableKeepsEveryLiveConnectionSoLimitsAndShutdownHold) {
  // A descriptor number is reused by the next accept as soon as it is closed. A table that still
  // held the old record then would lose the new connection when the old one removes itself:
  // the maximum would admit one too many and Shutdown would never stop the lost connection.
  const struct {
    int32_t maximum;
  } cases[] = {{4}, {-1}};
  // Eight threads each make 100 connect, echo and close rounds (800 echoes); with a maximum of 4
  // the peak of live connections must stay at or below 4. With no limit each thread then leaves
  // one connection open, so 8 remain recorded before Shutdown, and 0 with the limit.
  for (const auto &c : cases) {
    Start(kTransportTcp, c.maximum, 0, true);
    std::vector<std::thread> clients;
    std::atomic<int> echoed{0};
    std::vector<int> kept(8, -1);
    for (int t = 0; t < 8; ++t) {
      clients.emplace_back([&, t] {
        for (int i = 0; i < 100; ++i) {
          const int fd = sockettest::ConnectLoopback(m_Port);
          if (fd < 0) continue;
          if (sockettest::Exchange(fd, "c", 1, false, 5000) == "c") ++echoed;
          close(fd);
        }
        if (c.maximum == -1) kept[t] = sockettest::ConnectLoopback(m_Port);
      });
    }
    for (std::thread &client : clients) client.join();
    EXPECT_EQ(echoed, 800) << c.maximum;
    EXPECT_TRUE(c.maximum == -1 || m_Recorder.mostLive <= c.maximum) << m_Recorder.mostLive;
    const int open = c.maximum == -1 ? 8 : 0;
    ASSERT_TRUE(WaitUntil([&] { return m_Recorder.connects - m_Recorder.closes == open; }, 5000)) << c.maximum;
    EXPECT_TRUE(WaitUntil([&] { return m_Server.GetConnectionCount() == open; }, 5000)) << c.maximum;
    m_Server.Shutdown();
    EXPECT_EQ(m_Recorder.connects, m_Recorder.closes) << c.maximum;
    for (const int fd : kept) {
      if (fd >= 0) close(fd);
    }
    // The recorder is shared by both cases, so its counters start again from zero.
    m_Recorder.connects = 0;
    m_Recorder.closes = 0;
    m_Recorder.live = 0;
    m_Recorder.mostLive = 0;
  }
}

TEST_F(ServerSocket, ADatagramServerServesEachClientAddressAsAConnectionOfItsOwn) {
  // Maximum 2 and a 300 ms idle time-out: a and b take both places, and c's datagram is dropped
  // until both clients are ended by the time-out.
  Start(kTransportUdp, 2, 300, true);
  const int a = sockettest::UdpSocket(2000);
  const int b = sockettest::UdpSocket(2000);
  const int c = sockettest::UdpSocket(300);
  ASSERT_TRUE(sockettest::SendDatagram(a, m_Port, "from a"));
  EXPECT_EQ(sockettest::ReceiveDatagram(a), "from a");
  ASSERT_TRUE(sockettest::SendDatagram(b, m_Port, "from b"));
  EXPECT_EQ(sockettest::ReceiveDatagram(b), "from b");
  ASSERT_TRUE(sockettest::SendDatagram(a, m_Port, "again a"));
  EXPECT_EQ(sockettest::ReceiveDatagram(a), "again a");
  EXPECT_EQ(m_Server.GetConnectionCount(), 2);
  EXPECT_EQ(m_Recorder.connects, 2);
  ASSERT_TRUE(sockettest::SendDatagram(c, m_Port, "from c"));
  EXPECT_EQ(sockettest::ReceiveDatagram(c), "") << "over the maximum the datagram is dropped";

  // The idle time-out ends each client; a later datagram opens it again.
  EXPECT_TRUE(WaitUntil([&] { return m_Server.GetConnectionCount() == 0; }, 5000));
  EXPECT_EQ(m_Recorder.closes, 2);
  ASSERT_TRUE(sockettest::SendDatagram(c, m_Port, "c again"));
  EXPECT_EQ(sockettest::ReceiveDatagram(c), "c again");
  EXPECT_TRUE(m_Server.IsValid()) << "the bound socket outlives its clients";
  for (const int fd : {a, b, c}) close(fd);
}

}  // namespace

namespace {

// A relay built directly on the socket classes: every accepted connection gets a partner
// connection to the destination and each side's on-data sends the chunk to the other side through
// the busy protocol. Shared: the outgoing side is served on the accepted side's thread (the queued
// sends of a shared thread, no kernel pipe) and deleted by the accepted side's on-close. Separate:
// the outgoing side runs on its own thread, as the forwarding client runs its pairs, deletes
// itself when done, and each on-close stops and unlinks the other side.
struct CallbackRelay {
  // separate chooses between the two pairings described above; outgoingLive counts outgoing
  // sockets not yet closed, and shortSends counts forwards that failed.
  explicit CallbackRelay(bool separateThreads) : separate(separateThreads) {}

  const bool separate;
  CJexXServerSocket server;
  std::string destination;
  std::atomic<int> shortSends{0};
  std::atomic<int> outgoingLive{0};

  bool Start(int destinationPort, std::string *error) {
    destination = "127.0.0.1:" + std::to_string(destinationPort);
    return server.Start(kTransportTcp, kFamilyIPv4, 0, -1, {&OnAccept, this}, {&Forward, this},
                        {&OnAcceptedClose, this}, error);
  }
  // The partner's busy count covers its Send; a missing partner or a short send stops both sides
  // and is counted, and the busy count is released in every case where it was taken.
  static void Forward(void *context, CJexXSocket *socket, const char *bytes, int32_t count) {
    CJexXSocket *partner = socket->GetPartnerBusy();
    if (partner == nullptr || partner->Send(bytes, count, nullptr, 5000) < count) {
      ++static_cast<CallbackRelay *>(context)->shortSends;
      socket->SetStopFlag(1);
      if (partner != nullptr) partner->SetStopFlag(1);
    }
    if (partner != nullptr) partner->ReleaseBusy();
  }
  // The partner's stop flag and link are changed while its busy count is held, so it cannot be
  // deleted meanwhile; the socket's own link is cleared last.
  static void Unlink(CJexXSocket *socket) {
    CJexXSocket *partner = socket->GetPartnerBusy();
    if (partner != nullptr) {
      partner->SetStopFlag(1);
      partner->SetPartner(nullptr);
      partner->ReleaseBusy();
    }
    socket->SetPartner(nullptr);
  }
  // The outgoing connection is made on the accepted socket's thread; if it fails, the accepted
  // side is stopped. Both links are set before the outgoing side starts, so Forward finds a
  // partner from the first chunk.
  static void OnAccept(void *context, CJexXSocket *accepted) {
    auto *relay = static_cast<CallbackRelay *>(context);
    auto *outgoing = new CJexXClientSocket;
    std::string error;
    if (!outgoing->ConnectTo(kTransportTcp, kFamilyIPv4, relay->destination, 0, &error)) {
      accepted->SetStopFlag(1);
      delete outgoing;
      return;
    }
    outgoing->SetPartner(accepted);
    accepted->SetPartner(outgoing);
    ++relay->outgoingLive;
    // Separate: Start(true) runs the outgoing side on a thread of its own and deletes it when
    // done. Shared: StartBesidePartner(false) serves it on the accepted side's loop, and
    // OnAcceptedClose deletes it.
    const bool started =
        relay->separate ? outgoing->Start(true, {&OnOutgoingClose, relay}, {&Forward, relay}, {}, &error)
                        : outgoing->StartBesidePartner(false, {&OnOutgoingClose, relay}, {&Forward, relay}, {}, &error);
    // A failed start undoes the count and the link before the outgoing socket is deleted.
    if (!started) {
      --relay->outgoingLive;
      accepted->SetStopFlag(1);
      accepted->SetPartner(nullptr);
      delete outgoing;
    }
  }
  // Separate threads stop and unlink the other side; on a shared thread the partner is only
  // stopped, because the accepted side's on-close deletes this socket.
  static void OnOutgoingClose(void *context, CJexXSocket *outgoing) {
    auto *relay = static_cast<CallbackRelay *>(context);
    if (relay->separate)
      Unlink(outgoing);
    else
      outgoing->StopPartner();
    --relay->outgoingLive;
  }
  // On a shared thread the outgoing socket is unlinked and deleted here, on the thread that served
  // both sides.
  static void OnAcceptedClose(void *context, CJexXSocket *accepted) {
    if (static_cast<CallbackRelay *>(context)->separate) {
      Unlink(accepted);
      return;
    }
    CJexXSocket *outgoing = accepted->GetPartner();
    accepted->SetPartner(nullptr);
    delete outgoing;
  }
};

TEST(SharedThreadPair, RelaysMegabytesBothWaysThroughItsCallbacksAndEndsInOrder) {
  sockettest::TestServer echo;
  CallbackRelay relay(false);
  std::string error;
  ASSERT_TRUE(relay.Start(echo.Port(), &error)) << error;
  const int port = relay.server.GetLocalPort();
  std::vector<std::thread> clients;
  std::atomic<int> intact{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      // Each client sends at least 4 MiB of seeded random bytes, 999 more per index, so each pair
      // carries a different amount.
      const std::string data = sockettest::RandomBytes(4 * 1024 * 1024 + 999 * static_cast<size_t>(i), 77 + i);
      const int fd = sockettest::ConnectLoopback(port);
      if (fd < 0) return;
      if (sockettest::Exchange(fd, data, data.size(), true, 120000) == data &&
          sockettest::WaitForPeerEnd(fd, 10000) == PeerEnd::kOrderly)
        ++intact;
      close(fd);
    });
  }
  for (std::thread &client : clients) client.join();
  EXPECT_EQ(intact, 8);
  EXPECT_EQ(relay.shortSends, 0) << "a queued send never comes back short while the pair lives";
  EXPECT_TRUE(WaitUntil([&] { return relay.server.GetConnectionCount() == 0; }, 10000));
  EXPECT_EQ(echo.OrderlyEnds(), 8);
  EXPECT_EQ(echo.Resets(), 0);
  relay.server.Shutdown();
}

}  // namespace

namespace {

// Records on the wire: a type byte, a 32-bit sequence number, a 32-bit payload length and the
// payload, whose bytes depend on type, sequence and position, so that a record cut by another
// send's bytes, a reordered one or a lost one shows.
std::string MakeRecord(char type, uint32_t sequence, uint32_t length) {
  // The header is 9 bytes: the type, then sequence and length copied in host byte order. Example:
  // sequence 2 and offset 5 give (2 * 31 + 5) = 67, XORed with the type byte.
  std::string record(9 + length, '\0');
  record[0] = type;
  std::memcpy(&record[1], &sequence, 4);
  std::memcpy(&record[5], &length, 4);
  for (uint32_t i = 0; i < length; ++i) record[9 + i] = static_cast<char>((sequence * 31 + i) ^ static_cast<uint8_t>(type));
  return record;
}

// Reads records of the given types until `total` bytes came; false at the first record that is
// not whole and in sequence for its type.
bool ReadRecords(int fd, size_t total, std::map<char, uint32_t> *counts, std::string *problem) {
  // Exactly total bytes are read with a 60 s limit; fewer means a send was lost or the connection
  // ended early.
  std::string stream = sockettest::Exchange(fd, "", total, false, 60000);
  if (stream.size() != total) {
    *problem = "received " + std::to_string(stream.size()) + " of " + std::to_string(total) + " bytes";
    return false;
  }
  for (size_t at = 0; at < stream.size();) {
    const char type = stream[at];
    uint32_t sequence = 0;
    uint32_t length = 0;
    // A header that does not fit or an unknown type means the stream lost its record boundaries.
    if (at + 9 > stream.size() || !counts->count(type)) {
      *problem = "no record at " + std::to_string(at);
      return false;
    }
    std::memcpy(&sequence, &stream[at + 1], 4);
    std::memcpy(&length, &stream[at + 5], 4);
    // The sequence must equal the count kept for its type, which catches a lost or reordered
    // record; comparing with a rebuilt record catches one cut by another send's bytes.
    if (sequence != (*counts)[type] || at + 9 + length > stream.size() ||
        stream.compare(at, 9 + length, MakeRecord(type, sequence, length)) != 0) {
      *problem = std::string("record ") + type + " " + std::to_string((*counts)[type]) + " broken at " + std::to_string(at);
      return false;
    }
    ++(*counts)[type];
    at += 9 + length;
  }
  return true;
}

// Answers every byte the peer sends with one large record, sent on the connection's own thread.
struct LargeRecordSender {
  std::atomic<uint32_t> sent{0};
  std::atomic<int> shortSends{0};
  // One 32 KiB record per received byte, all sent from the loop's own thread while the test thread
  // sends too.
  static void OnData(void *context, CJexXSocket *socket, const char *, int32_t count) {
    auto *self = static_cast<LargeRecordSender *>(context);
    for (int32_t i = 0; i < count; ++i) {
      const std::string record = MakeRecord('L', self->sent++, 32 * 1024);
      if (socket->Send(record.data(), static_cast<int32_t>(record.size()), nullptr, 10000) !=
          static_cast<int32_t>(record.size()))
        ++self->shortSends;
    }
  }
};

TEST(SocketOutput, ASecondThreadSendingWhileTheLoopSendsMegabytesKeepsEverySendWholeAndInOrder) {
  PlainListener listener;
  CJexXClientSocket client;
  std::string error;
  ASSERT_TRUE(client.ConnectTo(kTransportTcp, kFamilyIPv4, "127.0.0.1:" + std::to_string(listener.Port()), 0, &error))
      << error;
  const int peer = listener.AcceptOne();
  ASSERT_GE(peer, 0);
  LargeRecordSender loopSender;
  ASSERT_TRUE(client.Start(false, {}, {&LargeRecordSender::OnData, &loopSender}, {}, &error)) << error;

  // 160 request bytes give 160 'L' records; 3000 'T' records have payloads of 700 to 999 bytes,
  // cycling by index.
  constexpr uint32_t kRequests = 160;
  constexpr uint32_t kForeignRecords = 3000;
  std::atomic<int> foreignShort{0};
  // Shut, the socket takes no more: a send left after a failure returns at once.
  testutil::JoinedThread foreign(
      [&] {
        for (uint32_t i = 0; i < kForeignRecords; ++i) {
          const std::string record = MakeRecord('T', i, 700 + i % 300);
          // The busy protocol for a thread other than the loop's, around every send.
          client.AddBusy();
          if (client.Send(record.data(), static_cast<int32_t>(record.size()), nullptr, 10000) !=
              static_cast<int32_t>(record.size()))
            ++foreignShort;
          client.ReleaseBusy();
        }
      },
      [&] { (void)client.Shutdown(); });
  ASSERT_EQ(send(peer, std::string(kRequests, 'g').data(), kRequests, MSG_NOSIGNAL), static_cast<ssize_t>(kRequests));
  // 160 * (9 + 32768) = 5,244,320 bytes of 'L' records, plus 9 + 700 + i % 300 for each 'T'
  // record.
  size_t total = kRequests * (9 + 32 * 1024);
  for (uint32_t i = 0; i < kForeignRecords; ++i) total += 9 + 700 + i % 300;
  std::map<char, uint32_t> counts{{'L', 0}, {'T', 0}};
  std::string problem;
  EXPECT_TRUE(ReadRecords(peer, total, &counts, &problem)) << problem;
  foreign.Join();
  EXPECT_EQ(counts['L'], kRequests);
  EXPECT_EQ(counts['T'], kForeignRecords);
  EXPECT_EQ(loopSender.shortSends, 0);
  EXPECT_EQ(foreignShort, 0);
  client.Shutdown();
  close(peer);
}

TEST(SeparateThreadPair, RelaysMegabytesBothWaysPassesEachHalfCloseOnAndEndsInOrderAlsoForSlowReaders) {
  sockettest::TestServer echo;
  CallbackRelay relay(true);
  std::string error;
  ASSERT_TRUE(relay.Start(echo.Port(), &error)) << error;
  const int port = relay.server.GetLocalPort();
  std::vector<std::thread> clients;
  std::atomic<int> intact{0};
  constexpr int kClients = 8;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const std::string data = sockettest::RandomBytes(4 * 1024 * 1024 + 777 * static_cast<size_t>(i), 300 + i);
      const int fd = sockettest::ConnectLoopback(port);
      if (fd < 0) return;
      // Every other client reads slowly, so the relay holds bytes in flight when the echo ends.
      const int pause = i % 2 == 0 ? 0 : 2;
      if (sockettest::Exchange(fd, data, data.size(), true, 120000, nullptr, pause) == data &&
          sockettest::WaitForPeerEnd(fd, 10000) == PeerEnd::kOrderly)
        ++intact;
      close(fd);
    });
  }
  for (std::thread &client : clients) client.join();
  EXPECT_EQ(intact, kClients);
  EXPECT_EQ(relay.shortSends, 0);
  // Both sides must be gone: accepted records out of the table and every outgoing socket closed.
  EXPECT_TRUE(WaitUntil([&] { return relay.server.GetConnectionCount() == 0 && relay.outgoingLive == 0; }, 10000));
  EXPECT_EQ(echo.OrderlyEnds(), kClients);
  EXPECT_EQ(echo.Resets(), 0) << "an end of stream is passed on in order, never as a reset";
  relay.server.Shutdown();
}

TEST(SeparateThreadPair, AStopResetsBothSides) {
  sockettest::TestServer echo;
  CallbackRelay relay(true);
  std::string error;
  ASSERT_TRUE(relay.Start(echo.Port(), &error)) << error;
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(sockettest::ConnectLoopback(relay.server.GetLocalPort()));
    ASSERT_GE(clients.back(), 0);
    EXPECT_EQ(sockettest::Exchange(clients.back(), "x", 1, false, 5000), "x");
  }
  // The server's stop reaches each outgoing side through the on-close unlinking, so the clients
  // and the echo server all see resets and no orderly end.
  relay.server.Shutdown();
  for (const int fd : clients) {
    EXPECT_EQ(sockettest::WaitForPeerEnd(fd, 5000), PeerEnd::kReset);
    close(fd);
  }
  EXPECT_TRUE(WaitUntil([&] { return echo.Resets() == 3 && relay.outgoingLive == 0; }, 5000));
  EXPECT_EQ(echo.OrderlyEnds(), 0);
}

}  // namespace
