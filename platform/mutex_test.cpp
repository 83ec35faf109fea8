#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace platform {
namespace {

// Generous bounds for waits that a signal ends at once.
constexpr uint32_t kWaitMillis = 10000;

// A flag and a count behind a Mutex, waited on through a CondVar.
struct Gate {
  Mutex mutex;
  CondVar changed{&mutex};
  bool open GUARDED_BY(mutex) = false;
  int32_t waiting GUARDED_BY(mutex) = 0;
  int32_t through GUARDED_BY(mutex) = 0;

  // Waits until open, at most kWaitMillis; true when it opened.
  bool Pass() {
    MutexLock lock(mutex);
    ++waiting;
    changed.SignalAll();
    const uint64_t deadline = GetMonotonicMillis() + kWaitMillis;
    while (!open) {
      const uint64_t now = GetMonotonicMillis();
      if (now >= deadline) return false;
      changed.WaitFor(static_cast<uint32_t>(deadline - now));
    }
    ++through;
    return true;
  }
};

TEST(CondVar, SignalAllWakesEveryWaiterAndTheLockIsTheirsAgain) {
  Gate gate;
  constexpr int32_t kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<char> passed(kThreads, 0);
  for (int32_t i = 0; i < kThreads; ++i) threads.emplace_back([&gate, &passed, i] { passed[i] = gate.Pass(); });
  {
    MutexLock lock(gate.mutex);
    while (gate.waiting < kThreads) gate.changed.Wait();
    gate.open = true;
  }
  gate.changed.SignalAll();
  for (std::thread &thread : threads) thread.join();
  for (int32_t i = 0; i < kThreads; ++i) EXPECT_TRUE(passed[i]) << "thread " << i;
  MutexLock lock(gate.mutex);
  EXPECT_EQ(gate.through, kThreads);
}

TEST(CondVar, WaitForWithoutASignalEndsFalseAfterItsTime) {
  Mutex mutex;
  CondVar changed(&mutex);
  constexpr uint32_t kMillis = 50;
  constexpr int kRounds = 100;
  MutexLock lock(mutex);
  // A wake-up without a signal may end a wait early and answer true: the last wait is the one
  // that ran out.
  bool signalled = true;
  uint64_t start = 0;
  for (int round = 0; signalled && round < kRounds; ++round) {
    start = GetMonotonicMillis();
    signalled = changed.WaitFor(kMillis);
  }
  EXPECT_FALSE(signalled);
  EXPECT_GE(GetMonotonicMillis() - start, kMillis);
}

// The faults that the death test commits on purpose, which the analysis would refuse.
void LockTwice() NO_THREAD_SAFETY_ANALYSIS {
  Mutex mutex;
  mutex.Lock();
  mutex.Lock();
}

void WaitWithoutTheLock() {
  Mutex mutex;
  CondVar changed(&mutex);
  changed.Wait();
}

void AssertALockAnotherThreadHolds() NO_THREAD_SAFETY_ANALYSIS {
  Mutex mutex;
  std::thread([&mutex]() NO_THREAD_SAFETY_ANALYSIS { mutex.Lock(); }).join();
  mutex.AssertHeld();
}

// A second Lock on the holding thread would hang, a wait without the lock would corrupt it:
// each fault ends the process with its reason.
TEST(MutexDeathTest, FaultsOfTheHolderEndTheProcessWithTheirReason) {
  EXPECT_DEATH(LockTwice(), "locked again by the thread that holds it");
  EXPECT_DEATH(WaitWithoutTheLock(), "not held by the calling thread");
  EXPECT_DEATH(AssertALockAnotherThreadHolds(), "not held by the calling thread");
}

}  // namespace
}  // namespace platform
