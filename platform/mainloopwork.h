// The hook through which the main thread's message loop runs work that is not a thread
// message: the UI model's timers, its posted calls and the release of closed forms. The
// loop knows nothing of the UI; the UI model registers itself here when it first has work.
#pragma once

#include <cstdint>

namespace platform {

struct MainLoopWork {
  // Milliseconds until some work is due: 0 when work is due now, -1 when none is scheduled
  // (the loop may then wait for a message without limit).
  int32_t (*millisUntilDue)();
  // Runs the work that is due now. The loop calls it between messages, never while it is
  // itself acting on a message.
  void (*runDue)();
};

// Registers the work (null removes it); the object must live as long as it is registered.
// Main thread only, like the loop that reads it.
void SetMainLoopWork(const MainLoopWork *work);
// The registered work, or null.
const MainLoopWork *GetMainLoopWork();

}  // namespace platform
