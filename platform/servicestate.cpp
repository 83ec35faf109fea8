#include "platform/servicestate.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/errortext.h"
#include "platform/rundir.h"

namespace platform {

namespace {

constexpr mode_t kStateFileMode = 0600;
constexpr const char *kStateFilePrefix = "service.";
constexpr const char *kStateFileExtension = ".state";
// "pid state\n": two numbers of at most 11 characters each.
constexpr size_t kStateTextLimit = 32;

// The service makes its run folder when it is missing; a reader only looks for it.
bool StatePath(const std::string &name, bool service, std::string *path, std::string *error) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    SetError(error, "Invalid service name \"" + name + "\"");
    return false;
  }
  const std::string fileName = kStateFilePrefix + name + kStateFileExtension;
  std::string folder;
  if (!(service ? GetRunDirectory(&folder, error) : FindRunDirectory(fileName, &folder, nullptr, error))) return false;
  *path = folder + "/" + fileName;
  return true;
}

// A lock of the type over the whole file.
struct flock WholeFile(short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// Opens the state file with the flags, never waiting (a FIFO or a device there would block an
// open or a read for good), and only when it is a regular file. -1 with the reason in *err
// (errno's value, 0 for a file of another kind) and *error.
int OpenStateFile(const std::string &path, int flags, int *err, std::string *error) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kStateFileMode);
  if (fd < 0 && errno != ELOOP && errno != EISDIR) {
    *err = errno;
    SetError(error, ErrnoText("open(" + path + ")", *err));
    return -1;
  }
  struct stat info{};
  // O_NOFOLLOW refuses a symbolic link with ELOOP; a folder opened for writing gives EISDIR.
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *err = 0;
    SetError(error, "The service state file " + path + " is not a regular file");
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ServiceStateFile::~ServiceStateFile() { Release(); }

ServiceLockResult ServiceStateFile::Acquire(const std::string &name, std::string *error) {
  if (IsHeld()) {
    SetError(error, "The service state file is held already");
    return ServiceLockResult::kFailed;
  }
  std::string path;
  if (!StatePath(name, true, &path, error)) return ServiceLockResult::kFailed;
  int openError = 0;
  const int fd = OpenStateFile(path, O_RDWR | O_CREAT, &openError, error);
  if (fd < 0) return ServiceLockResult::kFailed;
  struct flock lock = WholeFile(F_WRLCK);
  int rc;
  do {
    rc = fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    m_Fd = fd;
    return ServiceLockResult::kAcquired;
  }
  const int err = errno;
  close(fd);
  if (err == EAGAIN || err == EACCES) return ServiceLockResult::kHeldElsewhere;
  SetError(error, ErrnoText("fcntl(" + path + ")", err));
  return ServiceLockResult::kFailed;
}

bool ServiceStateFile::Write(int32_t state, std::string *error) {
  if (!IsHeld()) {
    SetError(error, "The service state file is not held");
    return false;
  }
  char text[kStateTextLimit];
  const int length = std::snprintf(text, sizeof text, "%d %d\n", static_cast<int>(getpid()), static_cast<int>(state));
  if (ftruncate(m_Fd, 0) != 0) {
    SetError(error, ErrnoText("ftruncate", errno));
    return false;
  }
  if (pwrite(m_Fd, text, static_cast<size_t>(length), 0) != length) {
    SetError(error, ErrnoText("pwrite", errno));
    return false;
  }
  return true;
}

void ServiceStateFile::Release() {
  if (m_Fd < 0) return;
  close(m_Fd);
  m_Fd = -1;
}

ServiceStateRead ReadServiceState(const std::string &name, int32_t *pid, int32_t *state, std::string *error) {
  *pid = 0;
  *state = 0;
  std::string path;
  if (!StatePath(name, false, &path, error)) return ServiceStateRead::kFailed;
  int err = 0;
  const int fd = OpenStateFile(path, O_RDONLY, &err, error);
  if (fd < 0) return err == ENOENT ? ServiceStateRead::kMissing : ServiceStateRead::kFailed;
  // Asks whether a write lock could be taken, without taking one: a reader never keeps the
  // service from locking its file.
  struct flock lock = WholeFile(F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    SetError(error, ErrnoText("fcntl(" + path + ")", errno));
    close(fd);
    return ServiceStateRead::kFailed;
  }
  if (lock.l_type == F_UNLCK) {
    close(fd);
    return ServiceStateRead::kNotHeld;
  }
  char text[kStateTextLimit] = {};
  const ssize_t length = pread(fd, text, sizeof text - 1, 0);
  close(fd);
  if (length > 0) {
    int readPid = 0;
    int readState = 0;
    if (std::sscanf(text, "%d %d", &readPid, &readState) == 2) {
      *pid = readPid;
      *state = readState;
    }
  }
  return ServiceStateRead::kHeld;
}

bool SendStopSignal(int32_t pid, std::string *error) {
  if (pid <= 0 || kill(pid, SIGTERM) != 0) {
    SetError(error, ErrnoText("kill(" + std::to_string(pid) + ")", pid <= 0 ? ESRCH : errno));
    return false;
  }
  return true;
}

bool NotifyServiceManager(const std::string &state, std::string *error) {
  const int rc = sd_notify(0, state.c_str());
  if (rc > 0) return true;
  if (rc < 0) SetError(error, ErrnoText("sd_notify", -rc));
  return false;
}

}  // namespace platform
