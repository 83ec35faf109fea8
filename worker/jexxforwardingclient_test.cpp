#include "worker/jexxforwardingclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fakeforwardingserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/netnstest.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"

namespace {

namespace fake = fakeforwarding;
using sockettest::PeerEnd;
using sockettest::TestServer;
using sockettest::WaitUntil;

// Generous: the coded roads run slowly under the sanitizers and on a loaded machine.
constexpr int kWaitMillis = 60000;

// What came back for the data sent (then a half close), and how the peer ended.
struct Exchanged {
  std::string back;
  PeerEnd end = PeerEnd::kTimeout;
};

Exchanged ExchangeWhole(int fd, const std::string &data) {
  Exchanged e;
  e.back = sockettest::Exchange(fd, data, data.size(), true, kWaitMillis, &e.end);
  if (e.end == PeerEnd::kTimeout && e.back.size() == data.size()) e.end = sockettest::WaitForPeerEnd(fd, kWaitMillis);
  return e;
}

fake::Key KeyOf(uint8_t seed) {
  fake::Key key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + 37 * i);
  return key;
}

fake::Options Word(int16_t word, uint8_t keySeed = 9) {
  fake::Options options;
  options.algorithm = word;
  options.key = KeyOf(keySeed);
  return options;
}

// A local service that reads one connection to its end and answers the count of bytes it read
// (8 bytes, host order).
class CountingService {
 public:
  CountingService() {
    m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_Listen, reinterpret_cast<sockaddr *>(&address), length) == 0 && listen(m_Listen, 4) == 0 &&
        getsockname(m_Listen, reinterpret_cast<sockaddr *>(&address), &length) == 0)
      m_Port = ntohs(address.sin_port);
    m_Thread = std::thread([this] {
      const int fd = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string buffer(1 << 16, '\0');
      uint64_t count = 0;
      for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) count += static_cast<uint64_t>(n);
      sockettest::SendAll(fd, reinterpret_cast<const char *>(&count), sizeof count);
      close(fd);
    });
  }
  ~CountingService() {
    shutdown(m_Listen, SHUT_RDWR);
    m_Thread.join();
    close(m_Listen);
  }
  int Port() const { return m_Port; }

 private:
  int m_Listen = -1;
  int m_Port = 0;
  std::thread m_Thread;
};

// A forwarding client between the fake forwarding server and a local service (an echo server
// unless a test gives another port), with short limits.
class Forwarding : public testing::Test {
 protected:
  void Start(const fake::Options &options, int localPort = 0, int32_t timeoutSeconds = 0) {
    m_Server = std::make_unique<fake::FakeForwardingServer>(options);
    ASSERT_GT(m_Server->TunnelPort(), 0);
    StartClient(m_Server->TunnelPort(), localPort != 0 ? localPort : m_Echo.Port(), timeoutSeconds);
  }
  void StartClient(int serverPort, int localPort, int32_t timeoutSeconds = 0) {
    m_Client = std::make_unique<CJexXTcpForwardingClientSocket>();
    m_Client->SetForwardingServer("127.0.0.1", serverPort);
    m_Client->m_HostAddr = m_LocalHost;
    m_Client->m_Port = localPort;
    m_Client->m_TimeoutSeconds = timeoutSeconds;
    m_Client->SetTimings(m_Timings);
    std::string error;
    ASSERT_TRUE(m_Client->Start(&error)) << error;
  }
  // A public client whose bytes the server passes to the tunnel as they are, so that the test
  // writes the frames itself; its descriptor, or -1.
  int StartWithOwnFrames(int16_t word, int localPort = 0) {
    fake::Options options = Word(word);
    options.passPublicBytesRaw = true;
    Start(options, localPort);
    return WaitReady(kForwardingPoolSize) ? ConnectPublic() : -1;
  }
  // The back-off at a tenth: the waits after the 1st to 6th failure in a row are 100, 100, 200,
  // 200, 200 and 700 ms.
  void ShortenBackOff() {
    m_Timings.passMillis = 100;
    m_Timings.shortBackoffMillis = 100;
    m_Timings.longBackoffMillis = 600;
  }
  bool WaitReady(int32_t count) {
    return WaitUntil([&] { return m_Client->GetReadyCount() == count; }, kWaitMillis);
  }
  int ConnectPublic() {
    const int fd = sockettest::ConnectLoopback(m_Server->PublicPort(), false, kWaitMillis);
    if (fd >= 0) m_Fds.push_back(fd);
    return fd;
  }
  // Stops the client and checks that nothing is left.
  void StopAndExpectEmpty() {
    m_Client->Stop();
    EXPECT_EQ(m_Client->GetLiveCount(), 0);
    EXPECT_EQ(m_Client->GetServerSideCount(), 0);
    EXPECT_EQ(m_Client->GetMappingSideCount(), 0);
    EXPECT_EQ(m_Client->GetReadyCount(), 0);
  }
  void TearDown() override {
    if (m_Client) StopAndExpectEmpty();
    for (const int fd : m_Fds) close(fd);
    if (m_Server) {
      EXPECT_EQ(m_Server->BadHellos(), 0);
    }
  }

