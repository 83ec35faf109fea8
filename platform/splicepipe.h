// A pipe that moves bytes from one socket to another inside the kernel (splice), so that a relay
// forwards without copying them through its own memory.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform {

// Holds the bytes between a source and a destination descriptor. Non-blocking and close-on-exec;
// the descriptors are closed by the destructor. One thread uses an object at a time. A drain into
// a socket whose peer is gone raises SIGPIPE, which the programs ignore (InitProcess).
class SplicePipe {
 public:
  SplicePipe() = default;
  ~SplicePipe();
  SplicePipe(const SplicePipe &) = delete;
  SplicePipe &operator=(const SplicePipe &) = delete;

  // Makes the pipe, asking for `capacity` bytes of room (the kernel may give less). False with
  // errno set when no pipe can be made; the object is then unusable.
  [[nodiscard]] bool Open(size_t capacity);
  bool IsOpen() const { return m_Read >= 0; }

  // Moves up to the free room from fd into the pipe: the bytes moved, 0 at the end of fd's stream,
  // -1 with errno (EAGAIN: nothing to move now, or no room).
  [[nodiscard]] ssize_t FillFrom(int fd);
  // Moves what the pipe holds into fd: the bytes moved, or -1 with errno (EAGAIN: no room now).
  [[nodiscard]] ssize_t DrainTo(int fd);
  // Bytes in the pipe.
  size_t GetPending() const { return m_Pending; }
  // The room the kernel gave the pipe.
  size_t GetCapacity() const { return m_Capacity; }

 private:
  int m_Read = -1;
  int m_Write = -1;
  size_t m_Capacity = 0;
  size_t m_Pending = 0;
};

}  // namespace platform
