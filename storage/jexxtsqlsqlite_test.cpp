// The SQLite dialect's own texts.
#include "storage/jexxtsqlsqlite.h"

#include <gtest/gtest.h>

namespace {

TEST(SqliteDialect, Overrides) {
  CJexXTSqlSqlite sqlite;
  EXPECT_EQ(sqlite.GetNowSql(), "DATETIME()");
  EXPECT_EQ(sqlite.GetNoCaseSuffix(), " COLLATE NOCASE");
  EXPECT_EQ(sqlite.GetDriverType(), kSqlDriverSqlite);
  // The head of 5 rows is SQLite's LIMIT/OFFSET paging of the first page.
  EXPECT_EQ(sqlite.GetSelectHeadSql("a FROM t", false, 5), "SELECT a FROM t LIMIT 5 OFFSET 0");
  sqlite.SetDatabase("/db/x.bndb");
  EXPECT_EQ(sqlite.GetDatabaseDisplayName(), "SQLite(/db/x.bndb)");
}

}  // namespace
