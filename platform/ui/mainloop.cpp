/*
 * Keeps the loop's state in one process-wide LoopState: the scheduled timers, the posted calls,
 * the released components and the dispatch depth that DispatchScope counts. RunDueWork ticks the
 * due timers, runs the posted calls present when it began and, at depth 0, frees the released
 * components. MillisUntilDueWork tells the main loop how long it may sleep. PostCall, ReleaseLater
 * and ScheduleTimer first register both functions through SetMainLoopWork. RunModalLoop alternates
 * RunDueWork with waits on the thread queue inside a DispatchScope, so releases made during a
 * modal show wait for the loop outside.
 */
#include "platform/ui/mainloop.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/mainloopwork.h"
#include "platform/messagequeue.h"
#include "platform/thread.h"
#include "platform/ui/component.h"

namespace platform::ui {

namespace {

// One entry per timer, looked up by pointer; due is the monotonic time in milliseconds of the next
// tick.
struct ScheduledTimer {
  Timer *timer;
  uint32_t interval;
  uint64_t due;
  std::function<void()> tick;
};

struct LoopState {
  int depth = 0;
  std::vector<ScheduledTimer> timers;
  std::deque<std::function<void()>> posted;
  // Held as Ref, so a component that its owner frees before its turn reads as null here.
  std::vector<Ref<Component>> released;
};

LoopState &State() {
  // Never destroyed: timers and forms may still be freed while the process exits.
  static LoopState *state = new LoopState;
  return *state;
}

// The pair handed to the main loop; a namespace-scope constant, so the pointer given to
// SetMainLoopWork stays valid.
const MainLoopWork kWork{&MillisUntilDueWork, &RunDueWork};

void RegisterWork() { SetMainLoopWork(&kWork); }

std::vector<ScheduledTimer>::iterator FindTimer(Timer *timer) {
  auto &timers = State().timers;
  return std::find_if(timers.begin(), timers.end(), [timer](const ScheduledTimer &t) { return t.timer == timer; });
}

// A handler that throws ends only its own dispatch; the loop goes on, as the platform's does.
template <class F>
void Dispatch(F &&call) {
  DispatchScope scope;
  try {
    call();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fputs("Unknown exception in an event handler.\n", stderr);
  }
}

// Takes from the back and pops before freeing, so a Free that releases more components only grows
// the vector between steps.
void FreeReleased() {
  auto &released = State().released;
  while (!released.empty()) {
    Component *component = released.back().Get();
    released.pop_back();
    Free(component);
  }
}

}  // namespace

DispatchScope::DispatchScope() { ++State().depth; }

DispatchScope::~DispatchScope() { --State().depth; }

bool IsDispatching() { return State().depth > 0; }

void RunDueWork() {
  LoopState &state = State();
  const uint64_t now = GetMonotonicMillis();
  std::vector<Timer *> due;
  for (const ScheduledTimer &t : state.timers)
    if (t.due <= now) due.push_back(t.timer);
  for (Timer *timer : due) {
    // An earlier tick may have stopped, restarted or freed this timer.
    const auto it = FindTimer(timer);
    if (it == state.timers.end() || it->due > now) continue;
    // The next tick counts from now, not from the old due time, so a late loop runs a missed timer
    // once instead of catching up.
    it->due = now + it->interval;
    // A copy: the tick may change the timers.
    const std::function<void()> tick = it->tick;
    Dispatch(tick);
  }
  // count caps the run at the calls present now, so a call posted by a call waits for the next
  // RunDueWork. The empty check covers calls that a nested RunDueWork, as in a modal loop, has
  // already run.
  for (size_t count = state.posted.size(); count > 0 && !state.posted.empty(); --count) {
    std::function<void()> call = std::move(state.posted.front());
    state.posted.pop_front();
    Dispatch(call);
  }
  // Inside a dispatch, as when a modal loop calls this, the released components keep waiting.
  if (state.depth == 0) FreeReleased();
}

int32_t MillisUntilDueWork() {
  const LoopState &state = State();
  // Released components count as due only at depth 0, matching the rule in RunDueWork.
  if (!state.posted.empty() || (state.depth == 0 && !state.released.empty())) return 0;
  if (state.timers.empty()) return -1;
  const uint64_t now = GetMonotonicMillis();
  uint64_t next = std::numeric_limits<uint64_t>::max();
  for (const ScheduledTimer &t : state.timers) next = std::min(next, t.due);
  if (next <= now) return 0;
  // Example: a timer due in 60000 ms gives 60000; a gap beyond the int32 range is capped at its
  // maximum.
  return static_cast<int32_t>(std::min<uint64_t>(next - now, std::numeric_limits<int32_t>::max()));
}

void PostCall(std::function<void()> call) {
  RegisterWork();
  State().posted.push_back(std::move(call));
}

void ReleaseLater(Component *component) {
  // A second release of the same component is dropped, so it is freed only once.
  if (component == nullptr || IsReleased(component)) return;
  RegisterWork();
  State().released.emplace_back(component);
}

bool IsReleased(const Component *component) {
  const auto &released = State().released;
  return std::any_of(released.begin(), released.end(),
                     [component](const Ref<Component> &r) { return r.Get() == component; });
}

bool RunModalLoop(const std::function<bool()> &done) {
  // The modal loop belongs to its caller's dispatch: what closes inside it is freed after
  // the caller has returned.
  DispatchScope scope;
  // The calling thread counts as the main thread when its id equals the process id, and that flag
  // goes to WaitThreadMessage.
  const bool mainThread = GetCurrentThreadId() == static_cast<int32_t>(getpid());
  for (;;) {
    // done is asked both before and after the work, so a close made by a timer tick or posted call
    // returns before the next wait.
    if (done()) return true;
    RunDueWork();
    if (done()) return true;
    ThreadMessage message;
    bool received = false;
    std::string error;
    // The wait is bounded by MillisUntilDueWork, so timers keep ticking during the modal show.
    if (!WaitThreadMessage(&message, mainThread, MillisUntilDueWork(), &received, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    // Any other message is read here and dropped.
    if (received && (message.message == WM_QUIT || message.message == WM_CLOSE || message.message == WM_DESTROY)) {
      (void)PostThreadMessage(GetCurrentThreadId(), message);  // our own queue exists: we just read it
      return false;
    }
  }
}

namespace internal {

void ScheduleTimer(Timer *timer, uint32_t intervalMillis, std::function<void()> tick) {
  RegisterWork();
  const uint64_t due = GetMonotonicMillis() + intervalMillis;
  const auto it = FindTimer(timer);
  // Rescheduling a known timer replaces its entry, so each timer has at most one.
  if (it != State().timers.end())
    *it = ScheduledTimer{timer, intervalMillis, due, std::move(tick)};
  else
    State().timers.push_back(ScheduledTimer{timer, intervalMillis, due, std::move(tick)});
}

void CancelTimer(Timer *timer) {
  const auto it = FindTimer(timer);
  if (it != State().timers.end()) State().timers.erase(it);
}

}  // namespace internal

}  // namespace platform::ui
