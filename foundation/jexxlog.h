// The program's log and the emergency log.
#pragma once

#include <ctime>
#include <string>

// One log entry: the local time as "yyyy-mm-dd hh:nn:ss", a blank, the message, CR LF, as UTF-8.
// A line break inside the message is kept but the line after it starts with a TAB, so that
// no message can forge an entry of its own.
std::string FormatLogLine(const std::string &message, std::time_t when);

// Appends one entry to the file beside the executable named after it, with ".log" (the
// whole path when the executable has no extension). Opens and closes the file for every
// message, writes no header and takes no lock, so the lock class can report through it.
// Returns false on any failure, which goes no further. Any thread.
bool WriteEmergencyLog(const std::string &message);
