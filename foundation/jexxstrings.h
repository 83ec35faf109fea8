// String classes and text functions. Text is UTF-8 in std::string; "wide" texts are
// zero-terminated UTF-8, and where positions or lengths are counted they are counted in
// UTF-16 code units as the rest of the system does. No function throws: failures are the
// false, null or empty results each one names. Free functions keep no state and may be
// called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/jexxlist.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxstringlist.h"

// A zero-terminated text in a heap block from AllocateBuffer, or no block. Length and
// capacity are in bytes and equal after an assignment (nothing is allocated ahead).
class CJexXStringBase {
 public:
  CJexXStringBase() noexcept;
  virtual ~CJexXStringBase();
  CJexXStringBase(const CJexXStringBase &) = delete;
  CJexXStringBase &operator=(const CJexXStringBase &) = delete;

  // Releases the block and zeroes the fields.
  virtual void Free() noexcept;
  // Zeroes the fields without releasing the block (the caller has taken it over).
  virtual void Reset() noexcept;

  // Copies count bytes of text (a negative count: up to the terminating zero) and a zero.
  // A null text or a count of 0 frees the block and gives true. False when memory runs
  // out; the string then holds no text. text may point into this string's own block.
  [[nodiscard]] bool Assign(const char *text, int count) noexcept;

  std::size_t GetLength() const noexcept { return m_Length; }
  std::size_t GetCapacity() const noexcept { return m_Capacity; }

 protected:
  char *m_Buffer;          // null when there is no text
  std::size_t m_Length;    // bytes of text, without the zero
  std::size_t m_Capacity;  // bytes of text the block holds, without the zero
};

// A heap text that can be copied out from under a lock. Copies that cannot get memory
// are empty.
class CJexXWideString : public CJexXStringBase {
 public:
  CJexXWideString() noexcept;
  explicit CJexXWideString(const char *text) noexcept;
  CJexXWideString(const CJexXWideString &other) noexcept;
  CJexXWideString(CJexXWideString &&other) noexcept;
  CJexXWideString &operator=(const CJexXWideString &other) noexcept;
  CJexXWideString &operator=(CJexXWideString &&other) noexcept;
  ~CJexXWideString() override;

  void Reset() noexcept override;

  // The text, or the empty text when there is none; never null. Valid until the string
  // is changed or destroyed.
  const char *c_str() const noexcept { return m_Buffer != nullptr ? m_Buffer : &m_Empty; }

 private:
  char m_Empty;  // the empty text handed out while there is no block
};

// A text that threads share, behind its own lock. Any thread; each operation holds the
// lock only for its own copy, replacement or release.
class CJexXSyncWideString {
 public:
  CJexXSyncWideString() = default;
  virtual ~CJexXSyncWideString();
  CJexXSyncWideString(const CJexXSyncWideString &) = delete;
  CJexXSyncWideString &operator=(const CJexXSyncWideString &) = delete;

  // A copy of the text (empty when there is none).
  CJexXWideString Get();
  // Replaces the text. False, text unchanged, for null; false, text now empty, when
  // memory runs out.
  [[nodiscard]] bool Set(const char *text);
  void Clear();

 private:
  CJexXLock m_Lock;
  CJexXWideString m_Text GUARDED_BY(m_Lock);
};

// An 8-bit text that threads share, behind its own lock. Any thread.
class CJexXSyncAnsiString {
 public:
  CJexXSyncAnsiString() = default;
  virtual ~CJexXSyncAnsiString();
  CJexXSyncAnsiString(const CJexXSyncAnsiString &) = delete;
  CJexXSyncAnsiString &operator=(const CJexXSyncAnsiString &) = delete;

  // Frees the text under the lock.
  void Clear();
  // A copy of the text taken under the lock; "" when there is none or memory runs out.
  std::string Get();
  // Replaces the text; false, text unchanged, for null or when memory runs out.
  [[nodiscard]] bool Set(const char *text);

 protected:
  CJexXLock m_Lock;
  char *m_Text GUARDED_BY(m_Lock) = nullptr;  // from AllocateBuffer, or null
};

// Code pages of the converters: the system ANSI code page (iconv name from
// BRANNOCK_ANSI_CODEPAGE, default CP1252) and UTF-8. Any other number n means iconv's
// "CPn" (936 is GBK, 950 is BIG5).
inline constexpr unsigned kCodePageAnsi = 0;
inline constexpr unsigned kCodePageUtf8 = 65001;

// Text to code-page bytes: a character the code page cannot hold becomes "?". Bytes to
// text: ill-formed or undefined bytes become U+FFFD. count is in bytes; a negative count,
// a null source (except where said), an unknown code page or lack of memory is a failure.

// A new zero-terminated buffer from AllocateBuffer (the caller frees it), null on failure;
// count 0 gives an empty buffer.
[[nodiscard]] char *WideToBytes(unsigned codePage, const char *text, int count);
[[nodiscard]] char *BytesToWide(unsigned codePage, const char *bytes, int count);
// Into out; a failure (a null source included) empties out and gives false.
[[nodiscard]] bool WideToCodePage(unsigned codePage, const char *text, int count, std::string &out);
[[nodiscard]] bool CodePageToUnicode(unsigned codePage, const char *bytes, int count, std::string &out);

