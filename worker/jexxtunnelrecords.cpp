/*
 * Converts the tunnel's settings record, its 60-byte handshake record and its 22-byte frame head
 * between numeric fields and little-endian wire bytes. The byte helpers at the top are the only
 * place where byte order is handled. The settings class reads and writes the first 42 bytes, and
 * the handshake class builds on it to add the magics, type, tick and checksum. The Read functions
 * store whatever arrives, so IsValid or IsValidType must be called before a record is trusted.
 * SendAs fills in the type and checksum immediately before serialising, so a sent record always
 * carries a checksum that matches its fields.
 */
#include "worker/jexxtunnelrecords.h"

#include <cstring>
#include <random>

#include "foundation/jexxsystem.h"
#include "worker/jexxsocketbase.h"

namespace {

// Assembles four bytes lowest first, so the wire order is little-endian whatever the host order.
uint32_t Load32(const uint8_t *in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

// Reinterprets the two little-endian bytes as signed, so fe ff reads as -2 and ff 7f as 0x7fff.
int16_t Load16(const uint8_t *in) {
  return static_cast<int16_t>(static_cast<uint16_t>(in[0] | in[1] << 8));
}

void Store32(uint8_t *out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

// Writes the two's-complement bits lowest byte first, and Load16 reverses this exactly.
void Store16(uint8_t *out, int16_t value) {
  const auto bits = static_cast<uint16_t>(value);
  out[0] = static_cast<uint8_t>(bits);
  out[1] = static_cast<uint8_t>(bits >> 8);
}

// Offsets inside the records.
constexpr size_t kReservedOffset = 2;
// The four reserved words occupy bytes 2 to 9 and the key occupies 10 to 41; the handshake fields
// start at 42 and end at byte 60.
constexpr size_t kKeyOffset = 10;
constexpr size_t kFirstMagicOffset = 42;
constexpr size_t kSecondMagicOffset = 46;
constexpr size_t kTypeOffset = 50;
constexpr size_t kTickOffset = 52;
constexpr size_t kChecksumOffset = 56;

// The magics sit at 0 and 4, and the length at 18 ends the head at 22 bytes.
constexpr size_t kHeadRandomOffset = 8;
constexpr size_t kHeadCheckOffset = 12;
constexpr size_t kHeadPlainOffset = 16;
constexpr size_t kHeadLengthOffset = 18;

}  // namespace

void CJexXMappingSocketUserData::CopyFrom(const CJexXMappingSocketUserData &other) {
  m_AlgorithmWord = other.m_AlgorithmWord;
  std::memcpy(m_Reserved, other.m_Reserved, sizeof m_Reserved);
  std::memcpy(m_Key, other.m_Key, sizeof m_Key);
}

// m_Reserved is left untouched, so reserved words read from a peer survive a Clear.
void CJexXMappingSocketUserData::Clear() {
  m_AlgorithmWord = 0;
  std::memset(m_Key, 0, sizeof m_Key);
}

// Any of the low three bits counts, so 3, 9 and -1 have an algorithm but 8 does not; UsesFrames
// accepts only 1 and 4.
bool CJexXMappingSocketUserData::HasAlgorithm() const { return (m_AlgorithmWord & 7) != 0; }

bool CJexXMappingSocketUserData::UsesFrames() const {
  return m_AlgorithmWord == kAlgorithmEncodeWhenSmaller || m_AlgorithmWord == kAlgorithmEncodeAll;
}

void CJexXMappingSocketUserData::WriteUserData(uint8_t *out) const {
  Store16(out, m_AlgorithmWord);
  for (size_t i = 0; i < 4; ++i) Store16(out + kReservedOffset + 2 * i, m_Reserved[i]);
  std::memcpy(out + kKeyOffset, m_Key, kTunnelKeyBytes);
}

void CJexXMappingSocketUserData::ReadUserData(const uint8_t *in) {
  m_AlgorithmWord = Load16(in);
  for (size_t i = 0; i < 4; ++i) m_Reserved[i] = Load16(in + kReservedOffset + 2 * i);
  std::memcpy(m_Key, in + kKeyOffset, kTunnelKeyBytes);
}

void CJexXMappingSocketShakehandData::Reset() {
  Clear();
  m_FirstMagic = kShakehandFirstMagic;
  m_SecondMagic = kShakehandSecondMagic;
  m_Type = kShakehandHello;
  m_Tick = GetTicks();
  m_Checksum = 0;
}

uint32_t CJexXMappingSocketShakehandData::GetChecksum() const {
  // Type and word are sign-extended, and these additions wrap at 2^32; the hello at tick 1000 with
  // word 2 gives 1 + 1000 + 2 + 0xE3E78B54 + 0x7532748B = 0x591A03CA.
  const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(m_Type)) + m_Tick +
                     static_cast<uint32_t>(static_cast<int32_t>(m_AlgorithmWord)) + m_FirstMagic + m_SecondMagic;
  // Key bytes above 127 lower the sum; a sum below zero is reduced as its unsigned reading.
  uint64_t sum = a;
  // A negative total wraps to 2^64 minus its size, and 2^64 leaves remainder 1 modulo 0xFFFFFFFF,
  // so a total of -27 reduces to 0xFFFFFFE5.
  for (const uint8_t byte : m_Key) sum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(byte)));
  return static_cast<uint32_t>(sum % kShakehandChecksumModulus);
}

