/*
 * Tests the UI model's main loop work: timers, the release queue and its dispatch rule, the order
 * of posted calls, exceptions thrown by handlers, and how the modal loop treats a quit. The timer
 * test drives the loop with PumpUntil and PumpFor from the test utilities, and TearDown frees any
 * forms left over.
 */
#include "platform/ui/mainloop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/messagequeue.h"
#include "platform/thread.h"
#include "platform/ui/component.h"
#include "platform/ui/timer.h"
#include "tests/support/uitestutil.h"

namespace platform::ui {
namespace {

class MainLoopTest : public testing::Test {
 protected:
  void TearDown() override { uitestutil::FreeAllForms(); }
};

TEST_F(MainLoopTest, ATimerTicksWhileEnabledAndTheLoopKnowsWhenItIsDue) {
  EXPECT_EQ(MillisUntilDueWork(), -1) << "nothing scheduled";
  Component owner(nullptr);
  auto *timer = new Timer(&owner);
  timer->SetEnabled(false);
  timer->SetInterval(1);
  EXPECT_EQ(MillisUntilDueWork(), -1) << "a disabled timer is not scheduled";
  int ticks = 0;
  timer->SetOnTimer([&](Component *sender) {
    EXPECT_EQ(sender, timer);
    // Disabling from inside its own tick takes effect at once, because RunDueWork looks each timer
    // up again before ticking it.
    if (++ticks == 3) timer->SetEnabled(false);
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(uitestutil::PumpUntil([&] { return ticks == 3; }));
  // Twenty more milliseconds of pumping check that no fourth tick comes.
  uitestutil::PumpFor(20);
  EXPECT_EQ(ticks, 3) << "no tick after the handler disabled its timer";

  timer->SetInterval(60000);
  timer->SetEnabled(true);
  // Just after enabling, the wait is above 0 and at most the interval.
  const int32_t wait = MillisUntilDueWork();
  EXPECT_GT(wait, 0);
  EXPECT_LE(wait, 60000);
  Free(timer);
  EXPECT_EQ(MillisUntilDueWork(), -1) << "a freed timer is no longer scheduled";
}

TEST_F(MainLoopTest, AReleasedObjectIsFreedOnlyWhenNoDispatchRuns) {
  Ref<Component> owner(new Component(nullptr));
  Ref<Component> released(new Component(owner.Get()));
  Ref<Component> freedMeanwhile(new Component(owner.Get()));
  {
    DispatchScope dispatch;
    ReleaseLater(released.Get());
    ReleaseLater(released.Get());  // a second release changes nothing
    // Freed by hand before the queue gets to it, to check that the queue then skips it.
    ReleaseLater(freedMeanwhile.Get());
    EXPECT_TRUE(IsReleased(released.Get()));
    RunDueWork();
    EXPECT_TRUE(released) << "freed under a running dispatch";
    // Released components are not due inside a dispatch, and no timer or call is scheduled, so the
    // answer is -1.
    EXPECT_EQ(MillisUntilDueWork(), -1) << "nothing is due while the dispatch runs";
  }
  Free(freedMeanwhile.Get());
  // Outside the dispatch, the waiting release makes the work due at once.
  EXPECT_EQ(MillisUntilDueWork(), 0);
  RunDueWork();
  EXPECT_FALSE(released);
  EXPECT_TRUE(owner);
  // Both children are gone from the owner: one freed by hand, the other by the queue.
  EXPECT_EQ(owner->GetComponents().size(), 0u);
  Free(owner.Get());
}

TEST_F(MainLoopTest, PostedCallsRunInOrderAndACallPostedByOneRunsNextTime) {
  std::vector<std::string> calls;
  PostCall([&] {
    calls.push_back("first");
    // Posted during the run, so it waits for the next RunDueWork.
    PostCall([&] { calls.push_back("posted by first"); });
  });
  PostCall([&] { calls.push_back("second"); });
  EXPECT_EQ(MillisUntilDueWork(), 0);
  RunDueWork();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  RunDueWork();
  EXPECT_EQ(calls.back(), "posted by first");
}

TEST_F(MainLoopTest, AHandlerThatThrowsEndsOnlyItsOwnDispatch) {
  bool later = false;
  PostCall([] { throw std::runtime_error("handler failed"); });
  PostCall([&] {
    EXPECT_TRUE(IsDispatching());
    later = true;
  });
  testing::internal::CaptureStderr();
  RunDueWork();
  // The exception's message goes to standard error, and the second call still runs in a dispatch
  // of its own.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "handler failed\n");
  EXPECT_TRUE(later);
  EXPECT_FALSE(IsDispatching());
}

TEST_F(MainLoopTest, AModalLoopRunsTheWorkUntilDoneAndPassesAQuitOn) {
  bool done = false;
  PostCall([&] { done = true; });
  EXPECT_TRUE(RunModalLoop([&] { return done; }));

  // A quit ends the modal loop and stays queued for the loop outside; other messages go.
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), {0x0400, 0, 0}));
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), {WM_QUIT, 0, 0}));
  EXPECT_FALSE(RunModalLoop([] { return false; }));
  ThreadMessage next;
  bool received = false;
  std::string error;
  // Reads, without waiting, the quit that the modal loop put back.
  ASSERT_TRUE(WaitThreadMessage(&next, false, 0, &received, &error)) << error;
  ASSERT_TRUE(received);
  EXPECT_EQ(next.message, WM_QUIT);
}

}  // namespace
}  // namespace platform::ui
