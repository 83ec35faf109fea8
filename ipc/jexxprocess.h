// The main thread's message loop and the quit message that ends it.
#pragma once

#include <cstdint>

// Takes the calling thread's messages (jexxthread's message queue; see
// platform/messagequeue.h) until WM_QUIT, WM_CLOSE or WM_DESTROY arrives, and returns
// without acting on that one. On the library's main thread a SIGTERM, SIGINT or SIGHUP of
// the process ends it as WM_QUIT does, also one that came before the loop started. Other
// messages are taken and dropped: no window exists to receive them. On the main thread the
// work registered through platform/mainloopwork.h (timers and posted calls of the forms)
// runs between messages. When waiting fails the failure is logged and the loop ends.
void RunMessageLoop();

// Posts WM_QUIT (both parameters 0) to the library's main thread. False before the main
// thread is recorded (RecordMainThread) and after it has ended. Any thread.
bool PostQuitToMainThread();

// For the given time, takes the calling thread's queued mouse messages (WM_MOUSEMOVE to
// WM_MOUSEHWHEEL) in their order, leaving its other messages queued, and sleeps 10 ms whenever
// none is queued; with count above 0 it returns as soon as it has taken that many. No window
// exists to dispatch them to: the UI model delivers mouse input by direct calls, never through
// the thread queue. Lets a double click settle before its callback runs.
void ProcessMouseMessages(uint32_t milliseconds, int32_t count);
