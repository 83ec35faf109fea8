/*
 * Checks the timeout's elapsed test against a fake clock, also across the 32-bit tick wrap, and
 * checks the clock and version helpers. FakeClock installs FakeTicks as the tick source in SetUp
 * and restores the old one in TearDown, so GetTicks, CJexXTimeout and IsTicksElapsed read
 * g_FakeNow within its cases, while the plain TEST cases read the real clock.
 */
#include "foundation/jexxtimeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "foundation/jexxsystem.h"
#include "platform/clock.h"

namespace {

// FakeTicks takes no arguments, so the time it reports lives here and SetNow moves it.
std::atomic<uint32_t> g_FakeNow{0};

uint32_t FakeTicks() { return g_FakeNow.load(); }

// Puts the tick count where each case needs it.
class FakeClock : public testing::Test {
 protected:
  // Keeps the source it replaces so TearDown can put it back for later tests.
  void SetUp() override { m_Previous = platform::SetTickSource(&FakeTicks); }
  void TearDown() override { platform::SetTickSource(m_Previous); }
  static void SetNow(uint32_t now) { g_FakeNow.store(now); }

 private:
  platform::TickSource m_Previous = nullptr;
};

struct ElapsedCase {
  uint32_t start;
  uint32_t now;
  uint32_t limit;
  bool expired;
};

// Each elapsed time is now - start in uint32_t; in the last case 4294967290 - 10 = 4294967280, far
// over 100000.
const ElapsedCase kElapsedCases[] = {
    {1000, 1000, 0, false},           // same millisecond: not more than 0 ms
    {1000, 1001, 0, true},            // the tick advanced
    {1000, 1100, 100, false},         // exactly the limit is not over it
    {1000, 1101, 100, true},          //
    {4294967290u, 10, 15, true},      // across the wrap: 16 ms passed
    {4294967290u, 10, 16, false},     //
    {4294967295u, 0, 0, true},        // the wrap itself is one millisecond
    {10, 4294967290u, 100000, true},  // a start "in the future" reads as a very long time
};

TEST_F(FakeClock, ElapsedTestsSubtractInUnsigned32BitArithmetic) {
  for (const ElapsedCase &c : kElapsedCases) {
    SetNow(c.start);
    CJexXTimeout timeout(true);
    ASSERT_EQ(timeout.GetStartTick(), c.start);
    SetNow(c.now);
    EXPECT_EQ(timeout.IsExpired(c.limit), c.expired) << c.start << " -> " << c.now << " limit " << c.limit;
    // The free function reads the same fake clock, so it must give the method's answer.
    EXPECT_EQ(IsTicksElapsed(c.start, c.limit), c.expired) << c.start << " -> " << c.now << " limit " << c.limit;
  }
}

TEST_F(FakeClock, RestartTakesTheCurrentTickAndNoStartMeansTickZero) {
  SetNow(4294967000u);
  CJexXTimeout notStarted(false);
  EXPECT_EQ(notStarted.GetStartTick(), 0u);
  // Start 0 against now 4294967000 is 4294967000 ms, over 1000.
  EXPECT_TRUE(notStarted.IsExpired(1000));

  CJexXTimeout timeout(true);
  SetNow(500);
  // Started at 4294967000; at 500 the unsigned difference is 296 + 500 = 796, one over 795.
  EXPECT_TRUE(timeout.IsExpired(795));
  timeout.Restart();
  EXPECT_EQ(timeout.GetStartTick(), 500u);
  EXPECT_FALSE(timeout.IsExpired(0));
  EXPECT_EQ(GetTicks(), 500u);
}

TEST(JexXSystem, ClocksAdvanceAndMillisElapsedComparesStrictly) {
  const uint64_t before = GetPreciseMillis();
  EXPECT_GT(before, 0u);
  // A start 100 ms back is more than 50 ms ago; the current time is not a million ms ago.
  EXPECT_TRUE(IsMillisElapsed(50, before - 100));
  EXPECT_FALSE(IsMillisElapsed(1000000, before));
  const uint32_t ticks = GetTicks();
  EXPECT_EQ(ticks - static_cast<uint32_t>(before) < 1000u, true) << "ticks are the low 32 bits of the same clock";
}

TEST(JexXSystem, VersionTestsAnswerForACurrentWindows) {
  struct VersionCase {
    uint32_t major, minor;
    bool holds;
  } const cases[] = {{4, 0, true}, {6, 0, true}, {6, 3, true}, {10, 0, true}, {10, 1, false}, {11, 0, false}};
  for (const VersionCase &c : cases) EXPECT_EQ(CheckOSVersion(c.major, c.minor), c.holds) << c.major << "." << c.minor;
  EXPECT_TRUE(IsWindows4OrLater());
  EXPECT_TRUE(IsWindows6OrLater());
}

}  // namespace
