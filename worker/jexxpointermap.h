// An ordered map from pointer-sized keys (socket handles, object pointers) to object pointers:
// the connection table of the server socket and the socket containers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <type_traits>

// Keys are compared as unsigned pointer-sized values, so handles and pointers sort alike.
// Values are owned only where an operation says so: Remove and Clear delete them when asked,
// and the destructor deletes whatever is left (through Value's virtual destructor).
// Holds no lock: the owner guards every use with its own lock.
template <typename Key, typename Value>
class CJexXObjectPointerObjectPointerMap {
  static_assert(sizeof(Key) <= sizeof(uintptr_t), "keys are pointer-sized");

 public:
  using Entries = std::map<uintptr_t, Value *>;

  CJexXObjectPointerObjectPointerMap() = default;
  virtual ~CJexXObjectPointerObjectPointerMap() { Clear(true); }
  CJexXObjectPointerObjectPointerMap(const CJexXObjectPointerObjectPointerMap &) = delete;
  CJexXObjectPointerObjectPointerMap &operator=(const CJexXObjectPointerObjectPointerMap &) = delete;

  // Inserts a new key, or gives a present key the new value (the old value is not deleted).
  // False only when memory runs out; the map is then unchanged.
  bool Add(Key key, Value *value) {
    try {
      m_Entries[ToSlot(key)] = value;
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }

  // Erases the key; with deleteValue its value is deleted. A missing key does nothing.
  void Remove(Key key, bool deleteValue) {
    const auto it = m_Entries.find(ToSlot(key));
    if (it == m_Entries.end()) return;
    Value *value = it->second;
    m_Entries.erase(it);
    if (deleteValue) delete value;
  }

  void Clear(bool deleteValues) {
    if (deleteValues)
      for (auto &entry : m_Entries) delete entry.second;
    m_Entries.clear();
  }

  // The value of the key, or nullptr when the key is missing.
  Value *Find(Key key) const {
    const auto it = m_Entries.find(ToSlot(key));
    return it == m_Entries.end() ? nullptr : it->second;
  }

  size_t GetCount() const { return m_Entries.size(); }

  // Walking in key order; the key of an entry is Key(entry.first) read back with FromSlot.
  typename Entries::const_iterator begin() const { return m_Entries.begin(); }
  typename Entries::const_iterator end() const { return m_Entries.end(); }
  static Key FromSlot(uintptr_t slot) {
    if constexpr (std::is_pointer_v<Key>)
      return reinterpret_cast<Key>(slot);
    else
      return static_cast<Key>(slot);
  }

 private:
  static uintptr_t ToSlot(Key key) {
    if constexpr (std::is_pointer_v<Key>)
      return reinterpret_cast<uintptr_t>(key);
    else
      return static_cast<uintptr_t>(static_cast<std::make_unsigned_t<Key>>(key));
  }

  Entries m_Entries;
};
