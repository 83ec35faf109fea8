/*
 * Converts between the system's double date-time values and the SQLite ISO text form, and reads
 * the local clock as such a value. SplitDateTime is the single path from a value to a
 * range-checked day number and milliseconds, and both text writers go through it and DayToDate.
 * MakeDateTime is its inverse and builds the result for the parser and the clock. ReadDigits and
 * Expect act as the parser's cursor over a position they share, and each advances it only on
 * success.
 */
#include "storage/sqldatetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr int64_t kMillisPerDay = 86400000;
// Day 0 of the date-time count; one whole unit is one day.
constexpr sys_days kDateTimeEpoch = std::chrono::year{1899} / std::chrono::December / 30;
// The day numbers of 0001-01-01 and 9999-12-31 are -693593 and 2958465. They bound every value
// accepted, which keeps years at the four digits the text form holds.
constexpr int64_t kFirstDay = (sys_days{std::chrono::year{1} / 1 / 1} - kDateTimeEpoch).count();
constexpr int64_t kLastDay = (sys_days{std::chrono::year{9999} / 12 / 31} - kDateTimeEpoch).count();

// Splits a date-time into its day and the milliseconds of its time of day.
bool SplitDateTime(double value, int64_t *day, int64_t *millis) {
  // The range test comes before the int64_t conversion, so NaN, infinity and 1e300 never reach the
  // cast. The open bounds admit up to a day beyond each limit so truncation lands on it: -693593.5
  // truncates to -693593, the first day, while -693594 is refused.
  if (!std::isfinite(value) || value <= static_cast<double>(kFirstDay - 1) ||
      value >= static_cast<double>(kLastDay + 1))
    return false;
  // Truncation toward zero with a positive fraction follows the convention for negative values.
  // For -1.25, whole is -1 and ms is 0.25 * 86400000 = 21600000, which is 06:00 on 1899-12-29.
  int64_t whole = static_cast<int64_t>(std::trunc(value));
  int64_t ms = std::llround(std::fabs(value - static_cast<double>(whole)) * kMillisPerDay);
  // A time that rounds up to midnight belongs to the following day.
  if (ms >= kMillisPerDay) {
    ms -= kMillisPerDay;
    ++whole;
  }
  // The carry can pass the last day (2958465.9999999999 becomes 2958466), so the range is checked
  // again.
  if (whole < kFirstDay || whole > kLastDay) return false;
  *day = whole;
  *millis = ms;
  return true;
}

// Months and leap years come from std::chrono's Gregorian calendar, applied to the epoch plus the
// day count.
year_month_day DayToDate(int64_t day) { return year_month_day{kDateTimeEpoch + days{day}}; }

// Reads exactly count decimal digits at pos.
bool ReadDigits(std::string_view text, size_t &pos, size_t count, int *out) {
  // pos moves only after all count characters are digits. With at most four digits the value stays
  // below 10000.
  if (pos + count > text.size()) return false;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  *out = value;
  return true;
}

// Consumes c only when it is the next character; at the end of the text it fails.
bool Expect(std::string_view text, size_t &pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Inverse of SplitDateTime for 0 <= millis < 86400000: a negative day moves further from zero by
// the fraction. So MakeDateTime(-1, 21600000) is -1.25.
double MakeDateTime(int64_t day, int64_t millis) {
  const double fraction = static_cast<double>(millis) / kMillisPerDay;
  return day < 0 ? static_cast<double>(day) - fraction : static_cast<double>(day) + fraction;
}

bool DateTimeToSqlText(double value, std::string *text) {
  int64_t day = 0;
  int64_t ms = 0;
  if (!SplitDateTime(value, &day, &ms)) return false;
  const year_month_day date = DayToDate(day);
  // ms is at most 86399999, so the hour stays within 0 to 23 and every field keeps its printed
  // width.
  const int64_t seconds = ms / 1000;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                static_cast<int>(ms % 1000));
  *text = buffer;
  return true;
}

