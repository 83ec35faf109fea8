// The values of an ODBC connection text.
#include "storage/odbcbackend.h"

#include <gtest/gtest.h>

namespace sqldriver {
namespace {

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

}  // namespace
}  // namespace sqldriver
