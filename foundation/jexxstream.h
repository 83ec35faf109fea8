// The library's growable in-memory byte buffer with a read/write position, its text
// writers and line readers, and whole-file load and save.
//
// A stream owns its buffer. It has no lock: a stream that threads share is guarded by its
// owner. No operation throws; failures are the false or 0 results named below, after which
// the stream is still consistent (a failed growth keeps the old buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Growth step floor: a buffer grows by at least a third of its capacity and never by less.
inline constexpr uint32_t kJexXStreamMinGrowth = 4096;
// The longest line the text formats read (key-value texts, XML declarations), in bytes
// with the terminating zero of the line buffer.
inline constexpr uint32_t kJexXLineLimit = 8192;

class CJexXStream {
 public:
  CJexXStream() = default;
  virtual ~CJexXStream();
  CJexXStream(const CJexXStream &) = delete;
  CJexXStream &operator=(const CJexXStream &) = delete;

  // Releases the buffer; capacity, size and position become 0.
  virtual void Clear();
  // The storage of the buffer: the platform heap here, the library's allocation
  // functions in CJexXSerializationStream. Null when memory runs out.
  virtual void *Realloc(void *block, std::size_t size);
  virtual void *Alloc(std::size_t size);
  virtual void Free(void *block);

  // Grows the capacity by at least n bytes: a new buffer holds max(n, 4096); a buffer grows
  // by max(n, capacity / 3, 4096), less only where 4 GiB - 1 caps it. False, buffer
  // unchanged, when memory runs out or capacity + n exceeds 4 GiB - 1.
  [[nodiscard]] bool Reserve(uint32_t n);
  // Writes n bytes at the position, growing as needed; the size becomes max(size, new
  // position). n, or 0 for n = 0 and when the buffer cannot grow or position + n would pass
  // 4 GiB - 1 (then nothing is written).
  [[nodiscard]] uint32_t Write(const void *bytes, uint32_t n);
  // Copies min(n, size - position) bytes and returns that number (0 at the end).
  [[nodiscard]] uint32_t Read(void *bytes, uint32_t n);
  // origin 0: position := offset; 1: position + offset (unsigned, so a wrapped offset steps
  // back); 2: size - offset - 1 (unsigned). A result above the size becomes the size.
  // False for any other origin.
  bool Seek(uint32_t offset, int origin);
  // Sets the size, growing the capacity when needed (false when that fails); bytes gained
  // read as zero; a position beyond the new size moves back to it.
  [[nodiscard]] bool SetSize(uint32_t size);

  // The writers below write all of their bytes at the position or nothing: false, stream
  // unchanged, for a null text, a failed conversion, a lack of memory, and every size the
  // stream cannot hold (position + bytes above 4 GiB - 1). Counts are in bytes of UTF-8
  // text, -1 meaning up to the zero byte.

  // Raw bytes.
  [[nodiscard]] bool WriteBytes(const char *bytes, int count);
  [[nodiscard]] bool WriteBytes(std::string_view bytes);
  // Text written as UTF-16LE code units, no terminator.
  [[nodiscard]] bool WriteWide(const char *text, int count);
  [[nodiscard]] bool WriteWideString(std::string_view text);
  // Text converted to the system ANSI code page ("?" for what it cannot hold).
  [[nodiscard]] bool WriteAnsiChars(const char *text, int count);
  [[nodiscard]] bool WriteAnsi(std::string_view text);
  // Text as UTF-8 (ill-formed bytes as U+FFFD), no byte-order mark, no terminator.
  [[nodiscard]] bool WriteUtf8Chars(const char *text, int count);
  [[nodiscard]] bool WriteUtf8(std::string_view text);

