// The calling thread as the kernel knows it, and new system threads.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace platform {

enum class ThreadStartResult {
  kStarted,
  kRefused,     // the system made no thread; *error holds its reason
  kNoMemory,    // memory for the thread could not be had
};

// Makes a system thread that runs entry(argument) and hands it over in *thread, which must
// hold no thread. Nothing throws; on failure no thread exists and *thread is left as it
// was. Any thread.
[[nodiscard]] ThreadStartResult StartSystemThread(void (*entry)(void *), void *argument, std::thread *thread,
                                                  std::string *error);

// How StartSystemThread makes the thread object. Tests put in one that throws as the
// standard thread constructor can (std::system_error when the system refuses, std::bad_alloc);
// nullptr restores the standard one. Returns the one it replaces. Any thread.
using ThreadMaker = std::thread (*)(void (*entry)(void *), void *argument);
ThreadMaker SetThreadMaker(ThreadMaker maker);

// The kernel's id of the calling thread (gettid); the main thread's id equals the process id.
// Never fails; any thread.
int32_t GetCurrentThreadId();

// Sleeps the calling thread for at least the given milliseconds (0 yields the processor).
void SleepMillis(uint32_t milliseconds);

}  // namespace platform
