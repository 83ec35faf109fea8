#include "ipc/jexxprocess.h"

#include <string>

#include "foundation/jexxlock.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxthreadsafety.h"
#include "foundation/jexxthread.h"
#include "foundation/jexxtimeout.h"
#include "platform/thread.h"

namespace {

struct Dispatcher {
  CJexXLock lock;
  JexXMessageDispatcher function GUARDED_BY(lock) = nullptr;
  void *context GUARDED_BY(lock) = nullptr;
};

// Never destroyed: a loop may still run while the program's statics go away.
Dispatcher &GetDispatcher() {
  static Dispatcher *dispatcher = new Dispatcher;
  return *dispatcher;
}

// Runs the dispatcher outside its lock, so that it may post, dispatch or replace itself.
void Dispatch(const platform::ThreadMessage &message) {
  Dispatcher &dispatcher = GetDispatcher();
  JexXMessageDispatcher function;
  void *context;
  {
    CJexXLockGuard guard(dispatcher.lock);
    function = dispatcher.function;
    context = dispatcher.context;
  }
  if (function != nullptr) function(context, message);
}

}  // namespace

JexXMessageDispatcher SetMessageDispatcher(JexXMessageDispatcher function, void *context) {
  Dispatcher &dispatcher = GetDispatcher();
  CJexXLockGuard guard(dispatcher.lock);
  const JexXMessageDispatcher previous = dispatcher.function;
  dispatcher.function = function;
  dispatcher.context = context;
  return previous;
}

void RunMessageLoop() {
  const bool mainThread = IsMainThread();
  for (;;) {
    platform::ThreadMessage message;
    std::string error;
    if (!platform::GetThreadMessage(&message, mainThread, &error)) {
      GetJexXLog().Write("RunMessageLoop()->" + error);
      return;
    }
    if (message.message == platform::WM_QUIT || message.message == platform::WM_CLOSE ||
        message.message == platform::WM_DESTROY)
      return;
    Dispatch(message);
  }
}

bool PostQuitToMainThread() {
  if (!IsMainThreadRecorded()) return false;
  return platform::PostThreadMessage(GetMainThreadId(), platform::ThreadMessage{platform::WM_QUIT, 0, 0, 0});
}

int32_t ProcessMouseMessages(uint32_t milliseconds, int32_t count) {
  int32_t dispatched = 0;
  CJexXTimeout timeout;
  while (!timeout.IsExpired(milliseconds)) {
    platform::ThreadMessage message;
    if (!platform::PeekThreadMessage(&message, platform::WM_MOUSEFIRST, platform::WM_MOUSELAST)) {
      platform::SleepMillis(kMouseMessagePollMillis);
      continue;
    }
    Dispatch(message);
    ++dispatched;
    if (count > 0 && dispatched >= count) break;
  }
  return dispatched;
}
