/*
 * Converts text between UTF-8 and code pages, parses and formats numbers, splits, searches and
 * replaces in UTF-8 text, and implements the string holders. Each conversion entry point goes
 * through ConvertCounted, ConvertToBuffer or Converted into EncodeText or DecodeText, which clean
 * the UTF-8 and hand any other code page to the platform converter. ParseInt and ParseInt64 go
 * through ReadIntegerOrFloat, which chooses ReadFloat when the text holds a '.' and ReadInteger
 * otherwise. Work that allocates runs inside NoThrow, so a std::exception becomes a false result
 * instead of escaping.
 */
#include "foundation/jexxstrings.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "foundation/jexxmemory.h"
#include "foundation/jexxutf16.h"
#include "platform/codepage.h"

namespace {

// Runs a step that builds strings; a thrown allocation failure becomes false.
template <typename Step>
bool NoThrow(Step &&step) noexcept {
  // Catches std::exception, which includes std::bad_alloc and std::length_error; since the wrapper
  // is noexcept, any other exception ends in std::terminate.
  try {
    return step();
  } catch (const std::exception &) {
    return false;
  }
}

// Text (UTF-8) to code-page bytes.
bool EncodeText(unsigned codePage, std::string_view text, std::string &out) {
  bool ok = NoThrow([&] {
    // Bad UTF-8 is cleaned before any conversion, so the converter sees only well-formed input;
    // for the UTF-8 code page the cleaned text is itself the result.
    std::string clean = SanitizeUtf8(text);
    if (codePage == kCodePageUtf8) {
      out.swap(clean);
      return true;
    }
    if (codePage == kCodePageAnsi) return platform::EncodeFromUtf8(platform::GetAnsiCharsetName(), clean, out);
    // Any other number becomes a charset name: code page 437 is asked for as CP437.
    return platform::EncodeFromUtf8("CP" + std::to_string(codePage), clean, out);
  });
  // A failed or throwing conversion leaves out empty rather than half filled.
  if (!ok) out.clear();
  return ok;
}

// Code-page bytes to text (UTF-8).
bool DecodeText(unsigned codePage, std::string_view bytes, std::string &out) {
  bool ok = NoThrow([&] {
    if (codePage == kCodePageUtf8) {
      out = SanitizeUtf8(bytes);
      return true;
    }
    if (codePage == kCodePageAnsi) return platform::DecodeToUtf8(platform::GetAnsiCharsetName(), bytes, out);
    return platform::DecodeToUtf8("CP" + std::to_string(codePage), bytes, out);
  });
  if (!ok) out.clear();
  return ok;
}

using Converter = bool (*)(unsigned, std::string_view, std::string &);

// The pointer-and-count form of a conversion.
bool ConvertCounted(Converter convert, unsigned codePage, const char *source, int count, std::string &out) {
  // A negative count does not mean zero-terminated here: it fails like a null source, with out
  // cleared.
  if (source == nullptr || count < 0) {
    out.clear();
    return false;
  }
  return convert(codePage, std::string_view(source, count), out);
}

// The conversion copied into a zero-terminated buffer from AllocateBuffer.
char *ConvertToBuffer(Converter convert, unsigned codePage, const char *source, int count) {
  std::string converted;
  if (!ConvertCounted(convert, codePage, source, count, converted)) return nullptr;
  // +1 for the terminating zero, which c_str() supplies for the memcpy; the caller releases the
  // block with FreeBuffer.
  char *buffer = static_cast<char *>(AllocateBuffer(converted.size() + 1));
  if (buffer != nullptr) std::memcpy(buffer, converted.c_str(), converted.size() + 1);
  return buffer;
}

// The returning form: the converted text, empty on failure.
std::string Converted(Converter convert, unsigned codePage, const char *source, int count) {
  std::string out;
  // The result is ignored because every failure path leaves out empty, and that is this form's
  // failure value.
  ConvertCounted(convert, codePage, source, count, out);
  return out;
}

std::string_view ViewOf(const char *text) { return text == nullptr ? std::string_view() : std::string_view(text); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// How a text reads as a number of a range.
enum class NumberRead { kRead, kNoNumber, kOutOfRange };

// Reads an integer text whose value must lie within [min, max].
NumberRead ReadInteger(std::string_view text, int64_t min, int64_t max, int64_t &value) {
  // Leading blanks are skipped but trailing ones are not: "12 " fails at the blank as no number.
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  // '$' or 0x/0X selects base 16, and either needs a digit after it, since i == size then gives
  // kNoNumber.
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return NumberRead::kNoNumber;
  // The largest magnitude allowed. For a negative text this is -min, computed as -(min + 1) + 1 so
  // that it stays within int64: for int32 that is 2147483647 + 1 = 2147483648, one more than max.
  const uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
  uint64_t magnitude = 0;
  bool within = true;  // the digits read so far stay within the limit
  // Once the value is out of range the remaining digits are still checked, so a later non-digit
  // makes the text no number rather than out of range.
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return NumberRead::kNoNumber;
    // Tests magnitude * base + digit <= limit without overflowing. With limit 2147483647,
    // magnitude 214748364 and digit 8, (2147483647 - 8) / 10 = 214748363, so "2147483648" is out
    // of range; after a '-' the limit 2147483648 gives 214748364 and the value fits.
    within = within && magnitude <= (limit - static_cast<uint64_t>(digit)) / base;
    if (within) magnitude = magnitude * base + static_cast<uint64_t>(digit);
  }
  if (!within) return NumberRead::kOutOfRange;
  // 0 - magnitude is computed unsigned and then converted, so a magnitude of 2^63 becomes
  // INT64_MIN in two's complement without a signed overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return NumberRead::kRead;
}

// Reads a float text by the grammar of ParseFloat.
bool ReadFloat(std::string_view text, double &value) {
  // Blanks are trimmed at both ends, unlike in ReadInteger.
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  std::string_view number = text.substr(begin, end - begin);
  std::size_t i = 0;
  bool negative = false;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
  const std::size_t unsignedStart = i;
  std::size_t digits = 0;
  const auto skipDigits = [&] {
    std::size_t start = i;
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
    return i - start;
  };
  digits += skipDigits();
  if (i < number.size() && number[i] == '.') {
    ++i;
    digits += skipDigits();
  }
  // Digits before and after the point count together: "5.", ".5" and "5" pass, while "." alone
  // fails.
  if (digits == 0) return false;
  // An exponent needs at least one digit, so "1e" and "1e+" fail.
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    if (skipDigits() == 0) return false;
  }
  // Anything left over, such as hex digits, "inf" or an inner blank, fails the whole text.
  if (i != number.size()) return false;
  // from_chars takes no leading sign, so it reads the unsigned rest.
  std::string_view body = number.substr(unsignedStart);
  double parsed = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), parsed, std::chars_format::general);
  // from_chars reports result_out_of_range for a value such as "1e999", which fails the text
  // instead of giving infinity.
  if (ec != std::errc() || ptr != body.data() + body.size()) return false;
  value = negative ? -parsed : parsed;
  return true;
}

