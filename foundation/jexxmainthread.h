// The library's main thread: the thread the skeleton records at the start of its run. A low
// unit (platform/ and the emergency log only), so that the language tables and the clocks can
// tell threads apart without the thread class. Every function may be called from any thread.
#pragma once

#include <cstdint>

// Records the calling thread as the library's main thread and gives it its message queue,
// so that messages posted to it wait until its message loop runs. The skeleton calls it on
// the main thread at the start of its run; a queue that cannot be made is reported in the
// emergency log.
void RecordMainThread();
// True once RecordMainThread has run.
bool IsMainThreadRecorded();
// The kernel id of the recorded main thread; 0 before RecordMainThread.
int32_t GetMainThreadId();
// The calling thread's id, or -1 while the main thread is not recorded.
int32_t GetCallingThreadId();
// True on the recorded main thread.
bool IsMainThread();
