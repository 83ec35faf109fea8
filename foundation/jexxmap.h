// The library's ordered maps and sets. Text keys are owned copies ordered by UTF-16 code
// unit (WSTR_LESS) or by the same order with 'A'..'Z' folded (WSTR_IGNORE_CASE_LESS); a null
// key counts as the empty key. Maps of objects own them: what a map deletes is said at each
// operation. No container locks; a container that threads share is guarded by its owner.
// Operations report a lack of memory as false and never throw.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/jexxlist.h"
#include "foundation/jexxutf16.h"

using WSTR_LESS = CJexXUtf16Less;
using WSTR_IGNORE_CASE_LESS = CJexXUtf16IgnoreCaseLess;
using INT64_LESS = std::less<int64_t>;

// The key a caller's pointer stands for: null is the empty key.
inline std::string_view JexXMapKey(const char *key) { return key == nullptr ? std::string_view() : key; }

// A map from text keys to owned values (T is a pointer to a class, deleted through its
// destructor). Derived classes (the key-value container) build on m_Map.
template <typename T>
  requires std::is_pointer_v<T>
class CJexXMap {
 public:
  CJexXMap() = default;
  virtual ~CJexXMap() { DeleteAll(); }
  CJexXMap(const CJexXMap &) = delete;
  CJexXMap &operator=(const CJexXMap &) = delete;

  // Erases the entry and deletes its value; nothing when the key is absent.
  virtual void Remove(const char *key) {
    auto it = m_Map.find(JexXMapKey(key));
    if (it == m_Map.end()) return;
    delete it->second;
    m_Map.erase(it);
  }
  // Deletes every value and empties the map.
  virtual void Clear() { DeleteAll(); }
  virtual bool IsEmpty() const { return m_Map.empty(); }
  virtual int GetCount() const { return static_cast<int>(m_Map.size()); }

  // The stored value, or null when the key is absent; the map keeps it.
  T Find(const char *key) const {
    auto it = m_Map.find(JexXMapKey(key));
    return it == m_Map.end() ? nullptr : it->second;
  }

 protected:
  std::map<std::string, T, WSTR_LESS> m_Map;

 private:
  void DeleteAll() {
    for (auto &entry : m_Map) delete entry.second;
    m_Map.clear();
  }
};

// A map from text keys to owned objects (T is a pointer to a class with a virtual
// destructor), with a cursor for walking it in key order. Remove moves a cursor that stood
// on the removed entry to the next one, Clear puts it at the end, Add leaves it.
template <typename T>
  requires std::is_pointer_v<T>
class CJexXNameObjectMap {
 public:
  CJexXNameObjectMap() = default;
  virtual ~CJexXNameObjectMap() { DeleteAll(); }
  CJexXNameObjectMap(const CJexXNameObjectMap &) = delete;
  CJexXNameObjectMap &operator=(const CJexXNameObjectMap &) = delete;

  // Deletes every object and empties the map.
  virtual void ClearAndDelete() { DeleteAll(); }
  // Empties the map without deleting the objects (whoever still points at them owns them).
  virtual void Clear() {
    m_Map.clear();
    m_Cursor = m_Map.end();
  }
  // Erases the entry, deleting its object when deleteObject is set.
  virtual void Remove(const char *key, bool deleteObject) {
    auto it = m_Map.find(JexXMapKey(key));
    if (it == m_Map.end()) return;
    if (deleteObject) delete it->second;
    if (m_Cursor == it) ++m_Cursor;
    m_Map.erase(it);
  }
  // Stores object under key. A key already present keeps its entry: a different object
  // replaces the stored one, which is deleted; the same object changes nothing. False for
  // a null or empty key and when memory runs out (the caller keeps the object).
  [[nodiscard]] virtual bool Add(const char *key, T object) {
    if (key == nullptr || *key == '\0') return false;
    auto it = m_Map.find(std::string_view(key));
    if (it != m_Map.end()) {
      if (it->second != object) {
        delete it->second;
        it->second = object;
      }
      return true;
    }
    try {
      m_Map.emplace(key, object);
      return true;
    } catch (const std::bad_alloc &) {
      return false;
    }
  }
  // The object stored under key, or null.
  virtual T Find(const char *key) const {
    auto it = m_Map.find(JexXMapKey(key));
    return it == m_Map.end() ? nullptr : it->second;
  }
  // Deletes the texts keys holds, then appends a new copy of every key in key order (the
  // caller owns them). False when memory runs out; keys is then empty.
  [[nodiscard]] virtual bool GetKeys(CJexXArray<std::string *> &keys) const {
    keys.DeleteAll();
    for (const auto &entry : m_Map) {
      std::string *copy = new (std::nothrow) std::string();
      bool added = false;
      if (copy != nullptr) {
        try {
          *copy = entry.first;
          added = keys.Add(copy);
        } catch (const std::bad_alloc &) {
        }
      }
      if (!added) {
        delete copy;
        keys.DeleteAll();
        return false;
      }
    }
    return true;
  }
  virtual int GetCount() const { return static_cast<int>(m_Map.size()); }
  virtual void First() { m_Cursor = m_Map.begin(); }
  virtual bool IsEnd() const { return m_Cursor == m_Map.end(); }
  virtual void Next() {
    if (m_Cursor != m_Map.end()) ++m_Cursor;
  }
  // The key at the cursor; the empty text at the end.
  virtual std::string GetKey() const { return IsEnd() ? std::string() : m_Cursor->first; }
  // The object at the cursor; null at the end.
  virtual T GetValue() const { return IsEnd() ? nullptr : m_Cursor->second; }
  virtual bool IsEmpty() const { return m_Map.empty(); }

