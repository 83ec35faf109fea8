#include "ipc/jexxprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/jexxthread.h"
#include "platform/messagequeue.h"
#include "platform/thread.h"

namespace {

TEST(JexXProcess, QuitCloseAndDestroyEachEndTheLoopAfterEarlierMessages) {
  for (const uint32_t end : {platform::WM_QUIT, platform::WM_CLOSE, platform::WM_DESTROY}) {
    ASSERT_TRUE(platform::PostThreadMessage(GetMainThreadId(), {0x0400, 1, 2}));
    ASSERT_TRUE(platform::PostThreadMessage(GetMainThreadId(), {end, 0, 0}));
    ASSERT_TRUE(platform::PostThreadMessage(GetMainThreadId(), {0x0401, 3, 4}));
    RunMessageLoop();

    // The loop stopped at the ending message: the one after it is still queued.
    platform::ThreadMessage next;
    std::string error;
    ASSERT_TRUE(platform::GetThreadMessage(&next, false, &error)) << error;
    EXPECT_EQ(next.message, 0x0401u) << end;
  }
}

TEST(JexXProcess, QuitToTheMainThreadLeavesOtherLoopsRunning) {
  struct Context {
    std::atomic<int32_t> id{0};
    std::atomic<bool> ended{false};
  } context;
  ASSERT_TRUE(StartThread(
      [](void *c, CJexXThread *) {
        auto *context = static_cast<Context *>(c);
        std::string error;
        ASSERT_TRUE(platform::CreateThreadMessageQueue(&error));
        context->id = platform::GetCurrentThreadId();
        RunMessageLoop();
        context->ended = true;
      },
      &context, nullptr));
  while (context.id == 0) platform::SleepMillis(1);

  ASSERT_TRUE(PostQuitToMainThread());
  RunMessageLoop();
  platform::SleepMillis(50);
  EXPECT_FALSE(context.ended) << "a quit for the main thread reached another thread";

  ASSERT_TRUE(platform::PostThreadMessage(context.id, {platform::WM_CLOSE, 0, 0}));
  WaitForAllThreads();
  EXPECT_TRUE(context.ended);
}

}  // namespace
