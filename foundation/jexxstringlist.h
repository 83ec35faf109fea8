// Functions over zero-terminated UTF-8 texts (the orders the library's maps use as key
// order) and CJexXStringList, a list of texts. Nothing here locks or throws; any thread
// may call, a CJexXStringList is guarded by its owner.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// -1, 0 or 1 by UTF-16 code-unit order (unsigned). Two nulls are equal; null sorts
// before any text, the empty text included.
int CompareWStr(const char *a, const char *b);

// As CompareWStr over at most the first n UTF-16 code units of each text; n = 0 gives 0.
int CompareWStrN(const char *a, const char *b, std::size_t n);

// As CompareWStr, but where two code units differ, units in 'A'..'Z' are first mapped to
// 'a'..'z'; no other folding.
int CompareWStrIgnoreCase(const char *a, const char *b);

// Length in UTF-16 code units; 0 for null.
std::size_t GetWStrLength(const char *text);

// A copy from AllocateBuffer (the caller frees it with FreeBuffer); null for a null text or
// when memory runs out.
[[nodiscard]] char *DuplicateWStr(const char *text);

// Copies the text with its terminating zero into buffer of size bytes. False, with an
// empty text in the buffer, when it does not fit (or text is null); false for a 0 size.
[[nodiscard]] bool CopyWStr(char *buffer, std::size_t size, const char *text);

// Copies n bytes of UTF-8 text, no terminator. REQUIRES: both ranges hold n bytes.
void CopyWChars(char *buffer, const char *text, std::size_t n);

// Maps 'A'..'Z' to 'a'..'z' in place; nothing for null.
void LowerCaseWStr(char *text);

// True when the text begins with the prefix. An empty or null prefix, or the same pointer,
// gives true; a null text (with another prefix) gives false.
bool StartsWithWStr(const char *text, const char *prefix);

// A list of texts in insertion order.
class CJexXStringList {
 public:
  CJexXStringList() = default;
  virtual ~CJexXStringList() = default;
  CJexXStringList(const CJexXStringList &) = delete;
  CJexXStringList &operator=(const CJexXStringList &) = delete;

  // The item at index, or the empty text outside 0 .. count - 1.
  std::string Get(int index) const;
  // Appends a copy; false when memory runs out.
  [[nodiscard]] bool Add(const std::string &text);
  void Clear();
  int GetCount() const;
  // Replaces this list's items with other's: with wholeList all of them at once, empty
  // items included, else one by one with empty items skipped. False when memory runs out
  // (this list is then empty). other may be this list.
  [[nodiscard]] bool CopyFrom(const CJexXStringList &other, bool wholeList);

 private:
  std::vector<std::string> m_Items;
};
