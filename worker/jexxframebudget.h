// The bytes that a worker's frames in progress may hold together: the buffers of the frames
// that its tunnels have begun to receive and not yet completed. Each frame is bounded on its
// own (kTunnelMaxPayloadBytes); the budget bounds them all, so that a server that begins large
// frames on many pairs cannot make the worker hold their sum.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/jexxlock.h"
#include "platform/threadsafety.h"

// A frame is what one read of the sending side carried, 8 KB to the 128 KiB of this worker's own
// reads. The budget lets every pair a worker can hold (512: two threads each, of 1024) be half-way
// through a 32 KiB frame at the same moment, or 128 pairs through frames of 128 KiB; ordinary
// traffic never comes near it. A single frame in progress is held to it as well.
inline constexpr size_t kFrameBudgetBytes = 16 * 1024 * 1024;
// The first pair reset for the budget is logged at once, later ones at most this often.
inline constexpr uint32_t kFrameBudgetLogMillis = 60000;

class CJexXFrameBudget {
 public:
  explicit CJexXFrameBudget(size_t limit = kFrameBudgetBytes) : m_Limit(limit) {}
  CJexXFrameBudget(const CJexXFrameBudget &) = delete;
  CJexXFrameBudget &operator=(const CJexXFrameBudget &) = delete;

  // Takes bytes for a buffer about to grow: as many as are left, up to `most`, when at least
  // `least` (1 or more) are left; else nothing. Returns the bytes taken. Any thread.
  [[nodiscard]] size_t Take(size_t least, size_t most) EXCLUDES(m_Lock);
  // Gives back bytes taken. Any thread.
  void Give(size_t bytes) EXCLUDES(m_Lock);
  size_t GetHeld() EXCLUDES(m_Lock);
  size_t GetLimit() const { return m_Limit; }

  // A pair is reset because its frame would pass the limit: the first is logged at once, later
  // ones in one line with their number at most every kFrameBudgetLogMillis. Any thread.
  void LogReset() EXCLUDES(m_Lock);

 private:
  const size_t m_Limit;
  CJexXLock m_Lock;
  size_t m_Held GUARDED_BY(m_Lock) = 0;
  bool m_Logged GUARDED_BY(m_Lock) = false;
  uint32_t m_LoggedTick GUARDED_BY(m_Lock) = 0;
  int32_t m_Resets GUARDED_BY(m_Lock) = 0;  // since the last line
};