// ParseInt and ParseInt64 over [min, max], telling a text that is no number from one out of range.
NumberRead ReadIntegerOrFloat(std::string_view text, int64_t min, int64_t max, int64_t &value) {
  // A '.' anywhere selects the float reading; "1e3" has none, so it goes to ReadInteger, where 'e'
  // is no base-10 digit and the text is no number.
  if (text.find('.') != std::string_view::npos) {
    double number;
    if (!ReadFloat(text, number)) return NumberRead::kNoNumber;
    // Truncates toward zero: "2.9" gives 2 and "-2.9" gives -2.
    number = std::trunc(number);
    // min and -min (= max + 1) are powers of two, so both bounds are exact doubles.
    if (number < static_cast<double>(min) || number >= -static_cast<double>(min)) return NumberRead::kOutOfRange;
    value = static_cast<int64_t>(number);
    return NumberRead::kRead;
  }
  return ReadInteger(text, min, max, value);
}

int64_t ParseIntegerOrFloat(std::string_view text, int64_t min, int64_t max, int64_t defaultValue) {
  int64_t value;
  return ReadIntegerOrFloat(text, min, max, value) == NumberRead::kRead ? value : defaultValue;
}

template <typename Int>
std::string DecimalText(Int value) {
  // 24 characters hold any int64, which needs at most 20 with its sign.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Byte offsets of the code points of a text, with their lower cases, for searching
// without case while copying the original bytes.
struct LoweredText {
  std::u32string lower;
  std::vector<std::size_t> offsets;  // offsets[i]: first byte of code point i; one more at the end
};

// pos advances one code point per step, so offsets and lower grow together and the final push adds
// the end offset; for "aé" the offsets are 0, 1 and 3.
LoweredText Lower(std::string_view text) {
  LoweredText result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    result.offsets.push_back(pos);
    result.lower.push_back(platform::LowerCaseCodePoint(NextUtf8CodePoint(text, pos)));
  }
  result.offsets.push_back(text.size());
  return result;
}

}  // namespace

