#include "foundation/jexxthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxlog.h"
#include "platform/thread.h"
#include "tests/support/testutil.h"

namespace {

// Holds library threads alive until it is opened.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> entered{0};

  void Open() {
    std::lock_guard<std::mutex> guard(mutex);
    open = true;
    opened.notify_all();
  }
  static void Wait(void *context, CJexXThread *) {
    auto *gate = static_cast<Gate *>(context);
    gate->entered.fetch_add(1);
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->opened.wait(lock, [gate] { return gate->open; });
  }
};

TEST(JexXThread, LimitRefusesTheThreadBeyond1024AndWaitReturnsWhenTheyEnd) {
  ASSERT_EQ(GetMaxThreadCount(), 1024);
  ASSERT_EQ(GetLiveThreadCount(), 0);
  Gate gate;
  for (int i = 0; i < kMaxThreadCount - 1; ++i) ASSERT_TRUE(StartThread(&Gate::Wait, &gate)) << i;
  EXPECT_EQ(GetLiveThreadCount(), kMaxThreadCount - 1);
  EXPECT_TRUE(StartNamedThread("last", &Gate::Wait, &gate)) << "1023 alive must leave room for one";
  EXPECT_EQ(GetLiveThreadCount(), kMaxThreadCount);

  Gate refused;
  EXPECT_FALSE(StartThread(&Gate::Wait, &refused));
  EXPECT_FALSE(StartNamedThread("over", &Gate::Wait, &refused));
  EXPECT_EQ(GetLiveThreadCount(), kMaxThreadCount);

  gate.Open();
  WaitForAllThreads();
  EXPECT_EQ(GetLiveThreadCount(), 0);
  EXPECT_EQ(gate.entered.load(), kMaxThreadCount);
  EXPECT_EQ(refused.entered.load(), 0);
}

TEST(JexXThread, WaitForAllThreadsWaitsForWorkStillRunning) {
  std::atomic<bool> finished{false};
  ASSERT_TRUE(StartThread(
      [](void *context, CJexXThread *) {
        platform::SleepMillis(150);
        static_cast<std::atomic<bool> *>(context)->store(true);
      },
      &finished));
  WaitForAllThreads();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(GetLiveThreadCount(), 0);
}

TEST(JexXThread, OwnedThreadRunsOnceAndLeavesTheCounterWhenDeleted) {
  std::atomic<int> runs{0};
  auto *thread = new CJexXStandardThread(
      &runs, [](void *context, CJexXThread *) { static_cast<std::atomic<int> *>(context)->fetch_add(1); }, false);
  EXPECT_EQ(GetLiveThreadCount(), 1);
  ASSERT_TRUE(thread->Start());
  EXPECT_FALSE(thread->Start());
  thread->WaitFor();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(GetLiveThreadCount(), 1);
  delete thread;
  EXPECT_EQ(GetLiveThreadCount(), 0);

  CJexXStandardThread idle(nullptr, nullptr, false);
  ASSERT_TRUE(idle.Start());
  idle.WaitFor();
}

struct ThrowCase {
  const char *name;      // thread name, "" for an unnamed thread
  int kind;              // 0: std::runtime_error, 1: an int, 2: an object of no exception class
  const char *expected;  // the quoted part of the log line; {token} stands for the thrown message
};

struct NotAnException {
  int code;
};

const ThrowCase kThrowCases[] = {
    {"relay", 0, "relay->{token}"},
    {"", 0, "{token}"},
    {"listener", 1, "listener->"},
    {"", 2, ""},
};

struct ThrowContext {
  int kind;
  std::string token;
  std::atomic<int32_t> threadId{0};
};

void Throw(void *context, CJexXThread *) {
  auto *c = static_cast<ThrowContext *>(context);
  c->threadId.store(GetCallingThreadId());
  if (c->kind == 0) throw std::runtime_error(c->token);
  if (c->kind == 1) throw 42;
  throw NotAnException{7};
}

TEST(JexXThread, AnythingThrownByACallbackIsLoggedAndEndsOnlyThatThread) {
  testutil::TempDir dir;
  const std::string path = dir.File("threads.log");
  ASSERT_TRUE(GetJexXLog().OpenFile(path));
  std::vector<std::string> expected;
  int index = 0;
  for (const ThrowCase &c : kThrowCases) {
    ThrowContext context;
    context.kind = c.kind;
    context.token = "boom " + std::to_string(index++);
    ASSERT_TRUE(c.name[0] == '\0' ? StartThread(&Throw, &context) : StartNamedThread(c.name, &Throw, &context));
    WaitForAllThreads();

    std::string quoted = c.expected;
    const size_t at = quoted.find("{token}");
    if (at != std::string::npos) quoted.replace(at, 7, context.token);
    expected.push_back(" Execute thread " + std::to_string(context.threadId.load()) + " catched exception \"" + quoted +
                       "\".\r\n");
  }
  GetJexXLog().Close();

  const std::string log = testutil::ReadFile(path);
  size_t from = log.find("#Fields: date time message\r\n");
  ASSERT_NE(from, std::string::npos);
  for (const std::string &line : expected) {
    const size_t at = log.find(line, from);
    ASSERT_NE(at, std::string::npos) << line << "\nin\n" << log;
    from = at + line.size();
  }
  EXPECT_EQ(from, log.size()) << "one line per thrown object, nothing else";
}

TEST(JexXThread, MainThreadIdentity) {
  EXPECT_TRUE(IsMainThreadRecorded());
  EXPECT_TRUE(IsMainThread());
  EXPECT_EQ(GetCallingThreadId(), GetMainThreadId());
  EXPECT_EQ(GetMainThreadId(), platform::GetCurrentThreadId());

  int32_t otherId = 0;
  bool otherIsMain = true;
  std::thread other([&] {
    otherId = GetCallingThreadId();
    otherIsMain = IsMainThread();
  });
  other.join();
  EXPECT_FALSE(otherIsMain);
  EXPECT_GT(otherId, 0);
  EXPECT_NE(otherId, GetMainThreadId());
}

}  // namespace
