/*
 * Runs the rebuild loop on its thread. One mutex guards the request flag and the status text; the
 * rebuild itself runs outside the mutex.
 */
#include "manager/jexxforwardingkeeper.h"

#include "foundation/jexxlocale.h"
#include "platform/clock.h"

CJexXForwardingKeeper::CJexXForwardingKeeper(JexXRebuildForwardingWorkers rebuild, void *context, uint32_t retryMillis)
    : m_Rebuild(rebuild), m_Context(context), m_RetryMillis(retryMillis) {}

void CJexXForwardingKeeper::RequestRebuild() {
  {
    platform::MutexLock lock(m_Mutex);
    // The flag is set under the mutex, and the wake comes after the mutex is released.
    m_Requested = true;
  }
  m_Thread.Wake();
}

bool CJexXForwardingKeeper::IsRebuildRequested() {
  platform::MutexLock lock(m_Mutex);
  return m_Requested;
}

std::string CJexXForwardingKeeper::GetStatusText() {
  platform::MutexLock lock(m_Mutex);
  return m_Status;
}

void CJexXForwardingKeeper::ThreadMain(void *context, CJexXThread *) {
  static_cast<CJexXForwardingKeeper *>(context)->Run();
}

bool CJexXForwardingKeeper::TakeDueRequest(bool attempted, uint64_t lastAttempt, uint32_t *waitMillis) {
  platform::MutexLock lock(m_Mutex);
  *waitMillis = kHelperWaitForever;
  if (!m_Requested) return false;
  const uint64_t passed = platform::GetMonotonicMillis() - lastAttempt;
  // The check uses <=, so the +1 makes the wake land just past the retry time. With a retry of
  // 10000 and 4000 passed, the wait is 6001 ms.
  if (attempted && passed <= m_RetryMillis) {
    *waitMillis = static_cast<uint32_t>(m_RetryMillis - passed + 1);
    return false;
  }
  // The request is taken before the rebuild reads the forwardings, so that a change accepted
  // meanwhile asks again and is not lost when the rebuild ends.
  m_Requested = false;
  return true;
}

void CJexXForwardingKeeper::Run() {
  {
    platform::MutexLock lock(m_Mutex);
    m_Status = GetLanguageText(kForwardingStartingText);
    // A rebuild is asked for at once, and since attempted is false it is due without waiting.
    m_Requested = true;
  }
  bool attempted = false;
  uint64_t lastAttempt = 0;
  while (!m_Thread.IsStopped()) {
    uint32_t waitMillis = 0;
    if (!TakeDueRequest(attempted, lastAttempt, &waitMillis)) {
      (void)m_Thread.Wait(waitMillis);  // false once stopped, which the loop sees
      continue;
    }
    std::string error;
    // No lock is held here, so requests and status reads never wait for a slow rebuild.
    const bool rebuilt = m_Rebuild(m_Context, &error);
    const std::string status =
        rebuilt ? GetLanguageText(kForwardingConnectedText) : FormatLanguageText(kForwardingFailedText, error);
    platform::MutexLock lock(m_Mutex);
    // A failure asks again, so the next try waits for the retry time.
    if (!rebuilt) m_Requested = true;
    m_Status = status;
    attempted = true;
    // The time is taken after the rebuild ends, so the retry time counts from its end.
    lastAttempt = platform::GetMonotonicMillis();
  }
}
