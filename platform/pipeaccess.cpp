#include "platform/pipeaccess.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/errortext.h"

namespace platform {

namespace {

// The first buffer of a group lookup; it doubles while the entry does not fit.
constexpr size_t kGroupBufferBytes = 16384;
// Room for the peer's supplementary groups; the kernel says how many when there are more.
constexpr size_t kInitialPeerGroups = 64;
constexpr uint32_t kRootUid = 0;

// The peer's supplementary groups (SO_PEERGROUPS); empty when the kernel does not say.
std::vector<gid_t> PeerGroups(int fd) {
  std::vector<gid_t> groups(kInitialPeerGroups);
  socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) {
    if (errno != ERANGE) return {};
    groups.resize(size / sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) return {};
  }
  groups.resize(size / sizeof(gid_t));
  return groups;
}

GroupLookup g_GroupLookup = nullptr;

// Looks the group up, growing the buffer as long as the entry does not fit it. 0 with *gid
// set, ENOENT for no such group, ERANGE for an entry over the limit, or the lookup's errno.
int FindGroup(const char *name, uint32_t *gid) {
  const GroupLookup lookup = g_GroupLookup != nullptr ? g_GroupLookup : &getgrnam_r;
  std::vector<char> buffer;
  for (size_t size = kGroupBufferBytes; size <= kGroupEntryLimitBytes; size *= 2) {
    buffer.resize(size);
    struct group entry{};
    struct group *found = nullptr;
    const int rc = lookup(name, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) continue;
    if (rc != 0) return rc;
    if (found == nullptr) return ENOENT;
    *gid = static_cast<uint32_t>(found->gr_gid);
    return 0;
  }
  return ERANGE;
}

}  // namespace

void SetGroupLookup(GroupLookup lookup) { g_GroupLookup = lookup; }

bool LoadPipeAccess(PipeAccess *access, std::string *error) {
  *access = PipeAccess{};
  access->ownerUid = static_cast<uint32_t>(geteuid());
  const char *groupName = std::getenv(kPipeGroupVariable);
  if (groupName == nullptr || *groupName == '\0') return true;
  uint32_t gid = 0;
  switch (const int rc = FindGroup(groupName, &gid)) {
    case 0:
      break;
    case ENOENT:
      SetError(error, std::string("Unknown group ") + groupName + " in " + kPipeGroupVariable);
      return false;
    case ERANGE:
      SetError(error, std::string("The entry of the group ") + groupName + " in " + kPipeGroupVariable +
                          " is larger than " + std::to_string(kGroupEntryLimitBytes) + " bytes");
      return false;
    default:
      SetError(error, ErrnoText(std::string("getgrnam_r(") + groupName + ")", rc));
      return false;
  }
  access->mode = kPipeModeGroup;
  access->hasGroup = true;
  access->groupId = gid;
  return true;
}

bool ApplyPipeAccess(const std::string &path, const PipeAccess &access, std::string *error) {
  if (access.hasGroup && chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(access.groupId)) != 0) {
    SetError(error, ErrnoText("chown(" + path + ")", errno));
    return false;
  }
  if (chmod(path.c_str(), static_cast<mode_t>(access.mode)) != 0) {
    SetError(error, ErrnoText("chmod(" + path + ")", errno));
    return false;
  }
  return true;
}

bool IsPeerAllowed(int fd, const PipeAccess &access, uint32_t *peerUid, bool *allowed, std::string *error) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    SetError(error, ErrnoText("getsockopt(SO_PEERCRED)", errno));
    return false;
  }
  const auto uid = static_cast<uint32_t>(credentials.uid);
  if (peerUid != nullptr) *peerUid = uid;
  bool inGroup = false;
  if (access.hasGroup) {
    const auto group = static_cast<gid_t>(access.groupId);
    const std::vector<gid_t> groups = PeerGroups(fd);
    inGroup = credentials.gid == group || std::find(groups.begin(), groups.end(), group) != groups.end();
  }
  *allowed = uid == kRootUid || uid == access.ownerUid || inGroup;
  return true;
}

}  // namespace platform
