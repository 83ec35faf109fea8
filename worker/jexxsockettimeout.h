// The worker's time-out classes: the locked activity clock of every socket and the lock cell
// that holds a socket's idle time-out.
#pragma once

#include <cstdint>

#include "foundation/jexxlock.h"
#include "foundation/jexxtimeout.h"

// A number of milliseconds in a lock cell (0 = none): the idle time-out of the client and
// server sockets, which take this class as a second base. Any thread.
class CJexXTimeoutMillis {
 public:
  virtual ~CJexXTimeoutMillis() = default;

  uint32_t GetTimeoutMillis() { return static_cast<uint32_t>(m_TimeoutMillis.GetValue()); }
  void SetTimeoutMillis(uint32_t milliseconds) { m_TimeoutMillis.SetValue(static_cast<int32_t>(milliseconds)); }

 private:
  CJexXIntLock m_TimeoutMillis;
};

// CJexXTimeout whose start tick is read and written under a lock, so that the thread that
// receives on a socket and the threads that send through it may all restart and test it.
// Starts at the construction tick.
class CJexXThreadSafeTimeout : public CJexXTimeout {
 public:
  CJexXThreadSafeTimeout() : CJexXTimeout(true) {}

  // True when more than `milliseconds` passed since the start tick (unsigned 32-bit difference).
  bool IsExpired(uint32_t milliseconds) override;
  void Restart() override;
  uint32_t GetStartTick() override;

 private:
  CJexXLock m_TimeoutLock;
};
