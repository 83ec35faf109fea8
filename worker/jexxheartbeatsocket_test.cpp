/*
 * Exercises the heartbeat tunnel against records made by the fake forwarding server's own writer.
 * Take feeds a record stream to a fresh waiting tunnel in chosen pieces and gathers each
 * TakeRecords result, the bytes after a pair record and the noted fault. The handshake tests write
 * an answer into one end of a Unix socket pair before the tunnel reads it from the other end. The
 * TunnelRelay fixture completes a handshake and BeginRelay, then reads from the peer end what
 * RelayData sends towards the server.
 */
#include "worker/jexxheartbeatsocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fakeforwardingserver.h"

namespace {

namespace fake = fakeforwarding;

// Records as the server writes them (the fake server's own writer, not the worker's).
std::string ServerRecord(int16_t type, int16_t word = 2) { return fake::WriteRecord(fake::MakeRecord(type, word, fake::Key{}, 42)); }

// One result per TakeRecords call, in order; the last is kPair, kBroken or whatever the final
// piece gave.
struct Taken {
  std::vector<JexXTunnelRecords> results;
  std::string rest;  // what followed the pair record
  std::string fault;
};

// Feeds the stream to a waiting tunnel in the given pieces, as its thread would.
Taken Take(const std::string &stream, const std::vector<size_t> &pieces) {
  // A new tunnel per call, so no partial record or fault carries over from an earlier stream.
  CJexXClientSocketWithHeartbeat tunnel;
  Taken taken;
  size_t at = 0;
  // Pieces beyond the given list take everything left; with stream size 125 and pieces {30}, the
  // calls get 30 bytes and then 95.
  for (size_t i = 0; at < stream.size(); ++i) {
    const size_t n = i < pieces.size() ? std::min(pieces[i], stream.size() - at) : stream.size() - at;
    const char *bytes = stream.data() + at;
    int32_t count = static_cast<int32_t>(n);
    at += n;
    const JexXTunnelRecords result = tunnel.TakeRecords(&bytes, &count);
    taken.results.push_back(result);
    if (result == JexXTunnelRecords::kPair) {
      // TakeRecords moved bytes and count past the pair record, so this is the remainder of the
      // current piece; the unfed tail is appended next.
      taken.rest.assign(bytes, static_cast<size_t>(count));
      taken.rest += stream.substr(at);
      break;
    }
    // After a broken record the tunnel takes no more, so feeding stops.
    if (result == JexXTunnelRecords::kBroken) break;
  }
  taken.fault = tunnel.GetFault();
  return taken;
}

// A heartbeat answer, then the pair record and the first frame, cut anywhere: the pair is found
// and the bytes after it are kept.
TEST(CJexXClientSocketWithHeartbeat, CompletesRecordsSplitAcrossReadsAndKeepsWhatFollows) {
  const std::string stream = ServerRecord(fake::kTypeHeartbeat) + ServerRecord(fake::kTypePair) + "first frame";
  // Every split point from 1 to size-1 is tried, so the cut can fall inside either record or
  // inside the trailing data.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    const Taken taken = Take(stream, {cut});
    ASSERT_FALSE(taken.results.empty());
    EXPECT_EQ(taken.results.back(), JexXTunnelRecords::kPair) << cut;
    EXPECT_EQ(taken.rest, "first frame") << cut;
  }
  // One byte per call: each record must be built up from 60 separate reads.
  const Taken single = Take(stream, std::vector<size_t>(stream.size(), 1));
  EXPECT_EQ(single.results.back(), JexXTunnelRecords::kPair);
  EXPECT_EQ(single.rest, "first frame");
}

TEST(CJexXClientSocketWithHeartbeat, RecordsThatATunnelDoesNotTake) {
  std::string badChecksum = ServerRecord(fake::kTypePair);
  // Changing the byte at offset 56 of an otherwise valid pair record makes it fail its test.
  badChecksum[56] = static_cast<char>(badChecksum[56] + 1);
  const struct {
    const char *name;
    std::string stream;
    JexXTunnelRecords result;
    const char *fault;  // the reason the tunnel notes
  } cases[] = {
      {"a heartbeat", ServerRecord(fake::kTypeHeartbeat), JexXTunnelRecords::kAnswered, ""},
      {"part of a record", ServerRecord(fake::kTypePair).substr(0, 59), JexXTunnelRecords::kMore, ""},
      {"a hello", ServerRecord(fake::kTypeHello), JexXTunnelRecords::kBroken,
       "The forwarding server sent a record of type 1 to a waiting tunnel."},
      {"type 7", ServerRecord(7), JexXTunnelRecords::kBroken,
       "The forwarding server sent a record of type 7 to a waiting tunnel."},
      {"a bad checksum", badChecksum, JexXTunnelRecords::kBroken, "A record from the forwarding server fails its test."},
      {"no algorithm bit", ServerRecord(fake::kTypePair, 8), JexXTunnelRecords::kBroken,
       "A record from the forwarding server fails its test."},
      {"bytes that are no record", std::string(60, 'x'), JexXTunnelRecords::kBroken,
       "A record from the forwarding server fails its test."},
  };
  for (const auto &c : cases) {
    // No pieces: the whole stream goes in one call, so exactly one result is expected.
    const Taken taken = Take(c.stream, {});
    ASSERT_EQ(taken.results.size(), 1u) << c.name;
    EXPECT_EQ(taken.results[0], c.result) << c.name;
    EXPECT_EQ(taken.fault, c.fault) << c.name;
  }
}

