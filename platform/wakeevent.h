// A descriptor that one thread makes readable to wake another thread's poll().
#pragma once

#include <string>

namespace platform {

// An eventfd, close-on-exec and non-blocking. Signal makes it readable (POLLIN) until Clear;
// any number of threads may poll it at once and all of them see it readable. The descriptor
// is created by the constructor and closed by the destructor; the object must outlive every
// poll on it. Signal, Clear and GetFd may be called from any thread.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent &) = delete;
  WakeEvent &operator=(const WakeEvent &) = delete;

  // False when the kernel refused the descriptor (GetFd is then -1, Signal and Clear do nothing).
  bool IsValid() const { return m_Fd >= 0; }
  // The error text of a failed creation, "" otherwise.
  const std::string &GetError() const { return m_Error; }
  int GetFd() const { return m_Fd; }

  void Signal();
  // Makes the descriptor unreadable again (until the next Signal).
  void Clear();

 private:
  int m_Fd;
  std::string m_Error;
};

}  // namespace platform
