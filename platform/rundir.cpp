#include "platform/rundir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/errortext.h"
#include "platform/pipeaccess.h"

namespace platform {

namespace {

constexpr const char *kRunDirVariable = "BRANNOCK_RUN_DIR";
constexpr const char *kSystemRunDir = "/run/brannock";
constexpr const char *kRuntimeVariable = "XDG_RUNTIME_DIR";
constexpr const char *kRunDirName = "/brannock";
constexpr const char *kTmpRunDirPrefix = "/tmp/brannock-";
constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kGroupMode = 0750;

std::string Environment(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Gives a folder this process just created its mode and, when configured, the pipe group.
bool SetNewFolderAccess(const std::string &path, std::string *error) {
  PipeAccess access;
  if (!LoadPipeAccess(&access, error)) return false;
  if (chmod(path.c_str(), access.hasGroup ? kGroupMode : kPrivateMode) != 0) {
    SetError(error, ErrnoText("chmod(" + path + ")", errno));
    return false;
  }
  if (access.hasGroup && chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(access.groupId)) != 0) {
    SetError(error, ErrnoText("chown(" + path + ")", errno));
    return false;
  }
  return true;
}

// Creates the folder when missing; true when it exists as a writable folder afterwards.
bool EnsureFolder(const std::string &path, std::string *error) {
  if (mkdir(path.c_str(), kPrivateMode) == 0) return SetNewFolderAccess(path, error);
  if (errno != EEXIST) {
    SetError(error, ErrnoText("mkdir(" + path + ")", errno));
    return false;
  }
  struct stat info{};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    SetError(error, path + " is not a folder");
    return false;
  }
  if (access(path.c_str(), W_OK | X_OK) != 0) {
    SetError(error, ErrnoText("access(" + path + ")", errno));
    return false;
  }
  return true;
}

bool IsFolder(const std::string &path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder in the shared /tmp could have been planted by another user: accept only our own.
bool IsPrivateTmpFolder(const std::string &path, std::string *error) {
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0) {
    SetError(error, ErrnoText("lstat(" + path + ")", errno));
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & S_IWOTH) != 0) {
    SetError(error, path + " is not a private folder of this user");
    return false;
  }
  return true;
}

bool EnsurePrivateTmpFolder(const std::string &path, std::string *error) {
  return EnsureFolder(path, error) && IsPrivateTmpFolder(path, error);
}

std::string TmpRunDirectory() { return kTmpRunDirPrefix + std::to_string(getuid()); }

// The system-wide candidate; tests put a folder of their own in its place.
std::string &SystemRunDirectory() {
  static std::string *folder = new std::string(kSystemRunDir);
  return *folder;
}

bool Exists(const std::string &path) {
  struct stat info{};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

void SetSystemRunDirectory(const std::string &path) { SystemRunDirectory() = path.empty() ? kSystemRunDir : path; }

bool GetRunDirectory(std::string *path, std::string *error) {
  std::string reason;
  const std::string configured = Environment(kRunDirVariable);
  if (!configured.empty()) {
    if (!EnsureFolder(configured, &reason)) {
      SetError(error, reason);
      return false;
    }
    *path = configured;
    return true;
  }
  const std::string system = SystemRunDirectory();
  if (EnsureFolder(system, &reason)) {
    *path = system;
    return true;
  }
  const std::string runtime = Environment(kRuntimeVariable);
  if (!runtime.empty() && EnsureFolder(runtime + kRunDirName, &reason)) {
    *path = runtime + kRunDirName;
    return true;
  }
  const std::string tmp = TmpRunDirectory();
  if (!EnsurePrivateTmpFolder(tmp, &reason)) {
    SetError(error, reason);
    return false;
  }
  *path = tmp;
  return true;
}

bool FindRunDirectory(const std::string &fileName, std::string *path, uint32_t *ownerUid, std::string *error) {
  const std::string configured = Environment(kRunDirVariable);
  const std::string runtime = Environment(kRuntimeVariable);
  std::string folder;
  if (!configured.empty()) {
    folder = configured;
  } else {
    // The servers' order. A server that may not write in an earlier folder serves in a later
    // one, so the first folder that holds the file is the one its server uses.
    std::vector<std::string> candidates{SystemRunDirectory()};
    if (!runtime.empty()) candidates.push_back(runtime + kRunDirName);
    candidates.push_back(TmpRunDirectory());
    for (const std::string &candidate : candidates) {
      if (IsFolder(candidate) && Exists(candidate + "/" + fileName)) {
        folder = candidate;
        break;
      }
    }
    // Where nothing holds it yet, the folder a server would use first, as far as it exists.
    for (size_t i = 0; folder.empty() && i < candidates.size(); ++i)
      if (IsFolder(candidates[i]) || i + 1 == candidates.size()) folder = candidates[i];
    if (folder == TmpRunDirectory() && IsFolder(folder) && !IsPrivateTmpFolder(folder, error)) return false;
  }
  const uid_t self = geteuid();
  struct stat info{};
  if (stat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      SetError(error, ErrnoText("stat(" + folder + ")", errno));
      return false;
    }
    info.st_uid = self;
  } else {
    const bool sharedWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (sharedWrite && !((info.st_mode & S_ISVTX) != 0 && info.st_uid == self)) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
      SetError(error, "The run-time folder " + folder + " (mode " + mode +
                          ") may be written by other users than its owner: its pipes are not used");
      return false;
    }
  }
  *path = folder;
  if (ownerUid != nullptr) *ownerUid = static_cast<uint32_t>(info.st_uid);
  return true;
}

}  // namespace platform
