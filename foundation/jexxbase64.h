// Base64 with the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/") and "=" padding.
// No state is shared: any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

// With line breaks, CR LF follows every full line of this many characters (19 groups).
inline constexpr size_t kBase64LineChars = 76;
// Bytes that make one full line.
inline constexpr size_t kBase64LineBytes = 57;

// Characters that Base64Encode writes for n bytes: L = ((n + 2) / 3) * 4, plus 2 * (L / 76)
// with line breaks.
size_t Base64EncodedLength(bool lineBreaks, size_t n);

// An upper bound of the bytes that Base64Decode writes for m characters: ((m + 3) / 4) * 3.
size_t Base64DecodedLength(size_t m);

// Encodes count bytes into out (Base64EncodedLength bytes, no terminator written). With
// lineBreaks, CR LF follows every 76 characters, also when the data ends there. Returns the
// number of characters written; 0 for null bytes or count 0.
size_t Base64Encode(bool lineBreaks, const uint8_t *bytes, size_t count, char *out);

// Decodes length characters into out (Base64DecodedLength bytes). Characters outside the
// alphabet ("=", CR, LF, blanks and every byte of 128 or more among them) are skipped; at the
// end, 3 pending characters give 2 bytes, 2 give 1 and 1 gives none. Returns the number of
// bytes written; 0 for a null text, a null buffer or length 0.
size_t Base64Decode(const char *text, size_t length, uint8_t *out);

// Decodes a text that arrives in pieces: a group of four characters may be split anywhere
// between pieces, so the bytes equal Base64Decode of the whole text.
class Base64Decoder {
 public:
  // Decodes one piece into out (at least Base64DecodedLength(length) bytes); returns the
  // number of bytes written.
  size_t Feed(const char *text, size_t length, uint8_t *out);
  // Writes the bytes of a trailing partial group (at most 2) and starts over; returns their count.
  size_t Finish(uint8_t *out);

 private:
  uint32_t m_Bits = 0;  // the pending characters' 6-bit values, the latest lowest
  int m_Pending = 0;    // 0 to 3
};
