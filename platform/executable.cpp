#include "platform/executable.h"

#include <unistd.h>

#include <climits>

namespace platform {

std::string GetExecutablePath() {
  static const std::string path = [] {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }();
  return path;
}

}  // namespace platform
