// Queries, the versioned open, the name/value and id tables and the row statements.
#include "storage/jexxtsql.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "tests/support/logcapture.h"
#include "tests/support/sqltest.h"
#include "tests/support/testutil.h"

namespace {

class SqlLayer : public testing::Test {
 protected:
  SqlLayer() { m_Sql->SetDatabase(Path()); }

  std::string Path() const { return m_Dir.File("test.db"); }
  std::vector<std::string> Rows(const std::string &sql) const { return sqltest::Rows(Path(), sql); }

  void Exec(const std::string &sql) {
    std::string error;
    std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
    ASSERT_TRUE(query) << error;
    ASSERT_TRUE(query->ExecuteSqlText(sql, &error)) << sql << ": " << error;
  }

  // Opens with the base tables at version 1.
  void OpenPlain() {
    std::string error;
    ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 1, &error)) << error;
  }

  testutil::TempDir m_Dir;
  std::unique_ptr<CJexXTSql> m_Sql = std::make_unique<CJexXTSqlSqlite>();
};

// Creates a table of its own and stores version 2.
bool UpgradeToTwo(void *, CJexXTSql *sql, int32_t *version, std::string *error) {
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query || !query->ExecuteSqlText("CREATE TABLE t_app(v INTEGER)", error)) return false;
  query.reset();
  *version = 2;
  return sql->SetDbVersion(2, error);
}

// Builds half a schema, then fails.
bool FailingUpgrade(void *, CJexXTSql *sql, int32_t *version, std::string *error) {
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query || !query->ExecuteSqlText("CREATE TABLE t_app(v INTEGER)", error)) return false;
  *version = 2;
  *error = "index failed";
  return false;
}

TEST_F(SqlLayer, ANewFileGetsTheBaseTablesThenTheUpgrade) {
  testutil::LogCapture log;
  m_Sql->SetUpgradeProcedure(UpgradeToTwo);
  std::string error;
  ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 2, &error)) << error;
  m_Sql.reset();
  EXPECT_EQ(Rows("SELECT type,name,sql FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{
                "table|t_app|CREATE TABLE t_app(v INTEGER)",
                "table|tbl_ids|CREATE TABLE tbl_ids(name NVARCHAR(255) PRIMARY KEY NOT NULL,nextid BIGINT)",
                "table|tbl_user_config|CREATE TABLE tbl_user_config(name NVARCHAR(255) PRIMARY KEY NOT NULL,value "
                "LONGTEXT)",
            }));
  EXPECT_EQ(Rows("SELECT name,value FROM tbl_user_config"), std::vector<std::string>{"__db_version|2"});
  EXPECT_EQ(testutil::CountOccurrences(log.Text(), " Upgrade database SQLite(" + Path() + ") from V1 to V2 success.\r\n"),
            1u);
}

TEST_F(SqlLayer, ADatabaseOfAHigherVersionIsRefusedAndLeftAsItWas) {
  OpenPlain();
  ASSERT_TRUE(m_Sql->SetDbVersion(3, nullptr));
  m_Sql = std::make_unique<CJexXTSqlSqlite>();
  m_Sql->SetDatabase(Path());
  const std::string before = testutil::ReadFile(Path());
  m_Sql->SetUpgradeProcedure(UpgradeToTwo);
  std::string error;
  EXPECT_FALSE(m_Sql->OpenVersioned(nullptr, 2, &error));
  EXPECT_EQ(error,
            "Application can't open the high version database which is V3,this application can open the largest "
            "database version is V2.");
  m_Sql.reset();
  EXPECT_EQ(testutil::ReadFile(Path()), before);
}

TEST_F(SqlLayer, OpeningAtTheSameVersionChangesNothing) {
  OpenPlain();
  m_Sql = std::make_unique<CJexXTSqlSqlite>();
  m_Sql->SetDatabase(Path());
  const std::string before = testutil::ReadFile(Path());
  std::string error;
  ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 1, &error)) << error;
  EXPECT_FALSE(m_Sql->AcquireConnection(false, nullptr)->InTransaction());
  m_Sql.reset();
  EXPECT_EQ(testutil::ReadFile(Path()), before);
}

TEST_F(SqlLayer, AnOlderDatabaseNeedsAnUpgradeProcedure) {
  OpenPlain();
  m_Sql = std::make_unique<CJexXTSqlSqlite>();
  m_Sql->SetDatabase(Path());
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

  m_Sql = std::make_unique<CJexXTSqlSqlite>();
  m_Sql->SetDatabase(Path());
  m_Sql->SetUpgradeProcedure(UpgradeToTwo);
  ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 2, &error)) << error;
  EXPECT_EQ(Rows("SELECT value FROM tbl_user_config"), std::vector<std::string>{"2"});
}

