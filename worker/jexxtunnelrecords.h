// The binary records of a tunnel connection to a forwarding server: the negotiated settings,
// the 60-byte record of the handshake, the pairing signal and the heartbeat, and the 22-byte
// head in front of every data frame. All multi-byte fields are little-endian and packed; the
// classes hold the fields as numbers and convert to and from the wire bytes explicitly.
//
// Settings record (42 bytes):
//   0  int16     algorithm word: 1 encode frames, plain when the encoded form is not smaller;
//                4 encode every frame; any other value: raw bytes, no frames
//   2  4 x int16 reserved words (zero in what the worker sends)
//   10 32 bytes  key (zero in what the worker sends; the server's answer carries the frame key)
// Handshake record (60 bytes): the settings record, then
//   42 uint32 first magic 0xE3E78B54     50 int16  type: 1 hello, 2 pair, 3 heartbeat
//   46 uint32 second magic 0x7532748B    52 uint32 tick of the sender when built
//                                        56 uint32 checksum (GetChecksum)
// Frame head (22 bytes):
//   0  uint32 first magic 0xE1E79B51     12 uint32 check: magics + random + length, mod 2^32
//   4  uint32 second magic 0x95327487    16 int16  plain flag: 1 original bytes, 0 encoded
//   8  uint32 random                     18 uint32 payload length, read signed, at least 1
// Records are plain values: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

class CJexXSocketBase;

inline constexpr size_t kTunnelKeyBytes = 32;
inline constexpr size_t kTunnelUserDataBytes = 42;
inline constexpr size_t kTunnelShakehandBytes = 60;
inline constexpr size_t kTunnelFrameHeadBytes = 22;

inline constexpr uint32_t kShakehandFirstMagic = 0xE3E78B54u;
inline constexpr uint32_t kShakehandSecondMagic = 0x7532748Bu;
inline constexpr uint32_t kFrameFirstMagic = 0xE1E79B51u;
inline constexpr uint32_t kFrameSecondMagic = 0x95327487u;

inline constexpr int16_t kShakehandHello = 1;
inline constexpr int16_t kShakehandPair = 2;
inline constexpr int16_t kShakehandHeartbeat = 3;

// Algorithm words. The worker offers kAlgorithmRaw in its hello and heartbeat records.
inline constexpr int16_t kAlgorithmEncodeWhenSmaller = 1;
inline constexpr int16_t kAlgorithmRaw = 2;
inline constexpr int16_t kAlgorithmEncodeAll = 4;

// The checksum is reduced modulo this, not 2^32.
inline constexpr uint64_t kShakehandChecksumModulus = 0xFFFFFFFFu;
// A record's send may make no progress for this long.
inline constexpr uint32_t kShakehandSendLimitMillis = 5000;

// The negotiated tunnel settings.
class CJexXMappingSocketUserData {
 public:
  // Copies the algorithm word, the reserved words and the key.
  void CopyFrom(const CJexXMappingSocketUserData &other);
  // Algorithm word 0 and key zeroed; the reserved words stay.
  void Clear();
  // Bit 0, 1 or 2 of the algorithm word is set.
  bool HasAlgorithm() const;
  // True when data travels in frames (words 1 and 4); any other word relays raw bytes.
  bool UsesFrames() const;

  // The 42 wire bytes.
  void WriteUserData(uint8_t *out) const;
  void ReadUserData(const uint8_t *in);

  int16_t m_AlgorithmWord = 0;
  int16_t m_Reserved[4] = {};
  uint8_t m_Key[kTunnelKeyBytes] = {};
};

// The 60-byte record of the handshake, the pairing signal and the heartbeat.
class CJexXMappingSocketShakehandData : public CJexXMappingSocketUserData {
 public:
  // The first 42 bytes zero, both magics set, type, tick and checksum 0.
  CJexXMappingSocketShakehandData() = default;

  // Clear, both magics, type hello, tick := GetTicks(), checksum 0.
  void Reset();
  // (type + tick + algorithm word + both magics) mod 2^32 as a non-negative number, plus the
  // key bytes read as signed bytes, in 64-bit two's complement; that sum read unsigned, modulo
  // 0xFFFFFFFF. The reserved words do not take part.
  uint32_t GetChecksum() const;
  // Both magics right, HasAlgorithm, and the stored checksum equals GetChecksum.
  bool IsValid() const;
  // The type field equals type and IsValid.
  bool IsValidType(int16_t type) const;

  // Type := hello (or heartbeat), checksum := GetChecksum, and the 60 bytes sent on the socket
  // with a no-progress limit of kShakehandSendLimitMillis. True only when all 60 bytes went out.
  [[nodiscard]] bool SendHello(CJexXSocketBase &socket);
  [[nodiscard]] bool SendHeartbeat(CJexXSocketBase &socket);

  // The 60 wire bytes.
  void WriteRecord(uint8_t *out) const;
  void ReadRecord(const uint8_t *in);

  uint32_t m_FirstMagic = kShakehandFirstMagic;
  uint32_t m_SecondMagic = kShakehandSecondMagic;
  int16_t m_Type = 0;
  uint32_t m_Tick = 0;
  uint32_t m_Checksum = 0;

 private:
  bool SendAs(int16_t type, CJexXSocketBase &socket);
};

// The 22-byte head in front of a frame's payload.
class CJexXEncryptSocketDataHead {
 public:
  // The head of a payload of `length` bytes: both magics, the random value and its check.
  static CJexXEncryptSocketDataHead Make(bool plain, uint32_t length, uint32_t random);
  // A fresh random value of the calling thread's pseudo-random generator, over all 32 bits.
  static uint32_t NextRandom();

  // (first magic + second magic + random + length) mod 2^32.
  uint32_t ComputeCheck() const;
  // Both magics right, the length (read signed) at least 1 and the check right.
  bool IsValid() const;
  // Any value other than 0 marks the original bytes.
  bool IsPlain() const { return m_PlainFlag != 0; }
  // The payload length as the peer stated it, read signed.
  int32_t GetSignedLength() const { return static_cast<int32_t>(m_Length); }

  // The 22 wire bytes.
  void WriteHead(uint8_t *out) const;
  void ReadHead(const uint8_t *in);

  uint32_t m_FirstMagic = kFrameFirstMagic;
  uint32_t m_SecondMagic = kFrameSecondMagic;
  uint32_t m_Random = 0;
  uint32_t m_Check = 0;
  int16_t m_PlainFlag = 0;
  uint32_t m_Length = 0;
};
