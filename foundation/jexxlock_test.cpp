/*
 * Checks that a lock can be taken twice on one thread and then on another, that the cells wrap and
 * each call returns its own result, and that concurrent increments each get a distinct value. A
 * friend class removes a lock's section to check the logging path, in which each Lock and Unlock
 * writes one line to the emergency log and never blocks.
 */
#include "foundation/jexxlock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/executable.h"
#include "tests/support/testutil.h"

namespace {

// Re-entering is what this test shows, and what the analysis does not model.
void LockTwice(CJexXLock &lock) NO_THREAD_SAFETY_ANALYSIS {
  lock.Lock();
  lock.Lock();
  lock.Unlock();
  lock.Unlock();
}

}  // namespace

TEST(CJexXLock, SameThreadMayLockTwice) {
  // A lock that is not re-entrant, or not given back whole, would hang: the locking runs on a
  // thread of its own, which is left behind (owning what it uses) when it misses the deadline.
  constexpr auto kDeadline = std::chrono::seconds(10);
  auto lock = std::make_shared<CJexXLock>();
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  std::thread([lock, finished] {
    LockTwice(*lock);
    // The second thread can acquire the lock only if both levels taken by LockTwice were released.
    std::thread other([&lock] {
      lock->Lock();
      lock->Unlock();
    });
    other.join();
    finished->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(kDeadline), std::future_status::ready)
      << "locking twice on one thread, then once on another, did not finish within 10 s";
}

TEST(CJexXIntLock, CellsWrapAndReturnTheirOwnResult) {
  CJexXIntLock cell;
  // From 0, Decrement gives -1; from INT32_MAX, Increment gives INT32_MIN and Decrement returns to
  // INT32_MAX.
  EXPECT_EQ(cell.Decrement(), -1);
  cell.SetValue(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(cell.Increment(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(cell.Decrement(), std::numeric_limits<int32_t>::max());

  CJexXInt64Lock wide;
  wide.SetValue(4294967295LL);
  // 4294967295 + 1 gives 4294967296, so the 64-bit cell carries past 32 bits.
  EXPECT_EQ(wide.Add(1), 4294967296LL);
  wide.SetValue(3);
  EXPECT_EQ(wide.Add(-5), -2);
  wide.SetValue(std::numeric_limits<int64_t>::max());
  EXPECT_EQ(wide.Add(1), std::numeric_limits<int64_t>::min());
}

TEST(CJexXIntLock, ConcurrentIncrementsNeverShareAResult) {
  CJexXIntLock cell;
  constexpr int kThreads = 8;
  constexpr int kEach = 10000;
  std::vector<std::vector<int32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(cell.Increment());
    });
  for (auto &t : threads) t.join();
  // The vector has one extra slot so it can be indexed by the value itself, from 1 to 80000; every
  // value must appear exactly once.
  std::vector<bool> hit(kThreads * kEach + 1, false);
  for (const auto &v : seen)
    for (int32_t x : v) {
      ASSERT_GE(x, 1);
      ASSERT_LE(x, kThreads * kEach);
      EXPECT_FALSE(hit[x]) << x;
      hit[x] = true;
    }
  EXPECT_EQ(cell.GetValue(), kThreads * kEach);
}

class CJexXLockTestAccess {
 public:
  // Leaves the lock as a failed construction would: without a section.
  static void DropSection(CJexXLock &lock) {
    delete lock.m_CriticalLock;
    lock.m_CriticalLock = nullptr;
  }
};

TEST(CJexXLock, WithoutASectionItNeverBlocksAndLogsEachCall) {
  const std::string emergencyLog = platform::GetExecutablePath() + ".log";
  const std::string lockLine = "CJexXLock::Lock()->m_CriticalLock is null pointer.";
  const std::string unlockLine = "CJexXLock::Unlock()->m_CriticalLock is null pointer.";
  // The lines are counted before the test, so entries already in the shared log do not change the
  // result.
  const size_t locksBefore = testutil::CountOccurrences(testutil::ReadFile(emergencyLog), lockLine);
  const size_t unlocksBefore = testutil::CountOccurrences(testutil::ReadFile(emergencyLog), unlockLine);

  CJexXLock lock;
  CJexXLockTestAccess::DropSection(lock);
  lock.Lock();
  // Without a section, the other thread's Lock returns at once even though this thread "holds" the
  // lock.
  std::thread other([&] {
    lock.Lock();
    lock.Unlock();
  });
  other.join();
  lock.Unlock();

  const std::string log = testutil::ReadFile(emergencyLog);
  // Two Lock calls and two Unlock calls add exactly two lines of each kind.
  EXPECT_EQ(testutil::CountOccurrences(log, lockLine), locksBefore + 2);
  EXPECT_EQ(testutil::CountOccurrences(log, unlockLine), unlocksBefore + 2);
}
