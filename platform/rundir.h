// The run-time folder that holds the pipes, the instance locks and the service state.
#pragma once

#include <string>

namespace platform {

// Finds (and creates when missing) the run-time folder, the first of:
//   $BRANNOCK_RUN_DIR when set and not empty;
//   /run/brannock when it exists writable or can be created;
//   $XDG_RUNTIME_DIR/brannock when XDG_RUNTIME_DIR is set;
//   /tmp/brannock-<uid>, which must then be a real folder (no link) owned by this user.
// A folder this call creates gets mode 0700, or 0750 and the group named by
// BRANNOCK_PIPE_GROUP when that variable is set. The answer has no trailing "/".
// Returns false with the reason in *error when no candidate can be used. Any thread.
[[nodiscard]] bool GetRunDirectory(std::string *path, std::string *error);

}  // namespace platform
