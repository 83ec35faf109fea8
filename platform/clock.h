// Monotonic clocks: the 32-bit millisecond tick count and a 64-bit millisecond count.
#pragma once

#include <cstdint>

namespace platform {

// A replacement for the system tick source (tests use it to place the tick count anywhere,
// for example just before the 32-bit wrap). Must be callable from any thread.
using TickSource = uint32_t (*)();

// Milliseconds of CLOCK_MONOTONIC truncated to 32 bits: wraps about every 49.7 days, so
// every comparison of two readings subtracts them in unsigned 32-bit arithmetic.
// Reads the installed tick source instead when one is set. Never fails; any thread.
uint32_t GetMonotonicTicks();

// Milliseconds of CLOCK_MONOTONIC, 64 bits (never wraps in practice); 0 when the clock
// cannot be read. Not affected by SetTickSource. Any thread.
uint64_t GetMonotonicMillis();

// Installs a tick source for GetMonotonicTicks (nullptr restores the system clock) and
// returns the one it replaces. Any thread; readers see the change on their next call.
TickSource SetTickSource(TickSource source);

}  // namespace platform
