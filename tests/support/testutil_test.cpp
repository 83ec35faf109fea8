// The helpers that keep a test's failure one failure.
#include "tests/support/testutil.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

std::atomic<bool> g_WaitingThreadEnded{false};

// A test body whose assertion fails while its own thread waits for the test's signal.
void FailWhileAThreadWaits() {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  testutil::JoinedThread waiting(
      [released] {
        released.wait();
        g_WaitingThreadEnded = true;
      },
      [&release] { release.set_value(); });
  ASSERT_TRUE(false) << "a forced failure";
}

TEST(JoinedThread, AFailedAssertionWhileTheThreadRunsStaysOneFailureAndTheThreadIsStoppedAndJoined) {
  EXPECT_FATAL_FAILURE(FailWhileAThreadWaits(), "a forced failure");
  EXPECT_TRUE(g_WaitingThreadEnded);
}

TEST(JoinedThread, AJoinWaitsForTheBodyAndTheStopIsLeftForTheEarlyRoad) {
  std::atomic<bool> ran{false}, stopped{false};
  {
    testutil::JoinedThread thread([&] { ran = true; }, [&] { stopped = true; });
    thread.Join();
    EXPECT_TRUE(ran);
    thread.Join();  // joined before: returns at once
  }
  EXPECT_FALSE(stopped);
}

}  // namespace
