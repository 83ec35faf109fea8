// The versioned open, the name/value and id tables, and the factory of database objects.
#include "storage/jexxtsql.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "storage/jexxtsqlsqlite.h"
#include "tests/support/logcapture.h"
#include "tests/support/sqllayertest.h"
#include "tests/support/testutil.h"

namespace {

class SqlLayer : public sqltest::SqliteLayerTest {};

// Creates a table of its own and stores version 2.
bool UpgradeToTwo(void *, CJexXTSql *sql, int32_t *version, std::string *error) {
  // Sets *version and stores the same version, as the procedure's contract asks, so OpenVersioned
  // logs "from V1 to V2".
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query || !query->ExecuteSqlText("CREATE TABLE t_app(v INTEGER)", error)) return false;
  query.reset();
  *version = 2;
  return sql->SetDbVersion(2, error);
}

// Builds half a schema, then fails.
bool FailingUpgrade(void *, CJexXTSql *sql, int32_t *version, std::string *error) {
  // Raises version before failing, so the failure message names V2, and it sets its own error
  // text, which the message quotes.
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query || !query->ExecuteSqlText("CREATE TABLE t_app(v INTEGER)", error)) return false;
  *version = 2;
  *error = "index failed";
  return false;
}

// No OpenPlain here: the file is new, so the open makes the base tables and version 1 and then
// runs the upgrade.
TEST_F(SqlLayer, ANewFileGetsTheBaseTablesThenTheUpgrade) {
  testutil::LogCapture log;
  m_Sql->SetUpgradeProcedure(UpgradeToTwo);
  std::string error;
  ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 2, &error)) << error;
  m_Sql.reset();
  // The stored table texts show the SQLite dialect's names for the short text, 64-bit integer and
  // long text types.
  EXPECT_EQ(Rows("SELECT type,name,sql FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{
                "table|t_app|CREATE TABLE t_app(v INTEGER)",
                "table|tbl_ids|CREATE TABLE tbl_ids(name NVARCHAR(255) PRIMARY KEY NOT NULL,nextid BIGINT)",
                "table|tbl_user_config|CREATE TABLE tbl_user_config(name NVARCHAR(255) PRIMARY KEY NOT NULL,value "
                "LONGTEXT)",
            }));
  EXPECT_EQ(Rows("SELECT name,value FROM tbl_user_config"), std::vector<std::string>{"__db_version|2"});
  // Exactly one success line, because the version changed once, from 1 to 2.
  EXPECT_EQ(testutil::CountOccurrences(log.Text(), " Upgrade database SQLite(" + Path() + ") from V1 to V2 success.\r\n"),
            1u);
}

// The file's bytes are compared before and after, which shows that the refused open's rollback
// left nothing behind.
TEST_F(SqlLayer, ADatabaseOfAHigherVersionIsRefusedAndLeftAsItWas) {
  OpenPlain();
  ASSERT_TRUE(m_Sql->SetDbVersion(3, nullptr));
  Renew();
  const std::string before = testutil::ReadFile(Path());
  m_Sql->SetUpgradeProcedure(UpgradeToTwo);
  std::string error;
  EXPECT_FALSE(m_Sql->OpenVersioned(nullptr, 2, &error));
  // The message arrives without its "CJexXTSql->" key part.
  EXPECT_EQ(error,
            "Application can't open the high version database which is V3,this application can open the largest "
            "database version is V2.");
  m_Sql.reset();
  EXPECT_EQ(testutil::ReadFile(Path()), before);
}

// OpenPlain and Renew leave an existing database at version 1, so opening at 1 takes the rollback
// path and must leave no transaction open.
TEST_F(SqlLayer, OpeningAtTheSameVersionChangesNothing) {
  OpenPlain();
  Renew();
  const std::string before = testutil::ReadFile(Path());
  std::string error;
  ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 1, &error)) << error;
  EXPECT_FALSE(m_Sql->AcquireConnection(false, nullptr)->InTransaction());
  m_Sql.reset();
  EXPECT_EQ(testutil::ReadFile(Path()), before);
}

// The refusal keeps the existing version row at 1.
TEST_F(SqlLayer, AnOlderDatabaseNeedsAnUpgradeProcedure) {
  OpenPlain();
  Renew();
  std::string error;
  EXPECT_FALSE(m_Sql->OpenVersioned(nullptr, 2, &error));
  EXPECT_EQ(error, "No upgrade procedure assigned.");
  EXPECT_EQ(Rows("SELECT value FROM tbl_user_config"), std::vector<std::string>{"1"});
}

