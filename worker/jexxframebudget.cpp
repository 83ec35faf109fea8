/*
 * Keeps a locked count of bytes held against a fixed limit: Take reserves up to `most` when at
 * least `least` still fits, Give returns bytes, and LogReset counts pair resets and logs them at
 * most once per interval.
 */
#include "worker/jexxframebudget.h"

#include <algorithm>
#include <string>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxsystem.h"

size_t CJexXFrameBudget::Take(size_t least, size_t most) {
  CJexXLockGuard guard(m_Lock);
  const size_t left = m_Limit - m_Held;
  // With limit 100 and 90 held, least 20 takes nothing, while least 5 and most 50 takes the
  // remaining 10.
  if (least > left) return 0;
  const size_t taken = std::min(most, left);
  m_Held += taken;
  return taken;
}

void CJexXFrameBudget::Give(size_t bytes) {
  CJexXLockGuard guard(m_Lock);
  m_Held -= bytes;
}

size_t CJexXFrameBudget::GetHeld() {
  CJexXLockGuard guard(m_Lock);
  return m_Held;
}

void CJexXFrameBudget::LogReset() {
  int32_t resets;
  {
    CJexXLockGuard guard(m_Lock);
    ++m_Resets;
    // Within the interval the reset is only counted, and the next line written reports the count
    // gathered since the last one.
    if (m_Logged && !IsTicksElapsed(m_LoggedTick, kFrameBudgetLogMillis)) return;
    m_Logged = true;
    m_LoggedTick = GetTicks();
    resets = m_Resets;
    m_Resets = 0;
  }
  // Written after the lock is released; m_Limit is const, so it is read without the lock.
  GetJexXLog().Write(FormatLanguageText("CJexXFrameBudget->Forwarding pairs reset because their frames in progress "
                                        "would pass the %u bytes that all frames in progress of the worker may "
                                        "hold: %d.",
                                        static_cast<uint64_t>(m_Limit), resets));
}