  CJexXForwardingTimings m_Timings;
  std::string m_LocalHost = "127.0.0.1";
  TestServer m_Echo;
  std::unique_ptr<fake::FakeForwardingServer> m_Server;
  std::unique_ptr<CJexXTcpForwardingClientSocket> m_Client;
  std::vector<int> m_Fds;
};

TEST_F(Forwarding, ThePoolOpensItsTunnelsEachWithExactlyTheHello) {
  Start(Word(2));
  ASSERT_TRUE(WaitReady(kForwardingPoolSize));
  ASSERT_TRUE(WaitUntil([&] { return m_Server->WaitingTunnels() == kForwardingPoolSize; }, kWaitMillis));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(m_Server->TunnelsAccepted(), kForwardingPoolSize) << "no more tunnels than the pool";
  const std::vector<std::string> hellos = m_Server->Hellos();
  ASSERT_EQ(hellos.size(), size_t{kForwardingPoolSize});
  for (const std::string &hello : hellos) {
    ASSERT_EQ(hello.size(), fake::kRecordBytes);
    const fake::Record record = fake::ReadRecord(reinterpret_cast<const uint8_t *>(hello.data()));
    EXPECT_TRUE(fake::IsValid(record));
    EXPECT_EQ(record.type, fake::kTypeHello);
    EXPECT_EQ(record.algorithm, 2);
  }
  EXPECT_EQ(m_Server->ProtocolErrors(), 0) << "nothing but the hello before the answer";
  EXPECT_EQ(m_Client->GetLiveCount(), kForwardingPoolSize);
  EXPECT_EQ(m_Client->GetServerSideCount(), kForwardingPoolSize);
  EXPECT_EQ(m_Client->GetMappingSideCount(), 0);
  StopAndExpectEmpty();
  EXPECT_TRUE(WaitUntil([&] { return m_Server->WaitingTunnels() == 0; }, kWaitMillis)) << "Stop closes every tunnel";
  m_Client.reset();
}

// Megabytes both ways, byte for byte, with the end of stream passed through, under each word;
// the server's own decoder sees how the worker sent its frames.
// Under word 1 a chunk goes plain exactly when its container is not smaller: always for noise, and
// for text only in chunks too short to compress (a read of 64 bytes or fewer of this text), which a
// stream may or may not be cut into.
TEST_F(Forwarding, PublicClientsExchangeMegabytesUnderEachWord) {
  enum class Plain { kNone, kSome, kOnlyShortChunks };
  const struct {
    int16_t word;
    const char *name;
    bool compressible;
    Plain plainFrames;
    bool encodedFramesSeen;
  } cases[] = {
      {2, "raw", false, Plain::kNone, false},
      {1, "word 1, noise: sent plain", false, Plain::kSome, false},
      {1, "word 1, text: sent encoded", true, Plain::kOnlyShortChunks, true},
      {4, "word 4, noise: encoded all the same", false, Plain::kNone, true},
  };
  for (const auto &c : cases) {
    Start(Word(c.word));
    ASSERT_TRUE(WaitReady(kForwardingPoolSize)) << c.name;
    std::string data = sockettest::RandomBytes(3 << 20, 7);
    if (c.compressible)
      for (size_t i = 0; i < data.size(); ++i) data[i] = "forwarding "[i % 11];
    const int fd = ConnectPublic();
    ASSERT_GE(fd, 0);
    const Exchanged e = ExchangeWhole(fd, data);
    EXPECT_TRUE(e.back == data) << c.name << ": " << e.back.size() << " of " << data.size() << " bytes, end "
                                << static_cast<int>(e.end) << " pairs " << m_Server->Pairs() << " errors "
                                << m_Server->ProtocolErrors() << " unpaired " << m_Server->Unpaired() << " mapping "
                                << m_Client->GetMappingSideCount() << " echo " << m_Echo.Accepted();
    EXPECT_EQ(e.end, PeerEnd::kOrderly) << c.name;
    if (c.plainFrames != Plain::kOnlyShortChunks) {
      EXPECT_EQ(m_Server->PlainFramesSeen() > 0, c.plainFrames == Plain::kSome) << c.name;
    }
    EXPECT_EQ(m_Server->PlainFramesThatCompressSeen(), 0) << c.name << ": word 1 sends plain only what does not shrink";
    EXPECT_EQ(m_Server->EncodedFramesSeen() > 0, c.encodedFramesSeen) << c.name;
    EXPECT_EQ(m_Server->ProtocolErrors(), 0) << c.name;
    EXPECT_TRUE(WaitReady(kForwardingPoolSize)) << c.name << ": the pool is refilled";
    EXPECT_TRUE(WaitUntil([&] { return m_Client->GetMappingSideCount() == 0; }, kWaitMillis)) << c.name;
    EXPECT_TRUE(WaitUntil([&] { return m_Client->GetLiveCount() == kForwardingPoolSize; }, kWaitMillis)) << c.name;
    StopAndExpectEmpty();
    m_Client.reset();
    close(fd);
    m_Fds.clear();
  }
}

