/*
 * Checks the lock-name mapping, the day number of today and the defaults of a bare application
 * object. The day test rebuilds today's local date as a UTC midnight. Counting whole days from
 * 1970 then avoids time-zone offsets.
 */
#include "foundation/jexxapp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "platform/executable.h"

namespace {

TEST(JexXApp, InstanceMutexNameLowerCasesAndReplacesDelimiters) {
  const struct {
    const char *path;
    const char *name;
  } cases[] = {
      {"C:\\Prog\\App.exe", "c__prog_app_exe"},
      {"/opt/Brannock/app/bin/BrannockService", "_opt_brannock_app_bin_brannockservice"},
      {"/srv/a.b/BRANNOCKDAEMON", "_srv_a_b_brannockdaemon"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(GetInstanceMutexName(c.path), c.name) << c.path;
}

TEST(JexXApp, TodayIsTheWholeDayNumberSince1899December30) {
  // 1970-01-01 is day 25569; count the local date's days from there.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::tm midnight{};
  midnight.tm_year = local.tm_year;
  midnight.tm_mon = local.tm_mon;
  midnight.tm_mday = local.tm_mday;
  // timegm reads the local date as UTC, so the division is exact, and day 25569 is 1970-01-01.
  const double expected = 25569.0 + static_cast<double>(timegm(&midnight) / 86400);
  const double today = GetToday();
  EXPECT_EQ(today, std::floor(today));
  EXPECT_EQ(today, expected);
}

TEST(JexXApp, DefaultsOfANewApplicationObject) {
  // Constructing the object registers it globally; its destructor clears the registration at the
  // test's end.
  CJexXApp app;
  EXPECT_EQ(GetJexXApp(), &app);
  EXPECT_EQ(app.Main(), 0);
  EXPECT_TRUE(app.Init());
  EXPECT_EQ(app.GetExitCode(), 0);
  EXPECT_FALSE(app.IsAnotherInstance());
  EXPECT_EQ(app.GetProcessStatusCell().GetValue(), 0);
  EXPECT_EQ(app.GetParamCount(), 0);
  // Index 0 is the executable path even when no parameters were given.
  EXPECT_EQ(app.GetParam(0), platform::GetExecutablePath());
  EXPECT_EQ(app.GetParam(1), "");
  EXPECT_EQ(app.GetParam(-1), "");

  const std::string exe = platform::GetExecutablePath();
  EXPECT_EQ(app.GetTitle(), exe.substr(exe.rfind('/') + 1));
  app.SetTitle("Brannock Daemon");
  EXPECT_EQ(app.GetTitle(), "Brannock Daemon");
  // The title is the process's: the tests after this one find it unset again.
  app.SetTitle("");
  EXPECT_EQ(app.GetTitle(), exe.substr(exe.rfind('/') + 1));
}

}  // namespace
