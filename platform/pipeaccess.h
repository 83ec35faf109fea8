// Who may open a pipe: the socket file's mode and group, and the check of a connected peer's
// credentials that backs them up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct group;

namespace platform {

// Names the group whose members may open the pipes besides the service's own user and root.
inline constexpr const char *kPipeGroupVariable = "BRANNOCK_PIPE_GROUP";
// The socket file's mode without a pipe group, and with one.
inline constexpr uint32_t kPipeModePrivate = 0600;
inline constexpr uint32_t kPipeModeGroup = 0660;

// The access of one pipe: the socket file gets mode and (with hasGroup) groupId; a connected
// peer is let in when its user is ownerUid or root, or, with hasGroup, when groupId is its
// primary or one of its supplementary groups. A plain value; any thread.
struct PipeAccess {
  uint32_t mode = kPipeModePrivate;
  bool hasGroup = false;
  uint32_t groupId = 0;
  uint32_t ownerUid = 0;
};

// The access of this process's pipes: its effective user, and the group named by
// BRANNOCK_PIPE_GROUP when that is set and not empty. The group's entry may be of any size up
// to kGroupEntryLimitBytes. False with the reason in *error when the variable names no known
// group, the entry is larger, or the lookup fails; *access is then the private form. Any thread.
[[nodiscard]] bool LoadPipeAccess(PipeAccess *access, std::string *error);

// The largest group entry (names of the group and of all its members) LoadPipeAccess reads.
inline constexpr size_t kGroupEntryLimitBytes = 8 * 1024 * 1024;

// A lookup of a group by name with the contract of getgrnam_r: 0 with *result set (null when
// there is no such group), or an errno value; ERANGE asks for a larger buffer.
using GroupLookup = int (*)(const char *name, struct group *entry, char *buffer, size_t size, struct group **result);
// Makes LoadPipeAccess look groups up through lookup (null: getgrnam_r again). For tests, which
// set it while no other thread loads an access.
void SetGroupLookup(GroupLookup lookup);

// Gives the file at path the access's mode and, with a group, that group. False with the
// reason in *error. Any thread.
[[nodiscard]] bool ApplyPipeAccess(const std::string &path, const PipeAccess &access, std::string *error);

// Reads the credentials of the peer connected on the Unix socket fd and tells whether the
// access lets it in. *peerUid receives the peer's user (may be null). False with the reason in
// *error when the credentials cannot be read; a refused peer is not an error (*error untouched).
[[nodiscard]] bool IsPeerAllowed(int fd, const PipeAccess &access, uint32_t *peerUid, bool *allowed,
                                 std::string *error);

}  // namespace platform
