#include "foundation/jexxlzw.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxdes.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"

namespace {

constexpr uint8_t kMagic[8] = {'L', 'Z', 'W', 'C', '0', '1', 0, 0};
constexpr size_t kWidthOffset = 8;
constexpr size_t kLengthOffset = 16;
constexpr size_t kModeOffset = 24;

constexpr int32_t kEndCode = 256;
constexpr int32_t kFirstDictionaryCode = 257;
constexpr int kFirstCodeBits = 2;
constexpr int kLiteralBits = 8;
// Decompress moves the expansion to its destination in pieces of this size.
constexpr size_t kExpandPieceBytes = 16384;

// Dictionary table sizes for the widths 9 to 15: primes above 2^width, so that every probe
// sequence visits the whole table.
constexpr int32_t kTableSizes[kLzwMaxWidth - kLzwMinWidth + 1] = {673,   1321,  3061, 5021,
                                                                  13441, 26491, 40961};

void StoreLe(uint8_t *p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t LoadLe(const uint8_t *p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool Cancelled(CJexXIntLock *cancel) { return cancel != nullptr && cancel->GetValue() != 0; }

// Enciphers or deciphers the stream's bytes from offset to its end, a whole number of DES
// blocks, in place. False when there are none or a chunk cannot be written back.
bool CipherInPlace(CJexXStream &stream, uint32_t offset, const uint8_t *key, bool decipher) {
  uint32_t work[kDesWorkWords];
  uint8_t chunk[16384];
  const uint32_t size = stream.GetSize();
  if (size <= offset) return false;
  for (uint32_t at = offset; at < size; at += sizeof chunk) {
    stream.Seek(at, 0);
    const uint32_t n = stream.Read(chunk, std::min<uint32_t>(sizeof chunk, size - at));
    const int64_t blocks = n / kDesBlockBytes;
    if ((decipher ? DesDecryptBlocks(work, key, chunk, blocks)
                  : DesEncryptBlocks(work, key, chunk, blocks)) == 0)
      return false;
    stream.Seek(at, 0);
    if (stream.Write(chunk, n) != n) return false;
  }
  return true;
}

}  // namespace

CJexXBitStream::CJexXBitStream(CJexXStream &stream, int mode) : m_Stream(stream), m_Mode(mode) {
  m_Stream.Seek(0, 0);
}

CJexXBitStream::~CJexXBitStream() {
  // A writer that finished has flushed and checked already; this covers a run that stopped
  // early, which fails anyway.
  if (m_Mode == kWriter) (void)Flush();
}

bool CJexXBitStream::FlushBuffer() {
  if (m_BufferUsed != 0 && !m_Error &&
      m_Stream.Write(m_Buffer, static_cast<uint32_t>(m_BufferUsed)) != m_BufferUsed)
    m_Error = true;
  m_BufferUsed = 0;
  return !m_Error;
}

bool CJexXBitStream::WriteBits(uint32_t value, int n) {
  m_Bits = m_Bits << n | (value & ((1u << n) - 1));
  m_BitCount += n;
  while (m_BitCount >= 8) {
    m_BitCount -= 8;
    m_Buffer[m_BufferUsed++] = uint8_t(m_Bits >> m_BitCount);
    if (m_BufferUsed == sizeof m_Buffer) (void)FlushBuffer();  // a failure sets m_Error, returned below
  }
  return !m_Error;
}

int32_t CJexXBitStream::ReadBits(int n) {
  while (m_BitCount < n) {
    if (m_BufferRead == m_BufferUsed) {
      m_BufferUsed = m_Stream.Read(m_Buffer, sizeof m_Buffer);
      m_BufferRead = 0;
      if (m_BufferUsed == 0) return -1;
    }
    m_Bits = m_Bits << 8 | m_Buffer[m_BufferRead++];
    m_BitCount += 8;
  }
  m_BitCount -= n;
  return static_cast<int32_t>((m_Bits >> m_BitCount) & ((1u << n) - 1));
}

bool CJexXBitStream::Flush() {
  if (m_BitCount > 0) (void)WriteBits(0, 8 - m_BitCount);  // a failure sets m_Error, returned below
  return FlushBuffer();
}

CJexXLZW::CJexXLZW() {
  std::memset(m_Header, 0, sizeof m_Header);
  std::memcpy(m_Header, kMagic, sizeof kMagic);
  m_Header[kWidthOffset] = kLzwWriterWidth;
  SetPassword(nullptr, 0);
}

CJexXLZW::~CJexXLZW() = default;

void CJexXLZW::SetPassword(const uint8_t *bytes, size_t count) {
  std::memset(m_Key, GetCipherFill(), sizeof m_Key);
  if (bytes == nullptr) return;
  for (size_t i = 0; i < count; ++i) m_Key[i % sizeof m_Key] ^= bytes[i];
}

int CJexXLZW::InitCodeTable() {
  const int width = Width();
  if (width < kLzwMinWidth || width > kLzwMaxWidth) return kLzwBadWidth;
  const int32_t size = kTableSizes[width - kLzwMinWidth];
  m_Table.reset(new (std::nothrow) Entry[static_cast<size_t>(size)]);
  if (!m_Table) return kLzwNoMemory;
  m_TableSize = size;
  m_MaxCode = (1 << width) - 1;
  return kLzwOk;
}

void CJexXLZW::ResetDictionary() {
  for (int32_t i = 0; i < m_TableSize; ++i) m_Table[i].code = -1;
  m_NextCode = kFirstDictionaryCode;
  m_CodeBits = kFirstCodeBits;
}

// The encoder widens before it assigns a code; the decoder assigns each code one step later
// and widens right after (see ExpandCodes), so both read and write every code at one width.
void CJexXLZW::GrowForCode(int32_t code) {
  if (code - 255 >= (1 << m_CodeBits)) ++m_CodeBits;
}

bool CJexXLZW::EmitCode(CJexXBitStream &writer, int32_t code) {
  if (code < kEndCode) return writer.WriteBits(static_cast<uint32_t>(code), 1 + kLiteralBits);
  return writer.WriteBits(uint32_t(1) << m_CodeBits | static_cast<uint32_t>(code - kEndCode),
                          1 + m_CodeBits);
}

int CJexXLZW::Compress(CJexXStream *source, CJexXStream *destination, int mode,
                       CJexXIntLock *cancel) {
  if (source == nullptr || destination == nullptr) return kLzwInvalid;
  (void)destination->SetSize(0);  // shrinking cannot fail
  const uint32_t length = source->GetSize();
  if (length > kLzwMaxUncompressedLength) return kLzwInvalid;
  if (InitCodeTable() != kLzwOk) return kLzwInvalid;

  CJexXBitStream writer(*destination, CJexXBitStream::kWriter);
  StoreLe(m_Header + kLengthOffset, length, 8);
  StoreLe(m_Header + kModeOffset, static_cast<uint16_t>(mode), 2);
  if (destination->Write(m_Header, kLzwHeaderBytes) != kLzwHeaderBytes) return kLzwFailed;

  ResetDictionary();
  const uint8_t *src = source->GetBuffer();
  const int shift = Width() - 8;
  uint32_t pos = 0;
  int32_t prefix = length == 0 ? kEndCode : src[pos++];
  for (int poll = 0;; --poll) {
    if (poll == 0) {
      if (Cancelled(cancel)) return kLzwFailed;
      poll = kLzwCancelPollInterval;
    }
    if (m_NextCode > m_MaxCode) {
      // The dictionary is full: start a new block with the pending literal.
      ResetDictionary();
      if (!EmitCode(writer, prefix)) return kLzwInvalid;
      prefix = pos < length ? src[pos++] : kEndCode;
    }
    if (pos >= length) break;
    const uint8_t byte = src[pos++];
    int32_t index = int32_t{byte} << shift ^ prefix;
    const int32_t step = index == 0 ? 1 : m_TableSize - index;
    while (m_Table[index].code != -1 &&
           (m_Table[index].prefix != prefix || m_Table[index].byte != byte)) {
      index -= step;
      if (index < 0) index += m_TableSize;
    }
    if (m_Table[index].code != -1) {
      prefix = m_Table[index].code;
      continue;
    }
    GrowForCode(m_NextCode);
    m_Table[index] = Entry{m_NextCode++, prefix, byte};
    if (!EmitCode(writer, prefix)) return kLzwInvalid;
    prefix = byte;
  }

  // The last string and the end code each take a code value, as an assigned code would.
  const auto advance = [this] {
    if (m_NextCode > m_MaxCode) {
      ResetDictionary();
    } else {
      GrowForCode(m_NextCode);
      ++m_NextCode;
    }
  };
  advance();
  if (prefix != kEndCode && !EmitCode(writer, prefix)) return kLzwInvalid;
  advance();
  if (!EmitCode(writer, kEndCode) || !writer.Flush()) return kLzwInvalid;

  if (mode == kLzwModeDes) {
    static constexpr uint8_t kZeros[kDesBlockBytes] = {};
    const uint32_t used = (destination->GetSize() - kLzwHeaderBytes) % kDesBlockBytes;
    const uint32_t padding = used == 0 ? 0 : kDesBlockBytes - used;
    if (padding != 0 && destination->Write(kZeros, padding) != padding) return kLzwFailed;
    if (!CipherInPlace(*destination, kLzwHeaderBytes, m_Key, false)) return kLzwFailed;
  }
  return kLzwOk;
}

// An expansion in progress. The reader reads the private, deciphered copy; the dictionary and
// the string buffer have an entry for every code of the width.
struct CJexXLZW::Expansion {
  CJexXStream copy;
  std::unique_ptr<CJexXBitStream> reader;
  std::unique_ptr<uint16_t[]> prefixes;
  std::unique_ptr<uint8_t[]> bytes;
  std::unique_ptr<uint8_t[]> strings;  // strings are built backwards from its end
  size_t codes = 0;
  // The part of the last code's string not handed out yet.
  const uint8_t *at = nullptr;
  const uint8_t *end = nullptr;
  int64_t recorded = 0;
  int64_t produced = 0;  // the bytes of the strings read so far, handed out or not
  int32_t previous = 0;
  uint8_t first = 0;
  int poll = 0;
  bool started = false;
  bool finished = false;
  int result = kLzwOk;
};

int CJexXLZW::Decompress(CJexXStream *source, CJexXStream *destination, CJexXIntLock *cancel) {
  m_ExcessCodes = false;
  if (source == nullptr || destination == nullptr) return kLzwInvalid;
  (void)destination->SetSize(0);  // shrinking cannot fail
  int result = BeginExpand(source->GetBuffer(), source->GetSize());
  uint8_t piece[kExpandPieceBytes];
  while (result == kLzwOk && !IsExpandFinished()) {
    size_t count = 0;
    result = ExpandNext(piece, sizeof piece, &count, cancel);
    if (count != 0 && destination->Write(piece, static_cast<uint32_t>(count)) != count) result = kLzwInvalid;
  }
  m_Expansion.reset();
  return result;
}

int CJexXLZW::BeginExpand(const uint8_t *container, size_t size) {
  m_ExcessCodes = false;
  m_Expansion.reset(new (std::nothrow) Expansion);
  if (!m_Expansion) return kLzwFailed;
  Expansion &e = *m_Expansion;
  const auto fail = [&e](int result) {
    e.finished = true;
    e.result = result;
    return result;
  };
  // Mode 1 deciphers in place, so the work happens on a private copy.
  if (size > UINT32_MAX || (size != 0 && e.copy.Write(container, static_cast<uint32_t>(size)) != size))
    return fail(kLzwFailed);
  if (size < kLzwHeaderBytes) return fail(kLzwInvalid);
  std::memcpy(m_Header, e.copy.GetBuffer(), kLzwHeaderBytes);
  if (std::memcmp(m_Header, kMagic, 7) != 0) return fail(kLzwInvalid);
  e.recorded = static_cast<int64_t>(LoadLe(m_Header + kLengthOffset, 8));
  if (e.recorded < 0 || e.recorded > kLzwMaxUncompressedLength) return fail(kLzwInvalid);
  if (LoadLe(m_Header + kModeOffset, 2) == kLzwModeDes &&
      ((size - kLzwHeaderBytes) % kDesBlockBytes != 0 || !CipherInPlace(e.copy, kLzwHeaderBytes, m_Key, true)))
    return fail(kLzwFailed);
  if (Width() < kLzwMinWidth || Width() > kLzwMaxWidth) return fail(kLzwInvalid);
  e.codes = size_t{1} << Width();
  e.prefixes.reset(new (std::nothrow) uint16_t[e.codes]);
  e.bytes.reset(new (std::nothrow) uint8_t[e.codes]);
  if (!e.prefixes || !e.bytes) return fail(kLzwInvalid);
  e.strings.reset(new (std::nothrow) uint8_t[e.codes]);
  if (!e.strings) return fail(kLzwNoMemory);
  e.reader.reset(new (std::nothrow) CJexXBitStream(e.copy, CJexXBitStream::kReader));
  if (!e.reader) return fail(kLzwFailed);
  for (size_t i = 0; i < kLzwHeaderBytes; ++i) e.reader->ReadBits(8);
  m_MaxCode = static_cast<int32_t>(e.codes) - 1;
  return kLzwOk;
}

bool CJexXLZW::IsExpandFinished() const { return !m_Expansion || m_Expansion->finished; }

int CJexXLZW::ExpandNext(uint8_t *out, size_t room, size_t *count, CJexXIntLock *cancel) {
  *count = 0;
  if (!m_Expansion) return kLzwInvalid;
  Expansion &e = *m_Expansion;
  for (;;) {
    if (e.at < e.end) {
      if (*count == room) return kLzwOk;
      const size_t n = std::min(static_cast<size_t>(e.end - e.at), room - *count);
      std::memcpy(out + *count, e.at, n);
      e.at += n;
      *count += n;
      continue;
    }
    if (e.finished) return e.result;
    // Once the recorded length is out, only the verdict is left: it comes with the last bytes.
    if (*count == room && e.produced < e.recorded) return kLzwOk;
    const int result = ExpandStep(cancel);
    if (result != kLzwOk) {
      e.finished = true;
      e.result = result;
    }
  }
}

int32_t CJexXLZW::ReadCode() {
  CJexXBitStream &reader = *m_Expansion->reader;
  const int32_t flag = reader.ReadBits(1);
  if (flag <= 0) return flag < 0 ? -1 : reader.ReadBits(kLiteralBits);
  const int32_t value = reader.ReadBits(m_CodeBits);
  return value < 0 ? -1 : value + kEndCode;
}

void CJexXLZW::Produce(const uint8_t *bytes, size_t count) {
  Expansion &e = *m_Expansion;
  // Output stops at the recorded length; whatever the codes give beyond it is dropped.
  if (static_cast<int64_t>(count) > e.recorded - e.produced) {
    count = static_cast<size_t>(e.recorded - e.produced);
    m_ExcessCodes = true;
  }
  e.produced += static_cast<int64_t>(count);
  e.at = bytes;
  e.end = bytes + count;
}

int CJexXLZW::StartBlock(bool *ended) {
  Expansion &e = *m_Expansion;
  // The first code of a block must be a literal: nothing is defined yet.
  m_NextCode = kFirstDictionaryCode;
  m_CodeBits = kFirstCodeBits;
  const int32_t code = ReadCode();
  *ended = code < 0 || code == kEndCode;
  if (*ended) return kLzwOk;
  if (code > kEndCode) return kLzwInvalid;
  e.previous = code;
  e.first = static_cast<uint8_t>(code);
  Produce(&e.first, 1);
  return kLzwOk;
}

int CJexXLZW::ExpandStep(CJexXIntLock *cancel) {
  Expansion &e = *m_Expansion;
  const auto finish = [this, &e](bool ended) {
    e.finished = true;
    e.result = FinishExpand(ended);
    return kLzwOk;
  };
  bool ended = false;
  if (!e.started) {
    e.started = true;
    const int result = StartBlock(&ended);
    return result == kLzwOk && ended ? finish(true) : result;
  }
  if (e.produced >= e.recorded) return finish(false);
  if (e.poll == 0) {
    if (Cancelled(cancel)) return kLzwFailed;
    e.poll = kLzwCancelPollInterval;
  }
  --e.poll;
  if (m_NextCode > m_MaxCode) {
    const int result = StartBlock(&ended);
    return result == kLzwOk && ended ? finish(true) : result;
  }
  const int32_t code = ReadCode();
  if (code < 0 || code == kEndCode) return finish(true);
  if (code > m_NextCode) return kLzwInvalid;
  // Every entry's prefix is a smaller code, so no string is longer than the table.
  uint8_t *const stringsEnd = e.strings.get() + e.codes;
  uint8_t *s = stringsEnd;
  int32_t c = code;
  if (code == m_NextCode) {
    // The code being defined right now: the previous string and its own first byte.
    *--s = e.first;
    c = e.previous;
  }
  for (; c >= kEndCode; c = e.prefixes[c]) *--s = e.bytes[c];
  *--s = static_cast<uint8_t>(c);
  e.first = *s;
  Produce(s, static_cast<size_t>(stringsEnd - s));
  e.prefixes[m_NextCode] = static_cast<uint16_t>(e.previous);
  e.bytes[m_NextCode] = e.first;
  // The decoder assigns each code one step after the encoder, and widens right after it.
  if (m_NextCode - 253 >= (1 << m_CodeBits)) ++m_CodeBits;
  ++m_NextCode;
  e.previous = code;
  return kLzwOk;
}

int CJexXLZW::FinishExpand(bool ended) {
  if (!ended && !m_ExcessCodes) {
    // The recorded length was reached: the next code, read as the loop would, must end the data.
    if (m_NextCode > m_MaxCode) {
      m_NextCode = kFirstDictionaryCode;
      m_CodeBits = kFirstCodeBits;
    }
    const int32_t code = ReadCode();
    m_ExcessCodes = code >= 0 && code != kEndCode;
  }
  return m_Expansion->produced < m_Expansion->recorded ? kLzwFailed : kLzwOk;
}
