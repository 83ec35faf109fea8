// The emergency log and the form of a log entry. A ground-floor unit: it uses platform/ only,
// so that the lock and every other unit can report through it.
#pragma once

#include <ctime>
#include <string>

// "yyyy-mm-dd hh:nn:ss" of the local time.
std::string FormatLogTime(std::time_t when);

// One log entry: FormatLogTime, a blank, the message, CR LF, as UTF-8. A line break inside the
// message is kept but the line after it starts with a TAB, so that no message can forge an
// entry of its own.
std::string FormatLogLine(const std::string &message, std::time_t when);

// Appends one entry to the file beside the executable named after it, with ".log" (the
// whole path when the executable has no extension). Opens and closes the file for every
// message, writes no header and takes no lock, so the lock class can report through it.
// Returns false on any failure, which goes no further: callers need not look at the result.
// Nothing throws. Any thread.
bool WriteEmergencyLog(const std::string &message);
