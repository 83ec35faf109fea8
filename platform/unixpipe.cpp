#include "platform/unixpipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errortext.h"
#include "platform/rundir.h"

namespace platform {

namespace {

// The socket address of path; false when the path does not fit.
bool MakeAddress(const std::string &path, sockaddr_un *address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Waits for fd to be readable (writable with forWrite) or wakeFd to be readable.
PipeWaitResult WaitDescriptor(int fd, bool forWrite, int wakeFd, int timeoutMillis, std::string *error) {
  pollfd fds[2] = {{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {wakeFd, POLLIN, 0}};
  const nfds_t count = wakeFd >= 0 ? 2 : 1;
  int ready;
  do {
    ready = poll(fds, count, timeoutMillis);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    SetError(error, ErrnoText("poll", errno));
    return PipeWaitResult::kFailed;
  }
  if (ready == 0) return PipeWaitResult::kTimeout;
  // A stop wins over data: the owner wants the wait to end.
  if (count == 2 && (fds[1].revents & POLLIN) != 0) return PipeWaitResult::kWoken;
  if ((fds[0].revents & POLLNVAL) != 0) {
    SetError(error, ErrnoText("poll", EBADF));
    return PipeWaitResult::kFailed;
  }
  return PipeWaitResult::kReady;
}

int NewSocket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// A connected descriptor, or -1 with the reason in *err.
int ConnectFd(const std::string &path, int *err) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) {
    *err = ENAMETOOLONG;
    return -1;
  }
  const int fd = NewSocket();
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  // A Unix socket connects at once or not at all: a full backlog gives EAGAIN, never EINPROGRESS.
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    *err = errno;
    close(fd);
    return -1;
  }
  return fd;
}

// The reason a listener cannot have the path: another process serves it.
std::string ServedElsewhere(const std::string &path) { return "The pipe " + path + " is served by another process"; }

// The plain file name that the full pipe name gives, or false with the reason.
bool PipeFileName(const std::string &fullName, std::string *name, std::string *error) {
  const std::string prefix = kPipeNamePrefix;
  if (fullName.compare(0, prefix.size(), prefix) != 0) {
    SetError(error, "Not a pipe name: " + fullName);
    return false;
  }
  *name = fullName.substr(prefix.size());
  if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
      name->find('\0') != std::string::npos) {
    SetError(error, "Not a plain pipe name: " + fullName);
    return false;
  }
  return true;
}

// The socket path of the file name in the folder, when it fits a socket address.
bool JoinPipePath(const std::string &folder, const std::string &name, std::string *path, std::string *error) {
  std::string result = folder + "/" + name;
  sockaddr_un address;
  if (!MakeAddress(result, &address)) {
    SetError(error, "The pipe path is too long for a socket: " + result);
    return false;
  }
  *path = std::move(result);
  return true;
}

}  // namespace

bool GetPipePath(const std::string &fullName, std::string *path, std::string *error) {
  std::string name, folder, reason;
  if (!PipeFileName(fullName, &name, error)) return false;
  if (!GetRunDirectory(&folder, &reason)) {
    SetError(error, reason);
    return false;
  }
  return JoinPipePath(folder, name, path, error);
}

bool FindPipePath(const std::string &fullName, std::string *path, uint32_t *serviceUid, std::string *error) {
  std::string name, folder, reason;
  if (!PipeFileName(fullName, &name, error)) return false;
  if (!FindRunDirectory(name, &folder, serviceUid, &reason)) {
    SetError(error, reason);
    return false;
  }
  return JoinPipePath(folder, name, path, error);
}

bool FindPipePath(const std::string &fullName, std::string *path, std::string *error) {
  return FindPipePath(fullName, path, nullptr, error);
}

