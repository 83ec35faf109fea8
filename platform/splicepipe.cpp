/*
 * Moves bytes between descriptors through a kernel pipe with splice. m_Pending counts the bytes in
 * the pipe, so FillFrom asks only for the free room and DrainTo only for what the pipe holds.
 */
#include "platform/splicepipe.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

SplicePipe::~SplicePipe() {
  if (m_Read >= 0) close(m_Read);
  if (m_Write >= 0) close(m_Write);
}

bool SplicePipe::Open(size_t capacity) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  m_Read = ends[0];
  m_Write = ends[1];
  const int granted = fcntl(m_Write, F_SETPIPE_SZ, static_cast<int>(capacity));
  // When F_SETPIPE_SZ fails, the pipe keeps its current size, which F_GETPIPE_SZ reports.
  m_Capacity = static_cast<size_t>(granted > 0 ? granted : fcntl(m_Write, F_GETPIPE_SZ));
  return true;
}

ssize_t SplicePipe::FillFrom(int fd) {
  // A full pipe answers EAGAIN, the same as a source with nothing to read.
  if (m_Pending >= m_Capacity) {
    errno = EAGAIN;
    return -1;
  }
  const ssize_t moved = splice(fd, nullptr, m_Write, nullptr, m_Capacity - m_Pending, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (moved > 0) m_Pending += static_cast<size_t>(moved);
  return moved;
}

ssize_t SplicePipe::DrainTo(int fd) {
  const ssize_t moved = splice(m_Read, nullptr, fd, nullptr, m_Pending, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (moved > 0) m_Pending -= static_cast<size_t>(moved);
  return moved;
}

}  // namespace platform
