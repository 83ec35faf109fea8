/*
 * Bounded-wait poll time-outs, and a CJexXTimeout whose start tick is read and written under a
 * lock.
 */
#include "worker/jexxsockettimeout.h"

#include <algorithm>

int RemainingWaitMillis(uint32_t limit, uint32_t elapsed, uint32_t most) {
  if (limit == kNoSendLimit) return most > 0 ? static_cast<int>(std::min<uint32_t>(most, 0x7FFFFFFF)) : -1;
  if (elapsed > limit) return 0;
  // The +1 covers the tick where elapsed equals the limit, which has not passed yet: limit 100
  // with elapsed 100 gives 1, and elapsed 101 gives 0.
  uint32_t wait = limit - elapsed + 1;
  if (most > 0) wait = std::min(wait, most);
  return static_cast<int>(std::min<uint32_t>(wait, 0x7FFFFFFF));
}

bool CJexXThreadSafeTimeout::IsExpired(uint32_t milliseconds) {
  CJexXLockGuard guard(m_TimeoutLock);
  return CJexXTimeout::IsExpired(milliseconds);
}

void CJexXThreadSafeTimeout::Restart() {
  CJexXLockGuard guard(m_TimeoutLock);
  CJexXTimeout::Restart();
}

uint32_t CJexXThreadSafeTimeout::GetStartTick() {
  CJexXLockGuard guard(m_TimeoutLock);
  return CJexXTimeout::GetStartTick();
}
