#include "foundation/jexxthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/jexxlog.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"

namespace {

// Holds library threads alive until it is opened.
struct Gate {
  platform::Mutex mutex;
  platform::CondVar opened{&mutex};
  bool open GUARDED_BY(mutex) = false;
  std::atomic<int> entered{0};

  void Open() {
    platform::MutexLock guard(mutex);
    open = true;
    opened.SignalAll();
  }
  static void Wait(void *context, CJexXThread *) {
    auto *gate = static_cast<Gate *>(context);
    gate->entered.fetch_add(1);
    platform::MutexLock lock(gate->mutex);
    while (!gate->open) gate->opened.Wait();
  }
};

TEST(JexXThread, LimitRefusesTheThreadBeyond1024AndWaitReturnsWhenTheyEnd) {
  ASSERT_EQ(GetMaxThreadCount(), 1024);
  ASSERT_EQ(GetLiveThreadCount(), 0);
  Gate gate;
  std::string error;
  for (int i = 0; i < kMaxThreadCount - 1; ++i) ASSERT_TRUE(StartThread(&Gate::Wait, &gate, &error)) << i << error;
  EXPECT_EQ(GetLiveThreadCount(), kMaxThreadCount - 1);
  EXPECT_TRUE(StartNamedThread("last", &Gate::Wait, &gate, &error)) << "1023 alive must leave room for one";
  EXPECT_EQ(GetLiveThreadCount(), kMaxThreadCount);

  Gate refused;
  EXPECT_FALSE(StartThread(&Gate::Wait, &refused, &error));
  EXPECT_EQ(error, "Start thread failed: 1024 threads are alive.");
  EXPECT_FALSE(StartNamedThread("over", &Gate::Wait, &refused, nullptr));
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
      &finished, nullptr));
  WaitForAllThreads();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(GetLiveThreadCount(), 0);
}

TEST(JexXThread, OwnedThreadRunsOnceAndLeavesTheCounterWhenDeleted) {
  std::atomic<int> runs{0};
  auto *thread = new CJexXStandardThread(
      &runs, [](void *context, CJexXThread *) { static_cast<std::atomic<int> *>(context)->fetch_add(1); }, false);
  EXPECT_EQ(GetLiveThreadCount(), 1);
  std::string error;
  ASSERT_TRUE(thread->Start(&error)) << error;
  EXPECT_FALSE(thread->Start(&error));
  EXPECT_EQ(error, "The thread is started already.");
  thread->WaitFor();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(GetLiveThreadCount(), 1);
  delete thread;
  EXPECT_EQ(GetLiveThreadCount(), 0);

  CJexXStandardThread idle(nullptr, nullptr, false);
  ASSERT_TRUE(idle.Start(nullptr));
  idle.WaitFor();
}

// Runs the body with thread objects made by maker, and puts the standard maker back.
void WithThreadMaker(platform::ThreadMaker maker, const std::function<void()> &body) {
  const platform::ThreadMaker previous = platform::SetThreadMaker(maker);
  body();
  platform::SetThreadMaker(previous);
}

// True when WaitForAllThreads returns within a generous bound (it would hang on a counter
// left raised). A wait that hangs is left behind on a detached thread.
bool WaitForAllThreadsReturns() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([done] {
    WaitForAllThreads();
    done->store(true);
  }).detach();
  for (int waited = 0; waited < 30000 && !done->load(); waited += 10) platform::SleepMillis(10);
  return done->load();
}