  // Reads one line from the position into buffer (bufferSize bytes with the terminating
  // zero). CR, LF and CR LF end a line and are consumed, not copied. A line longer than
  // bufferSize - 1 bytes is cut there; its rest is the next line (a line that fills the
  // buffer exactly still takes its line end with it). length: bytes copied;
  // consumed: bytes the position advanced. False, with an empty buffer, at the end of the
  // data or for a bufferSize below 2.
  // With stopAtZero a zero byte ends the line too and is consumed. Without it a zero byte
  // is data and sets zeroSeen (the line is UTF-16LE), and UTF-16LE is read whole:
  // - when the data starts with FF FE or with a non-zero byte and a zero byte, a line
  //   starting at an even offset is read in 2-byte units: only the units CR and LF end it
  //   (CR LF as one) and the cut never splits a unit; zeroSeen is set;
  // - otherwise a line end at an even offset of the line followed by a zero byte is a
  //   UTF-16LE line end that takes the zero byte with it (and a following LF unit after a
  //   CR unit); any other line-end byte ends the line as in UTF-8 text, so a stray zero
  //   byte damages its own line only.
  [[nodiscard]] bool ReadLineBytes(bool stopAtZero, char *buffer, bool &zeroSeen, uint32_t &consumed,
                                   uint32_t bufferSize, uint32_t &length);
  // The same, but only the delimiter byte (and, with stopAtZero, a zero byte) ends a line. A
  // zero delimiter ends the line at each zero byte, which is then no sign of UTF-16LE: such
  // data is read as UTF-16LE only after the mark FF FE (a zero unit then ends a line).
  [[nodiscard]] bool ReadLineBytesDelimited(bool stopAtZero, char delimiter, char *buffer, bool &zeroSeen,
                                            uint32_t &consumed, uint32_t bufferSize, uint32_t &length);
  // One line of at most maxBytes - 1 bytes as text: a UTF-8 byte-order mark is skipped only
  // on a line that starts at offset 0; without stopAtZero a line with zeroSeen is
  // UTF-16LE (its FF FE mark skipped likewise; an odd last byte gives U+FFFD); any other
  // line is UTF-8 up to its first zero. Ill-formed input becomes U+FFFD.
  // A UTF-16LE text without mark whose first unit is not ASCII is read by the per-line rule
  // of ReadLineBytes, which cannot tell a unit such as U+4E0A (bytes 0A 4E) at the start of
  // a line from a line end; such texts need the mark.
  // False, text empty, at the end of the data or when the line buffer cannot be had.
  [[nodiscard]] bool ReadLine(bool stopAtZero, std::string &text, uint32_t maxBytes);
  [[nodiscard]] bool ReadLineDelimited(bool stopAtZero, char delimiter, uint32_t maxBytes, std::string &text);

  // Replaces the data with the file's; size and position end at the file's size. False,
  // stream empty, when the file cannot be opened or read whole or has 4 GiB or more.
  [[nodiscard]] bool LoadFromFile(const std::string &path);
  // Creates or truncates the file and writes EF BB BF (with byteOrderMark) and the whole
  // data, whatever the position. False when creating or any write fails.
  [[nodiscard]] bool SaveToFile(const std::string &path, bool byteOrderMark) const;
  // Replaces the data with a copy of other's; position at the end. True when all was written.
  [[nodiscard]] bool CopyFrom(const CJexXStream &other);
  // The whole data as UTF-8 text, ending at the first zero byte (ill-formed bytes as U+FFFD).
  [[nodiscard]] bool GetText(std::string &text) const;
  std::string ToText() const;

  // The data (null while there is no buffer); valid until the stream changes.
  const uint8_t *GetBuffer() const { return m_Buffer; }
  uint32_t GetCapacity() const { return m_Capacity; }
  uint32_t GetSize() const { return m_Size; }
  uint32_t GetPosition() const { return m_Position; }

 private:
  // True when the data begins with FF FE or, unless zero bytes are the delimiter, with a
  // non-zero byte and a zero byte.
  bool IsUtf16Text(int delimiter) const;
  [[nodiscard]] bool ScanLine(bool stopAtZero, int delimiter, char *buffer, bool &zeroSeen, uint32_t &consumed,
                uint32_t bufferSize, uint32_t &length);
  [[nodiscard]] bool ReadTextLine(bool stopAtZero, int delimiter, std::string &text, uint32_t maxBytes);

  uint8_t *m_Buffer = nullptr;
  uint32_t m_Capacity = 0;
  uint32_t m_Size = 0;      // never above m_Capacity
  uint32_t m_Position = 0;  // never above m_Size
};

// A CJexXStream whose buffer comes from AllocateBuffer, ReallocateBuffer and FreeBuffer.
class CJexXSerializationStream : public CJexXStream {
 public:
  CJexXSerializationStream() = default;
  ~CJexXSerializationStream() override;

  void *Realloc(void *block, std::size_t size) override;
  void *Alloc(std::size_t size) override;
  void Free(void *block) override;
};