TEST_F(SqlLayer, AFailedUpgradeOfANewFileLeavesNothingHalfBuiltAndIsTriedAgain) {
  m_Sql->SetUpgradeProcedure(FailingUpgrade);
  std::string error;
  EXPECT_FALSE(m_Sql->OpenVersioned(nullptr, 2, &error));
  EXPECT_EQ(error, "Upgrade database SQLite(" + Path() + ") from V1 to V2 fail,the error message is \"index failed\".");
  m_Sql.reset();
  // The base tables and version 1 stay; the upgrade's own table does not.
  EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"tbl_ids", "tbl_user_config"}));
  EXPECT_EQ(Rows("SELECT value FROM tbl_user_config"), std::vector<std::string>{"1"});

  // The retry finds version 1 already stored, so it skips the base tables and runs only the
  // upgrade.
  Renew();
  m_Sql->SetUpgradeProcedure(UpgradeToTwo);
  ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 2, &error)) << error;
  EXPECT_EQ(Rows("SELECT value FROM tbl_user_config"), std::vector<std::string>{"2"});
}

// Counts the callback's calls; fail makes the callback report "no administrator".
struct CreatedCalls {
  int calls = 0;
  bool fail = false;
};

// Checks that the open always passes flag true.
bool OnCreated(void *object, bool flag, std::string *error) {
  auto *calls = static_cast<CreatedCalls *>(object);
  ++calls->calls;
  EXPECT_TRUE(flag);
  if (calls->fail) *error = "no administrator";
  return !calls->fail;
}

// A new file, so oldVersion is 1 and the callback runs after the upgrade.
TEST_F(SqlLayer, TheCreatedCallbackFollowsAnUpgradeFromVersionOne) {
  CreatedCalls failing{0, true};
  m_Sql->SetUpgradeProcedure(UpgradeToTwo);
  m_Sql->SetOnCreated(&failing, OnCreated);
  std::string error;
  EXPECT_FALSE(m_Sql->OpenVersioned(nullptr, 2, &error));
  EXPECT_EQ(error, "no administrator");
  EXPECT_EQ(failing.calls, 1);
  // The upgrade went with the callback's failure, so the next open runs both again.
  EXPECT_EQ(Rows("SELECT value FROM tbl_user_config"), std::vector<std::string>{"1"});

  CreatedCalls succeeding;
  Renew();
  m_Sql->SetUpgradeProcedure(UpgradeToTwo);
  m_Sql->SetOnCreated(&succeeding, OnCreated);
  ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 2, &error)) << error;
  EXPECT_EQ(succeeding.calls, 1);
  // t_app exists once after the second open, which shows the upgrade ran again after its first
  // attempt was undone.
  EXPECT_EQ(Rows("SELECT count(*) FROM sqlite_master WHERE name='t_app'"), std::vector<std::string>{"1"});
}

// Names match whatever their case, while the row keeps the spelling of the first write.
TEST_F(SqlLayer, NameValueRowsIgnoreTheCaseOfNames) {
  OpenPlain();
  std::string value, error;
  ASSERT_TRUE(m_Sql->ReadUserConfig("Options$LoginServerHost", &value, "none", &error));
  EXPECT_EQ(value, "none");
  ASSERT_TRUE(m_Sql->WriteUserConfig("Options$LoginServerHost", "relay.example:9990", &error));
  ASSERT_TRUE(m_Sql->ReadUserConfig("OPTIONS$loginserverhost", &value, "none", &error));
  EXPECT_EQ(value, "relay.example:9990");
  ASSERT_TRUE(m_Sql->WriteUserConfig("options$LOGINSERVERHOST", "other", &error));
  EXPECT_EQ(Rows("SELECT name,value FROM tbl_user_config WHERE name<>'__db_version'"),
            std::vector<std::string>{"Options$LoginServerHost|other"});
  int32_t number = 0;
  // Negative numbers survive the text round trip, and a missing name yields the given default of
  // 5.
  ASSERT_TRUE(m_Sql->WriteUserConfigInt("n", -12, &error));
  ASSERT_TRUE(m_Sql->ReadUserConfigInt("N", &number, 5, &error));
  EXPECT_EQ(number, -12);
  ASSERT_TRUE(m_Sql->ReadUserConfigInt("missing", &number, 5, &error));
  EXPECT_EQ(number, 5);
}

// Releasing the connection before each read of the file lets the byte comparison show whether the
// second, unchanged write touched it.
TEST_F(SqlLayer, WritingTheStoredValueAgainWritesNothing) {
  OpenPlain();
  std::string error;
  ASSERT_TRUE(m_Sql->WriteUserConfig("k", "v", &error));
  m_Sql->ReleaseConnection();
  const std::string before = testutil::ReadFile(Path());
  ASSERT_TRUE(m_Sql->WriteUserConfig("k", "v", &error));
  m_Sql->ReleaseConnection();
  EXPECT_EQ(testutil::ReadFile(Path()), before);
  // A value differing only in case is another value.
  ASSERT_TRUE(m_Sql->WriteUserConfig("k", "V", &error));
  EXPECT_EQ(Rows("SELECT value FROM tbl_user_config WHERE name='k'"), std::vector<std::string>{"V"});
}

