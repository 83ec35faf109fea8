// The worker's time-out classes: the locked activity clock of every socket and the lock cell
// that holds a socket's idle time-out.
#pragma once

#include <cstdint>

#include "foundation/jexxlock.h"
#include "foundation/jexxtimeout.h"

// A no-progress limit of sends that is none: a send given it waits for as long as its receiver
// takes nothing (back-pressure); only a stop, a close or a failure of the connection ends it.
inline constexpr uint32_t kNoSendLimit = 0xFFFFFFFFu;

// The poll time-out of a wait of which `elapsed` ms of `limit` passed: what is left of the limit
// and 1 ms (a limit passes only when more than it went by), 0 once it passed, or -1 (no end) for
// kNoSendLimit; at most `most` when `most` is above 0.
int RemainingWaitMillis(uint32_t limit, uint32_t elapsed, uint32_t most);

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
