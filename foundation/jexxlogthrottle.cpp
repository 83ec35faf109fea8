/*
 * Limits a stream of log lines to one per interval. Write first calls Flush, so a count that is
 * due goes out ahead of the new line, and then writes the line or only counts it. The count line
 * restarts the interval just as a written line does. MillisUntilFlush gives -1 when nothing is
 * counted, 0 once a count is due, and otherwise the time left, capped at INT32_MAX.
 */
#include "foundation/jexxlogthrottle.h"

#include <algorithm>
#include <utility>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxsystem.h"

namespace {

constexpr const char *kLinesLeftOut = "CJexXLog->%u more lines were not logged (one line per %u ms at most).";

}  // namespace

CJexXLogThrottle::CJexXLogThrottle(std::string countPrefix, uint32_t intervalMillis)
    : m_CountPrefix(std::move(countPrefix)), m_IntervalMillis(intervalMillis) {}

bool CJexXLogThrottle::IntervalPassed() const {
  return !m_HasWritten || GetTicks() - m_LastWriteTicks >= m_IntervalMillis;
}

void CJexXLogThrottle::Write(const std::string &line) {
  Flush();
  if (!IntervalPassed()) {
    ++m_Skipped;
    return;
  }
  GetJexXLog().Write(line);
  m_HasWritten = true;
  m_LastWriteTicks = GetTicks();
}

void CJexXLogThrottle::Flush(bool now) {
  if (m_Skipped == 0 || (!now && !IntervalPassed())) return;
  GetJexXLog().Write(m_CountPrefix + FormatLanguageText(kLinesLeftOut, m_Skipped, m_IntervalMillis));
  m_Skipped = 0;
  // The count takes the interval's one line.
  m_HasWritten = true;
  m_LastWriteTicks = GetTicks();
}

int CJexXLogThrottle::MillisUntilFlush() const {
  if (m_Skipped == 0) return -1;
  const uint32_t elapsed = GetTicks() - m_LastWriteTicks;
  return elapsed >= m_IntervalMillis ? 0 : static_cast<int>(std::min<uint32_t>(m_IntervalMillis - elapsed, INT32_MAX));
}
