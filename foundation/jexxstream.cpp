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

CJexXStream::~CJexXStream() { CJexXStream::Clear(); }

void CJexXStream::Clear() {
  Free(m_Buffer);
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
    uint32_t capacity = n > kJexXStreamMinGrowth ? n : kJexXStreamMinGrowth;
    auto *block = static_cast<uint8_t *>(Alloc(capacity));
    if (block == nullptr) return false;
    m_Buffer = block;
    m_Capacity = capacity;
    return true;
  }
  if (n > kMaxStreamBytes - m_Capacity) return false;
  uint32_t step = m_Capacity / 3 > kJexXStreamMinGrowth ? m_Capacity / 3 : kJexXStreamMinGrowth;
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
  if (end > m_Capacity && !Reserve(end - m_Capacity)) return 0;
  std::memmove(m_Buffer + m_Position, bytes, n);
  m_Position = end;
  if (end > m_Size) m_Size = end;
  return n;
}

uint32_t CJexXStream::Read(void *bytes, uint32_t n) {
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
  m_Position = position > m_Size ? m_Size : position;
  return true;
}

bool CJexXStream::SetSize(uint32_t size) {
  if (size > m_Capacity && !Reserve(size - m_Capacity)) return false;
  if (size > m_Size) std::memset(m_Buffer + m_Size, 0, size - m_Size);
  m_Size = size;
  if (m_Position > m_Size) m_Position = m_Size;
  return true;
}

bool CJexXStream::WriteBytes(const char *bytes, int count) {
  if (bytes == nullptr) return false;
  std::size_t n = count < 0 ? std::strlen(bytes) : static_cast<std::size_t>(count);
  if (n == 0) return true;
  return n <= kMaxStreamBytes && Write(bytes, static_cast<uint32_t>(n)) == n;
}

bool CJexXStream::WriteWide(const char *text, int count) {
  if (text == nullptr) return false;
  std::string units;
  try {
    units = Utf8ToUtf16LE(count < 0 ? std::string_view(text) : std::string_view(text, count));
  } catch (const std::exception &) {
    return false;
  }
  return WriteBytes(units.data(), static_cast<int>(units.size()));
}

bool CJexXStream::WriteWideString(const std::string &text) {
  return WriteWide(text.data(), static_cast<int>(text.size()));
}

bool CJexXStream::WriteConverted(bool (*convert)(const char *, int, std::string &), const char *text, int count) {
  if (text == nullptr) return false;
  std::string bytes;
  int length = count < 0 ? static_cast<int>(std::strlen(text)) : count;
  return convert(text, length, bytes) && WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
}

bool CJexXStream::WriteAnsiChars(const char *text, int count) { return WriteConverted(WideToAnsi, text, count); }

bool CJexXStream::WriteAnsi(const std::string &text) { return WriteAnsiChars(text.data(), static_cast<int>(text.size())); }

bool CJexXStream::WriteUtf8Chars(const char *text, int count) { return WriteConverted(WideToUtf8, text, count); }

bool CJexXStream::WriteUtf8(const std::string &text) { return WriteUtf8Chars(text.data(), static_cast<int>(text.size())); }

bool CJexXStream::IsUtf16Text() const {
  return m_Size >= 2 && ((m_Buffer[0] == 0xFF && m_Buffer[1] == 0xFE) || (m_Buffer[0] != 0 && m_Buffer[1] == 0));
}

bool CJexXStream::ScanLine(bool stop_at_zero, int delimiter, char *buffer, bool &zero_seen, uint32_t &consumed,
                           uint32_t buffer_size, uint32_t &length) {
  zero_seen = false;
  consumed = 0;
  length = 0;
  if (buffer == nullptr) return false;
  if (buffer_size > 0) buffer[0] = '\0';
  if (buffer_size <= 1 || m_Position >= m_Size) return false;

  const uint8_t *data = m_Buffer + m_Position;
  const uint32_t available = m_Size - m_Position;
  const uint32_t limit = available < buffer_size - 1 ? available : buffer_size - 1;
  const auto byte_at = [&](uint32_t i) { return i < available ? static_cast<int>(data[i]) : -1; };
  const auto unit_at = [&](uint32_t i) { return i + 1 < available ? data[i] | data[i + 1] << 8 : -1; };
  const auto is_end = [&](int c) { return delimiter == kLineEnds ? (c == kCR || c == kLF) : c == delimiter; };

  uint32_t i = 0;
  bool ended = false;
  if (!stop_at_zero && m_Position % 2 == 0 && IsUtf16Text()) {
    // A UTF-16LE text read unit by unit from an even offset: no unit is ever split by a
    // line end or by the cut at the limit.
    zero_seen = true;
    while (i < available) {
      const int unit = unit_at(i);
      if (unit < 0 && is_end(data[i])) {  // a line end whose zero byte is missing at the end
        consumed = i + 1;
        ended = true;
        break;
      }
      if (unit >= 0 && is_end(unit)) {
        consumed = i + 2;
        if (delimiter == kLineEnds && unit == kCR && unit_at(i + 2) == kLF) consumed += 2;
        ended = true;
        break;
      }
      const uint32_t step = (unit < 0 || (i + 2 > limit && i == 0)) ? 1 : 2;  // an odd last byte
      if (i + step > limit) break;
      std::memcpy(buffer + i, data + i, step);
      i += step;
    }
  } else {
    for (; i < available; ++i) {
      const uint8_t b = data[i];
      if (b == 0 && stop_at_zero) {
        consumed = i + 1;
        ended = true;
        break;
      }
      if (b != 0 && is_end(b)) {
        if (!stop_at_zero && i % 2 == 0 && byte_at(i + 1) == 0) {
          // A whole UTF-16LE unit: its zero high byte is part of the line end.
          consumed = i + 2;
          zero_seen = true;
          if (delimiter == kLineEnds && b == kCR && unit_at(i + 2) == kLF) consumed += 2;
          ended = true;
          break;
        }
        if (!zero_seen) {
          consumed = i + 1;
          if (delimiter == kLineEnds && b == kCR && byte_at(i + 1) == kLF) ++consumed;
          ended = true;
          break;
        }
        // Otherwise a byte of a UTF-16LE character: data.
      }
      if (i == limit) break;
      if (b == 0) zero_seen = true;
      buffer[i] = static_cast<char>(b);
    }
  }
  length = i;
  if (!ended) consumed = i;
  buffer[length] = '\0';
  m_Position += consumed;
  return true;
}

