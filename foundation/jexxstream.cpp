/*
 * Implements a growable byte buffer with one position shared by reading and writing, plus its text
 * writers, line readers and whole-file load and save. Reserve is the one place the buffer grows;
 * Write, SetSize and LoadFromFile call it, and it allocates through the virtual Alloc, Realloc and
 * Free so CJexXSerializationStream can change the storage. The text writers convert first and hand
 * the finished bytes to WriteBytes, which ends in Write. ScanLine is the single scanner behind all
 * four public line readers; ReadTextLine runs it into a heap buffer and turns the bytes into
 * UTF-8, guided by the byte-order marks and the zeroSeen result.
 */
#include "foundation/jexxstream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>

#include "foundation/jexxmemory.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxutf16.h"

namespace {

// 4 GiB - 1, the largest size or position a uint32_t holds; the checks compare by subtraction from
// it so that no sum can wrap.
constexpr uint32_t kMaxStreamBytes = std::numeric_limits<uint32_t>::max();
constexpr int kLineEnds = -1;  // ScanLine's delimiter for CR, LF and CR LF
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = 3;
constexpr char kUtf16ByteOrderMark[] = "\xFF\xFE";

// Closes a stdio file on every road.
struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Inside a destructor, virtual calls reach this class's own functions, so Free here is std::free.
// A subclass with other storage clears in its own destructor first.
CJexXStream::~CJexXStream() { CJexXStream::Clear(); }

void CJexXStream::Clear() {
  Free(m_Buffer);
  // Resetting all four fields keeps position <= size <= capacity.
  m_Buffer = nullptr;
  m_Capacity = 0;
  m_Size = 0;
  m_Position = 0;
}

void *CJexXStream::Realloc(void *block, std::size_t size) { return std::realloc(block, size); }

void *CJexXStream::Alloc(std::size_t size) { return std::malloc(size); }

void CJexXStream::Free(void *block) { std::free(block); }

bool CJexXStream::Reserve(uint32_t n) {
  if (m_Buffer == nullptr) {
    // A first buffer of n = 10 gets 4096 bytes; n = 10000 gets 10000.
    uint32_t capacity = n > kJexXStreamMinGrowth ? n : kJexXStreamMinGrowth;
    auto *block = static_cast<uint8_t *>(Alloc(capacity));
    if (block == nullptr) return false;
    m_Buffer = block;
    m_Capacity = capacity;
    return true;
  }
  // Guarantees capacity + n fits, so the cap below never leaves less than the n bytes asked for.
  if (n > kMaxStreamBytes - m_Capacity) return false;
  uint32_t step = m_Capacity / 3 > kJexXStreamMinGrowth ? m_Capacity / 3 : kJexXStreamMinGrowth;
  // Worked through for capacity 9000 and n = 100: the step is 3000, so wanted = 9000 + 3000 =
  // 12000. The 64-bit sum lets a large step pass the limit before it is capped.
  uint64_t wanted = static_cast<uint64_t>(m_Capacity) + (n > step ? n : step);
  uint32_t capacity = wanted > kMaxStreamBytes ? kMaxStreamBytes : static_cast<uint32_t>(wanted);
  auto *block = static_cast<uint8_t *>(Realloc(m_Buffer, capacity));
  if (block == nullptr) return false;
  m_Buffer = block;
  m_Capacity = capacity;
  return true;
}

uint32_t CJexXStream::Write(const void *bytes, uint32_t n) {
  if (n == 0 || bytes == nullptr || n > kMaxStreamBytes - m_Position) return 0;
  const uint32_t end = m_Position + n;
  // Reserve is asked only for the shortfall, end - capacity; its growth step usually gives more.
  if (end > m_Capacity && !Reserve(end - m_Capacity)) return 0;
  std::memmove(m_Buffer + m_Position, bytes, n);
  m_Position = end;
  // Writing inside the data overwrites: position 10, size 20, 5 bytes written gives position 15
  // and size 20.
  if (end > m_Size) m_Size = end;
  return n;
}

uint32_t CJexXStream::Read(void *bytes, uint32_t n) {
  // Position never exceeds size, so this difference never wraps.
  uint32_t available = m_Size - m_Position;
  if (n > available) n = available;
  if (n == 0 || bytes == nullptr) return 0;
  std::memcpy(bytes, m_Buffer + m_Position, n);
  m_Position += n;
  return n;
}

bool CJexXStream::Seek(uint32_t offset, int origin) {
  uint32_t position;
  switch (origin) {
    case 0:
      position = offset;
      break;
    case 1:
      position = m_Position + offset;
      break;
    case 2:
      position = m_Size - offset - 1;
      break;
    default:
      return false;
  }
  // Wrapped results are clamped too: size 10, origin 2, offset 10 gives 0xFFFFFFFF, which becomes
  // 10.
  m_Position = position > m_Size ? m_Size : position;
  return true;
}

bool CJexXStream::SetSize(uint32_t size) {
  if (size > m_Capacity && !Reserve(size - m_Capacity)) return false;
  // Bytes from Reserve are uninitialized, so the gained range is zeroed; shrinking keeps the
  // capacity.
  if (size > m_Size) std::memset(m_Buffer + m_Size, 0, size - m_Size);
  m_Size = size;
  if (m_Position > m_Size) m_Position = m_Size;
  return true;
}

bool CJexXStream::WriteBytes(std::string_view bytes) {
  if (bytes.empty()) return true;
  // Checked before the cast to uint32_t, so a view of 4 GiB or more is refused rather than cut to
  // a smaller count.
  if (bytes.size() > kMaxStreamBytes - m_Position) return false;
  return Write(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
}

bool CJexXStream::WriteBytes(const char *bytes, int count) {
  if (bytes == nullptr) return false;
  return WriteBytes(count < 0 ? std::string_view(bytes) : std::string_view(bytes, static_cast<std::size_t>(count)));
}

bool CJexXStream::WriteWide(const char *text, int count) {
  if (text == nullptr) return false;
  return WriteWideString(count < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(count)));
}

bool CJexXStream::WriteWideString(std::string_view text) {
  // Every 3 bytes of UTF-8 make at least 2 bytes of UTF-16LE: a text that cannot fit is
  // refused before it is converted.
  if (text.size() / 3 * 2 > kMaxStreamBytes - m_Position) return false;
  // Any std::exception from the conversion becomes false; nothing has been written by then.
  try {
    return WriteBytes(Utf8ToUtf16LE(text));
  } catch (const std::exception &) {
    return false;
  }
}

bool CJexXStream::WriteAnsiChars(const char *text, int count) {
  if (text == nullptr) return false;
  return WriteAnsi(count < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(count)));
}

