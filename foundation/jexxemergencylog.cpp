/*
 * Appends one-line emergency entries to a log file named after the executable. WriteEmergencyLog
 * takes the executable's path, strips its extension with WithoutExtension, adds ".log", and writes
 * the entry that FormatLogLine builds from FormatLogTime and the message. The file is opened and
 * closed again for each entry, so no handle or other state lasts between calls.
 */
#include "foundation/jexxemergencylog.h"

#include <cstdio>
#include <exception>

#include "platform/executable.h"

namespace {

constexpr const char *kLineEnd = "\r\n";
constexpr const char *kEmergencyLogExtension = ".log";

// The executable's path less its extension: the last "." of its file name, unless the name
// starts with it. The file library has the same rule (GetFileExt) but stands above this unit.
std::string WithoutExtension(const std::string &path) {
  const size_t nameStart = path.find_last_of("/\\") + 1;  // npos + 1 is 0
  const size_t dot = path.find_last_of('.');
  // A dot at the start of the name, as in "/a/.cfg", is not after nameStart, so the path stays
  // whole.
  return dot != std::string::npos && dot > nameStart ? path.substr(0, dot) : path;
}

}  // namespace

std::string FormatLogTime(std::time_t when) {
  std::tm local{};
  // localtime_r fills the caller's tm, so threads do not share the static result that localtime
  // would return.
  localtime_r(&when, &local);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

std::string FormatLogLine(const std::string &message, std::time_t when) {
  std::string line = FormatLogTime(when) + " ";
  line.reserve(line.size() + message.size() + 2);
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      // A CR LF pair counts as one break, while a lone CR or LF, and an LF CR pair, each give a
      // break of their own.
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      line += "\r\n\t";
    } else {
      line += c;
    }
  }
  line += kLineEnd;
  return line;
}

bool WriteEmergencyLog(const std::string &message) {
  try {
    const std::string exe = platform::GetExecutablePath();
    if (exe.empty()) return false;
    const std::string path = WithoutExtension(exe) + kEmergencyLogExtension;
    std::FILE *file = std::fopen(path.c_str(), "abe");
    if (file == nullptr) return false;
    const std::string line = FormatLogLine(message, std::time(nullptr));
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    // A failing fclose can mean buffered bytes never reached the file, so it counts as a failure
    // too.
    return std::fclose(file) == 0 && written;
  } catch (const std::exception &) {
    return false;
  }
}