CJexXStringBase::CJexXStringBase() noexcept : m_Buffer(nullptr), m_Length(0), m_Capacity(0) {}

CJexXStringBase::~CJexXStringBase() { CJexXStringBase::Free(); }

void CJexXStringBase::Free() noexcept {
  FreeBuffer(m_Buffer);
  CJexXStringBase::Reset();
}

void CJexXStringBase::Reset() noexcept {
  m_Buffer = nullptr;
  m_Length = 0;
  m_Capacity = 0;
}

bool CJexXStringBase::Assign(const char *text, int count) noexcept {
  // A negative count measures up to the zero; a null text or a zero length frees the buffer and
  // leaves the holder empty, with success.
  std::size_t length = text == nullptr ? 0 : (count < 0 ? std::strlen(text) : static_cast<std::size_t>(count));
  if (length == 0) {
    Free();
    return true;
  }
  // A new block first, so that text may lie in the old one.
  char *block = static_cast<char *>(AllocateBuffer(length + 1));
  if (block != nullptr) {
    std::memcpy(block, text, length);
    block[length] = '\0';
  }
  // The old buffer is freed whether or not the allocation worked, so a failure leaves the holder
  // empty rather than with its old text.
  Free();
  if (block == nullptr) return false;
  m_Buffer = block;
  m_Length = length;
  // The block is exactly length + 1 bytes, so the capacity equals the length.
  m_Capacity = length;
  return true;
}

CJexXWideString::CJexXWideString() noexcept : m_Empty('\0') {}

// Copies that cannot get memory are empty (see the header): Assign leaves no text then.
CJexXWideString::CJexXWideString(const char *text) noexcept : m_Empty('\0') { (void)Assign(text, -1); }

CJexXWideString::CJexXWideString(const CJexXWideString &other) noexcept : m_Empty('\0') {
  (void)Assign(other.m_Buffer, static_cast<int>(other.m_Length));
}

// Delegates to move assignment; the base constructor has already nulled the fields, so the Free
// there releases nothing.
CJexXWideString::CJexXWideString(CJexXWideString &&other) noexcept : m_Empty('\0') { *this = std::move(other); }

CJexXWideString &CJexXWideString::operator=(const CJexXWideString &other) noexcept {
  if (this != &other) (void)Assign(other.m_Buffer, static_cast<int>(other.m_Length));  // empty when out of memory
  return *this;
}

CJexXWideString &CJexXWideString::operator=(CJexXWideString &&other) noexcept {
  if (this != &other) {
    Free();
    m_Buffer = other.m_Buffer;
    m_Length = other.m_Length;
    m_Capacity = other.m_Capacity;
    // Takes over other's block without copying, and Reset empties other so that its destructor
    // does not free the same block.
    other.Reset();
  }
  return *this;
}

CJexXWideString::~CJexXWideString() = default;

void CJexXWideString::Reset() noexcept {
  CJexXStringBase::Reset();
  m_Empty = '\0';
}

CJexXSyncWideString::~CJexXSyncWideString() { Clear(); }

