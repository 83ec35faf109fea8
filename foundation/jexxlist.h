// Growable arrays: CJexXList, a list of 64-bit cells, and CJexXArray, the typed array of
// pointers or ids kept in such cells. Neither locks (the owner's lock guards them) and
// neither deletes what its elements point to.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/jexxmemory.h"

// Cells grow by a third of the count, never by fewer than this many.
inline constexpr int kJexXListMinGrowth = 10;

// A growable array of cells of type T (a trivially copyable type).
template <typename T>
class CJexXList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  CJexXList() = default;
  virtual ~CJexXList() { FreeBuffer(m_Cells); }
  CJexXList(const CJexXList &) = delete;
  CJexXList &operator=(const CJexXList &) = delete;

  // Appends a cell. When full, grows by max(count / 3, kJexXListMinGrowth) cells; false
  // (list unchanged) when that memory cannot be had.
  [[nodiscard]] bool Add(T value) noexcept {
    if (m_Count == m_Capacity && !Grow()) return false;
    m_Cells[m_Count++] = value;
    return true;
  }
  // The cell at index, or T() for an index outside 0 .. count - 1.
  T Get(int index) const noexcept { return IsIndex(index) ? m_Cells[index] : T(); }
  // Removes the cell at index, moving the later ones down; false for a bad index.
  [[nodiscard]] bool Remove(int index) noexcept {
    if (!IsIndex(index)) return false;
    std::memmove(m_Cells + index, m_Cells + index + 1, sizeof(T) * (m_Count - index - 1));
    --m_Count;
    return true;
  }
  // Frees the cells; count and capacity become 0.
  void Clear() noexcept {
    FreeBuffer(m_Cells);
    m_Cells = nullptr;
    m_Count = 0;
    m_Capacity = 0;
  }
  int GetCount() const noexcept { return m_Count; }
  int GetCapacity() const noexcept { return m_Capacity; }

 private:
  bool IsIndex(int index) const noexcept { return index >= 0 && index < m_Count; }
  [[nodiscard]] bool Grow() noexcept {
    int step = m_Count / 3 > kJexXListMinGrowth ? m_Count / 3 : kJexXListMinGrowth;
    if (m_Count > INT_MAX - step) return false;
    int capacity = m_Count + step;
    T *cells = static_cast<T *>(AllocateBuffer(sizeof(T) * static_cast<std::size_t>(capacity)));
    if (cells == nullptr) return false;
    if (m_Count != 0) std::memcpy(cells, m_Cells, sizeof(T) * m_Count);
    FreeBuffer(m_Cells);
    m_Cells = cells;
    m_Capacity = capacity;
    return true;
  }

  T *m_Cells = nullptr;
  int m_Count = 0;
  int m_Capacity = 0;
};

// A growable array of pointers or 64-bit ids (T is a pointer type or int64_t), each held in
// a 64-bit cell. It never deletes its elements: the class that owns them deletes them,
// with DeleteAll for arrays of owned objects.
template <typename T>
class CJexXArray {
  static_assert(std::is_pointer_v<T> || std::is_same_v<T, int64_t>);

 public:
  CJexXArray() = default;
  virtual ~CJexXArray() = default;
  CJexXArray(const CJexXArray &) = delete;
  CJexXArray &operator=(const CJexXArray &) = delete;

  // Appends; false (array unchanged) when growing fails.
  [[nodiscard]] bool Add(T element) noexcept { return m_List.Add(ToCell(element)); }
  // The element at index, or 0 (null) outside 0 .. count - 1.
  T Get(int index) const noexcept { return FromCell(m_List.Get(index)); }
  int GetCount() const noexcept { return m_List.GetCount(); }
  int GetCapacity() const noexcept { return m_List.GetCapacity(); }
  // Removes the element at index, moving the later ones down; false for a bad index.
  [[nodiscard]] bool Remove(int index) noexcept { return m_List.Remove(index); }
  // Empties the array without deleting the elements.
  void Clear() noexcept { m_List.Clear(); }
  // For arrays of owned objects: deletes every non-null element, then Clear.
  void DeleteAll() noexcept
    requires std::is_pointer_v<T>
  {
    for (int i = 0; i < GetCount(); ++i) delete Get(i);
    Clear();
  }

 private:
  static int64_t ToCell(T element) noexcept {
    if constexpr (std::is_pointer_v<T>)
      return static_cast<int64_t>(reinterpret_cast<uintptr_t>(element));
    else
      return element;
  }
  static T FromCell(int64_t cell) noexcept {
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<T>(static_cast<uintptr_t>(cell));
    else
      return cell;
  }

  CJexXList<int64_t> m_List;
};
