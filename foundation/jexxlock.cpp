/*
 * Holds the process-wide library-started flag and the bodies of the lock and lock cells. A lock's
 * recursive mutex lives on the heap; if allocating it throws, the lock keeps a null section. Lock
 * and Unlock then log to the emergency log instead of locking, as they also do before the flag is
 * set. The integer cells take their own lock around every read and update.
 */
#include "foundation/jexxlock.h"

#include <atomic>
#include <exception>
#include <string>

#include "foundation/jexxemergencylog.h"

namespace {
std::atomic<bool> g_LibraryStarted{false};
}  // namespace

// The release store pairs with the acquire load below, so a thread that sees true also sees
// everything written before the flag was set.
void SetLibraryStarted() { g_LibraryStarted.store(true, std::memory_order_release); }

bool IsLibraryStarted() { return g_LibraryStarted.load(std::memory_order_acquire); }

CJexXLock::CJexXLock() noexcept : m_CriticalLock(nullptr) {
  try {
    // An exception here leaves the section null, and every later Lock and Unlock only logs.
    m_CriticalLock = new std::recursive_mutex();
  } catch (const std::exception &e) {
    WriteEmergencyLog(std::string("CJexXLock::CJexXLock()->") + e.what());
  }
}

CJexXLock::~CJexXLock() { delete m_CriticalLock; }

void CJexXLock::Lock() noexcept {
  // The null check comes before the started check, so a lock without a section logs this line even
  // before start-up.
  if (m_CriticalLock == nullptr) {
    WriteEmergencyLog("CJexXLock::Lock()->m_CriticalLock is null pointer.");
    return;
  }
  if (!IsLibraryStarted()) {
    WriteEmergencyLog("CJexXLock::Lock()->CJexXApp is not initialized.");
    return;
  }
  try {
    m_CriticalLock->lock();
  } catch (const std::exception &e) {
    WriteEmergencyLog(std::string("CJexXLock::Lock()->") + e.what());
  }
}

void CJexXLock::Unlock() noexcept {
  if (m_CriticalLock == nullptr) {
    WriteEmergencyLog("CJexXLock::Unlock()->m_CriticalLock is null pointer.");
    return;
  }
  if (!IsLibraryStarted()) {
    WriteEmergencyLog("CJexXLock::Unlock()->CJexXApp is not initialized.");
    return;
  }
  m_CriticalLock->unlock();
}

int32_t CJexXIntLock::Increment() noexcept {
  CJexXLockGuard guard(m_Lock);
  // Adding in unsigned arithmetic avoids signed overflow: INT32_MAX + 1 is 0x80000000, which
  // converts back to INT32_MIN.
  m_Value = static_cast<int32_t>(static_cast<uint32_t>(m_Value) + 1u);
  return m_Value;
}

int32_t CJexXIntLock::Decrement() noexcept {
  CJexXLockGuard guard(m_Lock);
  m_Value = static_cast<int32_t>(static_cast<uint32_t>(m_Value) - 1u);
  return m_Value;
}

void CJexXIntLock::SetValue(int32_t value) noexcept {
  CJexXLockGuard guard(m_Lock);
  m_Value = value;
}

int32_t CJexXIntLock::GetValue() noexcept {
  CJexXLockGuard guard(m_Lock);
  return m_Value;
}

void CJexXInt64Lock::SetValue(int64_t value) noexcept {
  CJexXLockGuard guard(m_Lock);
  m_Value = value;
}

int64_t CJexXInt64Lock::GetValue() noexcept {
  CJexXLockGuard guard(m_Lock);
  return m_Value;
}

int64_t CJexXInt64Lock::Add(int64_t delta) noexcept {
  CJexXLockGuard guard(m_Lock);
  // A negative delta becomes its modular complement: 3 plus (2^64 - 5) wraps to 2^64 - 2, which
  // converts back to -2.
  m_Value = static_cast<int64_t>(static_cast<uint64_t>(m_Value) + static_cast<uint64_t>(delta));
  return m_Value;
}
