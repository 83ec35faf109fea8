#include "foundation/jexxlogthrottle.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/thread.h"
#include "tests/support/logcapture.h"

namespace {

int CountOf(const std::string &text, const std::string &part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One line per interval at most: the first is written, the rest counted, and the count is
// written once the interval has passed, as that interval's line.
TEST(CJexXLogThrottle, WritesOneLinePerIntervalAndCountsTheRest) {
  testutil::LogCapture log;
  constexpr uint32_t kInterval = 400;
  CJexXLogThrottle throttle("Test.Skipped:", kInterval);
  EXPECT_EQ(throttle.MillisUntilFlush(), -1);
  for (int i = 0; i < 100; ++i) throttle.Write("Test.Failure:" + std::to_string(i));
  EXPECT_EQ(CountOf(log.Text(), "Test.Failure:"), 1);
  EXPECT_NE(log.Text().find("Test.Failure:0"), std::string::npos) << log.Text();
  EXPECT_EQ(throttle.GetSkipped(), 99u);
  const int wait = throttle.MillisUntilFlush();
  EXPECT_GT(wait, 0);
  EXPECT_LE(wait, static_cast<int>(kInterval));
  throttle.Flush();
  EXPECT_EQ(CountOf(log.Text(), "Test.Skipped:"), 0) << "counted before the interval passed";

  platform::SleepMillis(kInterval + 50);
  EXPECT_EQ(throttle.MillisUntilFlush(), 0);
  throttle.Flush();
  EXPECT_NE(log.Text().find("Test.Skipped:99 more lines were not logged (one line per 400 ms at most)."),
            std::string::npos)
      << log.Text();
  EXPECT_EQ(throttle.MillisUntilFlush(), -1);

  // The count was the interval's line: the next failure is counted, and written out at once
  // on demand.
  throttle.Write("Test.Failure:late");
  EXPECT_EQ(CountOf(log.Text(), "Test.Failure:"), 1);
  throttle.Flush(true);
  EXPECT_NE(log.Text().find("Test.Skipped:1 more lines"), std::string::npos) << log.Text();
  platform::SleepMillis(kInterval + 50);
  throttle.Write("Test.Failure:again");
  EXPECT_NE(log.Text().find("Test.Failure:again"), std::string::npos) << log.Text();
}

}  // namespace