TEST_F(Forwarding, ManyPairsAtOnceUnderEachFramingWord) {
  for (const int16_t word : {2, 4}) {
    Start(Word(word));
    constexpr int kClients = 12;
    std::vector<std::thread> clients;
    std::vector<std::string> failures(kClients);
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&, i] {
        const int fd = sockettest::ConnectLoopback(m_Server->PublicPort(), false, kWaitMillis);
        const std::string data = sockettest::RandomBytes(300000, static_cast<uint32_t>(i + 1));
        if (fd < 0) {
          failures[i] = "no connection";
          return;
        }
        const Exchanged e = ExchangeWhole(fd, data);
        if (e.back != data || e.end != PeerEnd::kOrderly)
          failures[i] = std::to_string(e.back.size()) + " bytes, end " + std::to_string(static_cast<int>(e.end));
        close(fd);
      });
    for (auto &client : clients) client.join();
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(failures[i], "") << "word " << word << ", client " << i;
    EXPECT_EQ(m_Server->Unpaired(), 0) << word;
    EXPECT_TRUE(WaitReady(kForwardingPoolSize)) << word;
    StopAndExpectEmpty();
    m_Client.reset();
  }
}

// Each tunnel relays under its own handshake's word and key: a later handshake (here a refill
// after the pairing, under other settings) does not change the framing of a live relay.
TEST_F(Forwarding, ALaterHandshakeDoesNotChangeALiveRelaysFraming) {
  Start(Word(4, 1));
  ASSERT_TRUE(WaitReady(kForwardingPoolSize));
  m_Server->SetOptions(Word(2, 200));
  const int fd = ConnectPublic();
  ASSERT_GE(fd, 0);
  // The pairing takes a word-4 tunnel; its refill handshakes under word 2.
  ASSERT_TRUE(WaitUntil([&] { return m_Server->Hellos().size() > size_t{kForwardingPoolSize}; }, kWaitMillis));
  ASSERT_TRUE(WaitReady(kForwardingPoolSize));
  EXPECT_EQ(m_Client->GetNegotiatedSettings().m_AlgorithmWord, 2);
  const std::string data = sockettest::RandomBytes(200000, 3);
  const Exchanged e = ExchangeWhole(fd, data);
  EXPECT_TRUE(e.back == data);
  EXPECT_EQ(e.end, PeerEnd::kOrderly);
  EXPECT_GT(m_Server->EncodedFramesSeen(), 0);
  EXPECT_EQ(m_Server->ProtocolErrors(), 0);
}

// Records, answers and frame heads that arrive in pieces are completed; the bytes that come with
// the pair record are the first data of the pair.
TEST_F(Forwarding, SplitRecordsAndHeadsAndDataAfterThePairRecordAreRelayed) {
  const struct {
    const char *name;
    int16_t word;
    bool pairWithFirstData;
  } cases[] = {{"word 4, split", 4, false}, {"word 1, split", 1, false}, {"word 4, data after the pair record", 4, true},
               {"word 2, data after the pair record", 2, true}};
  for (const auto &c : cases) {
    fake::Options options = Word(c.word);
    options.hello = fake::HelloAnswer::kSplit;
    options.splitPairRecord = !c.pairWithFirstData;
    options.splitFrameHeads = true;
    options.pairWithFirstData = c.pairWithFirstData;
    options.splitPauseMillis = 50;
    Start(options);
    ASSERT_TRUE(WaitReady(kForwardingPoolSize)) << c.name;
    const int fd = ConnectPublic();
    ASSERT_GE(fd, 0);
    const std::string data = "GET / HTTP/1.0\r\n\r\n" + std::string(5000, 'a');
    const Exchanged e = ExchangeWhole(fd, data);
    EXPECT_TRUE(e.back == data) << c.name << ": " << e.back.size() << " of " << data.size() << " bytes";
    EXPECT_EQ(e.end, PeerEnd::kOrderly) << c.name;
    EXPECT_EQ(m_Server->ProtocolErrors(), 0) << c.name;
    StopAndExpectEmpty();
    m_Client.reset();
    close(fd);
    m_Fds.clear();
  }
}

