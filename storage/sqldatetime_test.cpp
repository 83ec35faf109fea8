/*
 * Checks the date-time conversions against fixed cases. Values must print to the expected text and
 * survive a print, parse and print round trip. Out-of-range values must be refused without
 * touching the output. Each accepted and rejected text form is tried, and the current time must
 * survive its own text. Expected doubles are literals or come from MakeDateTime, the parser's own
 * path, so EXPECT_EQ compares them exactly.
 */
#include "storage/sqldatetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(SqlDateTime, ValuesBecomeIsoTextToTheMillisecond) {
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {0, "1899-12-30 00:00:00.000"},
      {45000.5, "2023-03-15 12:00:00.000"},
      {MakeDateTime(45351, 86399999), "2024-02-29 23:59:59.999"},
      // Before 1899-12-30 the fraction is the time of the day the whole part names.
      {-1.25, "1899-12-29 06:00:00.000"},
      // A time that rounds up to midnight is the next day's.
      {1.9999999999, "1900-01-01 00:00:00.000"},
      {-693593, "0001-01-01 00:00:00.000"},
      {2958465.5, "9999-12-31 12:00:00.000"},
  };
  // Each case goes from value to text, back to a value, and to text again. The second text must
  // match, though the value read back may differ: 1.9999999999 comes back as 2.0.
  for (const auto &c : cases) {
    std::string text;
    ASSERT_TRUE(DateTimeToSqlText(c.value, &text)) << c.text;
    EXPECT_EQ(text, c.text);
    double back = -1;
    ASSERT_TRUE(SqlTextToDateTime(text, &back)) << c.text;
    std::string again;
    ASSERT_TRUE(DateTimeToSqlText(back, &again));
    EXPECT_EQ(again, text);
  }
  std::string day;
  ASSERT_TRUE(DateToSqlText(45000.75, &day));
  EXPECT_EQ(day, "2023-03-15");
}

TEST(SqlDateTime, ValuesOutsideTheCalendarAreRefused) {
  std::string text = "unchanged";
  // Values just past each calendar bound, infinity, NaN, and a value far outside the int64_t
  // range.
  for (double value : {-693594.0, 2958466.0, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN(), 1e300}) {
    EXPECT_FALSE(DateTimeToSqlText(value, &text)) << value;
    EXPECT_FALSE(DateToSqlText(value, &text)) << value;
  }
  // Every refusal left the output string as it was.
  EXPECT_EQ(text, "unchanged");
}

TEST(SqlDateTime, TextForms) {
  const struct {
    const char *text;
    double value;
  } good[] = {
      {"2023-03-15", 45000},
      {"2023-03-15 12:00", 45000.5},
      {"2023-03-15T12:00:00", 45000.5},
      {"2023-03-15 12:00:00.5", MakeDateTime(45000, 43200500)},
      {"2023-03-15 12:00:00.123456", MakeDateTime(45000, 43200123)},
      {"2023-03-15 12:00:00.1235", MakeDateTime(45000, 43200124)},
      {"2023-03-15 23:59:59.9996", 45001},
  };
  for (const auto &c : good) {
    double value = -1;
    ASSERT_TRUE(SqlTextToDateTime(c.text, &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // Each bad text breaks one rule: exact two-digit widths, a day the month has, hour and minute
  // ranges, and seconds before any fraction. Others cover a '.' without digits, trailing text or a
  // zone letter, year 0000, and a carry past 9999-12-31.
  for (const char *bad : {"", "2023-3-15", "2023-02-29", "2023-03-15 24:00", "2023-03-15 12:60", "2023-03-15 12",
                          "2023-03-15 12:00:00.", "2023-03-15 12:00.5", "2023-03-15x", "0000-01-01",
                          "2023-03-15 12:00:00Z", "9999-12-31 23:59:59.9999"}) {
    double value = -1;
    EXPECT_FALSE(SqlTextToDateTime(bad, &value)) << bad;
    // A refused text leaves value at its -1 sentinel.
    EXPECT_EQ(value, -1) << bad;
  }
}

TEST(SqlDateTime, NowSurvivesItsOwnText) {
  const double now = GetNowDateTime();
  std::string text;
  ASSERT_TRUE(DateTimeToSqlText(now, &text));
  double back = 0;
  ASSERT_TRUE(SqlTextToDateTime(text, &back));
  // Exact equality holds because GetNowDateTime builds its value from whole milliseconds.
  EXPECT_EQ(back, now);
  // Some time after 2020-01-01.
  EXPECT_GT(now, 43831);
}

}  // namespace
