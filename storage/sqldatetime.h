// Date-times as the SQLite driver stores them: ISO text "YYYY-MM-DD HH:MM:SS.SSS" in local
// time, the same calendar reading as the date-time values of the rest of the system (days
// since 1899-12-30, the time of day as the fraction; a negative value counts its day before
// 1899-12-30 and its fraction, taken positive, as the time of that day). The functions keep
// no state and never throw; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text of a date-time rounded to the millisecond. False, text untouched, for a value that
// is not finite or lies outside the years 1 to 9999.
[[nodiscard]] bool DateTimeToSqlText(double value, std::string *text);

// "YYYY-MM-DD" of the day of a date-time (its time of day dropped). False as above.
[[nodiscard]] bool DateToSqlText(double value, std::string *text);

// Reads "YYYY-MM-DD", optionally followed by a blank or "T" and "HH:MM", then optionally ":SS"
// and a fraction of a second of any number of digits, rounded to the millisecond (a fraction
// that rounds up to midnight gives the next day). False, value untouched, for anything else
// and for a day that the month does not have.
[[nodiscard]] bool SqlTextToDateTime(std::string_view text, double *value);

// The date-time of a day number and the milliseconds since that day's midnight
// (0 <= millis < 86400000): what SqlTextToDateTime gives for the text of that moment.
double MakeDateTime(int64_t day, int64_t millis);

// The current local time as a date-time, to the millisecond, so that storing it and reading
// it back gives the same value.
double GetNowDateTime();
