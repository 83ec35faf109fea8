#include "worker/jexxsockettimeout.h"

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
