/*
 * Checks that FormatLogLine keeps every line break of a message but starts the next line with a
 * TAB, and that WriteEmergencyLog appends exactly one entry to the log beside the test executable.
 */
#include "foundation/jexxemergencylog.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "platform/executable.h"
#include "tests/support/testutil.h"

namespace {

const char kStamp[] = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";

TEST(LogLine, ALineBreakInAMessageCannotBeginAnEntryOfItsOwn) {
  const std::time_t when = 86400 * 365;
  // The stamp depends on the local time zone, so it is taken from the first 19 characters of an
  // entry for an empty message.
  const std::string stamp = FormatLogLine("", when).substr(0, 19);
  ASSERT_TRUE(std::regex_match(stamp, std::regex(kStamp)));
  const struct {
    const char *message;
    const char *body;
  } cases[] = {
      {"plain", "plain"},
      {"a\r\nb", "a\r\n\tb"},
      {"a\rb", "a\r\n\tb"},
      {"a\nb", "a\r\n\tb"},
      {"a\n\rb", "a\r\n\t\r\n\tb"},
      {"ok\r\n2020-01-01 00:00:00 CJexXApp->forged", "ok\r\n\t2020-01-01 00:00:00 CJexXApp->forged"},
      {"trailing\n", "trailing\r\n\t"},
      {"\t\x01 kept", "\t\x01 kept"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatLogLine(c.message, when), stamp + " " + c.body + "\r\n") << c.message;
}

TEST(EmergencyLog, AppendsOneEntryBesideTheExecutable) {
  // The test executable has no extension, so its log is its whole path plus ".log". The pid and
  // time make the message unique, so a count of one holds even when earlier runs left entries.
  const std::string path = platform::GetExecutablePath() + ".log";
  const std::string message = "emergency entry " + std::to_string(getpid()) + " " + std::to_string(std::time(nullptr));
  ASSERT_TRUE(WriteEmergencyLog(message));
  EXPECT_EQ(testutil::CountOccurrences(testutil::ReadFile(path), " " + message + "\r\n"), 1u);
}

}  // namespace
