// The LZW container: a 32-byte header and a code stream of variable-width codes, optionally
// enciphered with DES. It is a wire format shared with every peer that reads these containers.
//
// Header (multi-byte fields little-endian):
//   0  7  magic "LZWC01" and a zero byte      16  8  uncompressed length, signed
//   7  1  0                                   24  2  mode: 0 plain, 1 DES-enciphered payload
//   8  1  maximum code width (9 to 15)        26  6  0
//   9  7  0                                   32  .. payload
// Code stream, most significant bit first: a literal byte is the bit 0 and its 8 bits; a
// dictionary code c (c >= 256) is the bit 1 and c - 256 in the current width n. Code 256
// ends the data; dictionary codes start at 257. The payload is zero-padded to a whole byte,
// and in mode 1 to a multiple of 8 bytes, which are then enciphered (DES, ECB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CJexXIntLock;
class CJexXStream;

inline constexpr size_t kLzwHeaderBytes = 32;
inline constexpr int kLzwWriterWidth = 13;
inline constexpr int kLzwMinWidth = 9;
inline constexpr int kLzwMaxWidth = 15;
inline constexpr uint16_t kLzwModePlain = 0;
inline constexpr uint16_t kLzwModeDes = 1;
// The largest uncompressed length that is written or expanded. Containers carry command lines,
// passwords, record fields and tunnel frames; this bound keeps a hostile header from making a
// reader allocate without limit.
inline constexpr int64_t kLzwMaxUncompressedLength = 256 * 1024 * 1024;
// Cancellation is polled every this many input bytes (compressing) or codes (expanding).
inline constexpr int kLzwCancelPollInterval = 100;

// Result codes of Compress and Decompress.
inline constexpr int kLzwOk = 0;
inline constexpr int kLzwNoMemory = 2;
inline constexpr int kLzwInvalid = 3;
inline constexpr int kLzwFailed = 4;
// Result codes of InitCodeTable besides kLzwOk and kLzwNoMemory.
inline constexpr int kLzwBadWidth = 1;

// Reads or writes bit fields, most significant bit first, over a stream: bytes fill from
// their most significant bit. Not owned: the stream outlives the bit stream. One thread.
class CJexXBitStream {
 public:
  static constexpr int kReader = 0;
  static constexpr int kWriter = 1;

  // Attaches to the stream and seeks it to 0. A writer writes from there on.
  CJexXBitStream(CJexXStream &stream, int mode);
  // A writer flushes.
  ~CJexXBitStream();
  CJexXBitStream(const CJexXBitStream &) = delete;
  CJexXBitStream &operator=(const CJexXBitStream &) = delete;

  // Appends the low n bits of value (n from 1 to 24). False once a byte could not be written
  // to the stream (the error flag; later bits are dropped).
  [[nodiscard]] bool WriteBits(uint32_t value, int n);
  // The next n bits (n from 1 to 24), or -1 when fewer than n remain.
  int32_t ReadBits(int n);
  // Writer: writes a pending partial byte (its remaining low bits 0) and everything buffered.
  // False when a byte could not be written.
  [[nodiscard]] bool Flush();
  bool HasError() const { return m_Error; }

 private:
  [[nodiscard]] bool FlushBuffer();

  CJexXStream &m_Stream;
  int m_Mode;
  uint64_t m_Bits = 0;  // pending bits, the latest lowest
  int m_BitCount = 0;
  uint8_t m_Buffer[4096];
  size_t m_BufferUsed = 0;  // writer: bytes buffered; reader: bytes in the buffer
  size_t m_BufferRead = 0;  // reader: bytes of the buffer taken
  bool m_Error = false;
};

// One compression or expansion: create, optionally SetPassword, run Compress or Decompress
// once, delete. Not shared between threads; the only shared value is the caller's cancel cell.
class CJexXLZW {
 public:
  // Header with magic, width 13, length 0, mode 0; no table; the key at its fill.
  CJexXLZW();
  virtual ~CJexXLZW();
  CJexXLZW(const CJexXLZW &) = delete;
  CJexXLZW &operator=(const CJexXLZW &) = delete;

  // The DES key: 8 fill bytes (GetCipherFill), then key[i mod 8] ^= bytes[i] for every
  // password byte. A null password or count 0 leaves the fill.
  void SetPassword(const uint8_t *bytes, size_t count);