CJexXWideString CJexXSyncWideString::Get() {
  CJexXLockGuard guard(m_Lock);
  // The copy is made under the lock, so it never sees a half-set text; a copy that cannot get
  // memory is empty.
  return m_Text;
}

bool CJexXSyncWideString::Set(const char *text) {
  // A null text is refused before the lock is taken, and the old text stays.
  if (text == nullptr) return false;
  CJexXLockGuard guard(m_Lock);
  // When Assign fails it has already freed the old text, so the holder is left empty.
  return m_Text.Assign(text, -1);
}

void CJexXSyncWideString::Clear() {
  CJexXLockGuard guard(m_Lock);
  m_Text.Free();
}

CJexXSyncAnsiString::~CJexXSyncAnsiString() { Clear(); }

void CJexXSyncAnsiString::Clear() {
  CJexXLockGuard guard(m_Lock);
  FreeBuffer(m_Text);
  m_Text = nullptr;
}

std::string CJexXSyncAnsiString::Get() {
  CJexXLockGuard guard(m_Lock);
  try {
    // Building the copy can throw, and that case returns the empty text.
    return m_Text != nullptr ? std::string(m_Text) : std::string();
  } catch (const std::exception &) {
    return std::string();
  }
}

bool CJexXSyncAnsiString::Set(const char *text) {
  if (text == nullptr) return false;
  // strlen runs before the lock, so the lock is held only for the reallocation and the copy.
  const std::size_t length = std::strlen(text);
  CJexXLockGuard guard(m_Lock);
  void *grown = ReallocateBuffer(m_Text, length + 1);
  // On failure m_Text is not replaced and the call reports false.
  if (grown == nullptr) return false;
  m_Text = static_cast<char *>(grown);
  std::memcpy(m_Text, text, length + 1);
  return true;
}

char *WideToBytes(unsigned codePage, const char *text, int count) {
  return ConvertToBuffer(EncodeText, codePage, text, count);
}

char *BytesToWide(unsigned codePage, const char *bytes, int count) {
  return ConvertToBuffer(DecodeText, codePage, bytes, count);
}

bool WideToCodePage(unsigned codePage, const char *text, int count, std::string &out) {
  return ConvertCounted(EncodeText, codePage, text, count, out);
}

bool CodePageToUnicode(unsigned codePage, const char *bytes, int count, std::string &out) {
  return ConvertCounted(DecodeText, codePage, bytes, count, out);
}

bool WideToAnsi(const char *text, int count, std::string &out) {
  return ConvertCounted(EncodeText, kCodePageAnsi, text, count, out);
}

bool UnicodeToAnsi(std::string_view text, std::string &out) { return EncodeText(kCodePageAnsi, text, out); }

std::string ConvertToAnsi(const std::string &text) {
  std::string out;
  EncodeText(kCodePageAnsi, text, out);
  return out;
}

bool WideToUtf8(const char *text, int count, std::string &out) {
  return ConvertCounted(EncodeText, kCodePageUtf8, text, count, out);
}

bool UnicodeToUtf8(std::string_view text, std::string &out) { return EncodeText(kCodePageUtf8, text, out); }

std::string ConvertToUtf8(const std::string &text) {
  std::string out;
  EncodeText(kCodePageUtf8, text, out);
  return out;
}

bool AnsiToUnicode(const char *bytes, int count, std::string &out) {
  return ConvertCounted(DecodeText, kCodePageAnsi, bytes, count, out);
}

bool Utf8ToUnicode(const char *bytes, int count, std::string &out) {
  return ConvertCounted(DecodeText, kCodePageUtf8, bytes, count, out);
}

std::string ConvertFromUtf8(const char *bytes, int count) { return Converted(DecodeText, kCodePageUtf8, bytes, count); }

bool Utf8StringToUnicode(const std::string &bytes, std::string &out) { return DecodeText(kCodePageUtf8, bytes, out); }

std::string AnsiBytesToUtf8(const char *bytes, int count) { return Converted(DecodeText, kCodePageAnsi, bytes, count); }

