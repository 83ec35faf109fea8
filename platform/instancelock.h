// The single-instance lock: the stand-in for a named mutex that lives as long as its process.
#pragma once

#include <string>

namespace platform {

enum class InstanceLockResult {
  kAcquired,       // this process now holds the lock
  kHeldElsewhere,  // another open of the same name holds it (another process, or an earlier call)
  kFailed,         // the lock file could not be opened or locked; *error says why
};

// Takes flock(LOCK_EX | LOCK_NB) on <run dir>/<name>.lock. The descriptor is opened with
// O_CLOEXEC, so no child process inherits the lock, and it is never closed: the lock lasts
// until this process ends. The name must be a plain file name (not empty, no "/", not "."
// or ".."); anything else fails. Any thread.
[[nodiscard]] InstanceLockResult TakeInstanceLock(const std::string &name, std::string *error);

}  // namespace platform
