/*
 * Keeps the main thread's id and a flag saying it was recorded in two process-wide atomics.
 * RecordMainThread writes them once, and the query functions read them from any thread.
 */
#include "foundation/jexxmainthread.h"

#include <atomic>
#include <string>

#include "foundation/jexxemergencylog.h"
#include "platform/messagequeue.h"
#include "platform/thread.h"

namespace {

std::atomic<int32_t> g_MainThreadId{0};
std::atomic<bool> g_MainThreadRecorded{false};

}  // namespace

void RecordMainThread() {
  g_MainThreadId.store(platform::GetCurrentThreadId(), std::memory_order_release);
  // The flag is stored after the id with release order, so a reader whose acquire load sees true
  // also sees the id.
  g_MainThreadRecorded.store(true, std::memory_order_release);
  std::string error;
  if (!platform::CreateThreadMessageQueue(&error)) WriteEmergencyLog("RecordMainThread()->" + error);
}

bool IsMainThreadRecorded() { return g_MainThreadRecorded.load(std::memory_order_acquire); }

int32_t GetMainThreadId() { return g_MainThreadId.load(std::memory_order_acquire); }

int32_t GetCallingThreadId() { return IsMainThreadRecorded() ? platform::GetCurrentThreadId() : -1; }

bool IsMainThread() { return IsMainThreadRecorded() && GetCallingThreadId() == GetMainThreadId(); }