std::string Utf8BytesToAnsi(const char *bytes, int count) {
  std::string text, out;
  // A failed conversion empties out, which is this function's failure result.
  if (Utf8ToUnicode(bytes, count, text)) (void)UnicodeToAnsi(text, out);
  return out;
}

void SplitAtFirst(std::string_view text, std::string_view separator, std::string &head, std::string &tail) {
  NoThrow([&] {
    // An empty separator, or one that is not found, puts the whole text in head and leaves tail
    // empty.
    std::size_t at = separator.empty() ? std::string_view::npos : text.find(separator);
    std::string first(text.substr(0, at));
    std::string rest(at == std::string_view::npos ? std::string_view() : text.substr(at + separator.size()));
    // Both parts are built before head and tail change, so text may view either of them; on
    // failure neither changes.
    head.swap(first);
    tail.swap(rest);
    return true;
  });
}

int SplitText(std::string_view text, std::string_view separator, CJexXStringList &out) {
  CJexXStringList separators;
  // Wraps the single separator in a list; if even that cannot be added, out is cleared and 0 is
  // returned.
  if (!separators.Add(std::string(separator))) {
    out.Clear();
    return 0;
  }
  return SplitTextByList(text, separators, out);
}

int SplitTextByList(std::string_view text, const CJexXStringList &separators, CJexXStringList &out) {
  out.Clear();
  if (text.empty()) return 0;
  bool ok = NoThrow([&] {
    std::vector<std::string> list;
    for (int i = 0; i < separators.GetCount(); ++i) list.push_back(separators.Get(i));
    std::string_view rest = text;
    while (true) {
      std::size_t at = std::string_view::npos, length = 0;
      // The first separator in list order that occurs anywhere in rest wins, not the earliest
      // match: with ";" listed before ",", "a,b;c" splits into "a,b" and "c".
      for (const std::string &separator : list) {
        if (separator.empty()) continue;
        at = rest.find(separator);
        if (at != std::string_view::npos) {
          length = separator.size();
          break;
        }
      }
      // The last piece is always added, even when empty, so "a;" gives "a" and an empty item;
      // earlier empty pieces, such as the one between ";;", are dropped.
      if (at == std::string_view::npos) return out.Add(std::string(rest));
      if (at != 0 && !out.Add(std::string(rest.substr(0, at)))) return false;
      rest.remove_prefix(at + length);
    }
  });
  // On failure out holds no partial list; the count returned is always out's count.
  if (!ok) out.Clear();
  return out.GetCount();
}

void ReplaceText(bool caseSensitive, std::string_view text, std::string_view search, std::string &out,
                 std::string_view replacement) {
  NoThrow([&] {
    std::string result;
    if (search.empty()) {
      result = text;
    } else if (caseSensitive) {
      std::size_t from = 0, at;
      // Matches do not overlap and are replaced left to right: replacing "aa" in "aaa" gives one
      // replacement followed by "a".
      while ((at = text.find(search, from)) != std::string_view::npos) {
        result.append(text.substr(from, at - from)).append(replacement);
        from = at + search.size();
      }
      result.append(text.substr(from));
    } else {
      // The search runs on lower-cased code points, but the copied spans come from the original
      // bytes through offsets, so the unmatched text keeps its case.
      LoweredText haystack = Lower(text);
      const std::u32string needle = Lower(search).lower;
      std::size_t from = 0, at;  // in code points
      while ((at = haystack.lower.find(needle, from)) != std::u32string::npos) {
        // offsets turns code point indexes back into byte offsets; its extra end entry keeps
        // offsets[from] valid when the last match ends the text.
        std::size_t begin = haystack.offsets[from];
        result.append(text.substr(begin, haystack.offsets[at] - begin)).append(replacement);
        from = at + needle.size();
      }
      result.append(text.substr(haystack.offsets[from]));
    }
    // out changes only after the whole result is built, so text may view out itself.
    out.swap(result);
    return true;
  });
}