// A handshake that fails says why.
TEST(CJexXClientSocketWithHeartbeat, AFailedHandshakeSaysWhy) {
  const struct {
    const char *name;
    std::string answer;
    bool close;  // the peer closes after its answer
    const char *error;
  } cases[] = {
      {"a heartbeat for an answer", ServerRecord(fake::kTypeHeartbeat), false,
       "The answer to the hello is no valid hello record."},
      {"part of an answer, then the close", ServerRecord(fake::kTypeHello).substr(0, 30), true,
       "30 of the 60 bytes of the answer to the hello came within 300 ms."},
      {"no answer", "", false, "0 of the 60 bytes of the answer to the hello came within 300 ms."},
  };
  for (const auto &c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    CJexXClientSocketWithHeartbeat tunnel;
    tunnel.SetHandle(fds[0]);
    // The answer is queued in the socket before Handshake runs, so the tunnel finds it already
    // waiting.
    ASSERT_EQ(write(fds[1], c.answer.data(), c.answer.size()), ssize_t(c.answer.size()));
    // Closing the write side gives the tunnel end-of-stream after the 30 bytes instead of a wait
    // to the limit.
    if (c.close) shutdown(fds[1], SHUT_WR);
    std::string error;
    // The 300 ms limit also bounds the "no answer" case, which waits it out.
    EXPECT_FALSE(tunnel.Handshake(300, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    close(fds[1]);
  }
}

// A tunnel relaying on one end of a socket pair, its peer reading what goes out.
class TunnelRelay : public testing::Test {
 protected:
  void Open(int16_t word) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    m_Tunnel.SetHandle(fds[0]);
    m_Peer = fds[1];
    // The handshake answer that gives the tunnel its settings.
    fake::Key key;
    // A key of non-zero bytes 1, 4, 7, ..., kept in m_Key so the frame reader can decode what the
    // tunnel encodes.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(3 * i + 1);
    m_Key = key;
    const std::string answer = fake::WriteRecord(fake::MakeRecord(fake::kTypeHello, word, key, 1));
    ASSERT_EQ(write(m_Peer, answer.data(), answer.size()), ssize_t(answer.size()));
    std::string error;
    // Handshake reads the queued hello answer, which fixes the tunnel's word and key.
    ASSERT_TRUE(m_Tunnel.Handshake(5000, &error)) << error;
    char hello[60];
    // Reads away the tunnel's own 60-byte hello so later reads see only relayed frames.
    ASSERT_EQ(read(m_Peer, hello, sizeof hello), 60);
    ASSERT_TRUE(m_Tunnel.BeginRelay());
  }
  void TearDown() override {
    if (m_Peer >= 0) close(m_Peer);
  }
  std::string ReadPeer(size_t count) {
    std::string out(count, '\0');
    size_t got = 0;
    while (got < count) {
      const ssize_t n = read(m_Peer, out.data() + got, count - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
  }

  CJexXClientSocketWithHeartbeat m_Tunnel;
  int m_Peer = -1;
  fake::Key m_Key{};
};

TEST_F(TunnelRelay, TowardsTheServerEachChunkBecomesOneFrameOfTheTunnelsWord) {
  // With word 1, 4000 zero bytes are expected as one encoded frame and "abc" as one plain frame;
  // with word 4 even "abc" is encoded.
  const struct {
    int16_t word;
    std::string chunk;
    int plain;
    int encoded;
  } cases[] = {
      {1, std::string(4000, '\0'), 0, 1},
      {1, "abc", 1, 0},
      {4, "abc", 0, 1},
  };
  for (const auto &c : cases) {
    // Each case makes a new socket pair and a new handshake under its word.
    Open(c.word);
    // The mapping socket is null: this direction only sends to the tunnel.
    ASSERT_TRUE(RelayData(&m_Tunnel, kRelayToServer, nullptr, c.chunk.data(), static_cast<int32_t>(c.chunk.size())));
    fake::FrameReader reader(m_Key);
    std::string out;
    std::string head = ReadPeer(fake::kHeadBytes);
    ASSERT_TRUE(reader.Take(head.data(), head.size(), &out));
    // The payload length is read little-endian from head bytes 18 and 19, so the rest of the frame
    // can be read exactly.
    const uint32_t length = static_cast<uint8_t>(head[18]) | static_cast<uint8_t>(head[19]) << 8;
    const std::string payload = ReadPeer(length);
    ASSERT_TRUE(reader.Take(payload.data(), payload.size(), &out));
    EXPECT_TRUE(out == c.chunk) << c.word;
    EXPECT_EQ(reader.PlainFrames(), c.plain) << c.word;
    EXPECT_EQ(reader.EncodedFrames(), c.encoded) << c.word;
    // m_Peer is reset to -1 so the next Open, or TearDown, does not close it again.
    close(m_Peer);
    m_Peer = -1;
  }
}

TEST_F(TunnelRelay, RawWordsPassChunksUnchanged) {
  Open(2);
  // Word 2 sends the chunk as raw bytes with no frame head.
  ASSERT_TRUE(RelayData(&m_Tunnel, kRelayToServer, nullptr, "raw bytes", 9));
  EXPECT_EQ(ReadPeer(9), "raw bytes");
}

}  // namespace
