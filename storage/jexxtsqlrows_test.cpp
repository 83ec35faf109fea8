// The row statements.
#include "storage/jexxtsqlrows.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/sqllayertest.h"
#include "tests/support/testutil.h"

namespace {

// Each test opens a fresh SQLite database through the layer and reaches the row statements through
// m_Sql.
class SqlRows : public sqltest::SqliteLayerTest {};

// Traces each delete on small tables. t starts with ids 1 to 4, owned by 10 to 40, and r holds
// owners 1 to 3.
TEST_F(SqlRows, RowStatementsDeleteByIdsByFieldAndWithRelatives) {
  OpenPlain();
  Run("CREATE TABLE t(id BIGINT, owner BIGINT)");
  Run("CREATE TABLE r(owner BIGINT)");
  Run("INSERT INTO t(id,owner) VALUES(1,10),(2,20),(3,30),(4,40)");
  Run("INSERT INTO r(owner) VALUES(1),(2),(3)");
  CJexXArray<int64_t> ids;
  std::string error;
  // An empty list touches nothing, not even a missing table.
  ASSERT_TRUE(m_Sql->DeleteRowsByIds(true, "missing", "id", ids, &error));
  // Id 99 matches no row, so only row 2 goes. A missing id is not an error.
  ASSERT_TRUE(ids.Add(2) && ids.Add(99));
  ASSERT_TRUE(m_Sql->DeleteRowsByIds(true, "t", "id", ids, &error)) << error;
  EXPECT_EQ(Rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "3", "4"}));
  // Owner 30 belongs only to id 3, so ids 1 and 4 remain.
  ASSERT_TRUE(m_Sql->DeleteRowsByField(true, "t", "owner", 30, &error)) << error;
  EXPECT_EQ(Rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "4"}));

  CJexXDeleteRelativeTableRowsContainer relatives;
  ASSERT_TRUE(relatives.Add("r", "owner", &error));
  CJexXArray<int64_t> both;
  ASSERT_TRUE(both.Add(1) && both.Add(3));
  // t now holds 1 and 4, and r holds 1, 2 and 3. The ids 1 and 3 first delete r's rows 1 and 3,
  // then t's row 1, leaving t {4} and r {2}.
  ASSERT_TRUE(m_Sql->DeleteRowsWithRelatives(true, "t", "id", both, relatives, &error)) << error;
  EXPECT_EQ(Rows("SELECT id FROM t ORDER BY id"), std::vector<std::string>{"4"});
  EXPECT_EQ(Rows("SELECT owner FROM r"), std::vector<std::string>{"2"});

  // The value -1 takes the delete-every-row case, so t ends empty.
  ASSERT_TRUE(m_Sql->DeleteRowsByField(true, "t", "owner", -1, &error));
  EXPECT_TRUE(Rows("SELECT id FROM t").empty());
}

// Each call gets one bad name, in the table, the column or a related table. Each must fail before
// any SQL runs, so table t still exists at the end.
TEST_F(SqlRows, NamesThatAreNotPlainNeverReachSql) {
  OpenPlain();
  Run("CREATE TABLE t(id BIGINT, name TEXT, password TEXT)");
  CJexXArray<int64_t> ids;
  ASSERT_TRUE(ids.Add(1));
  CJexXDeleteRelativeTableRowsContainer relatives;
  std::string error;
  ASSERT_TRUE(relatives.Add("r;DROP TABLE t", "owner", &error));
  bool found = false;
  const struct {
    bool result;
    const char *name;
  } cases[] = {
      {m_Sql->DeleteRowsByIds(true, "t", "id) OR (1=1", ids, &error), "id) OR (1=1"},
      {m_Sql->DeleteRowsByField(true, "t;DROP TABLE t", "id", 1, &error), "t;DROP TABLE t"},
      {m_Sql->DeleteRowsWithRelatives(true, "t", "id", ids, relatives, &error), "r;DROP TABLE t"},
      {m_Sql->ValueExists("t", "name=name--", "x", -1, false, &found, &error), "name=name--"},
      {m_Sql->ChangePassword(true, "t", "name", "x", "password'", "a", "b", false, &error), "password'"},
  };
  // The braced list evaluates its items in order, so error ends up holding the message of the last
  // item, ChangePassword. The stored text has no "CJexXTSql->" key in front of it.
  for (const auto &c : cases) EXPECT_FALSE(c.result) << c.name;
  EXPECT_EQ(error, "The name password' is not a plain SQL name.");
  EXPECT_EQ(Rows("SELECT count(*) FROM sqlite_master WHERE name='t'"), std::vector<std::string>{"1"});
}

// ValueExists is checked against ids 1 "Admin" and 2 "bob". "admin" with excluded 1 is not found,
// because row 1 is the only match. "ADMIN" with excluded 2 still finds row 1.
TEST_F(SqlRows, ValueTestsAndPasswordChanges) {
  OpenPlain();
  Run("CREATE TABLE users(id BIGINT, username TEXT, password TEXT)");
  Run("INSERT INTO users(id,username,password) VALUES(1,'Admin','old'),(2,'bob','pw')");
  bool found = false;
  std::string error;
  const struct {
    const char *value;
    int64_t excluded;
    bool caseInsensitive, found;
  } cases[] = {
      {"Admin", -1, false, true}, {"admin", -1, false, false}, {"admin", -1, true, true},
      {"admin", 1, true, false},  {"ADMIN", 2, true, true},    {"nobody", -1, true, false},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(m_Sql->ValueExists("users", "username", c.value, c.excluded, c.caseInsensitive, &found, &error))
        << error;
    EXPECT_EQ(found, c.found) << c.value << " " << c.excluded;
  }
  // The name matches case-insensitively, but "OLD" is not "old": the old password is always
  // compared case-sensitively.
  EXPECT_FALSE(m_Sql->ChangePassword(true, "users", "username", "ADMIN", "password", "OLD", "new", true, &error));
  EXPECT_EQ(error, "The old password incorrect,change password failed.");
  EXPECT_FALSE(m_Sql->ChangePassword(true, "users", "username", "carol", "password", "x", "new", true, &error));
  EXPECT_EQ(error, "The user name not exist,change password failed.");
  // Neither failed change touched a row.
  EXPECT_EQ(Rows("SELECT password FROM users ORDER BY id"), (std::vector<std::string>{"old", "pw"}));
  // "ADMIN" finds "Admin" because caseInsensitive is set, and the exact old password "old" lets
  // the change through.
  ASSERT_TRUE(m_Sql->ChangePassword(true, "users", "username", "ADMIN", "password", "old", "new", true, &error))
      << error;
  EXPECT_EQ(Rows("SELECT password FROM users ORDER BY id"), (std::vector<std::string>{"new", "pw"}));
}

}  // namespace
