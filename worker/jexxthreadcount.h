// The count of the threads that use an object, which the object's owner waits to see at 0.
#pragma once

#include <cstdint>

#include "platform/mutex.h"
#include "platform/threadsafety.h"

// Raised before a thread starts and lowered by that thread as its last touch of what the count
// guards. The owner waits in a condition until the count is 0 (WaitForZero), or gives the object
// up (GiveUp), after which the thread whose Leave brings the count to 0 frees it. Any thread.
class CJexXThreadCount {
 public:
  CJexXThreadCount() = default;
  CJexXThreadCount(const CJexXThreadCount &) = delete;
  CJexXThreadCount &operator=(const CJexXThreadCount &) = delete;

  void Increment();
  // Lowers the count. A waiter of WaitForZero may free the count as soon as this returns.
  void Decrement() { (void)Leave(); }
  // Decrement; true when the count reached 0 after the owner gave the object up: the caller
  // then frees it.
  [[nodiscard]] bool Leave();
  int32_t GetValue();
  // Returns once the count is 0. Never on a thread that the count includes.
  void WaitForZero();
  // The owner lets the object go: true when no thread runs (the owner frees it now), else false,
  // and the thread whose Leave brings the count to 0 frees it.
  [[nodiscard]] bool GiveUp();

 private:
  platform::Mutex m_Mutex;
  platform::CondVar m_Zero{&m_Mutex};
  int32_t m_Value GUARDED_BY(m_Mutex) = 0;
  bool m_GivenUp GUARDED_BY(m_Mutex) = false;
};
