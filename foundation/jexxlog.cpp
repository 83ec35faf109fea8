#include "foundation/jexxlog.h"

#include <cstdio>

#include "platform/executable.h"

namespace {

// The path without its extension; a dot in a folder name is not an extension.
std::string PathWithoutExtension(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return path;
  return path.substr(0, dot);
}

}  // namespace

std::string FormatLogLine(const std::string &message, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp);
  line.reserve(line.size() + message.size() + 2);
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      line += "\r\n\t";
    } else {
      line += c;
    }
  }
  line += "\r\n";
  return line;
}

bool WriteEmergencyLog(const std::string &message) {
  const std::string exe = platform::GetExecutablePath();
  if (exe.empty()) return false;
  const std::string path = PathWithoutExtension(exe) + ".log";
  std::FILE *file = std::fopen(path.c_str(), "abe");
  if (file == nullptr) return false;
  const std::string line = FormatLogLine(message, std::time(nullptr));
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  return std::fclose(file) == 0 && written;
}