TEST_F(Forwarding, AHeartbeatGoesOutAfterTheIdleLimitAndItsAnswerKeepsTheTunnel) {
  m_Timings.poolSize = 1;
  m_Timings.heartbeatMillis = 150;
  m_Timings.answerMillis = 2000;
  for (const fake::HeartbeatAnswer answer : {fake::HeartbeatAnswer::kNormal, fake::HeartbeatAnswer::kSplit}) {
    fake::Options options = Word(2);
    options.heartbeat = answer;
    options.splitPauseMillis = 100;
    Start(options);
    ASSERT_TRUE(WaitUntil([&] { return m_Server->Heartbeats() >= 4; }, kWaitMillis));
    EXPECT_EQ(m_Server->TunnelsAccepted(), 1) << "the answered tunnel stays";
    EXPECT_EQ(m_Client->GetReadyCount(), 1);
    StopAndExpectEmpty();
    m_Client.reset();
  }
}

TEST_F(Forwarding, AMissingOrBadHeartbeatAnswerClosesTheTunnel) {
  m_Timings.poolSize = 1;
  m_Timings.heartbeatMillis = 150;
  m_Timings.answerMillis = 300;
  m_Timings.passMillis = 50;
  for (const fake::HeartbeatAnswer answer : {fake::HeartbeatAnswer::kSilent, fake::HeartbeatAnswer::kBad}) {
    fake::Options options = Word(2);
    options.heartbeat = answer;
    Start(options);
    // Each tunnel is closed after its first heartbeat and replaced.
    ASSERT_TRUE(WaitUntil([&] { return m_Server->TunnelsAccepted() >= 3; }, kWaitMillis));
    EXPECT_LE(m_Server->Heartbeats(), m_Server->TunnelsAccepted());
    StopAndExpectEmpty();
    m_Client.reset();
  }
}

// The server pairs the tunnel with a record sent instead of the heartbeat's answer: the tunnel
// is paired, not closed, and the public client is served.
TEST_F(Forwarding, APairRecordWhileAHeartbeatAnswerIsAwaitedPairsTheTunnel) {
  m_Timings.poolSize = 1;
  m_Timings.heartbeatMillis = 200;
  fake::Options options = Word(4);
  options.pairOnHeartbeat = true;
  Start(options);
  ASSERT_TRUE(WaitReady(1));
  const int fd = ConnectPublic();
  ASSERT_GE(fd, 0);
  const std::string data = sockettest::RandomBytes(100000, 5);
  const Exchanged e = ExchangeWhole(fd, data);
  EXPECT_TRUE(e.back == data);
  EXPECT_EQ(e.end, PeerEnd::kOrderly);
  EXPECT_GE(m_Server->Heartbeats(), 1);
  EXPECT_EQ(m_Server->TunnelsAccepted(), 2) << "the first tunnel was paired, the second refills the pool";
}

// Failed handshakes, and tunnels that the server breaks after a good handshake but before any
// pair record, count as failures: the maintainer backs off instead of reconnecting at once. The
// waits after the 1st to 6th failure in a row are pass, pass, pass+short (3 times), pass+long;
// the gaps between attempts are at least that. (A pool of one: the next attempt waits for the
// end of the last, so that every tunnel is one failure.)
TEST_F(Forwarding, AServerThatFailsEveryHandshakeOrBreaksEveryTunnelIsRetriedWithTheBackOff) {
  m_Timings.poolSize = 1;
  ShortenBackOff();
  m_Timings.answerMillis = 300;
  const struct {
    fake::HelloAnswer answer;
    bool handshakeFails;
  } cases[] = {
      {fake::HelloAnswer::kBadChecksum, true},          {fake::HelloAnswer::kWrongType, true},
      {fake::HelloAnswer::kNoAlgorithm, true},          {fake::HelloAnswer::kCloseAfterHello, true},
      {fake::HelloAnswer::kSilent, true},               {fake::HelloAnswer::kGarbageAfterAnswer, false},
      {fake::HelloAnswer::kCloseAfterAnswer, false},
  };
  for (const auto &c : cases) {
    fake::Options options = Word(2);
    options.hello = c.answer;
    Start(options);
    ASSERT_TRUE(WaitUntil([&] { return m_Server->TunnelsAccepted() >= 8; }, kWaitMillis));
    const std::vector<uint64_t> times = m_Server->TunnelAcceptTimes();
    const uint64_t expected[] = {100, 100, 200, 200, 200, 700, 100};
    for (size_t i = 0; i + 1 < 8; ++i)
      EXPECT_GE(times[i + 1] - times[i] + 5, expected[i]) << "attempt " << i + 2 << ", answer " << static_cast<int>(c.answer);
    if (c.handshakeFails) {
      EXPECT_EQ(m_Client->GetReadyCount(), 0);
    }
    StopAndExpectEmpty();
    m_Client.reset();
  }
}

