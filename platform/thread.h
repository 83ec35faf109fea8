// The calling thread as the kernel knows it.
#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread (gettid); the main thread's id equals the process id.
// Never fails; any thread.
int32_t GetCurrentThreadId();

// Sleeps the calling thread for at least the given milliseconds (0 yields the processor).
void SleepMillis(uint32_t milliseconds);

}  // namespace platform