bool CJexXStream::WriteAnsi(std::string_view text) {
  // A character of up to 4 bytes of UTF-8 makes at least 1 byte in any code page.
  if (text.size() / 4 > kMaxStreamBytes - m_Position) return false;
  std::string bytes;
  // A failed conversion stops before anything is written.
  return UnicodeToAnsi(text, bytes) && WriteBytes(bytes);
}

bool CJexXStream::WriteUtf8Chars(const char *text, int count) {
  if (text == nullptr) return false;
  return WriteUtf8(count < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(count)));
}

bool CJexXStream::WriteUtf8(std::string_view text) {
  // Replacing ill-formed bytes never shortens a text.
  if (text.size() > kMaxStreamBytes - m_Position) return false;
  std::string bytes;
  return UnicodeToUtf8(text, bytes) && WriteBytes(bytes);
}

// Only the first two bytes of the whole buffer decide, so every line of a stream gets the same
// verdict. For example, 41 00 gives true and 41 42 gives false.
bool CJexXStream::IsUtf16Text(int delimiter) const {
  if (m_Size < 2) return false;
  if (m_Buffer[0] == 0xFF && m_Buffer[1] == 0xFE) return true;
  // Where a zero byte ends lines, zero bytes say nothing of the encoding.
  return delimiter != 0 && m_Buffer[0] != 0 && m_Buffer[1] == 0;
}

