/*
 * Tests the message loop and mouse draining on the real thread queues. Each test posts messages
 * first, then runs the call and checks what it took by what stays queued afterwards.
 */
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
    // A message before and after the ending one: the loop drops 0x0400, returns at the ending
    // message and must leave 0x0401 queued.
    ASSERT_TRUE(platform::PostThreadMessage(GetMainThreadId(), {0x0400, 1, 2}));
    ASSERT_TRUE(platform::PostThreadMessage(GetMainThreadId(), {end, 0, 0}));
    ASSERT_TRUE(platform::PostThreadMessage(GetMainThreadId(), {0x0401, 3, 4}));
    RunMessageLoop();

    // The loop stopped at the ending message: the one after it is still queued.
    platform::ThreadMessage next;
    std::string error;
    // Takes the message left behind without waiting on the main thread's work, so an empty queue
    // would fail here rather than pass.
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
        // The id is published only after the queue exists, so the main thread's later WM_CLOSE has
        // a queue to land in.
        context->id = platform::GetCurrentThreadId();
        RunMessageLoop();
        context->ended = true;
      },
      &context, nullptr));
  while (context.id == 0) platform::SleepMillis(1);

  // Posted to the calling thread itself, so the following RunMessageLoop returns at once on that
  // quit.
  ASSERT_TRUE(PostQuitToMainThread());
  RunMessageLoop();
  // Gives a wrongly delivered quit time to end the other loop before ended is checked.
  platform::SleepMillis(50);
  EXPECT_FALSE(context.ended) << "a quit for the main thread reached another thread";

  // WM_CLOSE ends the other thread's loop, and WaitForAllThreads then returns once its callback
  // has set ended.
  ASSERT_TRUE(platform::PostThreadMessage(context.id, {platform::WM_CLOSE, 0, 0}));
  WaitForAllThreads();
  EXPECT_TRUE(context.ended);
}

// The messages left in the calling thread's queue, in order.
std::vector<platform::ThreadMessage> QueuedMessages() {
  std::vector<platform::ThreadMessage> left;
  platform::ThreadMessage message;
  bool received = true;
  std::string error;
  while (platform::WaitThreadMessage(&message, false, 0, &received, &error) && received) left.push_back(message);
  return left;
}

TEST(JexXProcess, MouseMessagesAreTakenUntilTheCountOrTheTimeIsReached) {
  const uint32_t mouse = platform::WM_MOUSEFIRST + 1;
  const std::vector<platform::ThreadMessage> posted = {
      {mouse, 1, 0}, {0x0400, 2, 0}, {platform::WM_MOUSELAST, 3, 0}, {mouse, 4, 0}, {platform::WM_MOUSELAST + 1, 5, 0}};
  const struct {
    uint32_t millis;
    int32_t count;
    std::vector<uint64_t> left;  // wParam of the messages still queued
  } cases[] = {
      {500, 2, {2, 4, 5}},  // two mouse messages, then it returns; other messages stay
      {100, 0, {2, 5}},     // without a count every mouse message that comes within the time
      {100, 9, {2, 5}},
  };
  for (const auto &c : cases) {
    for (const platform::ThreadMessage &m : posted) ASSERT_TRUE(platform::PostThreadMessage(GetMainThreadId(), m));
    ProcessMouseMessages(c.millis, c.count);
    std::vector<uint64_t> left;
    for (const platform::ThreadMessage &m : QueuedMessages()) left.push_back(m.wParam);
    EXPECT_EQ(left, c.left) << c.millis << " ms, count " << c.count;
  }
}

}  // namespace
