/*
 * Checks that ticks follow the low 32 bits of the millisecond clock, and that a replaced tick
 * source changes only the ticks until it is cleared again.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

uint32_t NearTheWrap() { return 0xFFFFFFF0u; }

TEST(Clock, TicksAreTheLow32BitsOfTheMonotonicClockUnlessReplaced) {
  const uint64_t millis = GetMonotonicMillis();
  EXPECT_GT(millis, 0u);
  // Unsigned 32-bit subtraction keeps the difference small even when the ticks wrap between the
  // two reads.
  EXPECT_LT(static_cast<uint32_t>(GetMonotonicTicks() - static_cast<uint32_t>(millis)), 1000u);

  EXPECT_EQ(SetTickSource(&NearTheWrap), nullptr);
  EXPECT_EQ(GetMonotonicTicks(), 0xFFFFFFF0u);
  EXPECT_GE(GetMonotonicMillis(), millis) << "the 64-bit clock is never replaced";
  EXPECT_EQ(SetTickSource(nullptr), &NearTheWrap);
  EXPECT_LT(static_cast<uint32_t>(GetMonotonicTicks() - static_cast<uint32_t>(millis)), 1000u);
}

}  // namespace
}  // namespace platform
