// Log lines that a peer can cause at will, bounded: a failure that repeats for every client is
// written at most once per interval, and the lines left out are counted and reported.
#pragma once

#include <cstdint>
#include <string>

// The interval within which a throttled log writes one line at most.
inline constexpr uint32_t kLogThrottleMillis = 1000;

// Writes to the program log (GetJexXLog) at most one line per interval: the first line of an
// interval is written, later ones are only counted. Once the interval has passed, the count is
// written as that interval's one line, "<prefix><n> more lines were not logged (one line per
// <ms> ms at most).", when Flush is called or before the next line. One thread uses an object
// at a time.
class CJexXLogThrottle {
 public:
  // countPrefix begins the line of the count ("NamedPipeServer.Skipped:").
  explicit CJexXLogThrottle(std::string countPrefix, uint32_t intervalMillis = kLogThrottleMillis);

  // Writes the line, or counts it when a line was written less than the interval ago.
  void Write(const std::string &line);
  // Writes the count of the lines left out once the interval has passed since the last line
  // written, or at once with now; nothing when no line was left out.
  void Flush(bool now = false);
  // The milliseconds until Flush has a count to write; -1 when no line was left out.
  int MillisUntilFlush() const;
  // The number of lines left out since the last count was written.
  uint32_t GetSkipped() const { return m_Skipped; }
  // For tests, which need an interval they can rely on.
  void SetInterval(uint32_t milliseconds) { m_IntervalMillis = milliseconds; }

 private:
  bool IntervalPassed() const;

  const std::string m_CountPrefix;
  uint32_t m_IntervalMillis;
  bool m_HasWritten = false;
  uint32_t m_LastWriteTicks = 0;
  uint32_t m_Skipped = 0;
};
