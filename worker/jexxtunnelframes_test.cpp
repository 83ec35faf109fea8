#include "worker/jexxtunnelframes.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxlock.h"
#include "tests/support/hex.h"
#include "tests/support/logcapture.h"
#include "tests/support/testutil.h"
#include "worker/jexxframebudget.h"

namespace {

// Settings whose 32 key bytes fold (key[i mod 8] ^= byte, over the fill) into the DES key
// 0123456789abcdef whatever the fill byte in force, with every key byte taking part.
CJexXMappingSocketUserData Settings(int16_t word) {
  CJexXMappingSocketUserData settings;
  settings.m_AlgorithmWord = word;
  const auto des = testhex::Bytes("0123456789abcdef");
  for (size_t i = 8; i < kTunnelKeyBytes; ++i) settings.m_Key[i] = static_cast<uint8_t>(0x91 * i + 7);
  for (size_t i = 0; i < 8; ++i) {
    uint8_t byte = des[i] ^ GetCipherFill();
    for (size_t j = i + 8; j < kTunnelKeyBytes; j += 8) byte ^= settings.m_Key[j];
    settings.m_Key[i] = byte;
  }
  return settings;
}

// The mode-1 container of ABABABA under that DES key (the enciphered block as the LZW
// container's own golden test has it).
const std::string kAbabContainer = testhex::Text(
    "4c5a574330310000 0d00000000000000 0700000000000000 0100000000000000 b7b43f7ad3f4ffe5");

std::string Head(bool plain, uint32_t length, uint32_t random = 0x12345678u) {
  uint8_t bytes[kTunnelFrameHeadBytes];
  CJexXEncryptSocketDataHead::Make(plain, length, random).WriteHead(bytes);
  return std::string(reinterpret_cast<char *>(bytes), sizeof bytes);
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(rng());
  return s;
}

// A frame's head, read back, with the payload it carries.
struct Frame {
  CJexXEncryptSocketDataHead head;
  std::string payload;
};

Frame Split(const std::string &frame) {
  Frame f;
  EXPECT_GE(frame.size(), kTunnelFrameHeadBytes);
  if (frame.size() < kTunnelFrameHeadBytes) return f;
  f.head.ReadHead(reinterpret_cast<const uint8_t *>(frame.data()));
  f.payload = frame.substr(kTunnelFrameHeadBytes);
  return f;
}

std::string Encode(const CJexXMappingSocketUserData &settings, const std::string &chunk) {
  std::string frame;
  EXPECT_TRUE(EncodeTunnelFrame(settings, chunk.data(), chunk.size(), nullptr, &frame));
  return frame;
}

// Collects what a decoder hands on: the pieces of the payloads, each as it came. With a room
// it takes that many pieces and then has no room until given more.
struct Decoded final : CJexXPayloadSink {
  JexXFrameResult result = JexXFrameResult::kOk;
  std::vector<std::string> payloads;
  bool refuse = false;
  int room = -1;  // pieces it takes before it is full; -1: never full