 private:
  void DeleteAll() {
    for (auto &entry : m_Map) delete entry.second;
    Clear();
  }

  std::map<std::string, T, WSTR_LESS> m_Map;
  typename std::map<std::string, T, WSTR_LESS>::iterator m_Cursor = m_Map.end();
};

// Objects by text key with 'A'..'Z' folded (T is a pointer to a class). Users find, insert
// and erase on the map itself and keep its ownership: every stored object belongs to the
// map, so whoever erases an entry deletes its object; the destructor deletes those left.
template <typename T>
  requires std::is_pointer_v<T>
class CJexXNameIgnoreCaseObjectMap : public std::map<std::string, T, WSTR_IGNORE_CASE_LESS> {
 public:
  CJexXNameIgnoreCaseObjectMap() = default;
  virtual ~CJexXNameIgnoreCaseObjectMap() {
    for (auto &entry : *this) delete entry.second;
  }
  CJexXNameIgnoreCaseObjectMap(const CJexXNameIgnoreCaseObjectMap &) = delete;
  CJexXNameIgnoreCaseObjectMap &operator=(const CJexXNameIgnoreCaseObjectMap &) = delete;
};

// Owned objects by 64-bit id (T is a pointer to a class), used like
// CJexXNameIgnoreCaseObjectMap: the map owns what it holds; the destructor deletes it.
template <typename T>
  requires std::is_pointer_v<T>
class CJexXIdObjectMap : public std::map<int64_t, T, INT64_LESS> {
 public:
  CJexXIdObjectMap() = default;
  virtual ~CJexXIdObjectMap() {
    for (auto &entry : *this) delete entry.second;
  }
  CJexXIdObjectMap(const CJexXIdObjectMap &) = delete;
  CJexXIdObjectMap &operator=(const CJexXIdObjectMap &) = delete;
};

// Texts by text key, used on the map itself.
class CJexXStringMap : public std::map<std::string, std::string, WSTR_LESS> {
 public:
  CJexXStringMap() = default;
  virtual ~CJexXStringMap() = default;
};

// An ordered set of texts with a cursor. Add never moves the cursor; Clear puts it at the end.
class CJexXSingleStringMap {
 public:
  CJexXSingleStringMap() = default;
  virtual ~CJexXSingleStringMap() = default;
  CJexXSingleStringMap(const CJexXSingleStringMap &) = delete;
  CJexXSingleStringMap &operator=(const CJexXSingleStringMap &) = delete;

  // Adds a copy (null counts as the empty text); true when it was already there, false
  // when memory runs out.
  [[nodiscard]] bool Add(const char *text);
  void Clear();
  // Without append, Clear first. Then adds the parts of the text split at ";", stopping at
  // the first empty part: "a;b;;c" adds a and b. False when memory runs out.
  [[nodiscard]] bool AddFromText(const std::string &text, bool append);
  // Every text followed by the separator, in order (the last one too); empty for no text.
  std::string Join(const std::string &separator) const;
  // Replaces the texts with other's, walking other with its own cursor; then both
  // cursors stand at the first text. False at the first failed Add.
  [[nodiscard]] bool CopyFrom(CJexXSingleStringMap &other);

  void First();
  bool IsEnd() const;
  void Next();
  // The text at the cursor; the empty text at the end.
  std::string GetCurrent() const;
  int GetCount() const { return static_cast<int>(m_Set.size()); }
  bool IsEmpty() const { return m_Set.empty(); }

 private:
  std::set<std::string, WSTR_LESS> m_Set;
  std::set<std::string, WSTR_LESS>::iterator m_Cursor = m_Set.end();
};

// An ordered set of 64-bit ids, each stored with itself as its value. Membership and
// walking go through the map itself.
class CJexXIdMap : public std::map<int64_t, int64_t, INT64_LESS> {
 public:
  CJexXIdMap() = default;
  virtual ~CJexXIdMap() = default;

  // Inserts the id; nothing when present. False only when memory runs out.
  [[nodiscard]] bool Add(int64_t id);
  // Add of every element in order; false at the first failure.
  [[nodiscard]] bool AddIds(const CJexXArray<int64_t> &ids);
  // Clears ids, then appends every id in ascending order. False when memory runs out.
  [[nodiscard]] bool GetIds(CJexXArray<int64_t> &ids) const;
  // Without append, empties this set first; then adds every id of other.
  [[nodiscard]] bool CopyFrom(bool append, const CJexXIdMap &other);
};
