/*
 * Backs the picture cache: it converts a file's modification time into a date-time value, loads a
 * bitmap from a file without throwing, and provides the process's single cache.
 */
#include "forms/jexxbitmapcache.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace {

// Days from 1899-12-30, where date-time values start, to 1970-01-01.
constexpr double kUnixEpochDateTime = 25569.0;

}  // namespace

bool GetFileModificationDateTime(const std::string &path, double *value) {
  std::error_code ec;
  const std::filesystem::file_time_type time = std::filesystem::last_write_time(path, ec);
  if (ec) return false;
  // file_clock is converted to the system clock, whose epoch is 1970-01-01 UTC. Adding 25569 days
  // then shifts the value to the date-time origin: one and a half days after that epoch gives
  // 25570.5.
  const auto sinceEpoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  *value = kUnixEpochDateTime + std::chrono::duration<double, std::chrono::days::period>(sinceEpoch).count();
  return true;
}

bool CJexXBitmapCache::CopyTo(const std::string &path, platform::ui::Bitmap *bitmap) {
  // The lock is held until the copy is done, because the cached pointer stays valid only while the
  // lock is held.
  CJexXLockGuard guard(m_Lock);
  const platform::ui::Bitmap *cached = RefreshAndGet(path);
  if (cached == nullptr) return false;
  bitmap->Assign(*cached);
  return true;
}

platform::ui::Bitmap *CJexXBitmapCache::LoadFile(const std::string &path) {
  // The nothrow new returns null when allocation fails, since LoadFile must not throw.
  auto *bitmap = new (std::nothrow) platform::ui::Bitmap;
  if (bitmap == nullptr) return nullptr;
  if (!bitmap->LoadFromFile(path, nullptr)) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

CJexXBitmapCache &GetBitmapCache() {
  // Mode 0 means each file is read once, and the cache is created on the first call.
  static CJexXBitmapCache cache(0);
  return cache;
}
