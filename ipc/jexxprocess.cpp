#include "ipc/jexxprocess.h"

#include <string>

#include "foundation/jexxlog.h"
#include "foundation/jexxthread.h"
#include "platform/messagequeue.h"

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
  }
}

bool PostQuitToMainThread() {
  if (!IsMainThreadRecorded()) return false;
  return platform::PostThreadMessage(GetMainThreadId(), platform::ThreadMessage{platform::WM_QUIT, 0, 0});
}