// With the worker's pool, a server that answers the hello and then breaks every tunnel is not
// hammered: at most a pool of tunnels per failure. The log says once that the server misbehaves,
// with the reason, and once that its tunnels work again when one is paired.
TEST_F(Forwarding, AServerThatBreaksTunnelsAfterTheHelloIsLoggedOnceAndOnceWhenTunnelsWorkAgain) {
  ShortenBackOff();
  const struct {
    fake::HelloAnswer answer;
    const char *reason;
  } cases[] = {
      {fake::HelloAnswer::kGarbageAfterAnswer, "A record from the forwarding server fails its test."},
      {fake::HelloAnswer::kCloseAfterAnswer, "The forwarding server closed a waiting tunnel."},
  };
  for (const auto &c : cases) {
    testutil::LogCapture log;
    fake::Options options = Word(2);
    options.hello = c.answer;
    Start(options);
    // One round of the schedule: six failures in 1.5 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int tunnels = m_Server->TunnelsAccepted();
    EXPECT_GE(tunnels, 2);
    EXPECT_LE(tunnels, kForwardingPoolSize * 8) << "reconnects at once";
    const std::string server = "127.0.0.1:" + std::to_string(m_Server->TunnelPort());
    const std::string lost = "The forwarding server " + server + " is lost or misbehaves: ";
    EXPECT_EQ(testutil::CountOccurrences(log.Text(), lost), 1u) << log.Text();
    EXPECT_EQ(testutil::CountOccurrences(log.Text(), lost + c.reason), 1u) << log.Text();

    m_Server->SetOptions(Word(2));
    ASSERT_TRUE(WaitReady(kForwardingPoolSize));
    const int fd = ConnectPublic();
    ASSERT_GE(fd, 0);
    const Exchanged e = ExchangeWhole(fd, "paired");
    EXPECT_EQ(e.back, "paired");
    const std::string again = "Tunnels to the forwarding server " + server + " work again.";
    EXPECT_TRUE(WaitUntil([&] { return testutil::CountOccurrences(log.Text(), again) == 1; }, kWaitMillis)) << log.Text();
    EXPECT_EQ(testutil::CountOccurrences(log.Text(), lost), 1u) << log.Text();
    StopAndExpectEmpty();
    m_Client.reset();
    close(fd);
    m_Fds.clear();
  }
}

TEST(ForwardingBackOff, TheScheduleOfFailuresInARow) {
  const CJexXForwardingTimings timings;
  int32_t failures = 0;
  std::vector<uint32_t> delays;
  for (int i = 0; i < 8; ++i) {
    ++failures;
    delays.push_back(GetReconnectDelayMillis(&failures, timings));
  }
  EXPECT_EQ(delays, (std::vector<uint32_t>{1000, 1000, 2000, 2000, 2000, 11000, 1000, 1000}));
}

TEST_F(Forwarding, WithTheServerDownNothingIsReadyAndStopReturns) {
  m_Timings.passMillis = 50;
  m_Timings.longBackoffMillis = 30000;
  StartClient(sockettest::RefusingPort(), m_Echo.Port());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(m_Client->GetReadyCount(), 0);
  EXPECT_EQ(m_Client->GetLiveCount(), 0);
  // Stop ends a back-off wait at once (the long one would last 30 s).
  StopAndExpectEmpty();
  m_Client.reset();
}

