#include "platform/thread.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform {

int32_t GetCurrentThreadId() { return static_cast<int32_t>(gettid()); }

void SleepMillis(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
