// Base64 with the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/") and "=" padding.
// No state is shared: any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

class CJexXIntLock;
class CJexXStream;

// Blocks of the stream forms, and how often (in blocks) they poll their cancel cell.
inline constexpr uint32_t kBase64StreamTextBlock = 256;
inline constexpr int kBase64CancelPollBlocks = 10;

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

// Encodes the source's whole data (from offset 0) into the destination, which is cleared
// first, in blocks of 57 bytes: one line of 76 characters each, followed by CR LF with
// lineBreaks. Without keepLineEnds each block's text loses its trailing CR and LF, so the
// result is one line; callers that want lines pass both flags. cancel may be null; a value
// other than 0 in it, polled every 10 blocks from the first on, gives false. False also for a
// null stream or a short write; the destination then holds what had been written.
[[nodiscard]] bool Base64EncodeStream(bool lineBreaks, CJexXStream *source, bool keepLineEnds,
                        CJexXIntLock *cancel, CJexXStream *destination);

// Decodes the source's whole text (from offset 0) into the destination, which is cleared
// first, as Base64Decode does: groups may be split across lines and blocks, so any line
// width, or none, decodes. cancel as above (every 10 blocks of 256 characters). False for a
// null stream, cancellation or a short write.
[[nodiscard]] bool Base64DecodeStream(CJexXStream *source, CJexXStream *destination, CJexXIntLock *cancel);