struct CreatedCalls {
  int calls = 0;
  bool fail = false;
};

bool OnCreated(void *object, bool flag, std::string *error) {
  auto *calls = static_cast<CreatedCalls *>(object);
  ++calls->calls;
  EXPECT_TRUE(flag);
  if (calls->fail) *error = "no administrator";
  return !calls->fail;
}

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
  m_Sql = std::make_unique<CJexXTSqlSqlite>();
  m_Sql->SetDatabase(Path());
  m_Sql->SetUpgradeProcedure(UpgradeToTwo);
  m_Sql->SetOnCreated(&succeeding, OnCreated);
  ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 2, &error)) << error;
  EXPECT_EQ(succeeding.calls, 1);
  EXPECT_EQ(Rows("SELECT count(*) FROM sqlite_master WHERE name='t_app'"), std::vector<std::string>{"1"});
}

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
  ASSERT_TRUE(m_Sql->WriteUserConfigInt("n", -12, &error));
  ASSERT_TRUE(m_Sql->ReadUserConfigInt("N", &number, 5, &error));
  EXPECT_EQ(number, -12);
  ASSERT_TRUE(m_Sql->ReadUserConfigInt("missing", &number, 5, &error));
  EXPECT_EQ(number, 5);
}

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

TEST_F(SqlLayer, RowStatementsDeleteByIdsByFieldAndWithRelatives) {
  OpenPlain();
  Exec("CREATE TABLE t(id BIGINT, owner BIGINT)");
  Exec("CREATE TABLE r(owner BIGINT)");
  Exec("INSERT INTO t(id,owner) VALUES(1,10),(2,20),(3,30),(4,40)");
  Exec("INSERT INTO r(owner) VALUES(1),(2),(3)");
  CJexXArray<int64_t> ids;
  std::string error;
  // An empty list touches nothing, not even a missing table.
  ASSERT_TRUE(m_Sql->DeleteRowsByIds(true, "missing", "id", ids, &error));
  ASSERT_TRUE(ids.Add(2) && ids.Add(99));
  ASSERT_TRUE(m_Sql->DeleteRowsByIds(true, "t", "id", ids, &error)) << error;
  EXPECT_EQ(Rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "3", "4"}));
  ASSERT_TRUE(m_Sql->DeleteRowsByField(true, "t", "owner", 30, &error)) << error;
  EXPECT_EQ(Rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "4"}));

  CJexXDeleteRelativeTableRowsContainer relatives;
  ASSERT_TRUE(relatives.Add("r", "owner", &error));
  CJexXArray<int64_t> both;
  ASSERT_TRUE(both.Add(1) && both.Add(3));
  ASSERT_TRUE(m_Sql->DeleteRowsWithRelatives(true, "t", "id", both, relatives, &error)) << error;
  EXPECT_EQ(Rows("SELECT id FROM t ORDER BY id"), std::vector<std::string>{"4"});
  EXPECT_EQ(Rows("SELECT owner FROM r"), std::vector<std::string>{"2"});

  ASSERT_TRUE(m_Sql->DeleteRowsByField(true, "t", "owner", -1, &error));
  EXPECT_TRUE(Rows("SELECT id FROM t").empty());
}

TEST_F(SqlLayer, NamesThatAreNotPlainNeverReachSql) {
  OpenPlain();
  Exec("CREATE TABLE t(id BIGINT, name TEXT, password TEXT)");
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
  for (const auto &c : cases) EXPECT_FALSE(c.result) << c.name;
  EXPECT_EQ(error, "The name password' is not a plain SQL name.");
  EXPECT_EQ(Rows("SELECT count(*) FROM sqlite_master WHERE name='t'"), std::vector<std::string>{"1"});
}

TEST_F(SqlLayer, ValueTestsAndPasswordChanges) {
  OpenPlain();
  Exec("CREATE TABLE users(id BIGINT, username TEXT, password TEXT)");
  Exec("INSERT INTO users(id,username,password) VALUES(1,'Admin','old'),(2,'bob','pw')");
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
  EXPECT_FALSE(m_Sql->ChangePassword(true, "users", "username", "ADMIN", "password", "OLD", "new", true, &error));
  EXPECT_EQ(error, "The old password incorrect,change password failed.");
  EXPECT_FALSE(m_Sql->ChangePassword(true, "users", "username", "carol", "password", "x", "new", true, &error));
  EXPECT_EQ(error, "The user name not exist,change password failed.");
  EXPECT_EQ(Rows("SELECT password FROM users ORDER BY id"), (std::vector<std::string>{"old", "pw"}));
  ASSERT_TRUE(m_Sql->ChangePassword(true, "users", "username", "ADMIN", "password", "old", "new", true, &error))
      << error;
  EXPECT_EQ(Rows("SELECT password FROM users ORDER BY id"), (std::vector<std::string>{"new", "pw"}));
}

