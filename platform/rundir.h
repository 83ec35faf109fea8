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

// The run-time folder as a client of the pipes of another process (perhaps of another user)
// finds it, the first of: $BRANNOCK_RUN_DIR when set and not empty; /run/brannock when it
// exists; $XDG_RUNTIME_DIR/brannock when it exists; /tmp/brannock-<uid>. Creates nothing and asks
// for no write access: who may use what lies in it is the business of its files. False with the
// reason in *error only when the /tmp folder exists but is not a private folder of this user
// (another user could have planted it). Any thread.
bool FindRunDirectory(std::string *path, std::string *error);

}  // namespace platform