bool CJexXStream::ScanLine(bool stopAtZero, int delimiter, char *buffer, bool &zeroSeen, uint32_t &consumed,
                           uint32_t bufferSize, uint32_t &length) {
  zeroSeen = false;
  consumed = 0;
  length = 0;
  if (buffer == nullptr) return false;
  // Emptying the buffer first makes every later false result leave an empty string where there is
  // room.
  if (bufferSize > 0) buffer[0] = '\0';
  if (bufferSize <= 1 || m_Position >= m_Size) return false;

  const uint8_t *data = m_Buffer + m_Position;
  const uint32_t available = m_Size - m_Position;
  // One byte is kept back for the terminating zero written at the end.
  const uint32_t limit = available < bufferSize - 1 ? available : bufferSize - 1;
  // Past the data these give -1, which never equals CR, LF or a delimiter byte (0 to 255), so the
  // data's end is never taken for a line end.
  const auto byteAt = [&](uint32_t i) { return i < available ? static_cast<int>(data[i]) : -1; };
  const auto unitAt = [&](uint32_t i) { return i + 1 < available ? data[i] | data[i + 1] << 8 : -1; };
  const auto isEnd = [&](int c) { return delimiter == kLineEnds ? (c == kCR || c == kLF) : c == delimiter; };

  uint32_t i = 0;
  bool ended = false;
  // Units start at even offsets of the buffer, so a line starting at an odd position is scanned
  // byte by byte instead.
  if (!stopAtZero && m_Position % 2 == 0 && IsUtf16Text(delimiter)) {
    // A UTF-16LE text read unit by unit from an even offset: no unit is ever split by a
    // line end or by the cut at the limit.
    zeroSeen = true;
    while (i < available) {
      const int unit = unitAt(i);
      // Only one byte is left, so a lone CR or LF byte ends the line.
      if (unit < 0 && isEnd(data[i])) {  // a line end whose zero byte is missing at the end
        consumed = i + 1;
        ended = true;
        break;
      }
      if (unit >= 0 && isEnd(unit)) {
        consumed = i + 2;
        if (delimiter == kLineEnds && unit == kCR && unitAt(i + 2) == kLF) consumed += 2;
        ended = true;
        break;
      }
      // With bufferSize 2 the limit is 1, and the first unit would not fit; copying one byte still
      // moves the position. Otherwise a unit that would pass the limit stops the line unsplit:
      // with bufferSize 6 the units at 0 and 2 are copied and length is 4.
      const uint32_t step = (unit < 0 || (i + 2 > limit && i == 0)) ? 1 : 2;  // an odd last byte
      if (i + step > limit) break;
      std::memcpy(buffer + i, data + i, step);
      i += step;
    }
  } else {
    for (; i < available; ++i) {
      const uint8_t b = data[i];
      // Without stopAtZero or a zero delimiter, a zero byte is data.
      if (b == 0 && (stopAtZero || delimiter == 0)) {
        consumed = i + 1;
        ended = true;
        break;
      }
      // A zero byte elsewhere in the line does not change where it ends: a stray zero in a
      // UTF-8 text damages its own line only.
      if (b != 0 && isEnd(b)) {
        // The offset is counted from the line's start. For 61 00 0A 00, i = 2 is LF followed by a
        // zero, so 4 bytes are consumed and zeroSeen is set.
        if (!stopAtZero && i % 2 == 0 && byteAt(i + 1) == 0) {
          // A whole UTF-16LE unit: its zero high byte is part of the line end.
          consumed = i + 2;
          zeroSeen = true;
          if (delimiter == kLineEnds && b == kCR && unitAt(i + 2) == kLF) consumed += 2;
          ended = true;
          break;
        }
        consumed = i + 1;
        // Trace of "ab\r\ncd": i = 2 is CR and the next byte is LF, so consumed is 4 and length 2.
        if (delimiter == kLineEnds && b == kCR && byteAt(i + 1) == kLF) ++consumed;
        ended = true;
        break;
      }
      // The end tests come before this check, so with bufferSize 4, "abc\n" still consumes its LF:
      // consumed is 4 and length 3.
      if (i == limit) break;
      // Only zeros copied into the line set zeroSeen.
      if (b == 0) zeroSeen = true;
      buffer[i] = static_cast<char>(b);
    }
  }
  length = i;
  // With no line end, only the copied bytes are consumed, so the rest of a cut line is read by the
  // next call.
  if (!ended) consumed = i;
  buffer[length] = '\0';
  m_Position += consumed;
  return true;
}

bool CJexXStream::ReadLineBytes(bool stopAtZero, char *buffer, bool &zeroSeen, uint32_t &consumed,
                                uint32_t bufferSize, uint32_t &length) {
  return ScanLine(stopAtZero, kLineEnds, buffer, zeroSeen, consumed, bufferSize, length);
}

bool CJexXStream::ReadLineBytesDelimited(bool stopAtZero, char delimiter, char *buffer, bool &zeroSeen,
                                         uint32_t &consumed, uint32_t bufferSize, uint32_t &length) {
  return ScanLine(stopAtZero, static_cast<uint8_t>(delimiter), buffer, zeroSeen, consumed, bufferSize, length);
}

