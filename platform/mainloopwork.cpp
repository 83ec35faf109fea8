/*
 * Stores and returns the registered MainLoopWork through one atomic pointer; null means none is
 * registered.
 */
#include "platform/mainloopwork.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<const MainLoopWork *> g_Work{nullptr};

}  // namespace

void SetMainLoopWork(const MainLoopWork *work) { g_Work.store(work); }

const MainLoopWork *GetMainLoopWork() { return g_Work.load(); }

}  // namespace platform
