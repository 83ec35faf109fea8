#include "platform/wakeevent.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/errortext.h"

namespace platform {

WakeEvent::WakeEvent() : m_Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_Fd < 0) m_Error = ErrnoText("eventfd", errno);
}

WakeEvent::~WakeEvent() {
  if (m_Fd >= 0) close(m_Fd);
}

void WakeEvent::Signal() {
  if (m_Fd < 0) return;
  const uint64_t one = 1;
  // The counter cannot overflow in practice (2^64 - 2 signals); EAGAIN would only mean it is
  // already readable, which is all a signal asks for.
  while (write(m_Fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeEvent::Clear() {
  if (m_Fd < 0) return;
  uint64_t value;
  while (read(m_Fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
