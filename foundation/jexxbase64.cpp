/*
 * Encodes and decodes base64, both on buffers and between streams. Encoding works on whole
 * three-byte groups, then pads a trailing partial group. Optional CR LF follows every 19 groups.
 * Decoding maps each character through a table that marks everything outside the alphabet to be
 * skipped. Base64Decoder carries partial groups across calls, so the stream decoder can read fixed
 * blocks anywhere. Both stream forms poll an optional cancel cell on every tenth block.
 */
#include "foundation/jexxbase64.h"

#include <array>

#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kSkip = -1;

// Every byte outside the alphabet, '=' included, decodes to kSkip.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  table.fill(kSkip);
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

bool Cancelled(int block, CJexXIntLock *cancel) {
  // Block 0 is polled too, so a cancel set before the start fails at once.
  return block % kBase64CancelPollBlocks == 0 && cancel != nullptr && cancel->GetValue() != 0;
}

bool Append(CJexXStream &stream, const void *bytes, size_t count) {
  // A count of 0 succeeds without calling Write.
  return count == 0 || stream.Write(bytes, static_cast<uint32_t>(count)) == count;
}

}  // namespace

size_t Base64EncodedLength(bool lineBreaks, size_t n) {
  // For example, with n = 58 there are 19 full groups plus 1 partial, giving 80 characters. Line
  // breaks add 2 * (80 / 76) = 2, for 82.
  const size_t chars = n / 3 * 4 + (n % 3 != 0 ? 4 : 0);
  return lineBreaks ? chars + 2 * (chars / kBase64LineChars) : chars;
}

// For example, m = 9 gives a bound of 9 while only 6 bytes result, since the odd character yields
// none.
size_t Base64DecodedLength(size_t m) { return m / 4 * 3 + (m % 4 != 0 ? 3 : 0); }

size_t Base64Encode(bool lineBreaks, const uint8_t *bytes, size_t count, char *out) {
  if (bytes == nullptr || count == 0) return 0;
  char *o = out;
  size_t groupsOnLine = 0;
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
    // After 19 groups (76 characters) the line ends.
    if (lineBreaks && ++groupsOnLine == kBase64LineChars / 4) {
      *o++ = '\r';
      *o++ = '\n';
      groupsOnLine = 0;
    }
  }
  const size_t rest = count - i;
  if (rest != 0) {
    // A single remaining byte gives two characters and "==". Two remaining bytes give three
    // characters and "=".
    const uint32_t v = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
    // The padded group counts toward the line too. For example, 55 bytes make 18 full groups plus
    // this one, so CR LF follows the padding.
    if (lineBreaks && ++groupsOnLine == kBase64LineChars / 4) {
      *o++ = '\r';
      *o++ = '\n';
    }
  }
  return static_cast<size_t>(o - out);
}

size_t Base64Decoder::Feed(const char *text, size_t length, uint8_t *out) {
  uint8_t *o = out;
  // The state is worked in locals and stored back at the end, so the next piece resumes mid-group.
  uint32_t bits = m_Bits;
  int pending = m_Pending;
  for (size_t i = 0; i < length; ++i) {
    const int8_t v = kDecode[static_cast<uint8_t>(text[i])];
    if (v == kSkip) continue;
    bits = bits << 6 | static_cast<uint32_t>(v);
    // Four 6-bit values make 24 bits, which are split into three bytes, highest first.
    if (++pending == 4) {
      o[0] = uint8_t(bits >> 16);
      o[1] = uint8_t(bits >> 8);
      o[2] = uint8_t(bits);
      o += 3;
      bits = 0;
      pending = 0;
    }
  }
  m_Bits = bits;
  m_Pending = pending;
  return static_cast<size_t>(o - out);
}

size_t Base64Decoder::Finish(uint8_t *out) {
  size_t written = 0;
  // Two pending characters hold 12 bits; the top 8 make one byte. Three hold 18 bits, which give
  // two bytes and drop the low 2. One pending character (6 bits) gives nothing.
  if (m_Pending == 2) {
    out[0] = uint8_t(m_Bits >> 4);
    written = 1;
  } else if (m_Pending == 3) {
    out[0] = uint8_t(m_Bits >> 10);
    out[1] = uint8_t(m_Bits >> 2);
    written = 2;
  }
  m_Bits = 0;
  m_Pending = 0;
  return written;
}

size_t Base64Decode(const char *text, size_t length, uint8_t *out) {
  if (text == nullptr || out == nullptr || length == 0) return 0;
  Base64Decoder decoder;
  const size_t written = decoder.Feed(text, length, out);
  return written + decoder.Finish(out + written);
}

bool Base64EncodeStream(bool lineBreaks, CJexXStream *source, bool keepLineEnds,
                        CJexXIntLock *cancel, CJexXStream *destination) {
  if (source == nullptr || destination == nullptr) return false;
  source->Seek(0, 0);
  destination->Clear();
  uint8_t bytes[kBase64LineBytes];
  char text[kBase64LineChars + 2];
  // Each 57-byte block is exactly 19 groups, one full line. Encoding blocks separately therefore
  // matches encoding the whole data. An exact multiple of 57 ends with a read of 0 that appends
  // nothing.
  for (int block = 0;; ++block) {
    if (Cancelled(block, cancel)) return false;
    const uint32_t n = source->Read(bytes, kBase64LineBytes);
    size_t length = Base64Encode(lineBreaks, bytes, n, text);
    // Strips at most the two characters of one trailing CR LF.
    for (int i = 0; i < 2 && !keepLineEnds && length > 0 &&
                    (text[length - 1] == '\r' || text[length - 1] == '\n');
         ++i)
      --length;
    if (!Append(*destination, text, length)) return false;
    if (n < kBase64LineBytes) return true;
  }
}

bool Base64DecodeStream(CJexXStream *source, CJexXStream *destination, CJexXIntLock *cancel) {
  if (source == nullptr || destination == nullptr) return false;
  source->Seek(0, 0);
  destination->Clear();
  Base64Decoder decoder;
  char text[kBase64StreamTextBlock];
  // 256 characters hold at most 64 groups, so 192 bytes always fit one Feed.
  uint8_t bytes[kBase64StreamTextBlock / 4 * 3];
  for (int block = 0;; ++block) {
    if (Cancelled(block, cancel)) return false;
    const uint32_t n = source->Read(text, sizeof text);
    if (n == 0) break;
    if (!Append(*destination, bytes, decoder.Feed(text, n, bytes))) return false;
  }
  // A partial group left at the end of the text is written only here.
  return Append(*destination, bytes, decoder.Finish(bytes));
}
