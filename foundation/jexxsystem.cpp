/*
 * Reads the monotonic clocks, tests elapsed time against them in wrapping unsigned arithmetic, and
 * answers the Windows version tests from fixed version constants.
 */
#include "foundation/jexxsystem.h"

#include "foundation/jexxmainthread.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kStandInWindowsMajor = 10;
constexpr uint32_t kStandInWindowsMinor = 0;

}  // namespace

uint32_t GetTicks() { return IsMainThreadRecorded() ? platform::GetMonotonicTicks() : 0; }

uint64_t GetPreciseMillis() {
  const uint64_t millis = platform::GetMonotonicMillis();
  return millis != 0 ? millis : static_cast<uint64_t>(platform::GetMonotonicTicks());
}

bool IsTicksElapsed(uint32_t startTicks, uint32_t milliseconds) {
  // The cast keeps the difference at 32 bits, so a wrap still measures right: start 0xFFFFFFF0 and
  // now 0x10 give 0x20, which is 32 ms.
  return static_cast<uint32_t>(GetTicks() - startTicks) > milliseconds;
}

bool IsMillisElapsed(uint64_t milliseconds, uint64_t start) { return GetPreciseMillis() - start > milliseconds; }

bool CheckOSVersion(uint32_t major, uint32_t minor) {
  // True for any requested version up to 10.0: (6,0) gives 6 < 10, so true; (10,1) gives false.
  return major < kStandInWindowsMajor || (major == kStandInWindowsMajor && minor <= kStandInWindowsMinor);
}

bool IsWindows6OrLater() { return CheckOSVersion(6, 0); }

bool IsWindows4OrLater() { return CheckOSVersion(4, 0); }
