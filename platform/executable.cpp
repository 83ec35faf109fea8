#include "platform/executable.h"

#include <unistd.h>

#include <climits>

namespace platform {

std::string GetExecutablePath() {
  // Never destroyed: objects torn down at exit (a lock reporting through the emergency
  // log) may still ask for the path after static destruction has begun.
  static const std::string *const path = [] {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return new std::string(n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string());
  }();
  return *path;
}

}  // namespace platform
