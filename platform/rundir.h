// The run-time folder that holds the pipes, the instance locks and the service state.
#pragma once

#include <cstdint>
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

// The run-time folder in which a client of the pipes of another process (perhaps of another
// user) finds the file fileName (a pipe, a service's state file): $BRANNOCK_RUN_DIR when set and
// not empty; otherwise the first of /run/brannock, $XDG_RUNTIME_DIR/brannock and
// /tmp/brannock-<uid> (the order of GetRunDirectory) that holds the file, and where none holds
// it, the first of them that exists (/tmp/brannock-<uid> when none does). Creates nothing and
// asks for no write access. *ownerUid (may be null) receives the folder's owner: the service's user,
// whom (besides root) a client trusts to serve the pipes in it; this process's effective user
// for a folder that does not exist (nothing serves a pipe in it then). False with the reason in
// *error when the folder cannot be examined, when others than its owner may write in it (so that
// they could have put a pipe there first): writable by its group or by everyone, unless it has
// the sticky bit and belongs to this process's effective user; and when the /tmp folder is not a
// private folder of this user. Any thread.
[[nodiscard]] bool FindRunDirectory(const std::string &fileName, std::string *path, uint32_t *ownerUid,
                                    std::string *error);

// Puts the folder in the place of /run/brannock for both functions above; "" restores it. For
// tests, which must not create or use the system's folder; the programs never call it. Before
// any other thread asks for the run-time folder.
void SetSystemRunDirectory(const std::string &path);

}  // namespace platform
