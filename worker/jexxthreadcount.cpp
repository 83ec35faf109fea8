#include "worker/jexxthreadcount.h"

void CJexXThreadCount::Increment() {
  platform::MutexLock lock(m_Mutex);
  ++m_Value;
}

bool CJexXThreadCount::Leave() {
  // Signalled under the lock: a waiter sees 0 only after this thread let the lock go, and may
  // then free the count at once.
  platform::MutexLock lock(m_Mutex);
  if (--m_Value > 0) return false;
  m_Zero.SignalAll();
  return m_GivenUp;
}

int32_t CJexXThreadCount::GetValue() {
  platform::MutexLock lock(m_Mutex);
  return m_Value;
}

void CJexXThreadCount::WaitForZero() {
  platform::MutexLock lock(m_Mutex);
  while (m_Value > 0) m_Zero.Wait();
}

bool CJexXThreadCount::GiveUp() {
  platform::MutexLock lock(m_Mutex);
  if (m_Value <= 0) return true;
  m_GivenUp = true;
  return false;
}
