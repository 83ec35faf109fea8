// The main thread's message loop, the quit message that ends it, and the dispatch of the other
// messages of a thread's queue (platform/messagequeue.h).
#pragma once

#include <cstdint>

#include "platform/messagequeue.h"

// The time ProcessMouseMessages sleeps while no mouse message is queued.
inline constexpr uint32_t kMouseMessagePollMillis = 10;

// Receives every message a loop of this unit takes and does not end on, on the thread that
// runs the loop. context is the one given to SetMessageDispatcher.
using JexXMessageDispatcher = void (*)(void *context, const platform::ThreadMessage &message);

// Installs the process's one dispatcher (null: messages are taken and dropped, as no window
// exists to receive them) and returns the one it replaces. The window layer installs it at
// start-up. Any thread; loops see the change with their next message.
JexXMessageDispatcher SetMessageDispatcher(JexXMessageDispatcher dispatcher, void *context);

// Takes the calling thread's messages until WM_QUIT, WM_CLOSE or WM_DESTROY arrives, and returns
// without dispatching that one; every other message goes to the dispatcher. On the library's
// main thread a SIGTERM, SIGINT or SIGHUP of the process ends it as WM_QUIT does, also one that
// came before the loop started. When waiting fails the failure is logged and the loop ends.
void RunMessageLoop();

// Posts WM_QUIT (both parameters 0) to the library's main thread. False before the main
// thread is recorded (RecordMainThread) and after it has ended. Any thread.
bool PostQuitToMainThread();

// For the given milliseconds, dispatches the calling thread's queued mouse messages
// (WM_MOUSEFIRST .. WM_MOUSELAST) in their order, leaving its other messages queued; with count
// above 0 it returns as soon as that many have been dispatched. Sleeps
// kMouseMessagePollMillis while none is queued. Returns the number dispatched.
int32_t ProcessMouseMessages(uint32_t milliseconds, int32_t count);
