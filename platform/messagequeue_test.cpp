/*
 * Drives the queue only through its public functions, from the test thread and from threads the
 * tests start. It checks order and exact values, range peeks, posting to ended or queueless
 * threads, wake-ups across threads and timed waits. The test thread's queue lives until that
 * thread ends and is shared by every test run on it, so each test takes every message it posts.
 */
#include "platform/messagequeue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/support/testutil.h"

namespace platform {
namespace {

TEST(MessageQueue, MessagesComeBackInOrderOfPosting) {
  std::string error;
  ASSERT_TRUE(CreateThreadMessageQueue(&error)) << error;
  // The extreme values check that both parameters come back bit for bit; WM_QUIT here is only a
  // message, since stopSignals is false.
  const ThreadMessage posted[] = {{0x0400, 1, -1}, {WM_CLOSE, 0, 0}, {0x0401, UINT64_MAX, INT64_MIN}, {WM_QUIT, 0, 0}};
  for (const ThreadMessage &m : posted) ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), m));
  for (const ThreadMessage &m : posted) {
    ThreadMessage got;
    ASSERT_TRUE(GetThreadMessage(&got, false, &error)) << error;
    EXPECT_EQ(got.message, m.message);
    EXPECT_EQ(got.wParam, m.wParam);
    EXPECT_EQ(got.lParam, m.lParam);
  }
}

TEST(MessageQueue, PeekTakesOnlyMessagesOfItsRangeAndLeavesTheOthersInOrder) {
  std::string error;
  ASSERT_TRUE(CreateThreadMessageQueue(&error)) << error;
  ThreadMessage got;
  // This also shows that the earlier test left the shared queue empty.
  EXPECT_FALSE(PeekThreadMessage(&got, WM_MOUSEFIRST, WM_MOUSELAST)) << "an empty queue";
  // WM_MOUSEFIRST and WM_MOUSELAST sit on the range's ends and WM_MOUSELAST + 1 lies just past it,
  // so both inclusive bounds are checked.
  const ThreadMessage posted[] = {{0x0400, 1, 0}, {WM_MOUSEFIRST, 2, 20}, {WM_CLOSE, 3, 0}, {WM_MOUSELAST, 4, 40},
                                  {WM_MOUSELAST + 1, 5, 0}};
  for (const ThreadMessage &m : posted) ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), m));

  for (const ThreadMessage &mouse : {posted[1], posted[3]}) {
    ASSERT_TRUE(PeekThreadMessage(&got, WM_MOUSEFIRST, WM_MOUSELAST));
    EXPECT_EQ(got.message, mouse.message);
    EXPECT_EQ(got.wParam, mouse.wParam);
    EXPECT_EQ(got.lParam, mouse.lParam);
  }
  EXPECT_FALSE(PeekThreadMessage(&got, WM_MOUSEFIRST, WM_MOUSELAST));
  // The remaining messages come back with wParam 1, 3 and 5.
  for (const ThreadMessage &other : {posted[0], posted[2], posted[4]}) {
    ASSERT_TRUE(GetThreadMessage(&got, false, &error)) << error;
    EXPECT_EQ(got.wParam, other.wParam) << "the other messages keep their order";
  }
}

TEST(MessageQueue, PostingNeedsAThreadWithAQueue) {
  int32_t endedId = 0;
  std::thread withQueue([&] {
    std::string error;
    ASSERT_TRUE(CreateThreadMessageQueue(&error)) << error;
    endedId = GetCurrentThreadId();
    // The thread can post to itself while it lives; the message goes away with its queue.
    EXPECT_TRUE(PostThreadMessage(endedId, {WM_QUIT, 0, 0}));
  });
  withQueue.join();
  EXPECT_FALSE(PostThreadMessage(endedId, {WM_QUIT, 0, 0})) << "the queue ends with its thread";

  std::atomic<int32_t> noQueueId{0};
  std::atomic<bool> release{false};
  std::thread withoutQueue([&] {
    noQueueId = GetCurrentThreadId();
    while (!release) SleepMillis(1);
  });
  while (noQueueId == 0) SleepMillis(1);
  // A live thread that never made a queue is not in the registry.
  EXPECT_FALSE(PostThreadMessage(noQueueId, {WM_QUIT, 0, 0}));
  release = true;
  withoutQueue.join();
}

TEST(MessageQueue, AWaitingThreadWakesForEachPost) {
  constexpr int kMessages = 200;
  constexpr int32_t kNoQueue = -1;
  constexpr uint64_t kReaderStartMillis = 30000;
  std::atomic<int32_t> readerId{0};
  std::vector<uint64_t> received;
  testutil::JoinedThread reader(
      [&] {
        std::string error;
        const bool created = CreateThreadMessageQueue(&error);
        // readerId stays 0 while the reader starts, then holds its id or kNoQueue, so both waiting
        // loops end either way.
        readerId = created ? GetCurrentThreadId() : kNoQueue;
        ASSERT_TRUE(created) << error;
        for (;;) {
          ThreadMessage m;
          ASSERT_TRUE(GetThreadMessage(&m, false, &error)) << error;
          if (m.message == WM_QUIT) break;
          received.push_back(m.wParam);
        }
      },
      [&] {
        // A reader that has not started yet gets its quit once its queue is there.
        while (readerId == 0) SleepMillis(1);
        if (readerId > 0) (void)PostThreadMessage(readerId, {WM_QUIT, 0, 0});
      });
  const uint64_t start = GetMonotonicMillis();
  while (readerId == 0 && GetMonotonicMillis() - start < kReaderStartMillis) SleepMillis(1);
  ASSERT_GT(readerId.load(), 0) << "the reader made no queue";
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(PostThreadMessage(readerId, {0x0400, static_cast<uint64_t>(i), 0}));
    // Pauses at i = 0, 50, 100 and 150 let the reader empty its queue and block in poll, so posts
    // meet both a blocked reader and a busy one.
    if (i % 50 == 0) SleepMillis(5);  // let the reader block between some posts
  }
  ASSERT_TRUE(PostThreadMessage(readerId, {WM_QUIT, 0, 0}));
  reader.Join();
  ASSERT_EQ(received.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(received[i], static_cast<uint64_t>(i));
}

TEST(MessageQueue, ATimedWaitEndsAtItsTimeOrAtAPost) {
  std::string error;
  ASSERT_TRUE(CreateThreadMessageQueue(&error)) << error;
  ThreadMessage got;
  bool received = true;
  const uint64_t start = GetMonotonicMillis();
  // Nothing is posted, so the wait runs its 30 ms and ends true with received false.
  ASSERT_TRUE(WaitThreadMessage(&got, false, 30, &received, &error)) << error;
  EXPECT_FALSE(received);
  EXPECT_GE(GetMonotonicMillis() - start, 30u) << "the wait ended early";
  ASSERT_TRUE(WaitThreadMessage(&got, false, 0, &received, &error)) << error;
  EXPECT_FALSE(received) << "a wait of 0 only looks";

  const int32_t self = GetCurrentThreadId();
  testutil::JoinedThread poster([self] {
    SleepMillis(20);
    EXPECT_TRUE(PostThreadMessage(self, {0x0400, 9, 0}));
  });
  // The limit only bounds a hang; the wait should end at the post about 20 ms in.
  ASSERT_TRUE(WaitThreadMessage(&got, false, 600000, &received, &error)) << error;
  poster.Join();
  EXPECT_TRUE(received);
  EXPECT_EQ(got.wParam, 9u);
}

}  // namespace
}  // namespace platform