PipeWaitResult WaitForPipes(std::vector<PipePollItem> *items, int wakeFd, int timeoutMillis, std::string *error) {
  std::vector<pollfd> fds;
  fds.reserve(items->size() + 1);
  fds.push_back({wakeFd, POLLIN, 0});
  for (const PipePollItem &item : *items) {
    const auto events = static_cast<short>((item.wantRead ? POLLIN : 0) | (item.wantWrite ? POLLOUT : 0));
    // poll skips a negative descriptor, so an item that asks for nothing never wakes the wait.
    fds.push_back({events != 0 ? item.fd : -1, events, 0});
  }
  int ready;
  do {
    ready = poll(fds.data(), fds.size(), timeoutMillis);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    SetError(error, ErrnoText("poll", errno));
    return PipeWaitResult::kFailed;
  }
  for (size_t i = 0; i < items->size(); ++i) {
    PipePollItem &item = (*items)[i];
    const short got = fds[i + 1].revents;
    // A hang-up or an error is for the read or write that comes next to report.
    const bool broken = (got & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    item.readable = item.wantRead && ((got & POLLIN) != 0 || broken);
    item.writable = item.wantWrite && ((got & POLLOUT) != 0 || broken);
  }
  if (wakeFd >= 0 && (fds[0].revents & POLLIN) != 0) return PipeWaitResult::kWoken;
  return ready == 0 ? PipeWaitResult::kTimeout : PipeWaitResult::kReady;
}

void PipeSocket::Adopt(int fd) {
  Close();
  m_Fd = fd;
}

int PipeSocket::Release() {
  const int fd = m_Fd;
  m_Fd = -1;
  return fd;
}

bool PipeSocket::Close() {
  if (m_Fd < 0) return true;
  // The descriptor is released even when close reports an error; it must not be retried.
  const bool closed = close(m_Fd) == 0;
  m_Fd = -1;
  return closed;
}

bool PipeSocket::Connect(const std::string &path, std::string *error) {
  Close();
  int err = 0;
  const int fd = ConnectFd(path, &err);
  if (fd < 0) {
    SetError(error, ErrnoText("connect(" + path + ")", err));
    return false;
  }
  m_Fd = fd;
  return true;
}

PipeWaitResult PipeSocket::Wait(bool forWrite, int wakeFd, int timeoutMillis, std::string *error) {
  return WaitDescriptor(m_Fd, forWrite, wakeFd, timeoutMillis, error);
}

PipeIoResult PipeSocket::Receive(void *buffer, size_t size, size_t *moved, std::string *error) {
  const ssize_t n = recv(m_Fd, buffer, size, 0);
  if (n > 0) {
    *moved = static_cast<size_t>(n);
    return PipeIoResult::kDone;
  }
  if (n == 0) return PipeIoResult::kEnd;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return PipeIoResult::kAgain;
  SetError(error, ErrnoText("recv", errno));
  return PipeIoResult::kFailed;
}

PipeIoResult PipeSocket::Send(const void *bytes, size_t size, size_t *moved, std::string *error) {
  const ssize_t n = send(m_Fd, bytes, size, MSG_NOSIGNAL);
  if (n >= 0) {
    *moved = static_cast<size_t>(n);
    return PipeIoResult::kDone;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return PipeIoResult::kAgain;
  SetError(error, ErrnoText("send", errno));
  return PipeIoResult::kFailed;
}

bool PipeListener::Listen(const std::string &path, const PipeAccess &access, std::string *error) {
  Close();
  sockaddr_un address;
  if (!MakeAddress(path, &address)) {
    SetError(error, "The pipe path is too long for a socket: " + path);
    return false;
  }
  struct stat existing{};
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      SetError(error, path + " exists and is not a socket");
      return false;
    }
    // Only a socket that no server answers any more is replaced; a live one stays its server's.
    if (!RemoveStalePipe(path)) {
      SetError(error, ServedElsewhere(path));
      return false;
    }
  }
  const int fd = NewSocket();
  if (fd < 0) {
    SetError(error, ErrnoText("socket(AF_UNIX)", errno));
    return false;
  }
  // The socket file takes the socket's mode when bind creates it, so it is never more open
  // than the access allows, not even until the chmod below.
  if (fchmod(fd, static_cast<mode_t>(access.mode)) != 0) {
    SetError(error, ErrnoText("fchmod(socket)", errno));
    close(fd);
    return false;
  }
  if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    // Another server bound the name since it was found free.
    SetError(error, errno == EADDRINUSE ? ServedElsewhere(path) : ErrnoText("bind(" + path + ")", errno));
    close(fd);
    return false;
  }
  struct stat bound{};
  bool ready = ApplyPipeAccess(path, access, error);
  if (ready && lstat(path.c_str(), &bound) != 0) {
    SetError(error, ErrnoText("lstat(" + path + ")", errno));
    ready = false;
  }
  if (ready && listen(fd, kPipeListenBacklog) != 0) {
    SetError(error, ErrnoText("listen(" + path + ")", errno));
    ready = false;
  }
  if (!ready) {
    close(fd);
    unlink(path.c_str());
    return false;
  }
  m_Fd = fd;
  m_Path = path;
  m_Device = bound.st_dev;
  m_Inode = bound.st_ino;
  return true;
}

PipeWaitResult PipeListener::WaitForClient(int wakeFd, int timeoutMillis, std::string *error) {
  return WaitDescriptor(m_Fd, false, wakeFd, timeoutMillis, error);
}

PipeIoResult PipeListener::Accept(PipeSocket *client, std::string *error) {
  const int fd = accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    client->Adopt(fd);
    return PipeIoResult::kDone;
  }
  // A client that gave up before it was taken is no failure of the listener.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
    return PipeIoResult::kAgain;
  SetError(error, ErrnoText("accept4(" + m_Path + ")", errno));
  return PipeIoResult::kFailed;
}

void PipeListener::Close() {
  if (m_Fd < 0) return;
  close(m_Fd);
  m_Fd = -1;
  struct stat current{};
  if (lstat(m_Path.c_str(), &current) == 0 && current.st_dev == m_Device && current.st_ino == m_Inode)
    unlink(m_Path.c_str());
  m_Path.clear();
}

PipeProbeResult ProbePipe(const std::string &path) {
  int err = 0;
  const int fd = ConnectFd(path, &err);
  if (fd >= 0) close(fd);
  // A full backlog still means that a listener holds the name.
  if (fd >= 0 || err == EAGAIN) return PipeProbeResult::kAnswering;
  return err == EACCES || err == EPERM ? PipeProbeResult::kRefused : PipeProbeResult::kMissing;
}

bool IsPipeAnswering(const std::string &path) { return ProbePipe(path) == PipeProbeResult::kAnswering; }

bool RemoveStalePipe(const std::string &path) {
  struct stat before{};
  if (lstat(path.c_str(), &before) != 0) return true;
  if (!S_ISSOCK(before.st_mode)) return false;
  int err = 0;
  const int fd = ConnectFd(path, &err);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  // A full backlog, or a socket this process may not use, still has its server.
  if (err != ECONNREFUSED) return err == ENOENT;
  struct stat after{};
  if (lstat(path.c_str(), &after) != 0) return true;
  // Another server may have replaced the file meanwhile: only the stale one goes.
  if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) return false;
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform
