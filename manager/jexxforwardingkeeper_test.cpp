#include "manager/jexxforwardingkeeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxlocale.h"
#include "foundation/jexxsystem.h"
#include "platform/mutex.h"
#include "tests/support/sockettest.h"

namespace {

constexpr uint32_t kRetryMillis = 300;
constexpr int kWaitMillis = 10000;

// A rebuild that fails while told to, and notes when it ran.
struct Rebuild {
  platform::Mutex mutex;
  std::vector<uint64_t> times GUARDED_BY(mutex);  // GetPreciseMillis of each run
  std::atomic<bool> fail{true};
  // Asks once, from inside the next run, as a change accepted on the pipe during a rebuild would.
  std::atomic<CJexXForwardingKeeper *> askWhileRunning{nullptr};

  static bool Run(void *context, std::string *error) {
    auto *rebuild = static_cast<Rebuild *>(context);
    if (CJexXForwardingKeeper *keeper = rebuild->askWhileRunning.exchange(nullptr)) keeper->RequestRebuild();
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

// The keeper owns its thread: a test that ends early, by a failed assertion too, joins it in the
// keeper's destructor before the rebuild it calls goes.
TEST(ForwardingKeeper, RebuildsAtOnceRetriesAfterTheRetryTimeAndAgainWhenAskedUntilStopped) {
  Rebuild rebuild;
  CJexXForwardingKeeper keeper(&Rebuild::Run, &rebuild, kRetryMillis);
  EXPECT_EQ(keeper.GetStatusText(), "");
  std::string error;
  ASSERT_TRUE(keeper.Start(&error)) << error;

  // A failure keeps the request, shows the reason, and is tried again after the retry time.
  ASSERT_TRUE(sockettest::WaitUntil([&] { return rebuild.Runs() >= 2; }, kWaitMillis));
  EXPECT_TRUE(sockettest::WaitUntil(
      [&] {
        return keeper.IsRebuildRequested() &&
               keeper.GetStatusText() == FormatLanguageText(kForwardingFailedText, "the server is away");
      },
      kWaitMillis))
      << keeper.GetStatusText();
  const std::vector<uint64_t> times = rebuild.Times();
  EXPECT_GE(times[1] - times[0], kRetryMillis);

  // A success takes the request: no more attempts until one is asked for.
  rebuild.fail = false;
  ASSERT_TRUE(sockettest::WaitUntil(
      [&] { return !keeper.IsRebuildRequested() && keeper.GetStatusText() == GetLanguageText(kForwardingConnectedText); },
      kWaitMillis));
  const size_t runs = rebuild.Runs();
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kRetryMillis));
  EXPECT_EQ(rebuild.Runs(), runs);
  keeper.RequestRebuild();
  ASSERT_TRUE(sockettest::WaitUntil([&] { return rebuild.Runs() == runs + 1 && !keeper.IsRebuildRequested(); },
                                    kWaitMillis));

  // A change accepted while a rebuild runs brings one more rebuild once the retry time passed.
  rebuild.askWhileRunning = &keeper;
  keeper.RequestRebuild();
  ASSERT_TRUE(sockettest::WaitUntil([&] { return rebuild.Runs() == runs + 3 && !keeper.IsRebuildRequested(); },
                                    kWaitMillis));
  const std::vector<uint64_t> later = rebuild.Times();
  EXPECT_GE(later[runs + 2] - later[runs + 1], kRetryMillis);

  keeper.Stop();
  EXPECT_EQ(rebuild.Runs(), runs + 3);
}

TEST(ForwardingKeeper, TheFirstAttemptIsDueAtOnceAndAStopEndsTheWaitForTheNext) {
  Rebuild rebuild;
  // Longer than any wait of the test: the stop must wake the keeper, not outwait it.
  CJexXForwardingKeeper keeper(&Rebuild::Run, &rebuild, 4 * kWaitMillis);
  std::string error;
  ASSERT_TRUE(keeper.Start(&error)) << error;
  EXPECT_TRUE(sockettest::WaitUntil([&] { return rebuild.Runs() == 1; }, kWaitMillis));
  EXPECT_TRUE(sockettest::WaitUntil([&] { return keeper.IsRebuildRequested(); }, kWaitMillis)) << "failed: asked again";
  EXPECT_EQ(keeper.GetStatusText(), FormatLanguageText(kForwardingFailedText, "the server is away"));
  std::atomic<bool> stopped{false};
  {
    // Joined when the scope ends, also after a failed assertion.
    std::jthread stopper([&] {
      keeper.Stop();
      stopped = true;
    });
    EXPECT_TRUE(sockettest::WaitUntil([&] { return stopped.load(); }, kWaitMillis));
  }
  EXPECT_EQ(rebuild.Runs(), 1u);
  // A stopped keeper starts again with a rebuild at once.
  rebuild.fail = false;
  ASSERT_TRUE(keeper.Start(&error)) << error;
  EXPECT_TRUE(sockettest::WaitUntil([&] { return rebuild.Runs() == 2; }, kWaitMillis));
}

TEST(ForwardingKeeper, AStopBeforeTheStartAndASecondStartChangeNothing) {
  Rebuild rebuild;
  CJexXForwardingKeeper keeper(&Rebuild::Run, &rebuild, 600000);
  keeper.Stop();
  std::string error;
  ASSERT_TRUE(keeper.Start(&error)) << error;
  EXPECT_FALSE(keeper.Start(&error));
  EXPECT_EQ(error, "The thread is started already.");
  EXPECT_TRUE(sockettest::WaitUntil([&] { return rebuild.Runs() == 1; }, kWaitMillis));
}

}  // namespace
