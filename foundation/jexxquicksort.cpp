/*
 * Compares name/value records by name, then by value, and sorts arrays of record pointers by a
 * bottom-up merge through one scratch buffer.
 */
#include "foundation/jexxquicksort.h"

#include <cstring>

#include "foundation/jexxmemory.h"
#include "foundation/jexxstringlist.h"

int CompareNameValueAscending(const CJexXNameValueItem *a, const CJexXNameValueItem *b) {
  int byName = CompareWStr(a->m_Name.c_str(), b->m_Name.c_str());
  return byName != 0 ? byName : CompareWStr(a->m_Value.c_str(), b->m_Value.c_str());
}

int CompareNameValueDescending(const CJexXNameValueItem *a, const CJexXNameValueItem *b) {
  return -CompareNameValueAscending(a, b);
}

// A bottom-up merge sort: the pivot-first quick sort it replaces went quadratic in time
// and scratch memory on sorted input. Taking the left record on ties keeps it stable.
bool QuickSort(CJexXNameValueItem **items, int count, CJexXNameValueCompare compare) {
  // A null array or fewer than two records is already sorted and needs no scratch.
  if (items == nullptr || count <= 1) return true;
  const std::size_t n = static_cast<std::size_t>(count);
  auto **scratch = static_cast<CJexXNameValueItem **>(AllocateBuffer(n * sizeof(CJexXNameValueItem *)));
  if (scratch == nullptr) return false;
  for (std::size_t width = 1; width < n; width *= 2) {
    // A run with no right partner stays put: for n = 5 and width 2, [0,2) and [2,4) merge and
    // [4,5) waits for width 4.
    for (std::size_t low = 0; low < n - width; low += 2 * width) {
      const std::size_t middle = low + width;
      const std::size_t high = middle + width < n ? middle + width : n;
      std::size_t left = low, right = middle, out = low;
      while (left < middle && right < high)
        scratch[out++] = compare(items[right], items[left]) < 0 ? items[right++] : items[left++];
      while (left < middle) scratch[out++] = items[left++];
      while (right < high) scratch[out++] = items[right++];
      // Each merged range goes back into items, so the next, doubled width merges finished runs.
      std::memcpy(items + low, scratch + low, (high - low) * sizeof(CJexXNameValueItem *));
    }
  }
  FreeBuffer(scratch);
  return true;
}
