// The main thread's message loop and the quit message that ends it.
#pragma once

// Takes the calling thread's messages (jexxthread's message queue; see
// platform/messagequeue.h) until WM_QUIT, WM_CLOSE or WM_DESTROY arrives, and returns
// without acting on that one. On the library's main thread a SIGTERM, SIGINT or SIGHUP of
// the process ends it as WM_QUIT does, also one that came before the loop started. Other
// messages are taken and dropped: no window exists to receive them. When waiting fails
// the failure is logged and the loop ends.
void RunMessageLoop();

// Posts WM_QUIT (both parameters 0) to the library's main thread. False before the main
// thread is recorded (RecordMainThread) and after it has ended. Any thread.
bool PostQuitToMainThread();
