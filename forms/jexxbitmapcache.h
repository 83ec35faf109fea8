// A process-wide cache of pictures loaded from files, so that forms copy a picture from
// memory instead of reading its file each time.
//
// Entries are keyed by the exact path: two paths that differ only in letter case name two
// files here, and two entries.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "foundation/jexxlock.h"
#include "foundation/jexxmap.h"
#include "platform/threadsafety.h"
#include "platform/ui/bitmap.h"

// The file's modification time (links followed) as a date-time value (days since
// 1899-12-30, UTC). False when the file does not exist or has none.
[[nodiscard]] bool GetFileModificationDateTime(const std::string &path, double *value);

// One cached file: the object loaded from it (owned; deleted with the entry) and the file's
// modification time (0 until known).
template <class T>
class CJexXCacheFileItem {
 public:
  CJexXCacheFileItem(T object, double fileTime) : m_Object(object), m_FileTime(fileTime) {}
  virtual ~CJexXCacheFileItem() { delete m_Object; }
  CJexXCacheFileItem(const CJexXCacheFileItem &) = delete;
  CJexXCacheFileItem &operator=(const CJexXCacheFileItem &) = delete;

  T m_Object;
  double m_FileTime;
};

// Objects of type T (a pointer to a class the cache deletes) loaded from files, by path.
// Every operation holds the cache's lock, so any thread may call them.
template <class T>
class CJexXFileCacheBase {
 public:
  // Mode 1 checks the file's modification time at every Refresh; any other mode reads a
  // file once and then uses the cached object until a forced Refresh.
  explicit CJexXFileCacheBase(int32_t mode) { m_CheckFileAge.SetValue(mode == 1 ? 1 : 0); }
  virtual ~CJexXFileCacheBase() { ClearCache(); }
  CJexXFileCacheBase(const CJexXFileCacheBase &) = delete;
  CJexXFileCacheBase &operator=(const CJexXFileCacheBase &) = delete;

  // Makes sure the file's object is cached and current: a cached entry is used as it is
  // unless force is set or (mode 1) the file's time changed, in which case the file is
  // loaded again. False when the file is missing or cannot be loaded: a new path then
  // leaves no entry, a cached one keeps its previous object.
  [[nodiscard]] bool Refresh(const std::string &path, bool force) {
    CJexXLockGuard guard(m_Lock);
    return RefreshLocked(path, force);
  }
  // The entry of the path, or null. The entry stays valid until the next Refresh of the
  // path or ClearCache; other threads use CopyTo-like operations that hold the lock.
  CJexXCacheFileItem<T> *Find(const std::string &path) {
    CJexXLockGuard guard(m_Lock);
    return m_Map.Find(path.c_str());
  }
  // Frees every cached object and forgets every entry.
  virtual void ClearCache() {
    CJexXLockGuard guard(m_Lock);
    m_Map.ClearAndDelete();
  }

 protected:
  // A new object loaded from the file, or null when it cannot be loaded. Called with the
  // lock held; must not throw.
  virtual T LoadFile(const std::string &path) = 0;

  // Refresh, then the cached object (or null); valid while the caller holds the lock.
  T RefreshAndGet(const std::string &path) REQUIRES(m_Lock) {
    if (!RefreshLocked(path, false)) return nullptr;
    CJexXCacheFileItem<T> *entry = m_Map.Find(path.c_str());
    return entry != nullptr ? entry->m_Object : nullptr;
  }

  CJexXLock m_Lock;

 private:
  bool RefreshLocked(const std::string &path, bool force) REQUIRES(m_Lock) {
    CJexXCacheFileItem<T> *entry = m_Map.Find(path.c_str());
    const bool checkAge = m_CheckFileAge.GetValue() != 0;
    if (entry != nullptr && !checkAge && !force) return true;
    double fileTime = 0;
    if (!GetFileModificationDateTime(path, &fileTime)) return false;
    if (entry != nullptr && !force && entry->m_FileTime == fileTime) return true;
    T object = LoadFile(path);
    if (object == nullptr) return false;
    if (entry != nullptr) {
      delete entry->m_Object;
      entry->m_Object = object;
      entry->m_FileTime = fileTime;
      return true;
    }
    auto *item = new (std::nothrow) CJexXCacheFileItem<T>(object, fileTime);
    if (item == nullptr) {
      delete object;
      return false;
    }
    if (!m_Map.Add(path.c_str(), item)) {
      delete item;
      return false;
    }
    return true;
  }

  CJexXNameObjectMap<CJexXCacheFileItem<T> *> m_Map GUARDED_BY(m_Lock);
  CJexXIntLock m_CheckFileAge;
};

// The cache of pictures.
class CJexXBitmapCache : public CJexXFileCacheBase<platform::ui::Bitmap *> {
 public:
  explicit CJexXBitmapCache(int32_t mode) : CJexXFileCacheBase(mode) {}

  // Refreshes the path's entry (without force) and copies its picture into the bitmap.
  // False when the refresh fails or no picture is cached; the bitmap is then unchanged.
  [[nodiscard]] bool CopyTo(const std::string &path, platform::ui::Bitmap *bitmap);

 protected:
  platform::ui::Bitmap *LoadFile(const std::string &path) override;
};

// The process's picture cache: mode 0, so a file is read once per process. Made on first
// use and destroyed when the process ends.
CJexXBitmapCache &GetBitmapCache();