// Frames the server must not send close the tunnel and its pair; nothing is allocated for a
// stated length beyond the bound.
TEST_F(Forwarding, BadFramesFromTheServerCloseThePair) {
  m_Timings.frameGapMillis = 300;
  const fake::Key key = KeyOf(9);
  std::string tooLong = fake::MakeFrame(true, "x");
  const uint32_t hostile = fake::kMaxFramePayload + 1;
  for (int i = 0; i < 4; ++i) tooLong[18 + i] = static_cast<char>(hostile >> (8 * i));
  const uint32_t check = 0xE1E79B51u + 0x95327487u + 0x2468ACE1u + hostile;
  for (int i = 0; i < 4; ++i) tooLong[12 + i] = static_cast<char>(check >> (8 * i));
  std::string container;
  ASSERT_TRUE(fake::EncodeContainer(key, "ABABABABAB", &container));
  std::string overrun = container;
  overrun[16] = 4;  // records 4 bytes; the codes give 10
  std::string badCheck = fake::MakeFrame(true, "hello");
  badCheck[12] = static_cast<char>(badCheck[12] + 1);
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"a length beyond the bound", tooLong.substr(0, fake::kHeadBytes)},
      {"a container that expands past its length", fake::MakeFrame(false, overrun)},
      {"a head whose check is off", badCheck},
      {"a frame that stops half-way", fake::MakeFrame(true, std::string(3000, 'p')).substr(0, fake::kHeadBytes + 1000)},
  };
  for (const auto &c : cases) {
    const int fd = StartWithOwnFrames(4);
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_TRUE(sockettest::SendAll(fd, c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(sockettest::WaitForPeerEnd(fd, kWaitMillis), PeerEnd::kReset) << c.name;
    EXPECT_TRUE(WaitUntil([&] { return m_Client->GetMappingSideCount() == 0; }, kWaitMillis)) << c.name;
    EXPECT_TRUE(WaitReady(kForwardingPoolSize)) << c.name;
    StopAndExpectEmpty();
    m_Client.reset();
    close(fd);
    m_Fds.clear();
  }
}

// The server ends its stream inside a frame: the local service must not see an orderly end with
// the rest of the frame missing; the pair is reset.
TEST_F(Forwarding, AStreamEndedInsideAFrameResetsThePair) {
  const int fd = StartWithOwnFrames(4);
  ASSERT_GE(fd, 0);
  const std::string bytes =
      fake::MakeFrame(true, "complete") + fake::MakeFrame(true, std::string(3000, 'p')).substr(0, fake::kHeadBytes + 1000);
  ASSERT_TRUE(sockettest::SendAll(fd, bytes.data(), bytes.size()));
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(sockettest::WaitForPeerEnd(fd, kWaitMillis), PeerEnd::kReset);
  EXPECT_EQ(m_Echo.OrderlyEnds(), 0);
}

// Frames that the server begins on several pairs hold no more than the worker's budget, however
// large each may be: the pairs whose frames would pass it are reset (long before the gap limit)
// and logged once, the pair within it completes its frame, and every byte goes back.
TEST_F(Forwarding, FramesInProgressOfAllPairsHoldNoMoreThanTheWorkersBudget) {
  m_Timings.frameGapMillis = 10 * kWaitMillis;
  testutil::LogCapture log;
  const uint32_t length = 12u << 20;  // a frame of 12 MiB, 10 MiB of it sent at first
  const size_t first = 10u << 20;
  const std::string payload = sockettest::RandomBytes(length, 21);
  const std::string frame = fake::MakeFrame(true, payload);
  const int within = StartWithOwnFrames(4);
  ASSERT_GE(within, 0);
  ASSERT_TRUE(sockettest::SendAll(within, frame.data(), fake::kHeadBytes + first));
  ASSERT_TRUE(WaitUntil([&] { return m_Client->GetFrameBytesHeld() >= first; }, kWaitMillis));
  for (int i = 0; i < 2; ++i) {
    const int beyond = ConnectPublic();
    ASSERT_GE(beyond, 0);
    // The send fails when the end comes first. (The fake server may pass the worker's reset on
    // as an end of stream: its other direction can take the reset's error.)
    (void)sockettest::SendAll(beyond, frame.data(), fake::kHeadBytes + first);
    EXPECT_NE(sockettest::WaitForPeerEnd(beyond, kWaitMillis), PeerEnd::kTimeout) << "pair " << i + 2;
    EXPECT_LE(m_Client->GetFrameBytesHeld(), kFrameBudgetBytes);
  }
  // The round trip takes 12 MiB through the codec both ways, on the worker's side and the fake
  // server's: about 22 s under the sanitizers on an idle core, and near the wait above once the
  // machine is shared, so it waits for the amount of work.
  constexpr int kRoundTripMillis = 4 * kWaitMillis;
  PeerEnd end = PeerEnd::kTimeout;
  const std::string back =
      sockettest::Exchange(within, frame.substr(fake::kHeadBytes + first), length, true, kRoundTripMillis, &end);
  EXPECT_TRUE(back == payload) << back.size();
  if (end == PeerEnd::kTimeout) end = sockettest::WaitForPeerEnd(within, kWaitMillis);
  EXPECT_EQ(end, PeerEnd::kOrderly);
  EXPECT_TRUE(WaitUntil([&] { return m_Client->GetFrameBytesHeld() == 0; }, kWaitMillis));
  EXPECT_EQ(testutil::CountOccurrences(log.Text(), "Forwarding pairs reset because their frames in progress"), 1u)
      << log.Text();
}

// Many small frames one way only: the tunnel's thread expands them and hands them to the other
// thread, which must keep sending them on (a wake-up of that thread must never be lost).
TEST_F(Forwarding, ALongUploadOfSmallFramesKeepsFlowing) {
  CountingService service;
  const int fd = StartWithOwnFrames(1, service.Port());
  ASSERT_GE(fd, 0);
  const std::string text = testutil::TunnelText(4 << 20);
  std::string frames;
  for (size_t at = 0; at < text.size(); at += 8192) frames += fake::EncodeChunk(1, KeyOf(9), text.substr(at, 8192));
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) ASSERT_TRUE(sockettest::SendAll(fd, frames.data(), frames.size()));
  shutdown(fd, SHUT_WR);
  uint64_t count = 0;
  ASSERT_TRUE(sockettest::ReceiveAll(fd, reinterpret_cast<char *>(&count), sizeof count));
  EXPECT_EQ(count, uint64_t{kRounds} * text.size());
}

