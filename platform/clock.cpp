/*
 * Reads CLOCK_MONOTONIC as 64-bit milliseconds and derives a 32-bit tick count from it, unless a
 * tick source is installed in an atomic pointer that all threads share.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<TickSource> g_TickSource{nullptr};

}  // namespace

uint64_t GetMonotonicMillis() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  // Example: 5 s and 250000000 ns give 5250 ms.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint32_t GetMonotonicTicks() {
  const TickSource source = g_TickSource.load(std::memory_order_acquire);
  if (source != nullptr) return source();
  // The cast keeps the low 32 bits, which is what makes the tick count wrap.
  return static_cast<uint32_t>(GetMonotonicMillis());
}

TickSource SetTickSource(TickSource source) { return g_TickSource.exchange(source, std::memory_order_acq_rel); }

}  // namespace platform
