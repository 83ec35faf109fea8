// Per-thread message queues: the stand-in for the Windows thread message queue, with the
// same message numbers, and the bridge that turns the stop signals into WM_QUIT on the
// main thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The Windows message numbers that the programs exchange.
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
// The mouse messages, WM_MOUSEMOVE to WM_MOUSEHWHEEL.
inline constexpr uint32_t WM_MOUSEFIRST = 0x0200;
inline constexpr uint32_t WM_MOUSELAST = 0x020E;

struct ThreadMessage {
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
};

// Gives the calling thread its message queue when it has none yet; messages can be posted
// to it from then on until the thread ends. Returns false with the reason in *error when
// the queue's eventfd cannot be made.
[[nodiscard]] bool CreateThreadMessageQueue(std::string *error);

// Appends a message to the queue of the thread with the given kernel id (see thread.h).
// False when that thread has no queue (never made one, or has ended). Any thread; never blocks.
[[nodiscard]] bool PostThreadMessage(int32_t threadId, const ThreadMessage &message);

// Waits for the next message of the calling thread's queue (making the queue when missing)
// and hands it back in order of posting. With stopSignals, a SIGTERM, SIGINT or SIGHUP of
// the process (blocked by BlockStopSignals, so it waits as pending) is taken and handed back
// as WM_QUIT, unless the stop signals were handed over; only the main thread passes it. Returns false with the reason in *error when
// waiting fails.
[[nodiscard]] bool GetThreadMessage(ThreadMessage *message, bool stopSignals, std::string *error);

// GetThreadMessage that waits at most timeoutMillis (a negative value: without limit; 0:
// only looks). *received says whether a message was handed back; when the time passes
// first the result is true with *received false.
[[nodiscard]] bool WaitThreadMessage(ThreadMessage *message, bool stopSignals, int32_t timeoutMillis,
                                     bool *received, std::string *error);

// From the call on, the main thread's loop no longer takes the stop signals: they stay pending
// until WaitStopSignal takes them (a service host that runs its stop before the loop ends).
// Any thread; lasts for the rest of the process.
void HandOverStopSignals();

enum class StopSignalWait {
  kSignal,  // a stop signal was taken; *signalNumber says which
  kWoken,   // wakeFd became readable (it is not read)
  kFailed,  // *error says why
};

// Waits until a stop signal (SIGTERM, SIGINT, SIGHUP) arrives, which it takes, or wakeFd
// becomes readable. After HandOverStopSignals; any one thread.
[[nodiscard]] StopSignalWait WaitStopSignal(int wakeFd, int *signalNumber, std::string *error);

// Takes the first message of the calling thread's queue whose number lies in first .. last,
// leaving the others in their order. False at once when none is queued (or the thread has no
// queue). Never blocks.
bool PeekThreadMessage(ThreadMessage *message, uint32_t first, uint32_t last);

}  // namespace platform
