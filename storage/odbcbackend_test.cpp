// The values of an ODBC connection text, and what a connection leaves behind.
#include "storage/odbcbackend.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sqlengines.h"

namespace sqldriver {
namespace {

// Among the cases, "p;DRIVER=evil" is braced whole so its semicolon cannot end the value, "{x}"
// keeps its opening brace and doubles its closing one, and an empty value becomes {}.
TEST(OdbcBackend, ValuesThatCouldChangeTheConnectionTextAreBraced) {
  const struct {
    const char *value, *quoted;
  } cases[] = {
      {"5432", "5432"},
      {"db.example", "db.example"},
      {"p;DRIVER=evil", "{p;DRIVER=evil}"},
      {"a}b", "{a}}b}"},
      {"{x}", "{{x}}}"},
      {" lead", "{ lead}"},
      {"", "{}"},
  };
  for (const auto &c : cases) EXPECT_EQ(QuoteOdbcValue(c.value), c.quoted) << c.value;
}

// The PostgreSQL driver's communication log is "/tmp/psqlodbc_[program_]<user><pid>.log".
TEST(OdbcBackend, ATestConnectionLeavesNoDriverLogBehind) {
  sqltest::EngineDatabase db(sqltest::Engine::kOdbcPostgreSql);
  std::string error;
  ASSERT_TRUE(db.IsReady(&error)) << error;
  // A query runs first, so the driver has talked to the server before /tmp is searched.
  EXPECT_EQ(db.Rows("SELECT 1"), std::vector<std::string>{"1"});
  const passwd *user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  // Only names ending in this user and this process's id count, so other processes' logs in /tmp
  // cannot fail the test.
  const std::string ending = std::string(user->pw_name) + std::to_string(getpid()) + ".log";
  for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("psqlodbc_") && name.ends_with(ending)) << entry.path();
  }
}

}  // namespace
}  // namespace sqldriver