[[nodiscard]] bool WideToAnsi(const char *text, int count, std::string &out);
[[nodiscard]] bool UnicodeToAnsi(std::string_view text, std::string &out);
std::string ConvertToAnsi(const std::string &text);  // empty on failure
[[nodiscard]] bool WideToUtf8(const char *text, int count, std::string &out);
[[nodiscard]] bool UnicodeToUtf8(std::string_view text, std::string &out);
std::string ConvertToUtf8(const std::string &text);  // empty on failure
[[nodiscard]] bool AnsiToUnicode(const char *bytes, int count, std::string &out);
[[nodiscard]] bool Utf8ToUnicode(const char *bytes, int count, std::string &out);
std::string ConvertFromUtf8(const char *bytes, int count);  // empty on failure
[[nodiscard]] bool Utf8StringToUnicode(const std::string &bytes, std::string &out);
std::string AnsiBytesToUtf8(const char *bytes, int count);  // empty on failure
std::string Utf8BytesToAnsi(const char *bytes, int count);  // empty on failure

// Splits at the first occurrence of separator, which belongs to neither part. Without
// one (an empty separator never occurs): head = text, tail empty. head or tail may be
// the string text refers to.
void SplitAtFirst(std::string_view text, std::string_view separator, std::string &head, std::string &tail);

// SplitTextByList with the one separator; the item count.
int SplitText(std::string_view text, std::string_view separator, CJexXStringList &out);

// Splits at the separators, trying them in list order and taking the first that occurs in
// the rest of the text (not the earliest in the text); a separator at the start of the rest
// is dropped without making an item; the rest after the last separator is the last item,
// even when empty. Empty separators are ignored. Clears out first; the item count (0 for an
// empty text, or when memory runs out).
int SplitTextByList(std::string_view text, const CJexXStringList &separators, CJexXStringList &out);

// Replaces every occurrence of search, left to right, without rescanning inserted text.
// Without caseSensitive the search compares lower-cased code points (Unicode simple case
// mapping, independent of the locale); the text outside the matches keeps its case. An
// empty search text leaves the text unchanged. out may be the string text refers to.
void ReplaceText(bool caseSensitive, std::string_view text, std::string_view search, std::string &out,
                 std::string_view replacement);

// 1-based position, in UTF-16 code units, of the first occurrence; 0 when absent or empty.
int FindSubText(std::string_view text, std::string_view sub);

// count UTF-16 code units from the 0-based unit start (a negative start counts as 0),
// clipped to the text; empty when start lies past the end or count is below 1. A surrogate
// pair cut in half gives U+FFFD for its half.
std::string CopySubText(std::string_view text, int start, int count);

// Each CR LF, then each remaining CR, then each remaining LF becomes one space; with trim,
// leading and trailing bytes at or below the space go.
void RemoveLineBreaks(std::string_view text, bool trim, std::string &out);

// Copies the text replacing \r, \n, \\, \" and \' by CR, LF, backslash, double and single
// quote; a backslash before any other character stays. Null gives the empty text.
void UnescapeText(const char *text, std::string &out);

// The first occurrence of separator outside double-quoted strings, /* */ comments and the
// quoted characters '"', '\\' and '\"'; null when there is none, for a null text and for
// a null or empty separator. The result points into text.
const char *FindOutsideQuotes(const char *text, const char *separator);

// A text of count bytes at units; empty for null or a count at or below 0.
std::string GetStringFromBuffer(const char *units, int count);

std::string IntToText(int32_t value);
std::string UIntToText(uint32_t value);

// Integer texts: optional blanks (space, tab), optional sign, then decimal digits or
// hexadecimal digits after "$", "0x" or "0X"; nothing may follow. A value outside the
// signed range of the result is no integer. A text containing "." is read as a float
// (ParseFloat) and truncated toward zero, when the result lies within the range.
// Any other text gives the default. Null reads as the empty text.
int32_t ParseInt(std::string_view text, int32_t defaultValue);
int32_t ParseInt(const char *text, int32_t defaultValue);
int64_t ParseInt64(std::string_view text, int64_t defaultValue);
int64_t ParseInt64(const char *text, int64_t defaultValue);
// The value of a digit of base (10 or 16): "0" to "9", and "a" to "f" or "A" to "F" as 10 to 15 in
// base 16; -1 for any other character.
int DigitValue(char c, unsigned base);

// True for a text that is a number in the grammar of ParseInt whose value lies outside the
// 32-bit range ("4294967376", "4294967376.0", "0x100000000"), which ParseInt reads as the
// default just as a text that is no number; a caller that must refuse such a value asks here.
bool IsIntOutOfRange(std::string_view text);

// Float texts, independent of the locale ("." always): optional blanks, optional sign,
// digits with an optional "." and fraction (at least one digit in all), an optional
// exponent "e" or "E" with optional sign and digits, optional blanks. "inf", "nan",
// hexadecimal floats and values outside the double range give the default.
double ParseFloat(std::string_view text, double defaultValue);
double ParseFloat(const char *text, double defaultValue);

// The shortest general text of 15 significant digits with "." as decimal separator:
// fixed notation for decimal exponents -4 .. 14, else d.dddE[-]x ("1E20", "1.5E-5");
// "NAN", "INF", "-INF" for the special values.
void FormatDouble(double value, std::string &out);

// The ids in decimal joined by ","; empty for an empty array. False when memory runs out.
[[nodiscard]] bool JoinIds(const CJexXArray<int64_t> &ids, std::string &out);

// Clears ids, then splits the text at separator part by part: stops at the first empty
// part, reads each part with ParseInt64 (default 0) and appends it unless it is -1.
// False when memory runs out.
[[nodiscard]] bool SplitIds(std::string_view text, CJexXArray<int64_t> &ids, std::string_view separator);