int FindSubText(std::string_view text, std::string_view sub) {
  if (sub.empty()) return 0;
  std::size_t at = text.find(sub);
  // A 1-based position in UTF-16 units, with 0 for not found or an empty sub: "ab" in "xyab" gives
  // 3.
  return at == std::string_view::npos ? 0 : static_cast<int>(GetUtf16Length(text.substr(0, at))) + 1;
}

std::string CopySubText(std::string_view text, int start, int count) {
  std::string result;
  NoThrow([&] {
    if (count < 1) return true;
    std::u16string units = Utf8ToUtf16(text);
    // start counts UTF-16 units from 0, and a negative start means 0; a start past the end, or a
    // count below 1, gives the empty text, and substr cuts count at the end.
    std::size_t first = start < 0 ? 0 : static_cast<std::size_t>(start);
    if (first >= units.size()) return true;
    result = Utf16ToUtf8(std::u16string_view(units).substr(first, static_cast<std::size_t>(count)));
    return true;
  });
  return result;
}

void RemoveLineBreaks(std::string_view text, bool trim, std::string &out) {
  NoThrow([&] {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      // For CR LF the CR is skipped, so the pair becomes one space; a lone CR or LF also becomes a
      // space.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      result.push_back(text[i] == '\r' || text[i] == '\n' ? ' ' : text[i]);
    }
    if (trim) {
      // Trimming treats every byte up to ' ' as blank, control bytes included.
      const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
      std::size_t begin = 0, end = result.size();
      while (begin < end && blank(result[begin])) ++begin;
      while (end > begin && blank(result[end - 1])) --end;
      result = result.substr(begin, end - begin);
    }
    out.swap(result);
    return true;
  });
}

void UnescapeText(const char *text, std::string &out) {
  NoThrow([&] {
    std::string result;
    for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
      if (*p == '\\') {
        char next = p[1];
        // Only a backslash before r, n, another backslash, a double quote or a single quote is an
        // escape; any other backslash, including one right before the final zero, is kept as
        // written.
        char replaced = next == 'r' ? '\r' : next == 'n' ? '\n' : (next == '\\' || next == '"' || next == '\'') ? next : 0;
        if (replaced != 0) {
          result.push_back(replaced);
          ++p;
          continue;
        }
      }
      result.push_back(*p);
    }
    out.swap(result);
    return true;
  });
}

const char *FindOutsideQuotes(const char *text, const char *separator) {
  if (text == nullptr || separator == nullptr || *separator == '\0') return nullptr;
  const std::size_t separatorLength = std::strlen(separator);
  bool inComment = false, inString = false;
  const char *p = text;
  // Each test reads p[k] only after p[0] .. p[k-1] matched characters that are not zero.
  while (*p != '\0') {
    // Inside a comment everything up to the closing star-slash is skipped; without one the search
    // ends and returns null.
    if (inComment) {
      if (p[0] == '*' && p[1] == '/') {
        inComment = false;
        p += 2;
      } else {
        ++p;
      }
      continue;
    }
    if (!inString && p[0] == '/' && p[1] == '*') {
      inComment = true;
      p += 2;
      continue;
    }
    // Backslash escapes count only inside a string, so an escaped quote does not end it.
    if (inString && p[0] == '\\' && (p[1] == '\\' || p[1] == '"')) {
      p += 2;
      continue;
    }
    if (*p == '"') {
      inString = !inString;
      ++p;
      continue;
    }
    if (!inString) {
      // Character literals holding a double quote, with or without a backslash, are stepped over
      // whole, so their quote does not open a string.
      if (p[0] == '\'' && p[1] == '"' && p[2] == '\'') {
        p += 3;
        continue;
      }
      if (p[0] == '\'' && p[1] == '\\' && (p[2] == '\\' || p[2] == '"') && p[3] == '\'') {
        p += 4;
        continue;
      }
      // Compared only outside strings and comments; the address of the first match is returned.
      if (std::strncmp(p, separator, separatorLength) == 0) return p;
    }
    ++p;
  }
  return nullptr;
}

std::string GetStringFromBuffer(const char *units, int count) {
  std::string result;
  // A count of 0 or less gives the empty text.
  if (units != nullptr && count > 0) NoThrow([&] {
      result.assign(units, static_cast<std::size_t>(count));
      return true;
    });
  return result;
}

