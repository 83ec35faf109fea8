#include "foundation/jexxlocale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(JexXLocale, WithoutATranslationTheTextAfterTheFirstArrowIsUsed) {
  const struct {
    const char *literal;
    const char *expected;
  } cases[] = {
      {"CJexXThread->Start thread failed.", "Start thread failed."},
      {"Memory not enough.", "Memory not enough."},
      {"CJexXA->B->C", "B->C"},
      {"->", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(GetLanguageText(c.literal), c.expected) << c.literal;
    EXPECT_EQ(GetLanguageString(c.literal), c.expected) << c.literal;
  }
  EXPECT_EQ(GetLanguageText(nullptr), "");
}

struct FormatCase {
  const char *format;
  std::vector<CJexXFormatArg> args;
  const char *expected;
};

TEST(JexXLocale, FormatFillsPlaceholdersInOrderAndLeavesOthers) {
  const FormatCase cases[] = {
      {"CJexXLocale->Load language file %s failed.", {"/opt/lang/x"}, "Load language file /opt/lang/x failed."},
      {"A->%d%%", {5}, "5%"},
      {"A->%x and %d", {7}, "%x and 7"},
      {"A->%ld then %d", {int32_t{-1}, int64_t{9000000000}}, "-1 then 9000000000"},
      {"A->%u|%u|%u", {int32_t{-1}, uint32_t{4000000000u}, uint64_t{1} << 40}, "4294967295|4000000000|1099511627776"},
      {"A->%f|%lf", {1.5, 1e20}, "1.5|1E20"},
      {"A->%s|%s|%s", {std::string("text"), 12, 0.25}, "text|12|0.25"},
      {"A->%d", {"not a number"}, "not a number"},
      {"A->%%d%%%", {1}, "%d%%"},
      {"A->%5d %l %", {3}, "%5d %l %"},
      {"A->%s and %s, %d%%", {"x"}, "x and %s, %d%"},
      {"A->%s", {}, "%s"},
      {"A->no placeholder", {1, 2}, "no placeholder"},
      {"CJexXThread->Execute thread %d catched exception \"%s\".",
       {1234, "relay->boom"},
       "Execute thread 1234 catched exception \"relay->boom\"."},
      {"no arrow %s", {"kept"}, "no arrow kept"},
  };
  for (const FormatCase &c : cases) EXPECT_EQ(FormatLanguageTextArgs(c.format, c.args), c.expected) << c.format;
}

TEST(JexXLocale, VariadicFormTakesTypedValues) {
  const std::string host = "127.0.0.1";
  EXPECT_EQ(FormatLanguageText("B->port %d, host %s, size %u, ratio %f", 8080, host, 7u, 0.5),
            "port 8080, host 127.0.0.1, size 7, ratio 0.5");
  EXPECT_EQ(FormatLanguageText("B->plain"), "plain");
  EXPECT_EQ(FormatLanguageText("B->%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST(JexXLocale, FloatsUseTheGeneralFormWithAPoint) {
  const struct {
    double value;
    const char *expected;
  } cases[] = {
      {0.5, "0.5"},
      {100, "100"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {2.5e100, "2.5E100"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto &c : cases) EXPECT_EQ(FormatLanguageText("A->%f", c.value), c.expected) << c.value;
}

}  // namespace
