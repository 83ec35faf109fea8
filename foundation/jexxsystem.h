// Clocks and elapsed-time tests, and the operating-system version tests.
#pragma once

#include <cstdint>

// Milliseconds of the monotonic tick count, 32 bits (wraps about every 49.7 days); 0 until
// the main thread is recorded (RecordMainThread, jexxmainthread.h). Any thread.
uint32_t GetTicks();

// Milliseconds of the monotonic clock, 64 bits; falls back to the 32-bit tick count of the
// platform, widened, when the clock cannot be read. Any thread.
uint64_t GetPreciseMillis();

// True when more than `milliseconds` have passed since `startTicks` (a GetTicks value):
// GetTicks() - startTicks > milliseconds in unsigned 32-bit arithmetic, so a start taken
// before the tick count wrapped still measures right.
bool IsTicksElapsed(uint32_t startTicks, uint32_t milliseconds);

// True when GetPreciseMillis() - start > milliseconds, in unsigned 64-bit arithmetic.
bool IsMillisElapsed(uint64_t milliseconds, uint64_t start);

// The Windows version tests. This build stands in for a current Windows (10.0), so a test
// for any version up to 10.0 holds and Windows-4 and Windows-6 paths are taken.
bool CheckOSVersion(uint32_t major, uint32_t minor);
bool IsWindows6OrLater();
bool IsWindows4OrLater();
