// What the UI model does on the main loop besides thread messages: its timers, calls posted
// to the loop, and the release of objects that asked to be freed once the event that
// closed them has returned.
//
// Every entry of user input into the model (a click, a key, a mouse event) and every timer
// tick or posted call runs inside a dispatch. Released objects are freed only when no
// dispatch runs, so an object never disappears under a handler that is still on the stack.
//
// The first timer, posted call or release registers RunDueWork and MillisUntilDueWork with
// the main loop (platform/mainloopwork.h). Main thread only.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::ui {

class Component;
class Timer;

// Marks a dispatch for its lifetime.
class DispatchScope {
 public:
  DispatchScope();
  ~DispatchScope();
  DispatchScope(const DispatchScope &) = delete;
  DispatchScope &operator=(const DispatchScope &) = delete;
};

// True while some dispatch runs.
bool IsDispatching();

// Runs, each in its own dispatch, every timer that is due (once each) and every call that was
// posted before this call began; then, when no dispatch runs, frees the released objects.
void RunDueWork();
// Milliseconds until RunDueWork has something to do: 0 when work is due now (a due timer, a
// posted call, or a released object while no dispatch runs), -1 when nothing is scheduled.
int32_t MillisUntilDueWork();

// Runs the call in a later RunDueWork.
void PostCall(std::function<void()> call);

// Frees the object when RunDueWork next runs outside every dispatch. Releasing an object
// twice frees it once; an object freed in between (by its owner) is forgotten.
void ReleaseLater(Component *component);
// True when the object waits in the release queue.
bool IsReleased(const Component *component);

// Runs the loop of a modal form on the calling (main) thread: waits for thread messages and
// runs the due work until done answers true. A quit, close or destroy message ends the wait
// as well: it is posted again for the loop outside and the result is false. True when done
// ended it. Waiting failures end it with false.
bool RunModalLoop(const std::function<bool()> &done);

namespace internal {
// The timers' bookkeeping, for Timer only: tick runs every interval until the timer is cancelled.
void ScheduleTimer(Timer *timer, uint32_t intervalMillis, std::function<void()> tick);
void CancelTimer(Timer *timer);
}  // namespace internal

}  // namespace platform::ui