bool CJexXStream::ReadLineBytes(bool stop_at_zero, char *buffer, bool &zero_seen, uint32_t &consumed,
                                uint32_t buffer_size, uint32_t &length) {
  return ScanLine(stop_at_zero, kLineEnds, buffer, zero_seen, consumed, buffer_size, length);
}

bool CJexXStream::ReadLineBytesDelimited(bool stop_at_zero, char delimiter, char *buffer, bool &zero_seen,
                                         uint32_t &consumed, uint32_t buffer_size, uint32_t &length) {
  return ScanLine(stop_at_zero, static_cast<uint8_t>(delimiter), buffer, zero_seen, consumed, buffer_size, length);
}

bool CJexXStream::ReadTextLine(bool stop_at_zero, int delimiter, std::string &text, uint32_t max_bytes) {
  text.clear();
  if (max_bytes <= 1 || m_Position >= m_Size) return false;
  std::unique_ptr<char, decltype(&FreeBuffer)> buffer(static_cast<char *>(AllocateBuffer(max_bytes)), FreeBuffer);
  if (buffer == nullptr) return false;
  const uint32_t start = m_Position;
  bool zero_seen;
  uint32_t consumed, length;
  if (!ScanLine(stop_at_zero, delimiter, buffer.get(), zero_seen, consumed, max_bytes, length)) return false;
  std::string_view line(buffer.get(), length);
  try {
    if (start == 0 && consumed >= kByteOrderMarkSize && line.starts_with(kByteOrderMark)) {
      line.remove_prefix(kByteOrderMarkSize);
      text = SanitizeUtf8(line.substr(0, line.find('\0')));
    } else if (!stop_at_zero && zero_seen) {
      if (start == 0 && line.starts_with(kUtf16ByteOrderMark)) line.remove_prefix(2);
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

bool CJexXStream::ReadLine(bool stop_at_zero, std::string &text, uint32_t max_bytes) {
  return ReadTextLine(stop_at_zero, kLineEnds, text, max_bytes);
}

bool CJexXStream::ReadLineDelimited(bool stop_at_zero, char delimiter, uint32_t max_bytes, std::string &text) {
  return ReadTextLine(stop_at_zero, static_cast<uint8_t>(delimiter), text, max_bytes);
}

bool CJexXStream::LoadFromFile(const std::string &path) {
  Clear();
  FileHandle file(std::fopen(path.c_str(), "rbe"));
  if (file == nullptr) return false;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxStreamBytes) return false;
  if (size == 0) return true;
  const auto bytes = static_cast<uint32_t>(size);
  if (!Reserve(bytes) || std::fread(m_Buffer, 1, bytes, file.get()) != bytes) {
    Clear();
    return false;
  }
  m_Size = bytes;
  m_Position = bytes;
  return true;
}

bool CJexXStream::SaveToFile(const std::string &path, bool byte_order_mark) const {
  std::FILE *file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return false;
  bool ok = true;
  if (byte_order_mark) ok = std::fwrite(kByteOrderMark, 1, kByteOrderMarkSize, file) == kByteOrderMarkSize;
  if (ok && m_Size != 0) ok = std::fwrite(m_Buffer, 1, m_Size, file) == m_Size;
  // Buffered write errors (a full disk) show only when the file is closed.
  return std::fclose(file) == 0 && ok;
}

bool CJexXStream::CopyFrom(const CJexXStream &other) {
  if (&other == this) return true;
  Clear();
  return other.m_Size == 0 || Write(other.m_Buffer, other.m_Size) == other.m_Size;
}

bool CJexXStream::GetText(std::string &text) const {
  try {
    std::string_view data(reinterpret_cast<const char *>(m_Buffer), m_Size);
    text = SanitizeUtf8(data.substr(0, data.find('\0')));
    return true;
  } catch (const std::exception &) {
    text.clear();
    return false;
  }
}

std::string CJexXStream::ToText() const {
  std::string text;
  GetText(text);
  return text;
}

CJexXSerializationStream::~CJexXSerializationStream() { Clear(); }

void *CJexXSerializationStream::Realloc(void *block, std::size_t size) { return ReallocateBuffer(block, size); }

void *CJexXSerializationStream::Alloc(std::size_t size) { return AllocateBuffer(size); }

void CJexXSerializationStream::Free(void *block) { FreeBuffer(block); }