// The counter row holds the next id. A name in another case finds the same counter, and a null
// query leaves -1 with an empty error.
TEST_F(SqlLayer, IdsStartAtOneAndFollowTheCounter) {
  OpenPlain();
  std::string error;
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  int64_t id = 0;
  ASSERT_TRUE(m_Sql->GetNextId(query.get(), "tbl_things", &id, &error)) << error;
  EXPECT_EQ(id, 1);
  EXPECT_EQ(Rows("SELECT name,nextid FROM tbl_ids"), std::vector<std::string>{"tbl_things|2"});
  ASSERT_TRUE(m_Sql->GetNextId(query.get(), "TBL_THINGS", &id, &error));
  EXPECT_EQ(id, 2);
  EXPECT_FALSE(m_Sql->GetNextId(nullptr, "tbl_things", &id, &error));
  EXPECT_EQ(id, -1);
  EXPECT_TRUE(error.empty());
}

// Draws ids on its own thread, each in a transaction of its own or not, and keeps those drawn.
void DrawIds(CJexXTSql *sql, int count, bool inTransactions, std::vector<int64_t> *ids, int *failures) {
  for (int i = 0; i < count; ++i) {
    std::string error;
    if (inTransactions && !sql->BeginTransaction(&error)) {
      ++*failures;
      continue;
    }
    std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(&error));
    int64_t id = -1;
    const bool drawn = query && sql->GetNextId(query.get(), "tbl_things", &id, &error);
    query.reset();
    if (inTransactions) {
      if (drawn && sql->Commit(&error))
        ids->push_back(id);
      else {
        sql->Rollback();
        ++*failures;
      }
    } else if (drawn) {
      ids->push_back(id);
    } else {
      ++*failures;
    }
  }
  sql->ReleaseConnection();
}

// Both writers use transactions, and the test expects every draw to succeed, so the 200 ids must
// be exactly 1 through 200.
TEST_F(SqlLayer, TwoWritersInTransactionsNeverDrawTheSameId) {
  OpenPlain();
  m_Sql->ReleaseConnection();
  std::vector<int64_t> first, second;
  int failures = 0, otherFailures = 0;
  std::thread a(DrawIds, m_Sql.get(), 100, true, &first, &failures);
  std::thread b(DrawIds, m_Sql.get(), 100, true, &second, &otherFailures);
  a.join();
  b.join();
  EXPECT_EQ(failures + otherFailures, 0);
  std::set<int64_t> all(first.begin(), first.end());
  all.insert(second.begin(), second.end());
  EXPECT_EQ(all.size(), 200u);
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), 200);
}

// Id 1 is drawn before the threads start. Without transactions a draw can lose the race, so only
// uniqueness and a non-empty result are checked.
TEST_F(SqlLayer, WritersWithoutTransactionsNeverDrawTheSameIdEither) {
  OpenPlain();
  std::string error;
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  int64_t id = 0;
  ASSERT_TRUE(m_Sql->GetNextId(query.get(), "tbl_things", &id, &error));
  query.reset();
  m_Sql->ReleaseConnection();
  constexpr int kThreads = 6;
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<int> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(DrawIds, m_Sql.get(), 60, false, &ids[t], &failures[t]);
  for (auto &thread : threads) thread.join();
  std::multiset<int64_t> all;
  for (const auto &drawn : ids) all.insert(drawn.begin(), drawn.end());
  // A writer whose read went stale loses its draw; no id is ever handed out twice.
  EXPECT_EQ(std::set<int64_t>(all.begin(), all.end()).size(), all.size());
  EXPECT_FALSE(all.empty());
  EXPECT_EQ(all.count(1), 0u);
}

// Only driver type 1 yields an object. Types 2 to 4 and -1 still have names, while 0 and 5 have
// none.
TEST(SqlFactory, DriverTypesAndTheirNames) {
  const struct {
    int32_t type;
    const char *name;
    bool created;
  } cases[] = {
      {1, "SQLite", true},
      {2, "MySQL(InnoDB)/MariaDB", false},
      {3, "MS SQL Server", false},
      {4, "PostgreSQL", false},
      {-1, "Middle Server", false},
      {0, "", false},
      {5, "", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CJexXTSql::GetDriverName(c.type), c.name);
    std::string error;
    std::unique_ptr<CJexXTSql> sql(CJexXTSql::CreateSql(c.type, &error));
    EXPECT_EQ(sql != nullptr, c.created) << c.type;
    if (!c.created) {
      EXPECT_EQ(error, "Database driver type is not assigned.");
    }
  }
}

}  // namespace
