// The running program's own file, as the kernel names it.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable (from /proc/self/exe, links resolved).
// Returns "" when the kernel does not say. Any thread; the answer is read once and kept.
std::string GetExecutablePath();

}  // namespace platform