// Same range check as DateTimeToSqlText, with the time of day discarded: 45000.75 gives
// 2023-03-15.
bool DateToSqlText(double value, std::string *text) {
  int64_t day = 0;
  int64_t ms = 0;
  if (!SplitDateTime(value, &day, &ms)) return false;
  const year_month_day date = DayToDate(day);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  *text = buffer;
  return true;
}

// Parses strictly left to right with fixed digit counts and separators; leftover text where none
// is allowed fails. *value is written only at the end.
bool SqlTextToDateTime(std::string_view text, double *value) {
  size_t pos = 0;
  int year = 0, month = 0, dayOfMonth = 0;
  if (!ReadDigits(text, pos, 4, &year) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, &month) ||
      !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, &dayOfMonth))
    return false;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(dayOfMonth)}};
  // Four digits may read 0000, which the calendar range excludes. date.ok() rejects days such as
  // 2023-02-29.
  if (year < 1 || !date.ok()) return false;
  int64_t millis = 0;
  // A bare date leaves millis at 0, midnight of that day.
  if (pos < text.size()) {
    if (text[pos] != ' ' && text[pos] != 'T') return false;
    ++pos;
    int hour = 0, minute = 0, second = 0;
    if (!ReadDigits(text, pos, 2, &hour) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, &minute))
      return false;
    // Seconds are optional, but any text after the minutes must be ':' and two digits. That is why
    // "12:00.5" fails.
    if (pos < text.size() && (!Expect(text, pos, ':') || !ReadDigits(text, pos, 2, &second))) return false;
    // Ranges are checked only after all three parts are read, so 24:00 and 12:60 fail here.
    if (hour > 23 || minute > 59 || second > 59) return false;
    int fractionMillis = 0;
    if (pos < text.size()) {
      // A '.' must be followed by at least one digit.
      if (!Expect(text, pos, '.') || pos == text.size()) return false;
      int digits = 0;
      bool roundUp = false;
      // Only the first three digits are kept, and the fourth alone decides rounding, half up;
      // later digits are only checked. For .1235 the loop keeps 123 and rounds to 124; for .5 the
      // padding below gives 500.
      for (; pos < text.size(); ++pos, ++digits) {
        const char c = text[pos];
        if (c < '0' || c > '9') return false;
        if (digits < 3)
          fractionMillis = fractionMillis * 10 + (c - '0');
        else if (digits == 3)
          roundUp = c >= '5';
      }
      for (; digits < 3; ++digits) fractionMillis *= 10;
      if (roundUp) ++fractionMillis;
    }
    // The sum can reach a full day: 23:59:59.9996 gives 86399000 + 1000 = 86400000.
    millis = (int64_t{hour} * 3600 + minute * 60 + second) * 1000 + fractionMillis;
  }
  int64_t day = (sys_days{date} - kDateTimeEpoch).count();
  // A fraction that rounds up to midnight belongs to the following day.
  if (millis == kMillisPerDay) {
    millis = 0;
    // 9999-12-31 has no following day, so a carry past it fails.
    if (++day > kLastDay) return false;
  }
  *value = MakeDateTime(day, millis);
  return true;
}

double GetNowDateTime() {
  std::timespec now{};
  // One clock reading supplies both parts: localtime_r turns the seconds into the local calendar,
  // and the nanoseconds give the milliseconds, truncated.
  std::timespec_get(&now, TIME_UTC);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  const year_month_day date{std::chrono::year{local.tm_year + 1900},
                            std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                            std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  // A leap second reads as the last millisecond of the minute before it.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  // The value is built from whole milliseconds through MakeDateTime, the same path
  // SqlTextToDateTime uses, so its text reads back to the same double.
  int64_t millis = (int64_t{local.tm_hour} * 3600 + local.tm_min * 60 + second) * 1000 + now.tv_nsec / 1000000;
  // Keeps the millis precondition of MakeDateTime.
  if (millis >= kMillisPerDay) millis = kMillisPerDay - 1;
  return MakeDateTime((sys_days{date} - kDateTimeEpoch).count(), millis);
}
