// The system's one mutual-exclusion primitive and the lock cells that hold every
// value that several threads share.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/threadsafety.h"

// The library-started flag. False while the program's static objects are built;
// the application skeleton sets it once at the start of its run and nothing clears it.
// Until then locks give no exclusion (only one thread runs) and say so in the emergency log.
void SetLibraryStarted();
bool IsLibraryStarted();

// A re-entrant critical section whose Lock and Unlock never throw. Every problem
// (the library not started, no section, a failure of the mutex) is one line in the
// emergency log and the caller goes on as if the call had succeeded.
// Embedded by value in its owner; never copied. Destroyed only after every thread
// that could use it has ended.
//
// A capability for clang's thread-safety analysis: fields it guards say GUARDED_BY, functions
// that need it held say REQUIRES. The section is re-entrant, but the analysis counts a lock
// as held or not: code that runs with the lock held calls the REQUIRES form of an operation
// rather than taking the lock a second time.
class CAPABILITY("mutex") CJexXLock {
 public:
  CJexXLock() noexcept;
  ~CJexXLock();
  CJexXLock(const CJexXLock &) = delete;
  CJexXLock &operator=(const CJexXLock &) = delete;

  void Lock() noexcept ACQUIRE();
  void Unlock() noexcept RELEASE();

 private:
  friend class CJexXLockTestAccess;
  std::recursive_mutex *m_CriticalLock;  // null when creating the section failed
};

// Holds a CJexXLock for the lifetime of a scope.
class SCOPED_CAPABILITY CJexXLockGuard {
 public:
  explicit CJexXLockGuard(CJexXLock &lock) noexcept ACQUIRE(lock) : m_Lock(lock) { m_Lock.Lock(); }
  ~CJexXLockGuard() RELEASE() { m_Lock.Unlock(); }
  CJexXLockGuard(const CJexXLockGuard &) = delete;
  CJexXLockGuard &operator=(const CJexXLockGuard &) = delete;

 private:
  CJexXLock &m_Lock;
};

// A signed 32-bit value behind its own lock. Arithmetic wraps (two's complement,
// computed unsigned so it never overflows); each call returns the value it produced.
// Calls nothing under its lock, so it may be used from under any other lock.
class CJexXIntLock {
 public:
  int32_t Increment() noexcept;
  int32_t Decrement() noexcept;
  void SetValue(int32_t value) noexcept;
  int32_t GetValue() noexcept;

 private:
  CJexXLock m_Lock;
  int32_t m_Value GUARDED_BY(m_Lock) = 0;
};

// A signed 64-bit value behind its own lock; Add wraps like the 32-bit cell.
class CJexXInt64Lock {
 public:
  void SetValue(int64_t value) noexcept;
  int64_t GetValue() noexcept;
  int64_t Add(int64_t delta) noexcept;

 private:
  CJexXLock m_Lock;
  int64_t m_Value GUARDED_BY(m_Lock) = 0;
};
