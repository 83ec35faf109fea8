// Sorting arrays of name/value records.
#pragma once

#include <string>
#include <utility>

// A name and a value; the records that sorted key lists are built from.
class CJexXNameValueItem {
 public:
  CJexXNameValueItem() = default;
  CJexXNameValueItem(std::string name, std::string value) : m_Name(std::move(name)), m_Value(std::move(value)) {}
  virtual ~CJexXNameValueItem() = default;

  std::string m_Name;
  std::string m_Value;
};

// Negative, 0 or positive as a sorts before, with or after b.
using CJexXNameValueCompare = int (*)(const CJexXNameValueItem *a, const CJexXNameValueItem *b);

// By name (CompareWStr order), then by value.
int CompareNameValueAscending(const CJexXNameValueItem *a, const CJexXNameValueItem *b);
// The exact reverse of CompareNameValueAscending.
int CompareNameValueDescending(const CJexXNameValueItem *a, const CJexXNameValueItem *b);

// Sorts the count records in place; records that compare equal keep their order (stable).
// O(n log n) comparisons on any input, sorted input included, with one scratch array of
// count pointers. False when the scratch array cannot be had; the records then keep
// their order. Any comparison function is safe (one that contradicts itself only gives an
// unspecified order). The caller's records are only moved, never copied or deleted.
[[nodiscard]] bool QuickSort(CJexXNameValueItem **items, int count, CJexXNameValueCompare compare);
