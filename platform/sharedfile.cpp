/*
 * Wraps one descriptor opened for appending, with flock locks that let processes coordinate and an
 * inode check that tells whether a path still names the open file. Open closes any earlier
 * descriptor first. Every other call works on m_Fd and returns its failure value (false, -1 or 0)
 * while m_Fd is -1.
 */
#include "platform/sharedfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errortext.h"

namespace platform {

namespace {

constexpr mode_t kNewFileMode = 0640;

// flock, repeated when a signal interrupts the wait.
bool Flock(int fd, int operation) {
  if (fd < 0) return false;
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

SharedFile::SharedFile(SharedFile &&other) noexcept : m_Fd(other.m_Fd) { other.m_Fd = -1; }

bool SharedFile::Open(const std::string &path, std::string *error) {
  Close();
  // O_APPEND makes the kernel move to the end before each write, so writes of several processes
  // never overwrite one another.
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    SetError(error, ErrnoText("open(" + path + ")", errno));
    return false;
  }
  m_Fd = fd;
  return true;
}

void SharedFile::Close() {
  if (m_Fd < 0) return;
  close(m_Fd);
  m_Fd = -1;
}

int64_t SharedFile::GetSize() const {
  struct stat info{};
  if (m_Fd < 0 || fstat(m_Fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool SharedFile::IsNamedBy(const std::string &path) const {
  struct stat open{}, named{};
  if (m_Fd < 0 || fstat(m_Fd, &open) != 0 || stat(path.c_str(), &named) != 0) return false;
  // A rename leaves the descriptor on its inode, so after one the old path gives false whether it
  // names nothing or a new file.
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool SharedFile::LockShared() { return Flock(m_Fd, LOCK_SH); }

bool SharedFile::LockExclusive() { return Flock(m_Fd, LOCK_EX); }

void SharedFile::Unlock() { Flock(m_Fd, LOCK_UN); }

size_t SharedFile::Append(const void *data, size_t size) {
  if (m_Fd < 0) return 0;
  const char *bytes = static_cast<const char *>(data);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(m_Fd, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes would repeat forever; stopping returns the short count instead.
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  return written;
}

}  // namespace platform