std::string IntToText(int32_t value) { return DecimalText(value); }

std::string UIntToText(uint32_t value) { return DecimalText(value); }

int32_t ParseInt(std::string_view text, int32_t defaultValue) {
  return static_cast<int32_t>(ParseIntegerOrFloat(text, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max(), defaultValue));
}

int32_t ParseInt(const char *text, int32_t defaultValue) { return ParseInt(ViewOf(text), defaultValue); }

int DigitValue(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  // A letter that is valid in base 16 still fails a smaller base: 'e' is 14, not below 10, so the
  // result is -1.
  return value < static_cast<int>(base) ? value : -1;
}

bool IsIntOutOfRange(std::string_view text) {
  int64_t value;
  // True only for an out-of-range number; a text that is no number gives false.
  return ReadIntegerOrFloat(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), value) ==
         NumberRead::kOutOfRange;
}

int64_t ParseInt64(std::string_view text, int64_t defaultValue) {
  return ParseIntegerOrFloat(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                             defaultValue);
}

int64_t ParseInt64(const char *text, int64_t defaultValue) { return ParseInt64(ViewOf(text), defaultValue); }

double ParseFloat(std::string_view text, double defaultValue) {
  double value;
  return ReadFloat(text, value) ? value : defaultValue;
}

double ParseFloat(const char *text, double defaultValue) { return ParseFloat(ViewOf(text), defaultValue); }

void FormatDouble(double value, std::string &out) {
  NoThrow([&] {
    if (std::isnan(value)) {
      out = "NAN";
      return true;
    }
    if (std::isinf(value)) {
      out = value < 0 ? "-INF" : "INF";
      return true;
    }
    // -0.0 compares equal to 0, and assigning 0 drops the sign.
    if (value == 0) value = 0;  // no "-0"
    // The general form switches to the exponent below 1E-4 and from 1E15 on, as the
    // platform does; only the exponent is spelt differently ("1.5e-07" for "1.5E-7").
    constexpr int kSignificantDigits = 15;
    char buffer[40];
    auto converted = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, kSignificantDigits);
    std::string text(buffer, converted.ptr);
    std::size_t e = text.find('e');
    if (e != std::string::npos) {
      // Skips the 'e' and its sign, then leading zeros of the exponent but never its last digit:
      // "1.5e-07" becomes "1.5E-7" and "1e+15" becomes "1E15".
      std::size_t digits = e + 2;
      while (digits + 1 < text.size() && text[digits] == '0') ++digits;
      text = text.substr(0, e) + "E" + (text[e + 1] == '-' ? "-" : "") + text.substr(digits);
    }
    out.swap(text);
    return true;
  });
}

bool JoinIds(const CJexXArray<int64_t> &ids, std::string &out) {
  return NoThrow([&] {
    std::string result;
    for (int i = 0; i < ids.GetCount(); ++i) {
      // Comma-separated decimal numbers with no spaces; an empty array gives an empty text.
      if (i != 0) result.push_back(',');
      result += DecimalText(ids.Get(i));
    }
    out.swap(result);
    return true;
  });
}

bool SplitIds(std::string_view text, CJexXArray<int64_t> &ids, std::string_view separator) {
  ids.Clear();
  return NoThrow([&] {
    // Views into the text, not copies of what is left: a list of a million ids costs one pass.
    std::string_view rest = text;
    while (true) {
      // An empty separator makes the whole text a single piece.
      const std::size_t at = separator.empty() ? std::string_view::npos : rest.find(separator);
      const std::string_view head = rest.substr(0, at);
      rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + separator.size());
      // An empty piece ends the list, so "1,,2" keeps only 1.
      if (head.empty()) return true;
      // A piece that is no number parses as 0 and is kept, while -1 pieces are dropped: "5,-1,x"
      // gives 5 and 0.
      const int64_t id = ParseInt64(head, 0);
      if (id != -1 && !ids.Add(id)) return false;
      if (rest.empty()) return true;
    }
  });
}
