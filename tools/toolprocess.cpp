/*
 * Start-up and serving loop of the serving tools. The main thread waits on its message queue until
 * a quit message, then runs the caller's stop and joins the library's threads.
 */
#include "tools/toolprocess.h"

#include <cstdio>

#include "foundation/jexxlock.h"
#include "foundation/jexxthread.h"
#include "platform/messagequeue.h"
#include "platform/processinit.h"

void StartServingProcess() {
  std::string error;
  // A failure is only reported, and the library is started either way.
  if (!platform::BlockStopSignals(&error) || !platform::InitProcess(&error)) std::fprintf(stderr, "%s\n", error.c_str());
  SetLibraryStarted();
  RecordMainThread();
}

int ServeUntilStopped(const char *program, bool started, const std::string &error, const std::function<void()> &stop) {
  if (!started) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return kToolExitNotStarted;
  }
  platform::ThreadMessage message;
  std::string waitError;
  // A failed wait also ends the loop, so stop still runs and the tool still returns 0.
  while (platform::GetThreadMessage(&message, true, &waitError) && message.message != platform::WM_QUIT) {
  }
  stop();
  // This runs after stop, so the threads the service ran have been told to end.
  WaitForAllThreads();
  return 0;
}
