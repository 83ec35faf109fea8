/*
 * Tests the fake forwarding server's wire helpers and its behaviour over loopback sockets. The
 * wire tests check records and frame heads against fixed bytes, and feed a FrameReader an encoded
 * stream cut into pieces of several sizes. The server tests connect a Client as the tunnel, send a
 * hello and read the answer record. Once the server reports a waiting tunnel, a second Client
 * connects on the public port, which makes the server send a pair record, and then bytes are
 * relayed both ways. Options tell the server how to misbehave at the hello or the heartbeat, or
 * when to send the pair record.
 */
#include "tests/support/fakeforwardingserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/hex.h"

namespace fakeforwarding {
namespace {

// Gives ReadRecord the string's bytes as uint8_t; the string must stay alive while the pointer is
// used.
const uint8_t *Data(const std::string &bytes) { return reinterpret_cast<const uint8_t *>(bytes.data()); }

TEST(FakeForwardingWire, GoldenRecordsAndHead) {
  // The hello a worker sends at tick 1000 (word 2, reserved words and key zero).
  const std::string hello = WriteRecord(MakeRecord(kTypeHello, 2, Key{}, 1000));
  // The comparison is done as hex text so a mismatch prints readable bytes. The expected record is
  // spelled out byte by byte instead of being rebuilt through the helpers under test.
  EXPECT_EQ(testhex::Hex(hello), testhex::Hex(testhex::Text("0200 0000 0000 0000 0000" + std::string(64, '0') +
                                        "548be7e3 8b743275 0100 e8030000 ca031a59")));
  const Record read = ReadRecord(Data(hello));
  EXPECT_TRUE(IsValid(read));
  // ReadRecord must recover the checksum field as a number, not only accept the bytes.
  EXPECT_EQ(read.checksum, 0x591A03CAu);

  // Checksum corners: key bytes above 127 count negative, a negative sum is reduced unsigned,
  // the modulus is 2^32 - 1.
  const struct {
    int16_t type;
    uint32_t tick;
    int16_t word;
    uint8_t keyByte;
    uint32_t checksum;
  } cases[] = {{3, 0xA6E60022u, 1, 0xFF, 0xFFFFFFE5u}, {3, 0xA6E6001Bu, 2, 0, 0}, {3, 0xA6E6001Bu, 2, 0x7F, 0xFE0u}};
  for (const auto &c : cases) {
    Key key;
    key.fill(c.keyByte);
    // The tick is printed on failure so the failing row can be found.
    EXPECT_EQ(MakeRecord(c.type, c.word, key, c.tick).checksum, c.checksum) << c.tick;
  }

  // Only the first kHeadBytes are compared, so the encoding of the 100-byte payload is not pinned
  // here.
  EXPECT_EQ(testhex::Hex(MakeFrame(true, std::string(100, 'x'), 0x12345678u).substr(0, kHeadBytes)),
            "519be7e18774329578563412b4664e89010064000000");
}

TEST(FakeForwardingWire, FrameReaderTakesAnyPiecesAndCountsHowPayloadsTravelled) {
  Key key;
  // A key of distinct, non-zero bytes, unlike the zero key a hello carries.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(200 + i);
  // A fixed seed gives the same noise on every run, so a failure reproduces.
  std::mt19937 rng(3);
  std::string noise(5000, '\0');
  for (auto &c : noise) c = static_cast<char>(rng());
  const std::string zeros(5000, '\0');
  // Three chunks: noise and zeros under word 1, then noise under word 4. The reader's counts below
  // expect one of them to travel plain and two encoded.
  const std::string stream = EncodeChunk(1, key, noise) + EncodeChunk(1, key, zeros) + EncodeChunk(4, key, noise);
  // Pieces of 1 and 7 bytes split heads and payloads at odd places, 4096 splits inside a payload,
  // and the whole stream covers a single call. A fresh reader for each size keeps the counts
  // apart.
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, stream.size()}) {
    FrameReader reader(key);
    std::string out;
    for (size_t at = 0; at < stream.size(); at += piece)
      ASSERT_TRUE(reader.Take(stream.data() + at, std::min(piece, stream.size() - at), &out));
    // EXPECT_TRUE on == is used instead of EXPECT_EQ so a failure does not print all 15000 bytes.
    EXPECT_TRUE(out == noise + zeros + noise) << piece;
    EXPECT_EQ(reader.PlainFrames(), 1) << piece;
    EXPECT_EQ(reader.EncodedFrames(), 2) << piece;
    // After the full stream the reader must not be left partway through a frame.
    EXPECT_FALSE(reader.InsideFrame());
  }
  std::string bad = MakeFrame(true, "abc");
  // Changing one byte of the head must make Take fail instead of producing output.
  bad[12] = static_cast<char>(bad[12] + 1);
  FrameReader reader(key);
  std::string out;
  EXPECT_FALSE(reader.Take(bad.data(), bad.size(), &out));
}