// A frame whose payload comes in pieces, seconds apart within the gap limit, is completed.
TEST_F(Forwarding, AFrameCompletedLaterIsRelayed) {
  const int fd = StartWithOwnFrames(4);
  ASSERT_GE(fd, 0);
  const std::string payload = sockettest::RandomBytes(3000, 11);
  const std::string frame = fake::MakeFrame(true, payload);
  ASSERT_TRUE(sockettest::SendAll(fd, frame.data(), fake::kHeadBytes + 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(sockettest::SendAll(fd, frame.data() + fake::kHeadBytes + 1000, 2000));
  // The echo's answer comes back as word-4 frames, which the server decodes for the client.
  std::string back(payload.size(), '\0');
  ASSERT_TRUE(sockettest::ReceiveAll(fd, back.data(), back.size()));
  EXPECT_TRUE(back == payload);
}

TEST_F(Forwarding, AStalledLocalServiceLosesNoByte) {
  TestServer stalled(TestServer::Mode::kStalled, false, 1500);
  Start(Word(4), stalled.Port());
  ASSERT_TRUE(WaitReady(kForwardingPoolSize));
  const int fd = ConnectPublic();
  ASSERT_GE(fd, 0);
  // More than the socket buffers and the relay's queues hold while the service does not read.
  const std::string data = testutil::TunnelText(6 << 20);
  const Exchanged e = ExchangeWhole(fd, data);
  EXPECT_TRUE(e.back == data);
  EXPECT_EQ(e.end, PeerEnd::kOrderly);
}

// A local service that vanishes without a FIN or a reset (its host crashed) ends its pair by
// keep-alive, also without an idle time-out, relayed raw or coded, and the pool stays full. The
// service lives in a network namespace of the test's own, whose end of the link goes down.
TEST_F(Forwarding, ALocalServiceThatVanishesEndsItsPairByKeepAlive) {
  constexpr int kFoundMillis = 30000;  // the shortened keep-alive finds it in about 3 s
  m_Timings.keepAlive = platform::TcpKeepAlive{1, 1, 2};
  m_LocalHost = netnstest::kFarAddress;
  for (const int16_t word : {2, 4}) {
    netnstest::LinkedNamespaces net;
    ASSERT_TRUE(net.IsReady()) << net.Error();
    int servicePort = 0;
    int listener = -1;
    net.InFar([&] { listener = netnstest::ListenTcp(netnstest::kFarAddress, &servicePort); });
    ASSERT_GE(listener, 0);
    Start(Word(word), servicePort);
    ASSERT_TRUE(WaitReady(kForwardingPoolSize)) << word;
    const int fd = ConnectPublic();
    ASSERT_GE(fd, 0) << word;
    ASSERT_TRUE(sockettest::SendAll(fd, "gone", 4)) << word;
    // The service answers by hand: one message, then nothing.
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, kWaitMillis), 1) << word;
    const int service = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(service, 0) << word;
    EXPECT_EQ(sockettest::Exchange(service, "", 4, false, kWaitMillis), "gone") << word;
    ASSERT_TRUE(sockettest::SendAll(service, "back", 4)) << word;
    EXPECT_EQ(sockettest::Exchange(fd, "", 4, false, kWaitMillis), "back") << word;

    ASSERT_TRUE(net.CutFar()) << net.Error();
    EXPECT_NE(sockettest::WaitForPeerEnd(fd, kFoundMillis), PeerEnd::kTimeout) << word << ": the pair ends";
    EXPECT_TRUE(WaitUntil([&] { return m_Client->GetMappingSideCount() == 0; }, kWaitMillis)) << word;
    EXPECT_TRUE(WaitReady(kForwardingPoolSize)) << word;
    StopAndExpectEmpty();
    m_Client.reset();
    close(service);
    close(listener);
  }
}

