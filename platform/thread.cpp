/*
 * Starts system threads through a replaceable maker and turns the standard constructor's
 * exceptions into a result, with refusals described in *error. The maker pointer is a single
 * atomic shared by all threads, and a null value means the standard std::thread constructor.
 */
#include "platform/thread.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "platform/errortext.h"

namespace platform {

namespace {

std::atomic<ThreadMaker> g_ThreadMaker{nullptr};

}  // namespace

ThreadStartResult StartSystemThread(void (*entry)(void *), void *argument, std::thread *thread, std::string *error) {
  // The acquire load pairs with the exchange in SetThreadMaker, so a maker set on another thread
  // is seen whole.
  const ThreadMaker maker = g_ThreadMaker.load(std::memory_order_acquire);
  // This code is reported for failures that carry no system code of their own.
  int code = EAGAIN;
  try {
    *thread = maker != nullptr ? maker(entry, argument) : std::thread(entry, argument);
    return ThreadStartResult::kStarted;
  } catch (const std::system_error &e) {
    code = e.code().value();
  } catch (const std::bad_alloc &) {
    return ThreadStartResult::kNoMemory;
  } catch (const std::exception &) {
    // Any other failure of the standard constructor is the system refusing too.
  }
  // Building the message can itself run out of memory, and that is then reported as kNoMemory.
  try {
    SetError(error, ErrnoText("pthread_create", code));
  } catch (const std::exception &) {
    return ThreadStartResult::kNoMemory;
  }
  return ThreadStartResult::kRefused;
}

ThreadMaker SetThreadMaker(ThreadMaker maker) { return g_ThreadMaker.exchange(maker, std::memory_order_acq_rel); }

int32_t GetCurrentThreadId() { return static_cast<int32_t>(gettid()); }

void SleepMillis(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