// A raw tunnel or public client on loopback.
class Client {
 public:
  // A failed connect fails the test but still leaves the object in place.
  explicit Client(int port) {
    m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(m_Fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  }
  ~Client() { close(m_Fd); }
  // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that ends
  // the test binary. The assert requires the whole buffer to go out in one call.
  void Send(const std::string &bytes) { ASSERT_EQ(send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // Half close: the peer reads end of stream while this side can still receive.
  void ShutWrite() { shutdown(m_Fd, SHUT_WR); }
  // Exactly count bytes, or what came before timeoutMillis passed or the peer ended.
  std::string Read(size_t count, int timeoutMillis = 10000) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (out.size() < count) {
      // The time left is recomputed on each pass, so several short receives together stay within
      // one deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{m_Fd, POLLIN, 0};
      // Timeout or poll error stops the loop without marking the peer ended; only a recv result of
      // 0 or below sets m_Ended.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[65536];
      // It never asks for more than is still needed, so bytes past count stay in the socket for
      // the next Read.
      const ssize_t n = recv(m_Fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
      // 0 is the peer's orderly close; an error is treated the same way.
      if (n <= 0) {
        m_Ended = true;
        break;
      }
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  // True once any Read has seen end of stream or a receive error; it never resets.
  bool Ended() const { return m_Ended; }
  Record ReadRecordFrom() {
    const std::string bytes = Read(kRecordBytes);
    EXPECT_EQ(bytes.size(), kRecordBytes);
    // A short read has already failed the test; a default Record is returned instead of parsing
    // too few bytes.
    return bytes.size() == kRecordBytes ? ReadRecord(Data(bytes)) : Record{};
  }

 private:
  int m_Fd = -1;
  bool m_Ended = false;
};

// A worker's hello with word 2, a zero key and tick 777. Tests compare it with what the server
// recorded, so every call must give the same bytes.
std::string Hello() { return WriteRecord(MakeRecord(kTypeHello, 2, Key{}, 777)); }

// Checks every 10 ms, up to 1000 times (about 10 seconds), for server state that can change after
// the socket exchange has returned.
bool WaitFor(const std::function<bool()> &condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

Key TestKey() {
  Key key;
  // XOR with the index gives distinct bytes, so a key echoed in the wrong order, or Key{}, would
  // not compare equal.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x55 ^ i);
  return key;
}

TEST(FakeForwardingServer, AnswersAHelloPairsAPublicClientAndRelaysRawBytes) {
  Options options;
  options.reserved = {1, 2, 3, 4};
  options.key = TestKey();
  FakeForwardingServer server(options);
  Client tunnel(server.TunnelPort());
  tunnel.Send(Hello());
  const Record answer = tunnel.ReadRecordFrom();
  EXPECT_TRUE(IsValid(answer));
  EXPECT_EQ(answer.type, kTypeHello);
  EXPECT_EQ(answer.algorithm, 2);
  EXPECT_EQ(answer.reserved, options.reserved);
  EXPECT_EQ(answer.key, options.key);
  // The answer can arrive before the server counts the tunnel as waiting, so this is polled
  // instead of checked once.
  ASSERT_TRUE(WaitFor([&] { return server.WaitingTunnels() == 1; }));
  EXPECT_EQ(server.Hellos(), std::vector<std::string>{Hello()});

  // A heartbeat is answered while the tunnel waits.
  tunnel.Send(WriteRecord(MakeRecord(kTypeHeartbeat, 2, Key{}, 5)));
  const Record beat = tunnel.ReadRecordFrom();
  EXPECT_TRUE(IsValid(beat));
  EXPECT_EQ(beat.type, kTypeHeartbeat);

  // Connecting on the public port is what makes the server send the pair record to the waiting
  // tunnel.
  Client client(server.PublicPort());
  const Record pair = tunnel.ReadRecordFrom();
  EXPECT_TRUE(IsValid(pair));
  EXPECT_EQ(pair.type, kTypePair);
  client.Send("to the worker");
  // With default options the relay is raw: the 13 bytes arrive unchanged, with no frame head.
  EXPECT_EQ(tunnel.Read(13), "to the worker");
  tunnel.Send("to the client");
  EXPECT_EQ(client.Read(13), "to the client");
  // Half closes pass through both ways.
  client.ShutWrite();
  // The client's half close reaches the tunnel as end of stream, so Read returns empty and marks
  // the end.
  EXPECT_EQ(tunnel.Read(1, 5000), "");
  EXPECT_TRUE(tunnel.Ended());
  // The tunnel can still write after its read side has ended. The client must get the reply and
  // then its own end of stream.
  tunnel.Send("late reply");
  tunnel.ShutWrite();
  EXPECT_EQ(client.Read(100, 5000), "late reply");
  EXPECT_TRUE(client.Ended());
  EXPECT_EQ(server.Pairs(), 1);
  EXPECT_EQ(server.BadHellos(), 0);
  EXPECT_EQ(server.ProtocolErrors(), 0);
}

TEST(FakeForwardingServer, RelaysFramesUnderWordsOneAndFour) {
  // Both words frame the traffic; the frame counts below show how the same helper output travels
  // under each.
  for (const int16_t word : {1, 4}) {
    Options options;
    options.algorithm = word;
    options.key = TestKey();
    FakeForwardingServer server(options);
    Client tunnel(server.TunnelPort());
    tunnel.Send(Hello());
    ASSERT_EQ(tunnel.ReadRecordFrom().algorithm, word);
    ASSERT_TRUE(WaitFor([&] { return server.WaitingTunnels() == 1; }));
    Client client(server.PublicPort());
    ASSERT_EQ(tunnel.ReadRecordFrom().type, kTypePair);

    const std::string zeros(3000, '\0');
    client.Send(zeros);
    // Only the frame head is read first, so its length field tells how many payload bytes to read
    // next.
    const std::string frame = tunnel.Read(kHeadBytes);
    ASSERT_EQ(frame.size(), kHeadBytes);
    EXPECT_EQ(frame[16], 0) << "zeros travel encoded";
    // Head bytes 18 and 19 hold the payload length, low byte first; only these two bytes are read.
    const uint32_t length = static_cast<uint8_t>(frame[18]) | static_cast<uint8_t>(frame[19]) << 8;
    FrameReader reader(options.key);
    std::string decoded;
    // The reader takes the head and the payload in separate calls, as a stream would deliver them.
    ASSERT_TRUE(reader.Take(frame.data(), frame.size(), &decoded));
    const std::string payload = tunnel.Read(length);
    ASSERT_TRUE(reader.Take(payload.data(), payload.size(), &decoded));
    EXPECT_TRUE(decoded == zeros);

    // Two frames go in one send, so the server must split them itself.
    tunnel.Send(EncodeChunk(word, options.key, "plain?") + EncodeChunk(word, options.key, zeros));
    EXPECT_TRUE(client.Read(6 + zeros.size()) == "plain?" + zeros);
    // Under word 1, "plain?" went as a plain frame and the zeros encoded; under word 4 both went
    // encoded.
    EXPECT_EQ(server.PlainFramesSeen(), word == 1 ? 1 : 0);
    EXPECT_EQ(server.EncodedFramesSeen(), word == 1 ? 1 : 2);
    EXPECT_EQ(server.PlainFramesThatCompressSeen(), 0);
    // Zeros sent plain would have shrunk in a container: noted as such.
    tunnel.Send(MakeFrame(true, zeros));
    EXPECT_TRUE(client.Read(zeros.size()) == zeros);
    EXPECT_EQ(server.PlainFramesThatCompressSeen(), 1);
  }
}

TEST(FakeForwardingServer, MisbehavesAtTheHelloAsTold) {
  // Record-sized garbage, which one case expects the server to send after its answer.
  const std::string garbage(kRecordBytes, '\xEE');
  const struct {
    HelloAnswer answer;
    const char *name;
    bool answers;
    bool valid;
    int16_t type;
    bool closes;
    std::string after;  // what follows the answer before the close
  } cases[] = {
      {HelloAnswer::kNormal, "normal", true, true, kTypeHello, false, ""},
      {HelloAnswer::kSplit, "split", true, true, kTypeHello, false, ""},
      {HelloAnswer::kBadChecksum, "bad checksum", true, false, kTypeHello, false, ""},
      {HelloAnswer::kWrongType, "wrong type", true, true, kTypeHeartbeat, false, ""},
      {HelloAnswer::kNoAlgorithm, "no algorithm", true, false, kTypeHello, false, ""},
      {HelloAnswer::kSilent, "silent", false, false, 0, false, ""},
      {HelloAnswer::kCloseAfterHello, "close after the hello", false, false, 0, true, ""},
      {HelloAnswer::kGarbageAfterAnswer, "garbage after the answer", true, true, kTypeHello, true, garbage},
      {HelloAnswer::kCloseAfterAnswer, "close after the answer", true, true, kTypeHello, true, ""},
  };
  // A fresh server for each case, each told to answer the hello differently.
  for (const auto &c : cases) {
    Options options;
    options.hello = c.answer;
    FakeForwardingServer server(options);
    Client tunnel(server.TunnelPort());
    tunnel.Send(Hello());
    // Cases that send no answer wait only 300 ms, so the silent case costs a short timeout instead
    // of ten seconds.
    const std::string bytes = tunnel.Read(kRecordBytes, c.answers ? 10000 : 300);
    // Silence and close differ only in whether the tunnel saw end of stream.
    if (!c.answers) {
      EXPECT_EQ(bytes, "") << c.name;
      EXPECT_EQ(tunnel.Ended(), c.closes) << c.name;
      continue;
    }
    ASSERT_EQ(bytes.size(), kRecordBytes) << c.name;
    const Record answer = ReadRecord(Data(bytes));
    EXPECT_EQ(IsValid(answer), c.valid) << c.name;
    EXPECT_EQ(answer.type, c.type) << c.name;
    // Past the answer: the bytes that follow and the close, or nothing within a short wait.
    EXPECT_EQ(tunnel.Read(c.after.size() + 1, c.closes ? 10000 : 300), c.after) << c.name;
    EXPECT_EQ(tunnel.Ended(), c.closes) << c.name;
  }
}

TEST(FakeForwardingServer, RefusesABadHello) {
  FakeForwardingServer server;
  Client tunnel(server.TunnelPort());
  Record offered = MakeRecord(kTypeHello, 2, Key{}, 1);
  offered.key[0] = 1;  // a worker's hello carries no key
  tunnel.Send(WriteRecord(offered));
  // A refused hello gets no answer, and the connection is closed.
  EXPECT_EQ(tunnel.Read(1), "");
  EXPECT_TRUE(tunnel.Ended());
  EXPECT_EQ(server.BadHellos(), 1);
}

TEST(FakeForwardingServer, HeartbeatAnswersAndPairingAtAHeartbeat) {
  // Per the check below, kBad answers with an invalid record, kSplit with a valid one, and kSilent
  // with nothing.
  for (const HeartbeatAnswer answer : {HeartbeatAnswer::kSilent, HeartbeatAnswer::kBad, HeartbeatAnswer::kSplit}) {
    Options options;
    options.heartbeat = answer;
    FakeForwardingServer server(options);
    Client tunnel(server.TunnelPort());
    tunnel.Send(Hello());
    // The hello answer is read and dropped so the next read sees only the heartbeat answer.
    tunnel.ReadRecordFrom();
    tunnel.Send(WriteRecord(MakeRecord(kTypeHeartbeat, 2, Key{}, 9)));
    const std::string bytes = tunnel.Read(kRecordBytes, answer == HeartbeatAnswer::kSilent ? 300 : 10000);
    if (answer == HeartbeatAnswer::kSilent) {
      EXPECT_EQ(bytes, "");
      continue;
    }
    ASSERT_EQ(bytes.size(), kRecordBytes);
    EXPECT_EQ(IsValid(ReadRecord(Data(bytes))), answer == HeartbeatAnswer::kSplit);
  }

  Options options;
  options.pairOnHeartbeat = true;
  FakeForwardingServer server(options);
  Client tunnel(server.TunnelPort());
  tunnel.Send(Hello());
  tunnel.ReadRecordFrom();
  Client client(server.PublicPort());
  // Gives the server time to see the public client, so the empty read below shows it held the pair
  // back and had not simply missed the client yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tunnel.Read(1, 200), "") << "no pairing before the heartbeat";
  tunnel.Send(WriteRecord(MakeRecord(kTypeHeartbeat, 2, Key{}, 9)));
  const Record pair = tunnel.ReadRecordFrom();
  EXPECT_TRUE(IsValid(pair));
  EXPECT_EQ(pair.type, kTypePair);
  client.Send("x");
  EXPECT_EQ(tunnel.Read(1), "x");
}

TEST(FakeForwardingServer, SendsThePublicClientsFirstBytesWithThePairRecord) {
  Options options;
  options.pairWithFirstData = true;
  FakeForwardingServer server(options);
  Client tunnel(server.TunnelPort());
  tunnel.Send(Hello());
  tunnel.ReadRecordFrom();
  ASSERT_TRUE(WaitFor([&] { return server.WaitingTunnels() == 1; }));
  Client client(server.PublicPort());
  client.Send("first");
  // The record and the five bytes are read together, whatever the server's write boundaries are.
  const std::string bytes = tunnel.Read(kRecordBytes + 5);
  ASSERT_EQ(bytes.size(), kRecordBytes + 5);
  EXPECT_EQ(ReadRecord(Data(bytes)).type, kTypePair);
  EXPECT_EQ(bytes.substr(kRecordBytes), "first");
}

TEST(FakeForwardingServer, APlainRelayPassesBytesAndEnds) {
  FakeForwardingServer echoTarget;  // any listener: the relay's destination is its tunnel port
  // The relay forwards to the fake server's tunnel port, so a hello sent through it gets that
  // server's hello answer.
  PlainRelay relay(echoTarget.TunnelPort());
  Client client(relay.Port());
  client.Send(Hello());
  const Record answer = client.ReadRecordFrom();
  EXPECT_TRUE(IsValid(answer));
  EXPECT_EQ(answer.type, kTypeHello);
}

}  // namespace
}  // namespace fakeforwarding
