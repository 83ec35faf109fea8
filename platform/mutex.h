// A non-recursive lock and a condition variable on it, for the state that threads wait on.
// Both are capabilities of clang's thread-safety analysis: fields a Mutex guards say
// GUARDED_BY, and a Mutex held together with another lock says which comes first
// (ACQUIRED_BEFORE / ACQUIRED_AFTER). Foundation's CJexXLock is the re-entrant lock of the
// system's classes; this one never lets its holder take it again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/threadsafety.h"

namespace platform {

class CondVar;

// Embedded by value in its owner; never copied. A thread that takes it a second time, or
// asserts it without holding it, is a fault in the program: the process ends with a message
// on standard error rather than hanging.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;

  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  // For code the analysis cannot follow (a callback run under the lock): ends the process
  // when the calling thread does not hold the lock.
  void AssertHeld() ASSERT_CAPABILITY(this);

 private:
  friend class CondVar;

  std::mutex m_Mutex;
  std::atomic<std::thread::id> m_Owner{};  // the holder; no thread while free
};

// Holds a Mutex for the lifetime of a scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex &mutex) ACQUIRE(mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
  ~MutexLock() RELEASE() { m_Mutex.Unlock(); }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

 private:
  Mutex &m_Mutex;
};

// Waits of threads for a change of the state that its Mutex guards. A wait may end without a
// signal, so every waiter tests its condition again in a loop. Never copied; destroyed only when
// no thread waits on it.
class CondVar {
 public:
  explicit CondVar(Mutex *mutex) : m_Mutex(mutex) {}
  CondVar(const CondVar &) = delete;
  CondVar &operator=(const CondVar &) = delete;

  // REQUIRES: the calling thread holds the Mutex. Gives it up while waiting and holds it again
  // when it returns.
  void Wait();
  // As Wait, for at most the given milliseconds of the monotonic clock; false when they passed.
  bool WaitFor(uint32_t milliseconds);
  // Wakes one waiting thread, or every one. The Mutex need not be held.
  void Signal();
  void SignalAll();

 private:
  std::condition_variable m_Changed;
  Mutex *const m_Mutex;
};

}  // namespace platform
