#include "ipc/jexxprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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
      &context));
  while (context.id == 0) platform::SleepMillis(1);

  ASSERT_TRUE(PostQuitToMainThread());
  RunMessageLoop();
  platform::SleepMillis(50);
  EXPECT_FALSE(context.ended) << "a quit for the main thread reached another thread";

  ASSERT_TRUE(platform::PostThreadMessage(context.id, {platform::WM_CLOSE, 0, 0}));
  WaitForAllThreads();
  EXPECT_TRUE(context.ended);
}

// Records what the loops hand to the dispatcher; installed for the lifetime of the object.
class RecordingDispatcher {
 public:
  RecordingDispatcher() { m_Previous = SetMessageDispatcher(&Record, this); }
  ~RecordingDispatcher() { SetMessageDispatcher(m_Previous, nullptr); }
  std::vector<platform::ThreadMessage> messages;

 private:
  static void Record(void *context, const platform::ThreadMessage &message) {
    static_cast<RecordingDispatcher *>(context)->messages.push_back(message);
  }
  JexXMessageDispatcher m_Previous;
};

TEST(JexXProcess, TheLoopDispatchesEveryOtherMessageInOrder) {
  RecordingDispatcher dispatcher;
  ASSERT_TRUE(platform::PostThreadMessage(GetMainThreadId(), {0x0400, 1, 2, 0}));
  ASSERT_TRUE(platform::PostThreadMessage(GetMainThreadId(), {platform::WM_MOUSEFIRST, 3, 4, 77}));
  ASSERT_TRUE(platform::PostThreadMessage(GetMainThreadId(), {platform::WM_CLOSE, 0, 0, 77}));
  RunMessageLoop();
  ASSERT_EQ(dispatcher.messages.size(), 2u) << "the closing message is not dispatched";
  EXPECT_EQ(dispatcher.messages[0].message, 0x0400u);
  EXPECT_EQ(dispatcher.messages[1].message, platform::WM_MOUSEFIRST);
  EXPECT_EQ(dispatcher.messages[1].lParam, 4);
  EXPECT_EQ(dispatcher.messages[1].window, 77u);
}

TEST(JexXProcess, MouseMessagesAreDispatchedUntilTheCountOrTheTimeIsReached) {
  RecordingDispatcher dispatcher;
  const uint32_t mouse = platform::WM_MOUSEFIRST + 1;
  for (const platform::ThreadMessage &m : std::vector<platform::ThreadMessage>{
           {mouse, 1, 0, 0}, {0x0400, 2, 0, 0}, {mouse, 3, 0, 0}, {mouse, 4, 0, 0}})
    ASSERT_TRUE(platform::PostThreadMessage(GetMainThreadId(), m));

  EXPECT_EQ(ProcessMouseMessages(500, 2), 2);
  ASSERT_EQ(dispatcher.messages.size(), 2u);
  EXPECT_EQ(dispatcher.messages[0].wParam, 1u);
  EXPECT_EQ(dispatcher.messages[1].wParam, 3u) << "other messages are passed over, not dispatched";

  // Without a count the time decides: the last mouse message, then nothing more.
  EXPECT_EQ(ProcessMouseMessages(100, 0), 1);
  EXPECT_EQ(dispatcher.messages.back().wParam, 4u);
  EXPECT_EQ(ProcessMouseMessages(50, 1), 0);

  platform::ThreadMessage left;
  std::string error;
  ASSERT_TRUE(platform::GetThreadMessage(&left, false, &error)) << error;
  EXPECT_EQ(left.message, 0x0400u) << "the other message is still queued";
}

}  // namespace
