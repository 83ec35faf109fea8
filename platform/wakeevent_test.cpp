/*
 * Checks WakeEvent on a real descriptor. It must be close-on-exec and start unreadable. Two
 * polling threads must both wake after two Signal calls, polling must leave it readable, and a
 * single Clear must make it unreadable again.
 */
#include "platform/wakeevent.h"

#include <fcntl.h>
#include <poll.h>

#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

// True only when poll reports the single entry ready with POLLIN; a timeout of 0 checks without
// waiting.
bool IsReadable(const WakeEvent &event, int timeoutMillis) {
  pollfd entry{event.GetFd(), POLLIN, 0};
  return poll(&entry, 1, timeoutMillis) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(WakeEvent, SignalWakesEveryPollerUntilCleared) {
  WakeEvent event;
  ASSERT_TRUE(event.IsValid()) << event.GetError();
  EXPECT_NE(fcntl(event.GetFd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(IsReadable(event, 0));

  bool first = false;
  bool second = false;
  // Whether a thread polls before or after Signal, the readable state makes poll return; the 5000
  // ms timeout only bounds a failing run.
  std::thread a([&] { first = IsReadable(event, 5000); });
  std::thread b([&] { second = IsReadable(event, 5000); });
  event.Signal();
  event.Signal();
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_TRUE(IsReadable(event, 0)) << "polling does not consume the signal";

  event.Clear();
  EXPECT_FALSE(IsReadable(event, 0)) << "one Clear undoes any number of signals";
  // A second Clear on an empty non-blocking eventfd returns at once instead of blocking.
  event.Clear();
  EXPECT_FALSE(IsReadable(event, 0));
}

}  // namespace
}  // namespace platform
