#include "manager/jexxforwardingkeeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/jexxlocale.h"
#include "foundation/jexxsystem.h"
#include "platform/mutex.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"

namespace {

constexpr uint32_t kRetryMillis = 300;
constexpr int kWaitMillis = 10000;

// A rebuild that fails while told to, and notes when it ran.
struct Rebuild {
  platform::Mutex mutex;
  std::vector<uint64_t> times GUARDED_BY(mutex);  // GetPreciseMillis of each run
  std::atomic<bool> fail{true};
  // Set once by the next run, as a change accepted on the pipe during a rebuild would.
  std::atomic<CJexXIntLock *> setFlagWhileRunning{nullptr};

  static bool Run(void *context, std::string *error) {
    auto *rebuild = static_cast<Rebuild *>(context);
    if (CJexXIntLock *flag = rebuild->setFlagWhileRunning.exchange(nullptr)) flag->SetValue(1);
    {
      platform::MutexLock lock(rebuild->mutex);
      rebuild->times.push_back(GetPreciseMillis());
    }
    if (!rebuild->fail.load()) return true;
    *error = "the server is away";
    return false;
  }
  size_t Runs() {
    platform::MutexLock lock(mutex);
    return times.size();
  }
  std::vector<uint64_t> Times() {
    platform::MutexLock lock(mutex);
    return times;
  }
};

TEST(ForwardingKeeper, RebuildsAtOnceRetriesAfterTheRetryTimeAndAgainWhenAskedUntilStopped) {
  CJexXIntLock stop;
  CJexXIntLock restart;
  CJexXSyncWideString status;
  Rebuild rebuild;
  const CJexXForwardingKeeperCells cells{stop, restart, status};
  CJexXForwardingKeeperTimings timings;
  timings.retryMillis = kRetryMillis;
  timings.checkMillis = 5;
  testutil::JoinedThread keeper([&] { RunForwardingKeeper(cells, &Rebuild::Run, &rebuild, timings); },
                                [&] { stop.SetValue(1); });
  const auto text = [&] { return std::string(status.Get().c_str()); };

  // A failure keeps the flag, shows the reason, and is tried again after the retry time.
  ASSERT_TRUE(sockettest::WaitUntil([&] { return rebuild.Runs() >= 2; }, kWaitMillis));
  // The flag is set again and the reason shown once the attempt has ended.
  EXPECT_TRUE(sockettest::WaitUntil(
      [&] {
        return restart.GetValue() == 1 && text() == FormatLanguageText(kForwardingFailedText, "the server is away");
      },
      kWaitMillis))
      << text();
  const std::vector<uint64_t> times = rebuild.Times();
  EXPECT_GE(times[1] - times[0], kRetryMillis);

  // A success clears the flag: no more attempts until it is set again.
  rebuild.fail = false;
  ASSERT_TRUE(sockettest::WaitUntil(
      [&] { return restart.GetValue() == 0 && text() == GetLanguageText(kForwardingConnectedText); }, kWaitMillis));
  const size_t runs = rebuild.Runs();
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kRetryMillis));
  EXPECT_EQ(rebuild.Runs(), runs);
  restart.SetValue(1);
  ASSERT_TRUE(sockettest::WaitUntil([&] { return rebuild.Runs() == runs + 1 && restart.GetValue() == 0; }, kWaitMillis));

  // A change accepted while a rebuild runs brings one more rebuild once the retry time passed.
  rebuild.setFlagWhileRunning = &restart;
  restart.SetValue(1);
  ASSERT_TRUE(sockettest::WaitUntil([&] { return rebuild.Runs() == runs + 3 && restart.GetValue() == 0; }, kWaitMillis));
  const std::vector<uint64_t> later = rebuild.Times();
  EXPECT_GE(later[runs + 2] - later[runs + 1], kRetryMillis);

  stop.SetValue(1);
  keeper.Join();
  EXPECT_EQ(rebuild.Runs(), runs + 3);
}

TEST(ForwardingKeeper, TheFirstAttemptIsDueAtOnce) {
  CJexXIntLock stop;
  CJexXIntLock restart;
  CJexXSyncWideString status;
  Rebuild rebuild;
  CJexXForwardingKeeperTimings timings;
  timings.retryMillis = 600000;  // far longer than the wait below
  std::thread keeper([&] { RunForwardingKeeper({stop, restart, status}, &Rebuild::Run, &rebuild, timings); });
  EXPECT_TRUE(sockettest::WaitUntil([&] { return rebuild.Runs() == 1; }, kWaitMillis));
  stop.SetValue(1);
  keeper.join();
  EXPECT_EQ(rebuild.Runs(), 1u);
}

TEST(ForwardingKeeper, StartsWithTheStartingTextAndEndsAtOnceWhenStoppedBeforehand) {
  CJexXIntLock stop;
  CJexXIntLock restart;
  CJexXSyncWideString status;
  Rebuild rebuild;
  stop.SetValue(1);
  RunForwardingKeeper({stop, restart, status}, &Rebuild::Run, &rebuild);
  EXPECT_EQ(std::string(status.Get().c_str()), GetLanguageText(kForwardingStartingText));
  EXPECT_EQ(restart.GetValue(), 1);
  EXPECT_EQ(rebuild.Runs(), 0u);
}

}  // namespace