// The type is not part of this test; IsValidType adds it.
bool CJexXMappingSocketShakehandData::IsValid() const {
  return m_FirstMagic == kShakehandFirstMagic && m_SecondMagic == kShakehandSecondMagic && HasAlgorithm() &&
         m_Checksum == GetChecksum();
}

bool CJexXMappingSocketShakehandData::IsValidType(int16_t type) const { return m_Type == type && IsValid(); }

bool CJexXMappingSocketShakehandData::SendHello(CJexXSocketBase &socket) { return SendAs(kShakehandHello, socket); }

bool CJexXMappingSocketShakehandData::SendHeartbeat(CJexXSocketBase &socket) {
  return SendAs(kShakehandHeartbeat, socket);
}

// Overwrites m_Type and m_Checksum in place, so the record keeps the last type it was sent as. The
// tick is not refreshed between sends.
bool CJexXMappingSocketShakehandData::SendAs(int16_t type, CJexXSocketBase &socket) {
  m_Type = type;
  m_Checksum = GetChecksum();
  uint8_t bytes[kTunnelShakehandBytes];
  WriteRecord(bytes);
  // A record cut short would leave the peer waiting for the rest of it, so only a whole one counts.
  return socket.Send(bytes, static_cast<int32_t>(sizeof bytes), nullptr, kShakehandSendLimitMillis) ==
         static_cast<int32_t>(sizeof bytes);
}

void CJexXMappingSocketShakehandData::WriteRecord(uint8_t *out) const {
  WriteUserData(out);
  Store32(out + kFirstMagicOffset, m_FirstMagic);
  Store32(out + kSecondMagicOffset, m_SecondMagic);
  Store16(out + kTypeOffset, m_Type);
  Store32(out + kTickOffset, m_Tick);
  Store32(out + kChecksumOffset, m_Checksum);
}

// Fields are stored as they arrive, with no check on the magics or the checksum.
void CJexXMappingSocketShakehandData::ReadRecord(const uint8_t *in) {
  ReadUserData(in);
  m_FirstMagic = Load32(in + kFirstMagicOffset);
  m_SecondMagic = Load32(in + kSecondMagicOffset);
  m_Type = Load16(in + kTypeOffset);
  m_Tick = Load32(in + kTickOffset);
  m_Checksum = Load32(in + kChecksumOffset);
}

// The check is computed only after random and length are set, so the head passes IsValid whenever
// its length, read signed, is at least 1.
CJexXEncryptSocketDataHead CJexXEncryptSocketDataHead::Make(bool plain, uint32_t length, uint32_t random) {
  CJexXEncryptSocketDataHead head;
  head.m_Random = random;
  head.m_PlainFlag = plain ? 1 : 0;
  head.m_Length = length;
  head.m_Check = head.ComputeCheck();
  return head;
}

uint32_t CJexXEncryptSocketDataHead::NextRandom() {
  // Each thread has its own generator, seeded once from std::random_device on that thread's first
  // call, so threads never share generator state.
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<uint32_t>(generator());
}

// The sum wraps at 2^32. With random 0x12345678 and length 100, the magics add to 0x771A0FD8,
// adding the random gives 0x894E6650, and adding the length gives 0x894E66B4. The plain flag is
// not covered.
uint32_t CJexXEncryptSocketDataHead::ComputeCheck() const { return m_FirstMagic + m_SecondMagic + m_Random + m_Length; }

// The signed length must fall in 1 to 0x7FFFFFFF, so 0 and anything from 0x80000000 upward fail
// even with a correct check.
bool CJexXEncryptSocketDataHead::IsValid() const {
  return m_FirstMagic == kFrameFirstMagic && m_SecondMagic == kFrameSecondMagic && GetSignedLength() >= 1 &&
         m_Check == ComputeCheck();
}

void CJexXEncryptSocketDataHead::WriteHead(uint8_t *out) const {
  Store32(out, m_FirstMagic);
  Store32(out + 4, m_SecondMagic);
  Store32(out + kHeadRandomOffset, m_Random);
  Store32(out + kHeadCheckOffset, m_Check);
  Store16(out + kHeadPlainOffset, m_PlainFlag);
  Store32(out + kHeadLengthOffset, m_Length);
}

void CJexXEncryptSocketDataHead::ReadHead(const uint8_t *in) {
  m_FirstMagic = Load32(in);
  m_SecondMagic = Load32(in + 4);
  m_Random = Load32(in + kHeadRandomOffset);
  m_Check = Load32(in + kHeadCheckOffset);
  m_PlainFlag = Load16(in + kHeadPlainOffset);
  m_Length = Load32(in + kHeadLengthOffset);
}
