// A start tick and the test whether a time limit has passed since it.
#pragma once

#include <cstdint>

// Measures a time limit on the 32-bit tick count (GetTicks, jexxsystem.h) by unsigned
// differences, so it stays right across the tick wrap. Holds no lock: one thread uses an
// object at a time. Derived classes add a locked variant and cached entries.
class CJexXTimeout {
 public:
  // With startNow the start tick is GetTicks() (0 while the main thread is not recorded);
  // without it the start tick is 0.
  explicit CJexXTimeout(bool startNow = true);
  virtual ~CJexXTimeout() = default;

  // True when more than `milliseconds` have passed: GetTicks() - start > milliseconds.
  virtual bool IsExpired(uint32_t milliseconds);
  // Start tick := GetTicks().
  virtual void Restart();
  virtual uint32_t GetStartTick();

 protected:
  uint32_t m_StartTick;
};