bool CJexXStream::ReadTextLine(bool stopAtZero, int delimiter, std::string &text, uint32_t maxBytes) {
  text.clear();
  if (maxBytes <= 1 || m_Position >= m_Size) return false;
  // The buffer is released through FreeBuffer on every return, the throwing paths included.
  std::unique_ptr<char, decltype(&FreeBuffer)> buffer(static_cast<char *>(AllocateBuffer(maxBytes)), FreeBuffer);
  if (buffer == nullptr) return false;
  // Recorded before ScanLine moves the position, because marks are skipped only on a line that
  // began at offset 0.
  const uint32_t start = m_Position;
  bool zeroSeen;
  uint32_t consumed, length;
  if (!ScanLine(stopAtZero, delimiter, buffer.get(), zeroSeen, consumed, maxBytes, length)) return false;
  std::string_view line(buffer.get(), length);
  try {
    if (start == 0 && consumed >= kByteOrderMarkSize && line.starts_with(kByteOrderMark)) {
      line.remove_prefix(kByteOrderMarkSize);
      // With stopAtZero the zero already ended the line; otherwise the text stops at the first
      // zero byte.
      text = SanitizeUtf8(line.substr(0, line.find('\0')));
    } else if (!stopAtZero && zeroSeen) {
      if (start == 0 && line.starts_with(kUtf16ByteOrderMark)) line.remove_prefix(2);
      // A line such as 68 00 69 00 becomes "hi".
      text = Utf16LEToUtf8(line);
    } else {
      text = SanitizeUtf8(line.substr(0, line.find('\0')));
    }
  } catch (const std::exception &) {
    text.clear();
    return false;
  }
  return true;
}

bool CJexXStream::ReadLine(bool stopAtZero, std::string &text, uint32_t maxBytes) {
  return ReadTextLine(stopAtZero, kLineEnds, text, maxBytes);
}

bool CJexXStream::ReadLineDelimited(bool stopAtZero, char delimiter, uint32_t maxBytes, std::string &text) {
  return ReadTextLine(stopAtZero, static_cast<uint8_t>(delimiter), text, maxBytes);
}

bool CJexXStream::LoadFromFile(const std::string &path) {
  Clear();
  // The "e" flag opens the file close-on-exec, a glibc extension to the mode string.
  FileHandle file(std::fopen(path.c_str(), "rbe"));
  if (file == nullptr) return false;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxStreamBytes) return false;
  // An empty file leaves no buffer and size 0, and still counts as success.
  if (size == 0) return true;
  const auto bytes = static_cast<uint32_t>(size);
  if (!Reserve(bytes) || std::fread(m_Buffer, 1, bytes, file.get()) != bytes) {
    Clear();
    return false;
  }
  m_Size = bytes;
  // The position ends at the size, so reading the loaded data needs Seek(0, 0) first.
  m_Position = bytes;
  return true;
}

bool CJexXStream::SaveToFile(const std::string &path, bool byteOrderMark) const {
  // "w" creates or truncates, so a failed write can leave a shortened file.
  std::FILE *file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return false;
  bool ok = true;
  if (byteOrderMark) ok = std::fwrite(kByteOrderMark, 1, kByteOrderMarkSize, file) == kByteOrderMarkSize;
  if (ok && m_Size != 0) ok = std::fwrite(m_Buffer, 1, m_Size, file) == m_Size;
  // Buffered write errors (a full disk) show only when the file is closed.
  return std::fclose(file) == 0 && ok;
}

bool CJexXStream::CopyFrom(const CJexXStream &other) {
  // Clearing on a self-copy would free the very data to be copied.
  if (&other == this) return true;
  Clear();
  return other.m_Size == 0 || Write(other.m_Buffer, other.m_Size) == other.m_Size;
}

bool CJexXStream::GetText(std::string &text) const {
  try {
    std::string_view data(reinterpret_cast<const char *>(m_Buffer), m_Size);
    // An empty stream gives a view of zero bytes and an empty text.
    text = SanitizeUtf8(data.substr(0, data.find('\0')));
    return true;
  } catch (const std::exception &) {
    text.clear();
    return false;
  }
}

std::string CJexXStream::ToText() const {
  std::string text;
  (void)GetText(text);  // a failure leaves the text empty, this function's failure result
  return text;
}

// Clearing here, while the object is still this class, makes Clear's call of Free reach
// FreeBuffer. The base destructor then finds the buffer already null.
CJexXSerializationStream::~CJexXSerializationStream() { Clear(); }

void *CJexXSerializationStream::Realloc(void *block, std::size_t size) { return ReallocateBuffer(block, size); }

void *CJexXSerializationStream::Alloc(std::size_t size) { return AllocateBuffer(size); }

void CJexXSerializationStream::Free(void *block) { FreeBuffer(block); }