TEST_F(Forwarding, ARefusingLocalServiceEndsThePairedTunnelAndThePoolRefills) {
  Start(Word(2), sockettest::RefusingPort());
  ASSERT_TRUE(WaitReady(kForwardingPoolSize));
  const int fd = ConnectPublic();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sockettest::WaitForPeerEnd(fd, kWaitMillis), PeerEnd::kReset);
  EXPECT_TRUE(WaitUntil([&] { return m_Server->TunnelsAccepted() == kForwardingPoolSize + 1; }, kWaitMillis));
  EXPECT_TRUE(WaitReady(kForwardingPoolSize));
  EXPECT_TRUE(WaitUntil([&] { return m_Client->GetLiveCount() == kForwardingPoolSize; }, kWaitMillis));
  EXPECT_EQ(m_Client->GetMappingSideCount(), 0);
}

// With an idle time-out below the heartbeat interval, waiting tunnels end by the time-out and
// are replaced before any heartbeat.
TEST_F(Forwarding, AnIdleTimeOutBelowTheHeartbeatReplacesWaitingTunnels) {
  m_Timings.poolSize = 1;
  Start(Word(2), 0, 1);
  ASSERT_TRUE(WaitUntil([&] { return m_Server->TunnelsAccepted() >= 3; }, kWaitMillis));
  EXPECT_EQ(m_Server->Heartbeats(), 0);
}

TEST_F(Forwarding, TheServerClosingWaitingTunnelsMakesTheMaintainerReplaceThem) {
  Start(Word(2));
  ASSERT_TRUE(WaitReady(kForwardingPoolSize));
  // The worker may count a tunnel ready before the server lists it as waiting.
  ASSERT_TRUE(WaitUntil([&] { return m_Server->WaitingTunnels() == kForwardingPoolSize; }, kWaitMillis));
  m_Server->CloseWaitingTunnels();
  ASSERT_TRUE(WaitUntil([&] { return m_Server->TunnelsAccepted() >= 2 * kForwardingPoolSize; }, kWaitMillis));
  EXPECT_TRUE(WaitReady(kForwardingPoolSize));
}

TEST_F(Forwarding, StopDuringRelaysEndsEverything) {
  Start(Word(4));
  ASSERT_TRUE(WaitReady(kForwardingPoolSize));
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    const int fd = ConnectPublic();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sockettest::SendAll(fd, "ping", 4));
    char back[4];
    ASSERT_TRUE(sockettest::ReceiveAll(fd, back, sizeof back));
    fds.push_back(fd);
  }
  EXPECT_EQ(m_Client->GetMappingSideCount(), 3);
  StopAndExpectEmpty();
  for (const int fd : fds) EXPECT_EQ(sockettest::WaitForPeerEnd(fd, kWaitMillis), PeerEnd::kReset);
  m_Client.reset();
}

TEST(CJexXTcpForwardingClientManager, CountsAndStartsItsClients) {
  CJexXTcpForwardingClientManager empty;
  std::string error;
  EXPECT_TRUE(empty.StartAll(&error)) << "no client: started";
  EXPECT_TRUE(empty.IsStarted());

  fake::FakeForwardingServer server(Word(2));
  TestServer echo;
  CJexXTcpForwardingClientManager manager;
  ASSERT_TRUE(manager.Add(7999, "127.0.0.1", server.TunnelPort(), 0, 0, "127.0.0.1", echo.Port(), 0, 0, &error));
  EXPECT_EQ(manager.GetCount(), 1);
  EXPECT_FALSE(manager.IsStarted());
  ASSERT_TRUE(manager.StartAll(&error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return manager.GetReadyClientsCount() == kForwardingPoolSize; }, kWaitMillis));
  EXPECT_EQ(manager.GetServerSideClientsCount(), kForwardingPoolSize);
  EXPECT_EQ(manager.GetLiveSocketsCount(), kForwardingPoolSize);
  const int fd = sockettest::ConnectLoopback(server.PublicPort(), false, kWaitMillis);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sockettest::SendAll(fd, "ping", 4));
  char back[4];
  ASSERT_TRUE(sockettest::ReceiveAll(fd, back, sizeof back));
  EXPECT_EQ(manager.GetMappingSideClientsCount(), 1);
  // The pool is refilled: one tunnel relays, five wait.
  EXPECT_TRUE(WaitUntil([&] { return manager.GetReadyClientsCount() == kForwardingPoolSize; }, kWaitMillis));
  EXPECT_TRUE(WaitUntil([&] { return manager.GetServerSideClientsCount() == kForwardingPoolSize + 1; }, kWaitMillis));
  EXPECT_EQ(manager.GetLiveSocketsCount(), kForwardingPoolSize + 2);
  manager.StopAll();
  EXPECT_FALSE(manager.IsStarted());
  EXPECT_EQ(manager.GetLiveSocketsCount(), 0);
  EXPECT_EQ(manager.GetServerSideClientsCount(), 0);
  EXPECT_EQ(manager.GetMappingSideClientsCount(), 0);
  EXPECT_EQ(manager.GetReadyClientsCount(), 0);
  close(fd);
}

}  // namespace
