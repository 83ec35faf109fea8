/*
 * Takes a lock that lasts as long as the process, named by a plain file name: it opens <run
 * dir>/<name>.lock and flocks it without waiting. On success the descriptor stays open, because
 * closing it would release the lock.
 */
#include "platform/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errortext.h"
#include "platform/rundir.h"

namespace platform {

namespace {

constexpr mode_t kLockFileMode = 0600;
constexpr const char *kLockFileExtension = ".lock";

}  // namespace

InstanceLockResult TakeInstanceLock(const std::string &name, std::string *error) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    SetError(error, "Invalid instance lock name \"" + name + "\"");
    return InstanceLockResult::kFailed;
  }
  std::string folder;
  if (!GetRunDirectory(&folder, error)) return InstanceLockResult::kFailed;
  const std::string path = folder + "/" + name + kLockFileExtension;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
  if (fd < 0) {
    SetError(error, ErrnoText("open(" + path + ")", errno));
    return InstanceLockResult::kFailed;
  }
  int rc;
  // A signal that interrupts flock makes it retry; any other failure is final.
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return InstanceLockResult::kAcquired;  // fd stays open: it is the lock
  const int err = errno;
  close(fd);
  // Each call opens the file anew, so a lock held by an earlier call in this same process also
  // reports as held elsewhere.
  if (err == EWOULDBLOCK) return InstanceLockResult::kHeldElsewhere;
  SetError(error, ErrnoText("flock(" + path + ")", err));
  return InstanceLockResult::kFailed;
}

}  // namespace platform