  bool HasRoom() override { return room != 0; }
  bool Take(const char *bytes, size_t count) override {
    if (refuse) return false;
    payloads.emplace_back(bytes, count);
    if (room > 0) --room;
    return true;
  }
  std::string Joined() const {
    std::string all;
    for (const auto &p : payloads) all += p;
    return all;
  }
};

// Feeds a stream in the given pieces and collects what the decoder handed on.
Decoded Decode(const CJexXMappingSocketUserData &settings, const std::string &stream,
               const std::vector<size_t> &pieces = {}) {
  CJexXTunnelFrameDecoder decoder(settings);
  Decoded out;
  size_t at = 0;
  for (const size_t piece : pieces) {
    if (at >= stream.size()) break;
    const size_t n = std::min(piece, stream.size() - at);
    out.result = decoder.Feed(stream.data() + at, n, out, nullptr);
    at += n;
  }
  if (at < stream.size()) out.result = decoder.Feed(stream.data() + at, stream.size() - at, out, nullptr);
  return out;
}

TEST(EncodeTunnelFrame, GoldenFramesUnderEachWord) {
  // Word 4: every chunk encoded, even when larger than the original.
  Frame four = Split(Encode(Settings(kAlgorithmEncodeAll), "ABABABA"));
  EXPECT_TRUE(four.head.IsValid());
  EXPECT_EQ(four.head.m_PlainFlag, 0);
  EXPECT_EQ(four.head.m_Length, kAbabContainer.size());
  EXPECT_EQ(testhex::Hex(four.payload), testhex::Hex(kAbabContainer));

  // Word 1: the container is not smaller than 7 bytes, so the original goes out, plain flag 1.
  Frame one = Split(Encode(Settings(kAlgorithmEncodeWhenSmaller), "ABABABA"));
  EXPECT_TRUE(one.head.IsValid());
  EXPECT_EQ(one.head.m_PlainFlag, 1);
  EXPECT_EQ(one.head.m_Length, 7u);
  EXPECT_EQ(one.payload, "ABABABA");

  // Any other word: the bytes as they are, no head.
  for (const int16_t word : {0, 2, 3, 8})
    EXPECT_EQ(Encode(Settings(word), "ABABABA"), "ABABABA") << word;
  // An empty chunk gives nothing under any word.
  for (const int16_t word : {1, 2, 4}) EXPECT_EQ(Encode(Settings(word), ""), "") << word;
}

TEST(EncodeTunnelFrame, WordOneSendsWhicheverFormIsSmaller) {
  const struct {
    const char *name;
    std::string chunk;
    int16_t word;
    int16_t plainFlag;
  } cases[] = {
      {"random bytes, word 1", RandomBytes(4000, 1), kAlgorithmEncodeWhenSmaller, 1},
      {"zero bytes, word 1", std::string(4000, '\0'), kAlgorithmEncodeWhenSmaller, 0},
      {"random bytes, word 4", RandomBytes(4000, 2), kAlgorithmEncodeAll, 0},
      {"zero bytes, word 4", std::string(4000, '\0'), kAlgorithmEncodeAll, 0},
  };
  for (const auto &c : cases) {
    const Frame frame = Split(Encode(Settings(c.word), c.chunk));
    EXPECT_TRUE(frame.head.IsValid()) << c.name;
    EXPECT_EQ(frame.head.m_PlainFlag, c.plainFlag) << c.name;
    EXPECT_EQ(frame.head.m_Length, frame.payload.size()) << c.name;
    EXPECT_EQ(frame.payload == c.chunk, c.plainFlag == 1) << c.name;
    EXPECT_EQ(frame.payload.compare(0, 6, "LZWC01") == 0, c.plainFlag == 0) << c.name;
  }
}

TEST(EncodeTunnelFrame, CancelledOrOversizedChunksGiveNoFrame) {
  CJexXIntLock cancel;
  cancel.SetValue(1);
  const std::string chunk(1000, 'x');
  std::string frame = "old";
  EXPECT_FALSE(EncodeTunnelFrame(Settings(kAlgorithmEncodeAll), chunk.data(), chunk.size(), &cancel, &frame));
  EXPECT_EQ(frame, "");
  frame = "old";
  EXPECT_FALSE(EncodeTunnelFrame(Settings(kAlgorithmEncodeAll), chunk.data(), size_t{kTunnelMaxPayloadBytes} + 1,
                                 nullptr, &frame));
  EXPECT_EQ(frame, "");
}

// Two golden frames, one plain and one encoded, in one stream.
const std::string kTwoFrames = Head(true, 5) + "hello" + Head(false, 40, 0xFFFFFFFFu) + kAbabContainer;

TEST(CJexXTunnelFrameDecoder, GoldenStreamInOnePiece) {
  const Decoded d = Decode(Settings(kAlgorithmEncodeAll), kTwoFrames);
  EXPECT_EQ(d.result, JexXFrameResult::kOk);
  EXPECT_EQ(d.payloads, (std::vector<std::string>{"hello", "ABABABA"}));
  EXPECT_EQ(testhex::Hex(Head(true, 5)), "519be7e1877432957856341255664e89010005000000");
}

// Every cut of the stream into two pieces, and a byte at a time: heads, payloads and the
// boundary between the frames are completed across reads, and nothing after a frame is lost.
TEST(CJexXTunnelFrameDecoder, CompletesFramesSplitAnywhere) {
  for (size_t cut = 1; cut < kTwoFrames.size(); ++cut) {
    const Decoded d = Decode(Settings(kAlgorithmEncodeAll), kTwoFrames, {cut});
    ASSERT_EQ(d.result, JexXFrameResult::kOk) << cut;
    ASSERT_EQ(d.Joined(), "helloABABABA") << cut;
  }
  const Decoded single = Decode(Settings(kAlgorithmEncodeAll), kTwoFrames, std::vector<size_t>(kTwoFrames.size(), 1));
  EXPECT_EQ(single.result, JexXFrameResult::kOk);
  EXPECT_EQ(single.payloads, (std::vector<std::string>{"hello", "ABABABA"}));
}

TEST(CJexXTunnelFrameDecoder, RoundTripsMegabytesInRandomPieces) {
  std::mt19937 rng(5);
  for (const int16_t word : {kAlgorithmEncodeWhenSmaller, kAlgorithmEncodeAll, kAlgorithmRaw}) {
    const CJexXMappingSocketUserData settings = Settings(word);
    std::string original;
    std::string stream;
    for (int i = 0; i < 40; ++i) {
      const size_t size = 1 + rng() % 70000;
      const std::string chunk = i % 2 == 0 ? RandomBytes(size, static_cast<uint32_t>(i)) : std::string(size, 'a' + i % 26);
      original += chunk;
      stream += Encode(settings, chunk);
    }
    std::vector<size_t> pieces;
    for (size_t total = 0; total < stream.size(); total += pieces.back()) pieces.push_back(1 + rng() % 30000);
    const Decoded d = Decode(settings, stream, pieces);
    EXPECT_EQ(d.result, JexXFrameResult::kOk) << word;
    EXPECT_TRUE(d.Joined() == original) << word;
  }
}

std::string WithRecordedLength(std::string container, int64_t length) {
  for (int i = 0; i < 8; ++i) container[16 + i] = static_cast<char>(static_cast<uint64_t>(length) >> (8 * i));
  return container;
}

// Broken streams after one good frame: the good frame is handed on, the broken one is not,
// and nothing is taken after it.
TEST(CJexXTunnelFrameDecoder, BrokenFramesStopTheStream) {
  std::string offByOne = Head(true, 5);
  offByOne[12] = static_cast<char>(offByOne[12] + 1);
  std::string badMagic = Head(true, 5);
  badMagic[0] = 0x50;
  const std::string tooLong = WithRecordedLength(kAbabContainer, int64_t{kTunnelMaxPayloadBytes} + 1);
  const std::string overrun = WithRecordedLength(kAbabContainer, 5);
  const struct {
    const char *name;
    std::string broken;
    JexXFrameResult result;
  } cases[] = {
      {"check off by one", offByOne + "hello", JexXFrameResult::kBadHead},
      {"wrong magic", badMagic + "hello", JexXFrameResult::kBadHead},
      {"length 0", Head(true, 0), JexXFrameResult::kBadHead},
      {"negative length", Head(true, 0x80000000u), JexXFrameResult::kBadHead},
      {"frame above the bound", Head(true, kTunnelMaxPayloadBytes + 1), JexXFrameResult::kTooLong},
      {"expansion above the bound", Head(false, 40) + tooLong, JexXFrameResult::kTooLong},
      {"codes past the recorded length", Head(false, 40) + overrun, JexXFrameResult::kUndecodable},
      {"container shorter than its header", Head(false, 31) + kAbabContainer.substr(0, 31),
       JexXFrameResult::kUndecodable},
      {"not a container", Head(false, 40) + "X" + kAbabContainer.substr(1), JexXFrameResult::kUndecodable},
      {"negative recorded length", Head(false, 40) + WithRecordedLength(kAbabContainer, -1),
       JexXFrameResult::kUndecodable},
  };
  for (const auto &c : cases) {
    const std::string stream = Head(true, 5) + "first" + c.broken + Head(true, 5) + "after";
    const Decoded d = Decode(Settings(kAlgorithmEncodeAll), stream);
    EXPECT_EQ(d.result, c.result) << c.name;
    EXPECT_EQ(d.payloads, std::vector<std::string>{"first"}) << c.name;
  }
}

// A frame as long as the bound is taken, and its buffer grows only with what arrived: a peer
// that announces 64 MiB and sends a little costs a little.
TEST(CJexXTunnelFrameDecoder, BuffersOnlyWhatArrived) {
  CJexXTunnelFrameDecoder decoder(Settings(kAlgorithmEncodeWhenSmaller));
  Decoded out;
  const std::string head = Head(true, kTunnelMaxPayloadBytes);
  ASSERT_EQ(decoder.Feed(head.data(), head.size(), out, nullptr), JexXFrameResult::kOk);
  EXPECT_TRUE(decoder.IsInsideFrame());
  const std::string some(1000, 'z');
  ASSERT_EQ(decoder.Feed(some.data(), some.size(), out, nullptr), JexXFrameResult::kOk);
  EXPECT_EQ(decoder.GetBufferedBytes(), 1000u);
  EXPECT_TRUE(out.payloads.empty());
}

// Frames in progress on several decoders take their buffers from one budget: a frame that would
// pass it stops its stream, and only the bytes that arrived must fit, not the buffer's doubling.
// A completed frame, EndStream and the end of a decoder give the bytes back; the resets are
// logged once.
TEST(CJexXTunnelFrameDecoder, FramesInProgressShareTheBudgetAndGiveItBack) {
  testutil::LogCapture log;
  CJexXFrameBudget budget(10000);
  const CJexXMappingSocketUserData settings = Settings(kAlgorithmEncodeAll);
  const std::string payloadA = RandomBytes(8000, 1);
  const std::string streamA = Head(true, 8000) + payloadA;
  const std::string headB = Head(true, 8000);
  const auto feed = [](CJexXTunnelFrameDecoder &decoder, const std::string &bytes, Decoded *out) {
    return decoder.Feed(bytes.data(), bytes.size(), *out, nullptr);
  };
  Decoded a;
  Decoded b;
  CJexXTunnelFrameDecoder decoderA(settings, &budget);
  auto decoderB = std::make_unique<CJexXTunnelFrameDecoder>(settings, &budget);
  ASSERT_EQ(feed(decoderA, streamA.substr(0, kTunnelFrameHeadBytes + 6500), &a), JexXFrameResult::kOk);
  EXPECT_EQ(budget.GetHeld(), 6500u);
  ASSERT_EQ(feed(*decoderB, headB + std::string(2000, 'b'), &b), JexXFrameResult::kOk);
  EXPECT_EQ(budget.GetHeld(), 8500u);
  // Doubling B's buffer to 4000 would pass 10000; the 3400 bytes that arrived fit, in what is left.
  ASSERT_EQ(feed(*decoderB, std::string(1400, 'b'), &b), JexXFrameResult::kOk);
  EXPECT_EQ(budget.GetHeld(), 10000u);
  ASSERT_EQ(feed(*decoderB, std::string(100, 'b'), &b), JexXFrameResult::kOk);
  EXPECT_EQ(feed(*decoderB, std::string(1, 'b'), &b), JexXFrameResult::kOverBudget);
  EXPECT_EQ(budget.GetHeld(), 10000u) << "a refused frame takes nothing more";
  EXPECT_EQ(feed(*decoderB, std::string(1, 'b'), &b), JexXFrameResult::kOverBudget) << "and its stream stays stopped";
  EXPECT_TRUE(b.payloads.empty());
  decoderB->EndStream();
  EXPECT_EQ(budget.GetHeld(), 6500u);
  EXPECT_EQ(feed(*decoderB, headB, &b), JexXFrameResult::kOverBudget);
  decoderB.reset();
  EXPECT_EQ(budget.GetHeld(), 6500u);

  ASSERT_EQ(feed(decoderA, streamA.substr(kTunnelFrameHeadBytes + 6500), &a), JexXFrameResult::kOk);
  ASSERT_EQ(a.payloads.size(), 1u);
  EXPECT_TRUE(a.payloads[0] == payloadA);
  EXPECT_EQ(budget.GetHeld(), 0u) << "a completed frame gives its bytes back";

  // A frame larger than the whole budget, and two more resets: one line in the log.
  for (int i = 0; i < 2; ++i) {
    CJexXTunnelFrameDecoder large(settings, &budget);
    Decoded out;
    ASSERT_EQ(feed(large, Head(true, 20000) + std::string(9000, 'l'), &out), JexXFrameResult::kOk);
    EXPECT_EQ(feed(large, std::string(1001, 'l'), &out), JexXFrameResult::kOverBudget);
  }
  EXPECT_EQ(budget.GetHeld(), 0u);
  EXPECT_EQ(testutil::CountOccurrences(log.Text(), "Forwarding pairs reset because their frames in progress would pass "
                                                   "the 10000 bytes that all frames in progress of the worker may "
                                                   "hold: 1."),
            1u)
      << log.Text();
  EXPECT_EQ(testutil::CountOccurrences(log.Text(), "Forwarding pairs reset"), 1u) << log.Text();
}

// A payload leaves in pieces of at most kTunnelPayloadPieceBytes and only while the sink has
// room: a container that declares the largest expansion is never expanded whole, and a plain
// payload is not handed on at once. With the sink full the decoder holds the rest (also what is
// fed meanwhile, and the bytes it was given, which the caller may reuse at once); each Resume
// goes on in order.
TEST(CJexXTunnelFrameDecoder, HandsPayloadsOnAPieceAtATimeAndHoldsWhileTheSinkIsFull) {
  const CJexXMappingSocketUserData settings = Settings(kAlgorithmEncodeAll);
  const struct {
    const char *name;
    std::string payload;
    bool encoded;
  } cases[] = {
      {"a container that expands to the bound", std::string(kTunnelMaxPayloadBytes, '\0'), true},
      {"a plain payload", RandomBytes(200000, 9), false},
  };
  for (const auto &c : cases) {
    const std::string frame = c.encoded ? Encode(settings, c.payload) : Head(true, 200000) + c.payload;
    if (c.encoded) {
      ASSERT_LT(frame.size(), c.payload.size() / 1000) << c.name << ": a little that declares a lot";
    }
    const std::string after = Head(true, 5) + "after";
    CJexXTunnelFrameDecoder decoder(settings);
    Decoded out;
    out.room = 1;
    std::string read = frame + after.substr(0, 10);
    ASSERT_EQ(decoder.Feed(read.data(), read.size(), out, nullptr), JexXFrameResult::kHeld) << c.name;
    read.assign(read.size(), 'x');
    EXPECT_TRUE(decoder.IsHolding()) << c.name;
    EXPECT_FALSE(decoder.IsInsideFrame()) << c.name << ": the frame arrived whole";
    EXPECT_EQ(out.payloads.size(), 1u) << c.name;
    read = after.substr(10);
    ASSERT_EQ(decoder.Feed(read.data(), read.size(), out, nullptr), JexXFrameResult::kHeld) << c.name;
    read.assign(read.size(), 'x');
    JexXFrameResult result = JexXFrameResult::kHeld;
    size_t resumes = 0;
    for (; result == JexXFrameResult::kHeld && resumes <= c.payload.size(); ++resumes) {
      out.room = 1;
      result = decoder.Resume(out, nullptr);
    }
    EXPECT_EQ(result, JexXFrameResult::kOk) << c.name;
    EXPECT_FALSE(decoder.IsHolding()) << c.name;
    EXPECT_GT(resumes, 1u) << c.name;
    for (const std::string &piece : out.payloads) ASSERT_LE(piece.size(), kTunnelPayloadPieceBytes) << c.name;
    EXPECT_TRUE(out.Joined() == c.payload + "after") << c.name;
    EXPECT_EQ(out.payloads.back(), "after") << c.name;
  }
}

TEST(CJexXTunnelFrameDecoder, ARefusedPayloadEndsTheStreamForGood) {
  for (const int16_t word : {kAlgorithmEncodeAll, kAlgorithmRaw}) {
    CJexXTunnelFrameDecoder decoder(Settings(word));
    Decoded refusing;
    refusing.refuse = true;
    EXPECT_EQ(decoder.Feed(kTwoFrames.data(), kTwoFrames.size(), refusing, nullptr), JexXFrameResult::kRefused);
    Decoded out;
    EXPECT_EQ(decoder.Feed(kTwoFrames.data(), kTwoFrames.size(), out, nullptr), JexXFrameResult::kRefused);
    EXPECT_TRUE(out.payloads.empty()) << word;
  }
}

TEST(CJexXTunnelFrameDecoder, RawWordsPassBytesAsTheyAre) {
  const Decoded d = Decode(Settings(kAlgorithmRaw), kTwoFrames, {7, 30});
  EXPECT_EQ(d.result, JexXFrameResult::kOk);
  EXPECT_EQ(d.Joined(), kTwoFrames);
}

TEST(CJexXTunnelFrameDecoder, ReportsAFrameCutShort) {
  CJexXTunnelFrameDecoder decoder(Settings(kAlgorithmEncodeAll));
  Decoded out;
  EXPECT_FALSE(decoder.IsInsideFrame());
  const struct {
    size_t end;  // the stream fed up to here
    bool inside;
    size_t payloads;
  } steps[] = {{10, true, 0}, {24, true, 0}, {27, false, 1}, {57, true, 1}, {kTwoFrames.size(), false, 2}};
  size_t at = 0;
  for (const auto &step : steps) {
    ASSERT_EQ(decoder.Feed(kTwoFrames.data() + at, step.end - at, out, nullptr), JexXFrameResult::kOk);
    at = step.end;
    EXPECT_EQ(decoder.IsInsideFrame(), step.inside) << step.end;
    EXPECT_EQ(out.payloads.size(), step.payloads) << step.end;
  }
}

}  // namespace
