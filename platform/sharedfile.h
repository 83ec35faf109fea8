// A file that several processes append to at the same time (the log files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Owns one descriptor opened for reading and appending, sharing nothing out: other
// processes may open, read and append to the same file meanwhile. Not thread-safe: the
// owner serialises calls.
class SharedFile {
 public:
  SharedFile() = default;
  ~SharedFile() { Close(); }
  SharedFile(const SharedFile &) = delete;
  SharedFile &operator=(const SharedFile &) = delete;

  // Opens the file, creating it with mode 0640 (less the umask) when missing; closes any
  // file open before. The descriptor is close-on-exec. False with the reason in *error.
  bool Open(const std::string &path, std::string *error);
  void Close();
  bool IsOpen() const { return m_Fd >= 0; }

  // The file's current size in bytes, -1 when closed or when it cannot be read.
  int64_t GetSize() const;
  // Writes the bytes at the end of the file as it is at the moment of writing (atomic with
  // respect to appends of other processes). Returns the number of bytes written: less than
  // size when the disk is full or the file closed.
  size_t Append(const void *data, size_t size);

 private:
  int m_Fd = -1;
};

}  // namespace platform
