// A file that several processes append to at the same time (the log files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Owns one descriptor opened for reading and appending, sharing nothing out: other
// processes may open, read and append to the same file meanwhile, and may rename it while
// it is open. Not thread-safe: the owner serialises calls.
//
// Processes that append to one file coordinate through advisory whole-file locks on it
// (flock): a lock belongs to this descriptor, is released by Unlock or Close, and is not
// seen by processes that do not ask for it.
class SharedFile {
 public:
  SharedFile() = default;
  ~SharedFile() { Close(); }
  SharedFile(const SharedFile &) = delete;
  SharedFile &operator=(const SharedFile &) = delete;
  // Takes over other's descriptor (and its lock); other is left closed.
  SharedFile(SharedFile &&other) noexcept;

  // Opens the file, creating it with mode 0640 (less the umask) when missing; closes any
  // file open before. The descriptor is close-on-exec. False with the reason in *error.
  [[nodiscard]] bool Open(const std::string &path, std::string *error);
  void Close();
  bool IsOpen() const { return m_Fd >= 0; }

  // The file's current size in bytes, -1 when closed or when it cannot be read.
  int64_t GetSize() const;
  // True when path names the open file now (same device and inode); false when it names
  // another file, nothing, or the file is closed.
  bool IsNamedBy(const std::string &path) const;

  // Wait for and take a shared or an exclusive lock on the whole file, or give up a lock
  // held; taking one converts the lock held already. False when the file is closed or the
  // system refuses (the file system keeps no such locks); the caller may then go on
  // unlocked.
  [[nodiscard]] bool LockShared();
  [[nodiscard]] bool LockExclusive();
  void Unlock();

  // Writes the bytes at the end of the file as it is at the moment of writing (atomic with
  // respect to appends of other processes). Returns the number of bytes written: less than
  // size when the disk is full or the file closed.
  [[nodiscard]] size_t Append(const void *data, size_t size);

 private:
  int m_Fd = -1;
};

}  // namespace platform