TEST(JexXThread, AStartThatFailsLeavesNoThreadNoCountAndNoException) {
  const struct {
    const char *name;
    platform::ThreadMaker maker;
    const char *error;
  } cases[] = {
      {"no memory", [](void (*)(void *), void *) -> std::thread { throw std::bad_alloc(); }, "Memory not enough."},
      {"refused",
       [](void (*)(void *), void *) -> std::thread {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       },
       "Start thread failed: pthread_create: Resource temporarily unavailable"},
  };
  for (const auto &c : cases) {
    std::atomic<int> runs{0};
    const auto count = [](void *context, CJexXThread *) { static_cast<std::atomic<int> *>(context)->fetch_add(1); };
    const int32_t before = GetLiveThreadCount();
    WithThreadMaker(c.maker, [&] {
      std::string error;
      EXPECT_FALSE(StartThread(count, &runs, &error)) << c.name;
      EXPECT_EQ(error, c.error) << c.name;
      error.clear();
      EXPECT_FALSE(StartNamedThread("named", count, &runs, &error)) << c.name;
      EXPECT_EQ(error, c.error) << c.name;
      EXPECT_EQ(GetLiveThreadCount(), before) << c.name;

      // An object of the caller's stays the caller's, and counted until it is deleted.
      auto *owned = new CJexXStandardThread(&runs, count, true);
      EXPECT_FALSE(owned->Start(&error)) << c.name;
      EXPECT_EQ(GetLiveThreadCount(), before + 1) << c.name;
      delete owned;
    });
    EXPECT_EQ(GetLiveThreadCount(), before) << c.name;
    EXPECT_TRUE(WaitForAllThreadsReturns()) << c.name;
    EXPECT_EQ(runs.load(), 0) << c.name;
  }
  // The standard maker is back: threads start again.
  std::atomic<int> runs{0};
  ASSERT_TRUE(StartThread([](void *context, CJexXThread *) { static_cast<std::atomic<int> *>(context)->fetch_add(1); },
                          &runs, nullptr));
  WaitForAllThreads();
  EXPECT_EQ(runs.load(), 1);
}

// Deleting a thread of the caller's that still runs waits for its callback, which therefore
// finds its object whole (not half destroyed, as "pure virtual method called" would show).
TEST(JexXThread, DeletingARunningOwnedThreadWaitsForItsCallback) {
  struct Context {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    CJexXThread *seen = nullptr;
  };
  for (const int delayMillis : {0, 100}) {
    Context context;
    auto *thread = new CJexXStandardThread(
        &context,
        [](void *c, CJexXThread *self) {
          auto *context = static_cast<Context *>(c);
          context->started = true;
          platform::SleepMillis(50);
          context->seen = self;
          context->finished = true;
        },
        false);
    ASSERT_TRUE(thread->Start(nullptr));
    if (delayMillis > 0) {
      while (!context.started) platform::SleepMillis(1);
    }
    delete thread;
    EXPECT_TRUE(context.finished) << delayMillis;
    EXPECT_EQ(context.seen, thread) << delayMillis;
    EXPECT_TRUE(WaitForAllThreadsReturns()) << delayMillis;
  }
}

// A helper thread sleeps in Wait until its owner wakes or stops it: a wake that comes before the
// wait is kept for it, a wait without a limit ends at the stop, and the thread starts again.
TEST(JexXThread, AHelperThreadWaitsForItsWakeOrItsStopAndIsJoinedByItsOwner) {
  struct Rounds {
    CJexXHelperThread thread;
    std::atomic<int> rounds{0};
    std::atomic<bool> ended{false};
  } context;
  const auto body = [](void *c, CJexXThread *) {
    auto *rounds = static_cast<Rounds *>(c);
    do {
      ++rounds->rounds;
    } while (rounds->thread.Wait(kHelperWaitForever));
    rounds->ended = true;
  };
  for (int start = 0; start < 2; ++start) {
    const int before = context.rounds;
    std::string error;
    ASSERT_TRUE(context.thread.Start("helper", body, &context, &error)) << error;
    EXPECT_FALSE(context.thread.Start("helper", body, &context, &error));
    EXPECT_EQ(error, "The thread is started already.");
    // Each wake brings one more round, wherever the thread is when it comes.
    for (int wake = 1; wake <= 3; ++wake) {
      ASSERT_TRUE(sockettest::WaitUntil([&] { return context.rounds == before + wake; }, 10000)) << wake;
      context.thread.Wake();
    }
    ASSERT_TRUE(sockettest::WaitUntil([&] { return context.rounds == before + 4; }, 10000));
    context.thread.Stop();
    EXPECT_TRUE(context.ended) << "joined by the stop";
    EXPECT_TRUE(context.thread.IsStopped());
    context.ended = false;
  }
  // A timed wait ends when its time has passed, and a wake given before it ends it at once.
  CJexXHelperThread idle;
  EXPECT_TRUE(idle.Wait(20));
  idle.Wake();
  EXPECT_TRUE(idle.Wait(kHelperWaitForever));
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
    ASSERT_TRUE(c.name[0] == '\0' ? StartThread(&Throw, &context, nullptr)
                                   : StartNamedThread(c.name, &Throw, &context, nullptr));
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