  // Writes the container of the source's whole data into the destination, which is emptied
  // first. mode 1 enciphers the payload; any other mode is recorded as given and left plain.
  // cancel may be null; a value other than 0 in it stops the run. Result: kLzwOk;
  // kLzwInvalid for a null stream, a source above kLzwMaxUncompressedLength, a dictionary
  // that cannot be allocated or a failed write of the code stream; kLzwFailed for a failed
  // header write, cancellation, or a failed padding or enciphering write in mode 1. On failure
  // the destination holds what had been written; callers discard it.
  [[nodiscard]] int Compress(CJexXStream *source, CJexXStream *destination, int mode, CJexXIntLock *cancel);

  // Expands the container in the source (left untouched) into the destination, which is
  // emptied first. Never writes more than the recorded length. Result: kLzwOk (the recorded
  // length was produced; codes beyond it are ignored); kLzwNoMemory when the string buffer
  // cannot be allocated; kLzwInvalid for a null stream, fewer than 32 header bytes, a wrong
  // magic, a recorded length below 0 or above kLzwMaxUncompressedLength, a width outside 9
  // to 15, a failed output write, or a code that cannot be decoded (a code not yet defined,
  // a dictionary code at the start of a block); kLzwFailed for a mode-1 payload that is empty
  // or not a multiple of 8 bytes, for cancellation, when the codes give fewer bytes than
  // recorded, and when the private copy of the source cannot be made. On failure the
  // destination holds what had been written.
  [[nodiscard]] int Decompress(CJexXStream *source, CJexXStream *destination, CJexXIntLock *cancel);
  // After Decompress (or an expansion) reached the recorded length: true when the codes went on
  // beyond it (the output was cut there). A reader that must not take such a container tests it.
  bool HasExcessCodes() const { return m_ExcessCodes; }

  // Decompress in pieces, for a reader that must not hold a whole expansion: the same bytes in
  // the same order and the same result, however the pieces are cut. BeginExpand takes a private
  // copy of the container (the caller's bytes are not kept) and checks its header: kLzwOk, or
  // the code Decompress gives for that container at that point. ExpandNext then writes the next
  // bytes, at most `room`, to `out` and sets *count: kLzwOk while the expansion goes on and
  // once it has ended well (IsExpandFinished), else its failure, which stays (the bytes written
  // before it count as Decompress's output on failure). The call that hands out the last bytes
  // also gives the verdict (the result, HasExcessCodes). Its memory is the copy, a dictionary
  // and a string buffer of 2^width entries and bytes, whatever the recorded length.
  [[nodiscard]] int BeginExpand(const uint8_t *container, size_t size);
  [[nodiscard]] int ExpandNext(uint8_t *out, size_t room, size_t *count, CJexXIntLock *cancel);
  // True once ExpandNext produced the whole expansion, or failed.
  bool IsExpandFinished() const;

  // Sizes and allocates the dictionary for the header's width: kLzwOk, kLzwBadWidth for a
  // width outside 9 to 15, kLzwNoMemory when allocation fails.
  [[nodiscard]] int InitCodeTable();

 private:
  struct Entry {
    int32_t code;  // -1: free
    int32_t prefix;
    uint8_t byte;
  };

  int Width() const { return m_Header[8]; }
  void ResetDictionary();
  void GrowForCode(int32_t code);
  [[nodiscard]] bool EmitCode(CJexXBitStream &writer, int32_t code);
  // The state of an expansion in progress (jexxlzw.cpp).
  struct Expansion;
  // The next code of the expansion's reader: a literal, a dictionary code, or -1 at the end.
  int32_t ReadCode();
  // One step of the expansion: the next code's string made ready to hand out, a new block
  // begun, or the end reached. A result other than kLzwOk ends the expansion.
  [[nodiscard]] int ExpandStep(CJexXIntLock *cancel);
  // Reads the first code of a block; false when the data end there.
  [[nodiscard]] int StartBlock(bool *ended);
  // The string of a code is ready to hand out, cut at the recorded length.
  void Produce(const uint8_t *bytes, size_t count);
  // After the last code: the check for codes beyond the recorded length, and the result.
  int FinishExpand(bool ended);

  uint8_t m_Header[kLzwHeaderBytes];
  uint8_t m_Key[8];
  std::unique_ptr<Entry[]> m_Table;
  int32_t m_TableSize = 0;
  int32_t m_MaxCode = 0;   // 2^width - 1
  int32_t m_NextCode = 0;  // next free code
  int m_CodeBits = 0;      // n, the width of a dictionary code's value
  bool m_ExcessCodes = false;
  std::unique_ptr<Expansion> m_Expansion;
};
