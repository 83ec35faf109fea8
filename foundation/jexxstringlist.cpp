/*
 * Compares, measures, copies, lower-cases and prefix-tests zero-terminated UTF-8 texts, and
 * implements CJexXStringList over a vector of items. Each of the three comparisons first lets
 * CompareNulls settle any call with a null argument, then orders two real texts by UTF-16 code
 * units through the jexxutf16 helpers. List methods that allocate catch std::bad_alloc and report
 * false.
 */
#include "foundation/jexxstringlist.h"

#include <cstring>
#include <new>
#include <string_view>

#include "foundation/jexxmemory.h"
#include "foundation/jexxutf16.h"

namespace {

// Null ordering shared by the comparisons: two nulls equal, null first.
bool CompareNulls(const char *a, const char *b, int &result) {
  // True means the result is already set: (a == b) makes two nulls 0, otherwise the null side
  // sorts first. False leaves result unset for two real texts.
  if (a != nullptr && b != nullptr) return false;
  result = (a == b) ? 0 : (a == nullptr ? -1 : 1);
  return true;
}

}  // namespace

int CompareWStr(const char *a, const char *b) {
  int result;
  return CompareNulls(a, b, result) ? result : CompareUtf16(a, b);
}

int CompareWStrN(const char *a, const char *b, std::size_t n) {
  if (n == 0) return 0;
  int result;
  if (CompareNulls(a, b, result)) return result;
  // Both whole texts are converted and only the first n units are compared; a surrogate pair cut
  // at n is compared by its high unit alone.
  std::u16string ua = Utf8ToUtf16(a), ub = Utf8ToUtf16(b);
  result = std::u16string_view(ua).substr(0, n).compare(std::u16string_view(ub).substr(0, n));
  // compare may return any negative or positive value, so it is folded to -1, 0 or 1.
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int CompareWStrIgnoreCase(const char *a, const char *b) {
  int result;
  return CompareNulls(a, b, result) ? result : CompareUtf16IgnoreAsciiCase(a, b);
}

std::size_t GetWStrLength(const char *text) { return text == nullptr ? 0 : GetUtf16Length(text); }

char *DuplicateWStr(const char *text) {
  if (text == nullptr) return nullptr;
  // +1 so that the copy carries the terminating zero.
  std::size_t size = std::strlen(text) + 1;
  char *copy = static_cast<char *>(AllocateBuffer(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

bool CopyWStr(char *buffer, std::size_t size, const char *text) {
  if (buffer == nullptr || size == 0) return false;
  // A null text takes length = size, which fails the next test and empties the buffer. With size
  // 4, "abc" (3) fits and "abcd" (4) leaves no room for the zero.
  std::size_t length = text == nullptr ? size : std::strlen(text);
  if (length >= size) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text, length + 1);
  return true;
}

void CopyWChars(char *buffer, const char *text, std::size_t n) {
  if (n != 0) std::memcpy(buffer, text, n);
}

void LowerCaseWStr(char *text) {
  for (; text != nullptr && *text != '\0'; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

bool StartsWithWStr(const char *text, const char *prefix) {
  // The same-pointer test also covers two nulls, which therefore give true.
  if (text == prefix || prefix == nullptr || *prefix == '\0') return true;
  if (text == nullptr) return false;
  return std::string_view(text).starts_with(prefix);
}

std::string CJexXStringList::Get(int index) const {
  // Any index outside the list, negative ones included, gives the empty text rather than failing.
  if (index < 0 || index >= GetCount()) return std::string();
  return m_Items[index];
}

bool CJexXStringList::Add(const std::string &text) {
  try {
    m_Items.push_back(text);
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

void CJexXStringList::Clear() { m_Items.clear(); }

int CJexXStringList::GetCount() const { return static_cast<int>(m_Items.size()); }

bool CJexXStringList::CopyFrom(const CJexXStringList &other, bool wholeList) {
  try {
    std::vector<std::string> items;
    if (wholeList) {
      items = other.m_Items;
    } else {
      for (const std::string &item : other.m_Items)
        if (!item.empty()) items.push_back(item);
    }
    // Items are built in a local vector and swapped in only at the end, so other may be this list:
    // the source is read completely before m_Items changes.
    m_Items.swap(items);
    return true;
  } catch (const std::bad_alloc &) {
    // The swap has not run here; clearing makes the list empty, as the header promises for a
    // failure.
    Clear();
    return false;
  }
}
