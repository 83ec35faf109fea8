/*
 * Tests the tunnel records against fixed byte strings written in hex. Each golden string is read
 * into fields and written back, and checksums are traced through their wrap and reduction corners.
 * Validity is tested by changing one field at a time. A Unix socket pair checks that hello and
 * heartbeat records leave whole and that a send to a closed peer reports failure.
 */
#include "worker/jexxtunnelrecords.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "worker/jexxsocketbase.h"
#include "tests/support/hex.h"

namespace {

// Serialises through WriteRecord, so comparisons cover the exact 60 wire bytes rather than the
// fields.
std::string RecordHex(const CJexXMappingSocketShakehandData &record) {
  uint8_t bytes[kTunnelShakehandBytes];
  record.WriteRecord(bytes);
  return testhex::Hex(bytes, sizeof bytes);
}

// The size expectation flags a golden hex string whose length is not 60 bytes.
CJexXMappingSocketShakehandData RecordOf(const std::string &hex) {
  const auto bytes = testhex::Bytes(hex);
  EXPECT_EQ(bytes.size(), kTunnelShakehandBytes);
  CJexXMappingSocketShakehandData record;
  record.ReadRecord(bytes.data());
  return record;
}

// The hello as the worker builds it: algorithm word 2, reserved words and key zero, tick 1000.
constexpr const char *kHelloAt1000 =
    "0200 0000 0000 0000 0000"
    "00000000000000000000000000000000 00000000000000000000000000000000"
    "548be7e3 8b743275 0100 e8030000 ca031a59";

// The expected bytes are 84 hex zeros for the 42-byte settings, then both magics little-endian,
// then 20 zeros for type, tick and checksum. The record is invalid because word 0 sets no
// algorithm bit.
TEST(CJexXMappingSocketShakehandData, ANewRecordHasOnlyItsMagics) {
  const CJexXMappingSocketShakehandData record;
  EXPECT_EQ(RecordHex(record), testhex::Hex(testhex::Bytes(std::string(84, '0') + "548be7e38b743275" +
                                                           std::string(20, '0'))));
  EXPECT_FALSE(record.IsValid()) << "no algorithm bit";
}

TEST(CJexXMappingSocketShakehandData, GoldenHello) {
  CJexXMappingSocketShakehandData hello;
  hello.Reset();
  hello.m_AlgorithmWord = kAlgorithmRaw;
  // The tick is fixed after Reset so that the bytes do not depend on GetTicks.
  hello.m_Tick = 1000;
  EXPECT_EQ(hello.m_Type, kShakehandHello);
  // The sum is 1 + 1000 + 2 + the magics, mod 2^32; the key is zero, and the total stays below the
  // modulus.
  EXPECT_EQ(hello.GetChecksum(), 0x591A03CAu);
  hello.m_Checksum = hello.GetChecksum();
  EXPECT_EQ(RecordHex(hello), testhex::Hex(testhex::Bytes(kHelloAt1000)));
  EXPECT_TRUE(hello.IsValidType(kShakehandHello));
  EXPECT_FALSE(hello.IsValidType(kShakehandPair));
}

// Answers as a server may send them, read back field by field and written back byte for byte.
TEST(CJexXMappingSocketShakehandData, GoldenAnswersReadAndWriteBack) {
  // fe ff and ff 7f exercise signed reserved words, tick f0ffffff makes the header sum wrap, and
  // key bytes 0x80 to 0x9f all count as negative.
  const std::string answer =
      "0400 0100 feff 0300 ff7f"
      "808182838485868788898a8b8c8d8e8f 909192939495969798999a9b9c9d9e9f"
      "548be7e3 8b743275 0100 f0ffffff c4f11959";
  const CJexXMappingSocketShakehandData record = RecordOf(answer);
  EXPECT_EQ(record.m_AlgorithmWord, 4);
  EXPECT_EQ(record.m_Reserved[0], 1);
  EXPECT_EQ(record.m_Reserved[1], -2);
  EXPECT_EQ(record.m_Reserved[2], 3);
  EXPECT_EQ(record.m_Reserved[3], 0x7fff);
  EXPECT_EQ(record.m_Key[0], 0x80);
  EXPECT_EQ(record.m_Key[31], 0x9f);
  EXPECT_EQ(record.m_Type, kShakehandHello);
  EXPECT_EQ(record.m_Tick, 0xFFFFFFF0u);
  // The magics (0x5919FFDF) plus 1 + 4 + 0xFFFFFFF0 wrap to 0x5919FFD4. The key adds -128 through
  // -97, which is -3600, giving 0x5919F1C4.
  EXPECT_EQ(record.m_Checksum, 0x5919F1C4u);
  EXPECT_TRUE(record.IsValidType(kShakehandHello));
  // Writing the record back byte for byte shows that Read and Write are exact inverses for these
  // fields.
  EXPECT_EQ(RecordHex(record), testhex::Hex(testhex::Bytes(answer)));
}

// The checksum's corners: key bytes above 127 count as negative, a sum below zero is reduced as
// its unsigned 64-bit reading, the modulus is 2^32 - 1, the type and word are sign-extended, and
// the reserved words do not count.
TEST(CJexXMappingSocketShakehandData, ChecksumCorners) {
  // In "sum below zero", 0x5919FFDF + 0xA6E60022 + 3 + 1 wraps to 5, and 32 key bytes of -1 bring
  // the total to -27, which reduces to 0xFFFFFFE5.
  struct Case {
    const char *name;
    int16_t type;
    uint32_t tick;
    int16_t word;
    uint8_t keyByte;
    uint32_t checksum;
  } cases[] = {
      {"the hello at tick 1000", 1, 1000, 2, 0, 0x591A03CAu},
      {"sum below zero", 3, 0xA6E60022u, 1, 0xFF, 0xFFFFFFE5u},
      {"sum equal to the modulus", 3, 0xA6E6001Bu, 2, 0, 0},
      {"sum past the modulus", 3, 0xA6E6001Bu, 2, 0x7F, 0xFE0u},
      {"negative type and word", -1, 0, -1, 0, 0x5919FFDDu},
  };
  // Each case is checked a second time with nonzero reserved words, to show that they stay out of
  // the sum.
  for (const auto &c : cases) {
    CJexXMappingSocketShakehandData record;
    record.m_Type = c.type;
    record.m_Tick = c.tick;
    record.m_AlgorithmWord = c.word;
    std::memset(record.m_Key, c.keyByte, sizeof record.m_Key);
    EXPECT_EQ(record.GetChecksum(), c.checksum) << c.name;
    record.m_Reserved[0] = 0x1234;
    record.m_Reserved[3] = -1;
    EXPECT_EQ(record.GetChecksum(), c.checksum) << c.name << ": reserved words do not count";
  }
}

TEST(CJexXMappingSocketShakehandData, ValidityNeedsMagicsAnAlgorithmBitAndTheChecksum) {
  // Each change starts from the golden hello. With recompute set, the checksum is refreshed, so
  // only the condition under test can fail.
  const auto valid = [](void (*change)(CJexXMappingSocketShakehandData &), bool recompute) {
    CJexXMappingSocketShakehandData record = RecordOf(kHelloAt1000);
    change(record);
    if (recompute) record.m_Checksum = record.GetChecksum();
    return record.IsValid();
  };
  EXPECT_TRUE(valid([](CJexXMappingSocketShakehandData &) {}, false));
  EXPECT_FALSE(valid([](CJexXMappingSocketShakehandData &r) { ++r.m_Checksum; }, false));
  EXPECT_FALSE(valid([](CJexXMappingSocketShakehandData &r) { r.m_AlgorithmWord = 8; }, true));
  EXPECT_FALSE(valid([](CJexXMappingSocketShakehandData &r) { r.m_AlgorithmWord = 0; }, true));
  EXPECT_FALSE(valid([](CJexXMappingSocketShakehandData &r) { r.m_FirstMagic ^= 1; }, true));
  EXPECT_FALSE(valid([](CJexXMappingSocketShakehandData &r) { r.m_SecondMagic ^= 0x80000000u; }, true));
  // Key bytes are part of the checksum, so a changed key without a recompute fails.
  EXPECT_FALSE(valid([](CJexXMappingSocketShakehandData &r) { r.m_Key[5] = 1; }, false));
  EXPECT_TRUE(valid([](CJexXMappingSocketShakehandData &r) { r.m_AlgorithmWord = 1; }, true));
  EXPECT_TRUE(valid([](CJexXMappingSocketShakehandData &r) { r.m_AlgorithmWord = 4; }, true));
  // 9 has bit 0 set, so it passes even though it is neither 1 nor 4.
  EXPECT_TRUE(valid([](CJexXMappingSocketShakehandData &r) { r.m_AlgorithmWord = 9; }, true)) << "bit 0 of 9";
  // The reserved words are outside the checksum, so changing one without a recompute still
  // validates.
  EXPECT_TRUE(valid([](CJexXMappingSocketShakehandData &r) { r.m_Reserved[2] = 7; }, false));
}

TEST(CJexXMappingSocketUserData, CopyClearAndTheAlgorithmWord) {
  const CJexXMappingSocketShakehandData answer = RecordOf(
      "0400 0100 feff 0300 ff7f"
      "808182838485868788898a8b8c8d8e8f 909192939495969798999a9b9c9d9e9f"
      "548be7e3 8b743275 0100 f0ffffff c4f11959");
  CJexXMappingSocketUserData settings;
  // The handshake record is passed as its settings base, so only the first 42 bytes' fields are
  // copied.
  settings.CopyFrom(answer);
  uint8_t bytes[kTunnelUserDataBytes];
  settings.WriteUserData(bytes);
  EXPECT_EQ(testhex::Hex(bytes, sizeof bytes),
            "04000100feff0300ff7f808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  settings.Clear();
  settings.WriteUserData(bytes);
  // Only the word and the key are zeroed; the bytes 0100 feff 0300 ff7f remain.
  EXPECT_EQ(testhex::Hex(bytes, sizeof bytes), "00000100feff0300ff7f" + std::string(64, '0'))
      << "Clear keeps the reserved words";

  struct Word {
    int16_t word;
    bool hasAlgorithm;
    bool usesFrames;
  } words[] = {{0, false, false}, {1, true, true},  {2, true, false},  {3, true, false},
               {4, true, true},   {8, false, false}, {9, true, false}, {-1, true, false}};
  // 3 and -1 have algorithm bits but relay raw bytes; 8 has no low bit at all.
  for (const auto &w : words) {
    settings.m_AlgorithmWord = w.word;
    EXPECT_EQ(settings.HasAlgorithm(), w.hasAlgorithm) << w.word;
    EXPECT_EQ(settings.UsesFrames(), w.usesFrames) << w.word;
  }
}

TEST(CJexXEncryptSocketDataHead, GoldenHeadAndItsChecks) {
  const CJexXEncryptSocketDataHead head = CJexXEncryptSocketDataHead::Make(true, 100, 0x12345678u);
  EXPECT_EQ(head.m_Check, 0x894E66B4u);
  uint8_t bytes[kTunnelFrameHeadBytes];
  head.WriteHead(bytes);
  const std::string golden = "519be7e1 87743295 78563412 b4664e89 0100 64000000";
  EXPECT_EQ(testhex::Hex(bytes, sizeof bytes), testhex::Hex(testhex::Bytes(golden)));
  EXPECT_TRUE(head.IsValid());
  EXPECT_TRUE(head.IsPlain());

  // Rewrites one byte of the golden head and parses it again, so each failure comes from that byte
  // alone.
  const auto validWith = [&](size_t offset, uint8_t value) {
    auto b = testhex::Bytes(golden);
    b[offset] = value;
    CJexXEncryptSocketDataHead read;
    read.ReadHead(b.data());
    return read.IsValid();
  };
  // Byte 12 is the lowest byte of the check, so b4 becomes b5.
  EXPECT_FALSE(validWith(12, 0xb5)) << "check off by one";
  EXPECT_FALSE(validWith(0, 0x50)) << "first magic";
  // Byte 7 is the high byte of the second magic, so 0x95 becomes 0x94.
  EXPECT_FALSE(validWith(7, 0x94)) << "second magic";
  // The plain flag is neither in the check nor in IsValid.
  EXPECT_TRUE(validWith(16, 0)) << "the plain flag is not checked";

  // Lengths: at least 1, read signed, and always checked against the check value.
  for (const uint32_t length : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    // Make computes a matching check, so these heads fail on their signed length alone.
    const CJexXEncryptSocketDataHead bad = CJexXEncryptSocketDataHead::Make(false, length, 7);
    EXPECT_FALSE(bad.IsValid()) << length;
  }
  // 0x7FFFFFFF is the largest positive signed length; random 0xFFFFFFFF makes the check sum wrap,
  // and the head is still accepted.
  const CJexXEncryptSocketDataHead largest = CJexXEncryptSocketDataHead::Make(false, 0x7FFFFFFFu, 0xFFFFFFFFu);
  EXPECT_TRUE(largest.IsValid());
  EXPECT_FALSE(largest.IsPlain());
}

TEST(CJexXEncryptSocketDataHead, RandomValuesVary) {
  const uint32_t first = CJexXEncryptSocketDataHead::NextRandom();
  bool varied = false;
  // Up to 16 draws follow the first; the test fails only if every one equals it.
  for (int i = 0; i < 16 && !varied; ++i) varied = CJexXEncryptSocketDataHead::NextRandom() != first;
  EXPECT_TRUE(varied);
}

// A socket pair: the record goes out on one end and is read whole on the other.
class RecordSend : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    // A connected stream pair lets the record be written on fds[0] and read on fds[1].
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    m_Socket.SetHandle(fds[0]);
    m_Peer = fds[1];
  }
  void TearDown() override {
    // Only the peer end is closed here.
    if (m_Peer >= 0) close(m_Peer);
  }
  // Loops because a single read may return fewer bytes than asked.
  std::string ReadPeer(size_t count) {
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
      const ssize_t n = read(m_Peer, bytes.data() + got, count - got);
      // End of stream or an error stops early and returns a shorter string, which the size
      // assertion then catches.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

  CJexXSocketBase m_Socket;
  int m_Peer = -1;
};

TEST_F(RecordSend, HelloAndHeartbeatGoOutWholeWithTheirTypeAndChecksum) {
  CJexXMappingSocketShakehandData record;
  record.Reset();
  record.m_AlgorithmWord = kAlgorithmRaw;
  ASSERT_TRUE(record.SendHello(m_Socket));
  ASSERT_TRUE(record.SendHeartbeat(m_Socket));
  const std::string sent = ReadPeer(2 * kTunnelShakehandBytes);
  ASSERT_EQ(sent.size(), 2 * kTunnelShakehandBytes);
  // The heartbeat follows the hello at offset 60, and each record must validate as its own type.
  for (const int16_t type : {kShakehandHello, kShakehandHeartbeat}) {
    CJexXMappingSocketShakehandData read;
    read.ReadRecord(reinterpret_cast<const uint8_t *>(sent.data()) +
                    (type == kShakehandHello ? 0 : kTunnelShakehandBytes));
    EXPECT_TRUE(read.IsValidType(type)) << type;
    EXPECT_EQ(read.m_AlgorithmWord, kAlgorithmRaw);
    // Both records carry the same tick, because SendAs does not refresh it.
    EXPECT_EQ(read.m_Tick, record.m_Tick);
  }
}

TEST_F(RecordSend, AHelloThatCannotGoOutIsAFailure) {
  // Setting m_Peer to -1 keeps TearDown from closing the descriptor a second time.
  close(m_Peer);
  m_Peer = -1;
  CJexXMappingSocketShakehandData record;
  record.Reset();
  record.m_AlgorithmWord = kAlgorithmRaw;
  EXPECT_FALSE(record.SendHello(m_Socket));
}

}  // namespace
