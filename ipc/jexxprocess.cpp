/*
 * Runs the thread's message loop, posts the quit that ends the main thread's loop, and drains
 * mouse messages for a while. RunMessageLoop alternates the main loop's due work with bounded
 * waits on the queue, while ProcessMouseMessages polls only the mouse range with short sleeps.
 */
#include "ipc/jexxprocess.h"

#include <string>

#include "foundation/jexxlog.h"
#include "foundation/jexxthread.h"
#include "foundation/jexxtimeout.h"
#include "platform/mainloopwork.h"
#include "platform/messagequeue.h"
#include "platform/thread.h"

namespace {

// How long ProcessMouseMessages sleeps while no mouse message is pending.
constexpr uint32_t kMouseMessagePollMillis = 10;

}  // namespace

void RunMessageLoop() {
  const bool mainThread = IsMainThread();
  for (;;) {
    // The main loop's other work (timers, posted calls) runs between messages; its due time
    // bounds the wait.
    const platform::MainLoopWork *work = mainThread ? platform::GetMainLoopWork() : nullptr;
    // Off the main thread no work bounds the wait, so -1 goes to WaitThreadMessage as it stands.
    int32_t waitMillis = -1;
    if (work != nullptr) {
      work->runDue();
      waitMillis = work->millisUntilDue();
    }
    platform::ThreadMessage message;
    bool received = false;
    std::string error;
    if (!platform::WaitThreadMessage(&message, mainThread, waitMillis, &received, &error)) {
      GetJexXLog().Write("RunMessageLoop()->" + error);
      return;
    }
    // A wait that ends without a message goes round again, so the work that has now come due runs.
    if (!received) continue;
    if (message.message == platform::WM_QUIT || message.message == platform::WM_CLOSE ||
        message.message == platform::WM_DESTROY)
      return;
  }
}

bool PostQuitToMainThread() {
  if (!IsMainThreadRecorded()) return false;
  return platform::PostThreadMessage(GetMainThreadId(), platform::ThreadMessage{platform::WM_QUIT, 0, 0});
}

void ProcessMouseMessages(uint32_t milliseconds, int32_t count) {
  int32_t taken = 0;
  CJexXTimeout timeout(true);
  while (!timeout.IsExpired(milliseconds)) {
    platform::ThreadMessage message;
    if (!platform::PeekThreadMessage(&message, platform::WM_MOUSEFIRST, platform::WM_MOUSELAST)) {
      platform::SleepMillis(kMouseMessagePollMillis);
      continue;
    }
    // With count 2, the second mouse message taken ends the call. With count 0 or below, only the
    // time ends it.
    if (count > 0 && ++taken >= count) return;
  }
}