TEST_F(SqlLayer, QueriesBindByNameAndReportTheDriversMessages) {
  OpenPlain();
  Exec("CREATE TABLE t(a INTEGER, when_ DATETIME, day DATE, b BLOB)");
  std::string error;
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  query->AddSql("INSERT INTO t(a,when_,day,b) VALUES(:a,:when,:day,:b)");
  EXPECT_FALSE(query->SetParamInt("c", 1, &error));
  EXPECT_EQ(error, "Parameter [c] not found.");
  ASSERT_TRUE(query->SetParamInt("a", 1, &error));
  ASSERT_TRUE(query->SetParamDateTime("when", 45000.5, &error));
  ASSERT_TRUE(query->SetParamDate("day", 45000.75, &error));
  ASSERT_TRUE(query->SetParamBlob("b", nullptr, &error));
  int64_t rows = 0;
  ASSERT_TRUE(query->ExecuteSql(&rows, &error)) << error;
  EXPECT_EQ(rows, 1);
  EXPECT_FALSE(query->SetParamDateTime("when", 1e9, &error));
  EXPECT_EQ(Rows("SELECT a,when_,day,typeof(b),length(b) FROM t"),
            std::vector<std::string>{"1|2023-03-15 12:00:00.000|2023-03-15|blob|0"});

  query->ClearSql();
  query->AddSql("SELECT when_ FROM t WHERE a=:a");
  ASSERT_TRUE(query->SetParamInt("a", 1, &error));
  ASSERT_TRUE(query->OpenSql(&error)) << error;
  double value = 0;
  ASSERT_TRUE(query->GetFieldDate("when_", &value, &error));
  EXPECT_EQ(value, 45000);
  ASSERT_TRUE(query->SetParamInt("a", 2, &error));
  ASSERT_TRUE(query->OpenSql(&error));
  EXPECT_TRUE(query->IsEof());

  query->ClearSql();
  query->AddSql("SELECT x FROM missing");
  EXPECT_FALSE(query->OpenSql(&error));
  EXPECT_EQ(error, "no such table: missing");
  EXPECT_FALSE(query->ExecuteSqlText("INSERT INTO missing VALUES(1)", &error));
  EXPECT_EQ(error, "no such table: missing");
}

TEST_F(SqlLayer, BlobsBindAndReadThemselves) {
  OpenPlain();
  Exec("CREATE TABLE t(id INTEGER, b BLOB)");
  std::string error;
  CJexXBaseBlobDataItem none, empty, bytes;
  ASSERT_TRUE(empty.EnsureStream());
  ASSERT_TRUE(bytes.EnsureStream());
  ASSERT_TRUE(bytes.GetStream()->WriteBytes("a\0b", 3));
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  query->AddSql("INSERT INTO t(id,b) VALUES(:id,:b)");
  int id = 0;
  for (const CJexXBaseBlobDataItem *blob : {&none, &empty, &bytes}) {
    ASSERT_TRUE(query->SetParamInt("id", ++id, &error));
    sqldriver::Param param = query->ParamByName("B");
    ASSERT_TRUE(blob->WriteToParam(param, &error)) << error;
    ASSERT_TRUE(query->ExecuteSql(nullptr, &error)) << error;
  }
  EXPECT_EQ(Rows("SELECT typeof(b),quote(b) FROM t ORDER BY id"),
            (std::vector<std::string>{"null|NULL", "blob|X''", "blob|X'610062'"}));
  sqldriver::Param missing = query->ParamByName("c");
  EXPECT_FALSE(none.WriteToParam(missing, &error));
  EXPECT_EQ(error, "Parameter [c] not found.");

  query->ClearSql();
  query->ClearParams();
  query->AddSql("SELECT b FROM t ORDER BY id");
  ASSERT_TRUE(query->OpenSql(&error));
  for (uint32_t size : {0u, 0u, 3u}) {
    CJexXBaseBlobDataItem read;
    sqldriver::Field field;
    ASSERT_TRUE(query->GetFieldByName("b", &field, &error));
    ASSERT_TRUE(read.ReadFromField(field, &error)) << error;
    ASSERT_NE(read.GetStream(), nullptr);
    EXPECT_EQ(read.GetStream()->GetSize(), size);
    ASSERT_TRUE(query->MoveNext(&error));
  }
  EXPECT_TRUE(query->IsEof());
  CJexXBaseBlobDataItem read;
  sqldriver::Field nowhere;
  EXPECT_FALSE(read.ReadFromField(nowhere, &error));
}

}  // namespace
