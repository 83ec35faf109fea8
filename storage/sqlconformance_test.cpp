// One suite, run on every engine and its dialect (tests/support/sqlengines.h): SQLite,
// PostgreSQL, MariaDB, and through ODBC PostgreSQL and SQLite. The access layer's values,
// counts, parameters, savepoints and messages; the SQL layer's schema versions, id counters,
// name/value rows, value tests and paged lists; and every fragment of the dialect, run on
// the engine against rows whose right answers the test knows.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <thread>

#include "storage/jexxtsql.h"
#include "storage/jexxtsqlmssql.h"
#include "storage/sqldatetime.h"
#include "tests/support/sqlengines.h"

namespace {

using sqltest::Engine;

// Runs each test once per engine from AllEngines, on a fresh CJexXTSql made in SetUp; a fatal
// failure in SetUp skips the test body and leaves m_Sql null.
class Conformance : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_Db.IsReady(&error)) << error;
    m_Sql = m_Db.NewSql();
  }
  void TearDown() override {
    // m_Sql is null when SetUp failed before NewSql, hence the check.
    if (m_Sql) m_Sql->ReleaseConnection();
    m_Sql.reset();
  }

  // Picks per-engine expectations; IsOneOf({Engine::kPostgreSql}) is false in the ODBC PostgreSQL
  // run, which is a different engine value.
  bool IsOneOf(std::initializer_list<Engine> engines) const {
    for (Engine engine : engines)
      if (engine == GetParam()) return true;
    return false;
  }

  // Opens the database at schema version 1 with no upgrade procedure set; every test that creates
  // tables through m_Sql calls it first.
  void OpenPlain() {
    std::string error;
    ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 1, &error)) << error;
  }

  // Runs the statement through the layer under test.
  void Run(const std::string &sql) {
    std::string error;
    std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
    ASSERT_TRUE(query) << error;
    // An ASSERT in a void helper only returns from the helper: the calling test keeps running
    // after a failed statement, with the failure recorded.
    ASSERT_TRUE(query->ExecuteSqlText(sql, &error)) << sql << ": " << error;
  }

  // The rows of the query's statement, opened through the layer, as texts.
  static std::vector<std::string> Rows(CJexXTSqlQuery *query) {
    std::string error;
    std::vector<std::string> rows;
    // A failure becomes the only row, "ERROR: " and the message, so an EXPECT_EQ on the rows
    // prints the engine's text.
    if (!query->OpenSql(&error)) return {"ERROR: " + error};
    while (!query->IsEof()) {
      std::string row;
      // Columns are read by index until FieldByIndex refuses one, so the count need not be known;
      // a row of 7 and 8 becomes "7|8", a null column "NULL".
      for (int column = 0;; ++column) {
        sqldriver::Field field;
        if (!query->FieldByIndex(column, &field)) break;
        if (column > 0) row += "|";
        row += field.IsNull() ? "NULL" : field.AsText();
      }
      rows.push_back(row);
      if (!query->MoveNext(&error)) return {"ERROR: " + error};
    }
    return rows;
  }

  // The rows of a statement without parameters, through the layer.
  std::vector<std::string> Select(const std::string &sql) {
    std::string error;
    // Each call makes its own query, so no text or parameter carries over between calls.
    std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
    if (!query) return {"ERROR: " + error};
    query->AddSql(sql);
    return Rows(query.get());
  }

  // Constructed for each test with the engine of the running parameter.
  sqltest::EngineDatabase m_Db{GetParam()};
  std::unique_ptr<CJexXTSql> m_Sql;
};

// Names each instantiation after its engine, so a failure shows which engine it ran on.
std::string PrintEngine(const testing::TestParamInfo<Engine> &info) { return sqltest::EngineName(info.param); }

INSTANTIATE_TEST_SUITE_P(Engines, Conformance, testing::ValuesIn(sqltest::AllEngines()), PrintEngine);

// Every byte value, four times over.
std::string AllBytes() {
  // 1024 bytes holding every value from 0 to 255, the zero byte and bytes that are no valid UTF-8
  // among them, so a blob cut at a zero or passed through a text conversion comes back different.
  std::string bytes;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// The first row carries an extreme or awkward value per column, the second a NULL in every column
// but id, so both the values and their absence are read back.
TEST_P(Conformance, ValuesKeepTheirKindsAndBytes) {
  OpenPlain();
  Run("CREATE TABLE v(id " + m_Sql->GetInt64Type() + ",big " + m_Sql->GetInt64Type() + ",n " +
      m_Sql->GetIntegerType() + ",f " + m_Sql->GetFloatType() + ",t " + m_Sql->GetShortTextType() + ",l " +
      m_Sql->GetLongTextType() + ",b " + m_Sql->GetBlobType() + ",d " + m_Sql->GetDateTimeType() + ",dd " +
      m_Sql->GetDateType() + ")");
  // A quote, a backslash, a double quote, the LIKE wildcards and multi-byte characters: anything
  // that breaks text spliced into a statement or shows a wrong encoding.
  const std::string title = "it's \\ \"q\" % _ \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 end";
  std::string longText;
  while (longText.size() < 200000) longText += "long \xf0\x9f\x98\x80 text \xe4\xb8\xad ";
  // Day 45000 at 9*3600000 + 59*60000 + 58*1000 + 123 = 35998123 milliseconds; the value read back
  // is compared exactly, so the 123 milliseconds must survive.
  const double when = MakeDateTime(45000, 9 * 3600000 + 59 * 60000 + 58 * 1000 + 123);
  CJexXSerializationStream blob;
  const std::string bytes = AllBytes();
  ASSERT_TRUE(blob.WriteBytes(bytes.data(), static_cast<int>(bytes.size())));
  std::string error;
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  query->AddSql("INSERT INTO v(id,big,n,f,t,l,b,d,dd) VALUES(:id,:big,:n,:f,:t,:l,:b,:d,:dd)");
  // The binds are chained with && so the first failing one stops the chain and its message is the
  // one printed; the date 45001.75 is read back below as 45001, the part of a day dropped.
  ASSERT_TRUE(query->SetParamInt64("id", 1, &error) && query->SetParamLargeInt("big", INT64_MIN, &error) &&
              query->SetParamInt("n", INT32_MAX, &error) &&
              query->SetParam("f", sqldriver::Value::Float(0.1), &error) &&
              query->SetParamText("t", title, &error) && query->SetParamMemo("l", longText, &error) &&
              query->SetParamBlob("b", &blob, &error) && query->SetParamDateTime("d", when, &error) &&
              query->SetParamDate("dd", 45001.75, &error))
      << error;
  ASSERT_TRUE(query->ExecuteSql(nullptr, &error)) << error;
  // ClearParams keeps the statement; since an unset parameter fails the run, every column but id
  // gets an explicit NULL rather than being left out.
  query->ClearParams();
  for (const char *name : {"big", "n", "f", "t", "l", "b", "d", "dd"})
    ASSERT_TRUE(query->SetParam(name, sqldriver::Value::Null(), &error)) << error;
  ASSERT_TRUE(query->SetParamInt64("id", 2, &error) && query->ExecuteSql(nullptr, &error)) << error;

  query->ClearSql();
  query->ClearParams();
  query->AddSql("SELECT id,big,n,f,t,l,b,d,dd FROM v ORDER BY id");
  ASSERT_TRUE(query->OpenSql(&error)) << error;
  int64_t big = 0;
  int32_t n = 0;
  std::string text, longRead;
  double dateTime = 0, date = 0;
  sqldriver::Field field;
  // The first row, id 1, is current right after OpenSql.
  ASSERT_TRUE(query->GetFieldInt64("big", &big, &error) && query->GetFieldInt("n", &n, &error) &&
              query->GetFieldText("t", &text, &error) && query->GetFieldText("l", &longRead, &error) &&
              query->GetFieldDateTime("d", &dateTime, &error) && query->GetFieldDate("dd", &date, &error))
      << error;
  EXPECT_EQ(big, INT64_MIN);
  EXPECT_EQ(n, INT32_MAX);
  EXPECT_EQ(text, title);
  // EXPECT_TRUE with the sizes rather than EXPECT_EQ, so a mismatch does not print 200000 bytes.
  EXPECT_TRUE(longRead == longText) << longRead.size() << " bytes read of " << longText.size();
  EXPECT_EQ(dateTime, when);
  EXPECT_EQ(date, 45001);
  ASSERT_TRUE(query->GetFieldByName("f", &field, &error)) << error;
  // Compared exactly: a column that keeps only single precision would give back a different 0.1.
  EXPECT_EQ(field.AsFloat(), 0.1);
  CJexXBaseBlobDataItem read;
  ASSERT_TRUE(query->GetFieldByName("b", &field, &error) && read.ReadFromField(field, &error)) << error;
  ASSERT_NE(read.GetStream(), nullptr);
  const std::string readBytes(reinterpret_cast<const char *>(read.GetStream()->GetBuffer()),
                              read.GetStream()->GetSize());
  // On failure the size read and the first byte are printed, enough to tell a truncated blob from
  // one whose bytes were changed.
  EXPECT_TRUE(readBytes == bytes) << readBytes.size() << " bytes read, the first "
                                  << (readBytes.empty() ? 0 : static_cast<unsigned char>(readBytes[0]));
  // The second row: every column but id must read as NULL.
  ASSERT_TRUE(query->MoveNext(&error)) << error;
  for (const char *name : {"big", "n", "f", "t", "l", "b", "d", "dd"}) {
    ASSERT_TRUE(query->GetFieldByName(name, &field, &error)) << error;
    EXPECT_TRUE(field.IsNull()) << name;
  }
  // Moving past the last row still succeeds; IsEof then marks the end.
  ASSERT_TRUE(query->MoveNext(&error));
  EXPECT_TRUE(query->IsEof());
}

TEST_P(Conformance, RowsAffectedCountTheRowsMatched) {
  OpenPlain();
  Run("CREATE TABLE r(id " + m_Sql->GetInt64Type() + ",n " + m_Sql->GetIntegerType() + ")");
  Run("INSERT INTO r(id,n) VALUES(1,5),(2,5),(3,7)");
  std::string error;
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  // The cases run in order on the same rows: after the first n is 5,5,7; the second matches ids 2
  // and 3 (n becomes 6 and 8); the third deletes id 3; the fourth matches nothing; the SELECT
  // changes no rows and so counts 0.
  const struct {
    const char *sql;
    int64_t rows;
  } cases[] = {
      {"UPDATE r SET n=5 WHERE n=5", 2},  // unchanged values are matched all the same
      {"UPDATE r SET n=n+1 WHERE id>=2", 2},
      {"DELETE FROM r WHERE id=3", 1},
      {"DELETE FROM r WHERE id=99", 0},
      {"SELECT id FROM r", 0},
  };
  for (const auto &c : cases) {
    query->ClearSql();
    query->AddSql(c.sql);
    // Starts at -1 so a count that ExecuteSql never writes fails the check.
    int64_t rows = -1;
    ASSERT_TRUE(query->ExecuteSql(&rows, &error)) << c.sql << ": " << error;
    EXPECT_EQ(rows, c.rows) << c.sql;
  }
}

TEST_P(Conformance, MissingAndUnsetParametersAreNamed) {
  OpenPlain();
  Run("CREATE TABLE p(a " + m_Sql->GetIntegerType() + ",b " + m_Sql->GetIntegerType() + ")");
  std::string error;
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  query->AddSql("INSERT INTO p(a,b) VALUES(:a,:B)");
  // A name that the statement does not hold is refused at once, before any run.
  EXPECT_FALSE(query->SetParamInt("c", 1, &error));
  EXPECT_EQ(error, "Parameter [c] not found.");
  // Names are matched without regard to case ("A" sets :a), but messages spell a name as the
  // statement text does: the unset :B is reported as B.
  ASSERT_TRUE(query->SetParamInt("A", 1, &error)) << error;
  EXPECT_FALSE(query->ExecuteSql(nullptr, &error));
  EXPECT_EQ(error, "Parameter [B] has no value.");
  // One value serves every place its name stands.
  query->ClearSql();
  // The placeholder :a stands twice; with 7 bound, the engine computes :a+1 as 8.
  query->AddSql("INSERT INTO p(a,b) VALUES(:a,:a+1)");
  ASSERT_TRUE(query->SetParamInt("a", 7, &error) && query->ExecuteSql(nullptr, &error)) << error;
  EXPECT_EQ(Select("SELECT a,b FROM p"), std::vector<std::string>{"7|8"});
}

TEST_P(Conformance, SavepointsNestInsideATransaction) {
  OpenPlain();
  Run("CREATE TABLE s(v " + m_Sql->GetIntegerType() + ")");
  std::string error;
  // Only the outermost BeginTransaction starts a transaction; the inner ones are savepoints, so
  // the Rollback undoes only the insert of 2 and the inner Commit keeps 3 within the outer
  // transaction.
  ASSERT_TRUE(m_Sql->BeginTransaction(&error)) << error;
  Run("INSERT INTO s(v) VALUES(1)");
  ASSERT_TRUE(m_Sql->BeginTransaction(&error)) << error;
  Run("INSERT INTO s(v) VALUES(2)");
  m_Sql->Rollback();
  ASSERT_TRUE(m_Sql->BeginTransaction(&error)) << error;
  Run("INSERT INTO s(v) VALUES(3)");
  ASSERT_TRUE(m_Sql->Commit(&error)) << error;
  // Not committed yet: another connection sees nothing.
  EXPECT_TRUE(m_Db.Rows("SELECT v FROM s").empty());
  ASSERT_TRUE(m_Sql->Commit(&error)) << error;
  EXPECT_EQ(m_Db.Rows("SELECT v FROM s ORDER BY v"), (std::vector<std::string>{"1", "3"}));
  // After the outermost commit the connection must be outside any transaction.
  EXPECT_FALSE(m_Sql->AcquireConnection(false, nullptr)->InTransaction());
}

// A statement that fails inside a transaction either leaves the transaction usable (SQLite,
// and the PostgreSQL ODBC driver, which rolls back to a savepoint of its own) or spoils it:
// then the commit fails, never reporting the server's silent rollback as a commit.
TEST_P(Conformance, ACommitAfterAFailedStatementIsNeverASilentRollback) {
  OpenPlain();
  Run("CREATE TABLE c(v " + m_Sql->GetIntegerType() + ")");
  std::string error;
  ASSERT_TRUE(m_Sql->BeginTransaction(&error)) << error;
  Run("INSERT INTO c(v) VALUES(1)");
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  // The insert into a table that does not exist fails inside the open transaction.
  EXPECT_FALSE(query->ExecuteSqlText("INSERT INTO missing_table VALUES(1)", &error));
  query.reset();
  // Either branch below may hold: a committed transaction has the row, a refused commit leaves
  // nothing and gives a message.
  const bool committed = m_Sql->Commit(&error);
  const std::vector<std::string> rows = m_Db.Rows("SELECT v FROM c");
  if (committed) {
    EXPECT_EQ(rows, std::vector<std::string>{"1"});
  } else {
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(error.empty());
  }
  // Native PostgreSQL is the only engine here whose failed statement spoils the transaction, so
  // there the Commit must return false; on every other engine row 1 is committed.
  EXPECT_EQ(committed, !IsOneOf({Engine::kPostgreSql})) << error;
}

TEST_P(Conformance, BadSqlGivesTheEnginesMessage) {
  OpenPlain();
  std::string error;
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  query->AddSql("SELECT x FROM missing_table");
  EXPECT_FALSE(query->OpenSql(&error));
  // Each engine words a missing table its own way; ODBC PostgreSQL falls to the last text, the
  // server's own message.
  const char *expected = IsOneOf({Engine::kSqlite, Engine::kOdbcSqlite}) ? "no such table: missing_table"
                         : IsOneOf({Engine::kMariaDb})                    ? "missing_table' doesn't exist"
                                                                          : "relation \"missing_table\" does not exist";
  EXPECT_NE(error.find(expected), std::string::npos) << error;
  // rfind with position 0 only tests whether the message begins with the prefix; it must not.
  EXPECT_EQ(error.rfind("FireDAC->", 0), std::string::npos) << "the prefix is translated away: " << error;
  EXPECT_FALSE(query->ExecuteSqlText("INSERT INTO missing_table VALUES(1)", &error));
  // The insert's message is checked loosely: on MariaDB only the phrase, elsewhere only the table
  // name.
  EXPECT_NE(error.find(IsOneOf({Engine::kMariaDb}) ? "doesn't exist" : "missing_table"), std::string::npos) << error;
  // A syntax error is worded differently by each engine, so only some message is required.
  EXPECT_FALSE(query->ExecuteSqlText("SELEC 1", &error));
  EXPECT_FALSE(error.empty());
}

// Creates a table of the dialect's types and stores version 2.
bool UpgradeToTwo(void *, CJexXTSql *sql, int32_t *version, std::string *error) {
  // Has the upgrade procedure's signature with the first argument unused; creates t_app, then
  // reports version 2 through *version and stores it through SetDbVersion after the query is
  // dropped.
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query || !query->ExecuteSqlText("CREATE TABLE t_app(v " + sql->GetIntegerType() + ")", error)) return false;
  query.reset();
  *version = 2;
  return sql->SetDbVersion(2, error);
}

bool FailingUpgrade(void *, CJexXTSql *sql, int32_t *version, std::string *error) {
  // Creates t_app and then fails with its own message while still setting version 2, so the layer
  // must report the failure and keep version 1 stored.
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query || !query->ExecuteSqlText("CREATE TABLE t_app(v " + sql->GetIntegerType() + ")", error)) return false;
  *version = 2;
  *error = "index failed";
  return false;
}

TEST_P(Conformance, SchemaVersionsAndUpgrades) {
  std::string error;
  m_Sql->SetUpgradeProcedure(FailingUpgrade);
  EXPECT_FALSE(m_Sql->OpenVersioned(nullptr, 2, &error));
  // The message from 1 to 2 must carry the procedure's own text inside the layer's wording.
  EXPECT_NE(error.find(") from V1 to V2 fail,the error message is \"index failed\"."), std::string::npos) << error;
  m_Sql->ReleaseConnection();
  EXPECT_EQ(m_Db.Rows("SELECT value FROM tbl_user_config"), std::vector<std::string>{"1"});
  // DDL that the engine commits at once stays; elsewhere the failed upgrade leaves nothing.
  if (m_Db.HasTransactionalDdl()) {
    // The table creation was rolled back with the failed upgrade, so reading t_app fails and Rows
    // gives one row starting with "ERROR: ".
    EXPECT_EQ(m_Db.Rows("SELECT count(*) FROM t_app")[0].rfind("ERROR: ", 0), 0u);
  } else {
    // Here the table outlived the failure and is dropped, so the next upgrade can create it again.
    Run("DROP TABLE t_app");
  }

  // A fresh CJexXTSql with the working upgrade: the stored version becomes 2 and t_app exists,
  // empty.
  m_Sql = m_Db.NewSql();
  m_Sql->SetUpgradeProcedure(UpgradeToTwo);
  ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 2, &error)) << error;
  m_Sql->ReleaseConnection();
  EXPECT_EQ(m_Db.Rows("SELECT value FROM tbl_user_config WHERE name='__db_version'"), std::vector<std::string>{"2"});
  EXPECT_EQ(m_Db.Rows("SELECT count(*) FROM t_app"), std::vector<std::string>{"0"});

  m_Sql = m_Db.NewSql();
  // An application that knows only version 1 must refuse a database at version 2, with this exact
  // message.
  EXPECT_FALSE(m_Sql->OpenVersioned(nullptr, 1, &error));
  EXPECT_EQ(error,
            "Application can't open the high version database which is V2,this application can open the largest "
            "database version is V1.");
  m_Sql->ReleaseConnection();
  m_Sql = m_Db.NewSql();
  // Opening at 2 needs no upgrade, so no procedure has to be set.
  ASSERT_TRUE(m_Sql->OpenVersioned(nullptr, 2, &error)) << error;
}

// Draws ids on its own thread, each in a transaction of its own.
void DrawIds(CJexXTSql *sql, int count, std::vector<int64_t> *ids, int *failures) {
  // Each id is drawn in its own transaction; a failed begin, draw or commit counts as a failure,
  // and a failed draw or commit is rolled back so the next round starts outside a transaction.
  for (int i = 0; i < count; ++i) {
    std::string error;
    if (!sql->BeginTransaction(&error)) {
      ++*failures;
      continue;
    }
    std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(&error));
    int64_t id = -1;
    const bool drawn = query && sql->GetNextId(query.get(), "tbl_things", &id, &error);
    query.reset();
    if (drawn && sql->Commit(&error)) {
      ids->push_back(id);
    } else {
      sql->Rollback();
      ++*failures;
    }
  }
  sql->ReleaseConnection();
}

TEST_P(Conformance, TwoWritersAtOnceNeverDrawTheSameId) {
  OpenPlain();
  std::string error;
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  int64_t first = 0;
  // The first id of a new counter is 1, drawn before the writers start.
  ASSERT_TRUE(m_Sql->GetNextId(query.get(), "tbl_things", &first, &error)) << error;
  EXPECT_EQ(first, 1);
  query.reset();
  // The main thread's connection is given back before the threads start; both threads are handed
  // the same CJexXTSql object.
  m_Sql->ReleaseConnection();
  std::vector<int64_t> a, b;
  int failuresA = 0, failuresB = 0;
  std::thread one(DrawIds, m_Sql.get(), 50, &a, &failuresA);
  // Where a second writer does not wait for the first (the SQLite ODBC driver begins its
  // transactions without the write lock), the deadlock that two readers turning writers
  // make is only broken by the driver's busy time-out: there the writers take turns.
  if (!m_Db.SerialisesWriters()) one.join();
  std::thread two(DrawIds, m_Sql.get(), 50, &b, &failuresB);
  // Otherwise both threads run together and the engine must keep the second writer waiting.
  if (m_Db.SerialisesWriters()) one.join();
  two.join();
  // 100 draws after the 1: all distinct, none reusing 1, none failing, and a largest of 101 means
  // the ids are exactly 2 to 101, with no gaps.
  std::multiset<int64_t> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(std::set<int64_t>(all.begin(), all.end()).size(), all.size());
  EXPECT_EQ(all.count(1), 0u);
  EXPECT_EQ(failuresA + failuresB, 0);
  EXPECT_EQ(all.size(), 100u);
  EXPECT_EQ(*all.rbegin(), 101);
}

TEST_P(Conformance, NameValueRowsIgnoreTheCaseOfNames) {
  OpenPlain();
  std::string value, error;
  // A missing name gives the default passed in.
  ASSERT_TRUE(m_Sql->ReadUserConfig("Options$LoginServerHost", &value, "none", &error)) << error;
  EXPECT_EQ(value, "none");
  ASSERT_TRUE(m_Sql->WriteUserConfig("Options$LoginServerHost", "relay.example:9990", &error)) << error;
  // The same name in other letter case reads the value back.
  ASSERT_TRUE(m_Sql->ReadUserConfig("OPTIONS$loginserverhost", &value, "none", &error)) << error;
  EXPECT_EQ(value, "relay.example:9990");
  // A write under a third spelling replaces the value in the one row, which keeps the spelling of
  // its first write, as the final query shows.
  ASSERT_TRUE(m_Sql->WriteUserConfig("options$LOGINSERVERHOST", "other \xf0\x9f\x98\x80", &error)) << error;
  // V then v: values keep their case, and the second write replaces the first in the same row.
  ASSERT_TRUE(m_Sql->WriteUserConfig("k", "V", &error)) << error;
  ASSERT_TRUE(m_Sql->WriteUserConfig("k", "v", &error)) << error;
  m_Sql->ReleaseConnection();
  // Read through another connection, leaving out the row that holds the schema version.
  EXPECT_EQ(m_Db.Rows("SELECT name,value FROM tbl_user_config WHERE name<>'__db_version' ORDER BY name"),
            (std::vector<std::string>{"Options$LoginServerHost|other \xf0\x9f\x98\x80", "k|v"}));
}

TEST_P(Conformance, ValueTestsAndPasswordChangesFollowTheirCase) {
  OpenPlain();
  Run("CREATE TABLE users(id " + m_Sql->GetInt64Type() + ",username " + m_Sql->GetShortTextType() + ",password " +
      m_Sql->GetShortTextType() + ")");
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
  // Case-sensitive by default, so admin misses Admin; with the flag it finds it; an excluded id
  // skips that row, so excluding 1 hides Admin while excluding 2 does not.
  for (const auto &c : cases) {
    ASSERT_TRUE(m_Sql->ValueExists("users", "username", c.value, c.excluded, c.caseInsensitive, &found, &error))
        << error;
    EXPECT_EQ(found, c.found) << c.value << " " << c.excluded << " " << c.caseInsensitive;
  }
  // ADMIN finds the row of Admin in both calls; the old password decides: OLD against the stored
  // old fails with the layer's message, old succeeds.
  EXPECT_FALSE(m_Sql->ChangePassword(true, "users", "username", "ADMIN", "password", "OLD", "new", true, &error));
  EXPECT_EQ(error, "The old password incorrect,change password failed.");
  ASSERT_TRUE(m_Sql->ChangePassword(true, "users", "username", "ADMIN", "password", "old", "new", true, &error))
      << error;
  // Only the matched row changed; bob keeps pw.
  EXPECT_EQ(m_Db.Rows("SELECT password FROM users ORDER BY id"), (std::vector<std::string>{"new", "pw"}));
}

void AddCondition(CJexXAttributeIndexSets *sets, int32_t index, bool value) {
  // m_Index is the bit number and m_Value whether it must be set, as the cases below bear out; the
  // ASSERT only leaves this helper.
  auto *condition = new CJexXAttributeIndexSet();
  condition->m_Index = index;
  condition->m_Value = value;
  ASSERT_TRUE(sets->m_Conditions.Add(condition));
}

TEST_P(Conformance, PagedListsWithKeywordsAndAttributeBits) {
  OpenPlain();
  Run("CREATE TABLE items(id " + m_Sql->GetInt64Type() + ",title " + m_Sql->GetShortTextType() + ",port " +
      m_Sql->GetIntegerType() + ",attributes " + m_Sql->GetInt64Type() + ")");
  // Titles with what could break a statement or a pattern, and attribute sets with bits 0,
  // 31, 32 and 62 (and 63, the sign) in known places.
  const char *titles[] = {"Alpha one", "it's 50% done", "under_score", "back\\slash", "\xe4\xb8\xad\xe6\x96\x87 title",
                          "smile \xf0\x9f\x98\x80 here", "ALPHA two", "plain"};
  std::string error;
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  query->AddSql("INSERT INTO items(id,title,port,attributes) VALUES(:id,:title,:port,:attributes)");
  // Attribute values: ids 1 and 3 hold 0; bit 0 is on ids 2, 4, 6 and 8; bits 31 and 32 on ids 5,
  // 6 and 7; bit 62 on id 7; id 8 holds only bits 63 and 0, since its value replaces the others.
  for (int i = 0; i < 8; ++i) {
    int64_t attributes = i % 2;                                // bit 0 on odd ids
    if (i >= 4) attributes |= int64_t{1} << 31 | int64_t{1} << 32;  // bits 31 and 32 from id 5 on
    if (i == 6) attributes |= int64_t{1} << 62;
    if (i == 7) attributes = INT64_MIN | 1;                       // bit 63 and bit 0
    ASSERT_TRUE(query->SetParamInt64("id", i + 1, &error) && query->SetParamText("title", titles[i], &error) &&
                query->SetParamInt("port", 80 + i, &error) && query->SetParamInt64("attributes", attributes, &error) &&
                query->ExecuteSql(nullptr, &error))
        << error;
  }
  query.reset();
  // Combine 0 requires every bit condition and 1 any of them: {32, 62} with 1 gives 5, 6, 7. The
  // keywords % and _ each find one title, so wildcards are matched literally; 83 is found through
  // the port column, where id 4 has 80+3.
  const struct {
    const char *keywords;
    std::vector<std::pair<int32_t, bool>> bits;
    int32_t combine;
    std::vector<int64_t> ids;
  } cases[] = {
      {"alpha", {}, 0, {1, 7}},
      {"ALPHA two", {}, 0, {7}},
      {"50%", {}, 0, {2}},
      {"it's", {}, 0, {2}},
      {"%", {}, 0, {2}},
      {"_", {}, 0, {3}},
      {"\\", {}, 0, {4}},
      {"\xe4\xb8\xad", {}, 0, {5}},
      {"\xf0\x9f\x98\x80", {}, 0, {6}},
      {"83", {}, 0, {4}},
      {"", {{0, true}}, 0, {2, 4, 6, 8}},
      {"", {{0, false}, {31, true}}, 0, {5, 7}},
      {"", {{32, true}, {62, true}}, 1, {5, 6, 7}},
      {"", {{62, false}, {32, true}}, 0, {5, 6}},
      {"", {{63, true}}, 0, {8}},
      {"", {{63, false}, {0, true}}, 0, {2, 4, 6}},
      {"", {{63, true}, {62, true}}, 1, {7, 8}},
      {"alpha", {{31, true}}, 0, {7}},
      {"nothing", {}, 0, {}},
  };
  for (const auto &c : cases) {
    CJexXPager pager;
    pager.SetCountPerPage(2);
    std::vector<int64_t> ids;
    int32_t sum = 0;
    // Five pages of two rows cover the largest answer of four ids; the ids are gathered over all
    // pages, so an overlap or a skipped row between pages shows in the order checked.
    for (int32_t page = 0; page < 5; ++page) {
      pager.m_PageIndex = page;
      std::unique_ptr<CJexXTPagerQuery> paged(m_Sql->NewPagerQuery(&pager, &error));
      ASSERT_TRUE(paged) << error;
      paged->AddSql("SELECT id,title FROM items a");
      std::vector<std::string> where;
      CJexXAttributeIndexSets sets;
      sets.m_CombineType = c.combine;
      for (const auto &bit : c.bits) AddCondition(&sets, bit.first, bit.second);
      std::string test;
      // An empty set of conditions gives an empty test, which adds no WHERE part.
      ASSERT_TRUE(m_Sql->GetAttributeIndexSetsSql("a.attributes", sets, &test, &error)) << error;
      if (!test.empty()) where.push_back(test);
      std::vector<CJexXSqlParam> params;
      // Keywords become a condition text plus named parameters, bound below on the paged query by
      // name.
      if (*c.keywords != '\0') {
        CJexXStringList columns;
        ASSERT_TRUE(columns.Add("title") && columns.Add("<port>"));
        std::string condition;
        ASSERT_TRUE(m_Sql->BuildKeywordCondition(columns, c.keywords, &condition, &params, &error)) << error;
        where.push_back(condition);
      }
      for (size_t i = 0; i < where.size(); ++i) paged->AddSql((i == 0 ? " WHERE " : " AND ") + where[i]);
      for (CJexXSqlParam &param : params) ASSERT_TRUE(paged->SetParam(param.name, param.value, &error)) << error;
      paged->SetOrderClause("ORDER BY id ASC");
      ASSERT_TRUE(paged->OpenSql(&error)) << c.keywords << ": " << error;
      // OpenSql sets the total on the pager; it is taken from every page and the last pages lie
      // past the end, so it must be the full count even on an empty page.
      sum = pager.m_SumCount;
      while (!paged->IsEof()) {
        int64_t id = 0;
        ASSERT_TRUE(paged->GetFieldInt64("id", &id, &error)) << error;
        ids.push_back(id);
        ASSERT_TRUE(paged->MoveNext(&error)) << error;
      }
    }
    EXPECT_EQ(ids, c.ids) << "keywords [" << c.keywords << "] with " << c.bits.size() << " bit conditions";
    EXPECT_EQ(sum, static_cast<int32_t>(c.ids.size())) << c.keywords;
  }
}

TEST_P(Conformance, EveryFragmentRunsWithItsKnownAnswer) {
  OpenPlain();
  Run("CREATE TABLE f(id " + m_Sql->GetInt64Type() + ",a " + m_Sql->GetInt64Type() + ",t " +
      m_Sql->GetShortTextType() + ",d " + m_Sql->GetDateTimeType() + ")");
  std::string error;
  {
    std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
    query->AddSql("INSERT INTO f(id,a,t) VALUES(:id,0,:t)");
    // Rows 1 to 5 hold NULL, an empty text, spaces only, a padded mixed-case text and a text with
    // a four-byte character between two letters.
    const char *texts[] = {nullptr, "", "   ", " Mixed Case ", "a\xf0\x9f\x98\x80" "b"};
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(query->SetParamInt64("id", i + 1, &error) &&
                  query->SetParam("t", texts[i] ? sqldriver::Value::Text(texts[i]) : sqldriver::Value::Null(),
                                  &error) &&
                  query->ExecuteSql(nullptr, &error))
          << error;
    query->ClearSql();
    query->ClearParams();
    query->AddSql("UPDATE f SET d=:d WHERE id=:id");
    // Before noon and after noon of one day.
    ASSERT_TRUE(query->SetParamDateTime("d", MakeDateTime(45000, 6 * 3600000), &error) &&
                query->SetParamInt64("id", 1, &error) && query->ExecuteSql(nullptr, &error))
        << error;
    ASSERT_TRUE(query->SetParamDateTime("d", MakeDateTime(45000, 18 * 3600000), &error) &&
                query->SetParamInt64("id", 2, &error) && query->ExecuteSql(nullptr, &error))
        << error;
  }
  // Bits set and cleared one after the other, bit 63 included: the values are SQLite's.
  int64_t expected = 0;
  // Shifting a uint64_t avoids the signed overflow of 1 << 63; after the sets id 4 holds bits 0,
  // 31, 32, 62 and 63, a negative value, whose decimal text must match.
  for (int32_t bit : {0, 31, 32, 62, 63}) {
    Run("UPDATE f SET a=" + m_Sql->GetSetAttributeBitSql("a", bit, true) + " WHERE id=4");
    expected |= static_cast<int64_t>(uint64_t{1} << bit);
    EXPECT_EQ(Select("SELECT a FROM f WHERE id=4"), std::vector<std::string>{std::to_string(expected)}) << bit;
  }
  // Clearing 63 and 31 leaves bits 0, 32 and 62.
  for (int32_t bit : {63, 31}) {
    Run("UPDATE f SET a=" + m_Sql->GetSetAttributeBitSql("a", bit, false) + " WHERE id=4");
    expected &= ~static_cast<int64_t>(uint64_t{1} << bit);
    EXPECT_EQ(Select("SELECT a FROM f WHERE id=4"), std::vector<std::string>{std::to_string(expected)}) << bit;
  }
  // id 5 gets bit 63 alone; ids 1 to 3 keep 0.
  Run("UPDATE f SET a=" + m_Sql->GetSetAttributeBitSql("a", 63, true) + " WHERE id=5");
  // For each bit the set test must find exactly the rows holding it and the clear test the rest of
  // the five; bit 31 is set nowhere, so the clear test counts 5.
  for (int32_t bit : {0, 31, 32, 62, 63}) {
    const bool atFour = (expected & static_cast<int64_t>(uint64_t{1} << bit)) != 0;
    std::vector<std::string> setIds;
    if (atFour) setIds.push_back("4");
    if (bit == 63) setIds.push_back("5");
    EXPECT_EQ(Select("SELECT id FROM f WHERE " + m_Sql->GetTestAttributeBitSql("a", bit, true) + " ORDER BY id"),
              setIds)
        << bit;
    EXPECT_EQ(Select("SELECT count(*) FROM f WHERE " + m_Sql->GetTestAttributeBitSql("a", bit, false)),
              std::vector<std::string>{std::to_string(5 - setIds.size())})
        << bit;
  }

  // NULL, the empty text and spaces only all count as empty.
  EXPECT_EQ(Select("SELECT id FROM f WHERE " + m_Sql->GetIsEmptySql("t") + " ORDER BY id"),
            (std::vector<std::string>{"1", "2", "3"}));
  // Lower keeps the spaces, trim removes them, and the length counts characters: " Mixed Case " is
  // 12 and the text with the four-byte character 3, not its 6 bytes.
  EXPECT_EQ(Select("SELECT " + m_Sql->GetLowerSql("t") + "," + m_Sql->GetTrimSql("t") + "," +
                   m_Sql->GetLengthSql("t") + " FROM f WHERE id>=4 ORDER BY id"),
            (std::vector<std::string>{" mixed case |Mixed Case|12", "a\xf0\x9f\x98\x80" "b|a\xf0\x9f\x98\x80" "b|3"}));
  EXPECT_EQ(Select("SELECT " + m_Sql->GetIifSql("id>3", "'big'", "'small'") + " FROM f WHERE id IN(3,4) ORDER BY id"),
            (std::vector<std::string>{"small", "big"}));
  EXPECT_EQ(Select("SELECT " + m_Sql->GetCastSql("id") + "+1 FROM f WHERE id=5"), std::vector<std::string>{"6"});
  // 06:00 and 18:00 of day 45000 both give 45000, so the day is cut, not rounded, even at 18:00.
  EXPECT_EQ(Select("SELECT " + m_Sql->GetDayNumberSql("d") + " FROM f WHERE id<=2 ORDER BY id"),
            (std::vector<std::string>{"45000", "45000"}));
  {
    std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
    // The contains test takes a parameter, matches without regard to case (MIXED finds " Mixed
    // Case "), and the same query is reopened with each word.
    query->AddSql("SELECT id FROM f WHERE " + m_Sql->GetContainsSql("t", ":word") + " ORDER BY id");
    for (const auto &[word, ids] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"MIXED", {"4"}}, {"\xf0\x9f\x98\x80", {"5"}}, {"xyz", {}}}) {
      ASSERT_TRUE(query->SetParamText("word", word, &error)) << error;
      EXPECT_EQ(Rows(query.get()), ids) << word;
    }
  }
  // A quoted text is the text itself, whatever it holds.
  for (const std::string text : {"it's", "back\\slash", "\\'", "50%_"})
    EXPECT_EQ(Select("SELECT '" + m_Sql->QuoteText(text, false) + "' AS q FROM f WHERE id=1"),
              std::vector<std::string>{text})
        << text;
  // Reading back x'y shows the quote inside is escaped for this engine.
  EXPECT_EQ(Select("SELECT '" + m_Sql->QuoteKeyword("x'y", false) + "' AS q FROM f WHERE id=1"),
            std::vector<std::string>{"x'y"});

  EXPECT_EQ(Select(m_Sql->GetSelectValueSql(7, "v")), std::vector<std::string>{"7"});
  // A head of 2 rows in id order gives 1 and 2.
  EXPECT_EQ(Select(m_Sql->GetSelectHeadSql("id FROM f ORDER BY id", false, 2)), (std::vector<std::string>{"1", "2"}));
  CJexXPager pager;
  pager.SetCountPerPage(2);
  pager.m_PageIndex = 1;
  // Page index 1 with two per page skips rows 1 and 2: the index counts from 0.
  EXPECT_EQ(Select("SELECT id FROM f ORDER BY id" + m_Sql->GetPagingSql(pager)), (std::vector<std::string>{"3", "4"}));
  // Only the row count is checked, since the time itself differs per run.
  EXPECT_EQ(Select("SELECT " + m_Sql->GetNowSql() + " AS now FROM f WHERE id=1").size(), 1u);
  Run(m_Sql->GetCreateIndexSql("idx_f_a", "f", "a"));
  Run(m_Sql->GetCreateUniqueIndexSql("idx_f_id", "f", "id"));
  Run(m_Sql->GetCreateFullTextIndexSql("idx_f_t", "f", "t"));
  // ConvertDdl turns the base type names into the dialect's; the space before a comma is part of
  // what it must take.
  Run(m_Sql->ConvertDdl("CREATE TABLE c(a INTEGER,b NVARCHAR(255) ,c DATETIME,d LONGTEXT)"));
  Run("INSERT INTO c(a,b,d) VALUES(1,'x','long')");
  EXPECT_EQ(Select("SELECT a,b,d FROM c"), std::vector<std::string>{"1|x|long"});
  // A dialect without a database list gives an empty statement, and the check is skipped.
  if (!m_Sql->GetDatabaseListSql().empty()) {
    EXPECT_FALSE(Select(m_Sql->GetDatabaseListSql()).empty());
  }
}

// What a column of one type holds in the type test.
enum class Kind { kInteger, kInt64, kDate, kDateTime, kMoney, kText, kIndexedText, kLongText, kBlob, kFloat };

// A text of the given number of characters: pseudo-random words of small letters with an
// emoji now and then. Nearly every word differs from the others and the text does not
// compress, so an index sees it at its full size.
std::string RandomWords(size_t characters) {
  std::string text;
  // A fixed seed, so every run and every engine stores the same text.
  uint32_t state = 12345;
  for (size_t i = 0; i < characters; ++i) {
    // A linear congruential step; the upper 16 bits are taken, since the low bits of such a
    // generator repeat after few steps.
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 16;
    // A space about one step in eight, the four-byte character about one in 61 of the rest, else a
    // letter; each step adds one character, so the byte size exceeds the count.
    if (r % 8 == 0) {
      text += ' ';
    } else if (r % 61 == 1) {
      text += "\xf0\x9f\x98\x80";
    } else {
      text += static_cast<char>('a' + r % 26);
    }
  }
  return text;
}

const std::string kTypeTestText = "it's \xf0\x9f\x98\x80 \xe4\xb8\xad";
const double kTypeTestDateTime = MakeDateTime(45000, 9 * 3600000 + 59 * 60000 + 58 * 1000 + 123);

void BindTypeTestValue(CJexXTSqlQuery *query, const char *name, Kind kind, const std::string &longText) {
  std::string error;
  CJexXSerializationStream blob;
  const std::string bytes = AllBytes();
  // Binds the extreme or awkward value of the kind; a refused bind is recorded with EXPECT, so the
  // other column and the run still go on.
  bool bound = false;
  switch (kind) {
    case Kind::kInteger:
      bound = query->SetParamInt(name, INT32_MIN, &error);
      break;
    case Kind::kInt64:
      bound = query->SetParamLargeInt(name, INT64_MIN, &error);
      break;
    case Kind::kDate:
      bound = query->SetParamDate(name, 45001, &error);
      break;
    case Kind::kDateTime:
      bound = query->SetParamDateTime(name, kTypeTestDateTime, &error);
      break;
    case Kind::kMoney:
      // The amount is bound as text; the check reads back only its digits.
      bound = query->SetParamText(name, "12.5", &error);
      break;
    case Kind::kText:
    case Kind::kIndexedText:
      bound = query->SetParamText(name, kTypeTestText, &error);
      break;
    case Kind::kLongText:
      bound = query->SetParamMemo(name, longText, &error);
      break;
    case Kind::kBlob:
      bound = blob.WriteBytes(bytes.data(), static_cast<int>(bytes.size())) &&
              query->SetParamBlob(name, &blob, &error);
      break;
    case Kind::kFloat:
      bound = query->SetParam(name, sqldriver::Value::Float(0.1), &error);
      break;
  }
  EXPECT_TRUE(bound) << name << ": " << error;
}

void ExpectTypeTestValue(CJexXTSqlQuery *query, const char *name, Kind kind, const std::string &longText) {
  std::string error, text;
  sqldriver::Field field;
  ASSERT_TRUE(query->GetFieldByName(name, &field, &error)) << error;
  // Reads the column by name and checks it per kind; dates go through the query's date getters,
  // the rest through the field.
  switch (kind) {
    case Kind::kInteger:
      // An INTEGER column must give INT32_MIN back in full.
      EXPECT_EQ(field.AsInt64(), INT32_MIN);
      break;
    case Kind::kInt64:
      EXPECT_EQ(field.AsInt64(), INT64_MIN);
      break;
    case Kind::kDate: {
      double date = 0;
      ASSERT_TRUE(query->GetFieldDate(name, &date, &error)) << error;
      EXPECT_EQ(date, 45001);
      break;
    }
    case Kind::kDateTime: {
      double dateTime = 0;
      ASSERT_TRUE(query->GetFieldDateTime(name, &dateTime, &error)) << error;
      EXPECT_EQ(dateTime, kTypeTestDateTime);
      break;
    }
    case Kind::kMoney:
      // Each server writes an amount its own way ("12.5", "12.5000", "$12.50").
      EXPECT_NE(field.AsText().find("12.5"), std::string::npos) << field.AsText();
      break;
    case Kind::kText:
    case Kind::kIndexedText:
      EXPECT_EQ(field.AsText(), kTypeTestText);
      break;
    case Kind::kLongText:
      ASSERT_TRUE(query->GetFieldText(name, &text, &error)) << error;
      EXPECT_TRUE(text == longText) << text.size() << " bytes read of " << longText.size();
      break;
    case Kind::kBlob: {
      CJexXBaseBlobDataItem read;
      ASSERT_TRUE(read.ReadFromField(field, &error)) << error;
      ASSERT_NE(read.GetStream(), nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(read.GetStream()->GetBuffer()), read.GetStream()->GetSize()),
                AllBytes());
      break;
    }
    case Kind::kFloat:
      EXPECT_EQ(field.AsFloat(), 0.1);
      break;
  }
}

// Every type that the dialect gives, and every base type name that its DDL conversion
// meets (between columns and as the last one), holds the values of its kind: texts with an
// emoji; long texts of 100,000 characters and of more than a megabyte of different words
// under a full-text index; an indexed text under an index.
TEST_P(Conformance, EveryTypeAndConvertedTypeHoldsItsValues) {
  OpenPlain();
  // The SQLite ODBC driver copies the whole text for each piece of it that it hands out,
  // which makes a megabyte take minutes under the sanitizers; the SQLite dialect meets the
  // megabyte on its own engine.
  const std::string longTexts[] = {RandomWords(100000),
                                   RandomWords(IsOneOf({Engine::kOdbcSqlite}) ? 200000 : 1500000)};
  // Each type appears as the dialect's own name and as a base name that ConvertDdl must translate;
  // both columns use it, once followed by a comma and once by the closing parenthesis.
  const struct {
    std::string type;
    Kind kind;
    bool convert;  // the type is a base name, the statement goes through ConvertDdl
  } cases[] = {
      {m_Sql->GetIntegerType(), Kind::kInteger, false},
      {m_Sql->GetInt64Type(), Kind::kInt64, false},
      {m_Sql->GetDateType(), Kind::kDate, false},
      {m_Sql->GetDateTimeType(), Kind::kDateTime, false},
      {m_Sql->GetMoneyType(), Kind::kMoney, false},
      {m_Sql->GetShortTextType(), Kind::kText, false},
      {m_Sql->GetIndexedTextType(), Kind::kIndexedText, false},
      {m_Sql->GetLongTextType(), Kind::kLongText, false},
      {m_Sql->GetBlobType(), Kind::kBlob, false},
      {m_Sql->GetVarcharType() + "(40)", Kind::kText, false},
      {m_Sql->GetFloatType(), Kind::kFloat, false},
      {"INTEGER", Kind::kInteger, true},
      {"BIGINT", Kind::kInt64, true},
      {"DATE", Kind::kDate, true},
      {"DATETIME", Kind::kDateTime, true},
      {"MONEY", Kind::kMoney, true},
      {"NVARCHAR(255)", Kind::kText, true},
      {"nvarchar(40)", Kind::kText, true},
      {"VARCHAR(255)", Kind::kText, true},
      {"LONGTEXT", Kind::kLongText, true},
      {"LONGBLOB", Kind::kBlob, true},
      {"DOUBLE", Kind::kFloat, true},
  };
  int number = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    // Tables k0, k1 and so on, one per case and never dropped, so the names must differ.
    const std::string table = "k" + std::to_string(number++);
    const std::string ddl =
        "CREATE TABLE " + table + "(id " + m_Sql->GetIntegerType() + ",v " + c.type + ",w " + c.type + ")";
    Run(c.convert ? m_Sql->ConvertDdl(ddl) : ddl);
    // The long texts sit under a full-text index over both columns, so the index must take the
    // second row's larger text.
    if (c.kind == Kind::kLongText) Run(m_Sql->GetCreateFullTextIndexSql("ft_" + table, table, "v, w"));
    if (c.kind == Kind::kIndexedText) Run(m_Sql->GetCreateIndexSql("ix_" + table, table, "v"));
    std::string error;
    std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
    ASSERT_TRUE(query) << error;
    query->AddSql("INSERT INTO " + table + "(id,v,w) VALUES(:id,:v,:w)");
    // Row 0 gets the 100000-character text and row 1 the larger one; every other kind stores the
    // same value in both rows.
    for (int row = 0; row < 2; ++row) {
      ASSERT_TRUE(query->SetParamInt("id", row, &error)) << error;
      BindTypeTestValue(query.get(), "v", c.kind, longTexts[row]);
      BindTypeTestValue(query.get(), "w", c.kind, longTexts[row]);
      ASSERT_TRUE(query->ExecuteSql(nullptr, &error)) << error;
    }
    query->ClearSql();
    query->ClearParams();
    query->AddSql("SELECT id,v,w FROM " + table + " ORDER BY id");
    ASSERT_TRUE(query->OpenSql(&error)) << error;
    // Rows come back in id order, each checked in both columns.
    for (int row = 0; row < 2; ++row) {
      ASSERT_FALSE(query->IsEof());
      ExpectTypeTestValue(query.get(), "v", c.kind, longTexts[row]);
      ExpectTypeTestValue(query.get(), "w", c.kind, longTexts[row]);
      ASSERT_TRUE(query->MoveNext(&error)) << error;
    }
    EXPECT_TRUE(query->IsEof());
  }
}

// The MS SQL Server dialect cannot run here: its paging (with and without an order clause)
// and its bit operations run on PostgreSQL through ODBC, which takes both forms.
TEST(MsSqlOnPostgreSql, PagingAndBitsRunThroughOdbc) {
  sqltest::EngineDatabase db(Engine::kOdbcPostgreSql);
  std::string error;
  ASSERT_TRUE(db.IsReady(&error)) << error;
  ASSERT_TRUE(db.Exec("CREATE TABLE m(id BIGINT, a BIGINT)", &error)) << error;
  ASSERT_TRUE(db.Exec("INSERT INTO m(id,a) VALUES(1,0),(2,0),(3,0),(4,0),(5,0)", &error)) << error;
  // The MS SQL Server dialect over this ODBC PostgreSQL connection.
  std::unique_ptr<CJexXTSql> sql = db.NewMsSqlOnThis();
  CJexXPager pager;
  pager.SetCountPerPage(2);
  pager.m_PageIndex = 1;
  // Page 1 of two rows: in descending id order, 5 4 3 2 1, that page is 3 and 2, hence id 3 -
  // rows; without an order only the row count is checked, and the total is 5 either way.
  for (const char *order : {"ORDER BY id DESC", ""}) {
    std::unique_ptr<CJexXTPagerQuery> query(sql->NewPagerQuery(&pager, &error));
    ASSERT_TRUE(query) << error;
    query->AddSql("SELECT id FROM m");
    query->SetOrderClause(order);
    ASSERT_TRUE(query->OpenSql(&error)) << query->GetSql() << ": " << error;
    int rows = 0;
    while (!query->IsEof()) {
      int64_t id = 0;
      ASSERT_TRUE(query->GetFieldInt64("id", &id, &error));
      if (*order != '\0') {
        EXPECT_EQ(id, 3 - rows);
      }
      ++rows;
      ASSERT_TRUE(query->MoveNext(&error));
    }
    EXPECT_EQ(rows, 2) << order;
    EXPECT_EQ(pager.m_SumCount, 5);
  }
  int64_t expected = 0;
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(&error));
  // Bits 30, 31 and 40 lie about the 32-bit boundary, 62 and 63 about the sign; all are set on row
  // 2, then 31 is cleared.
  for (int32_t bit : {0, 30, 31, 40, 62, 63}) {
    ASSERT_TRUE(query->ExecuteSqlText("UPDATE m SET a=" + sql->GetSetAttributeBitSql("a", bit, true) + " WHERE id=2",
                                      &error))
        << error;
    expected |= static_cast<int64_t>(uint64_t{1} << bit);
  }
  ASSERT_TRUE(
      query->ExecuteSqlText("UPDATE m SET a=" + sql->GetSetAttributeBitSql("a", 31, false) + " WHERE id=2", &error))
      << error;
  expected &= ~(int64_t{1} << 31);
  EXPECT_EQ(db.Rows("SELECT a FROM m WHERE id=2"), std::vector<std::string>{std::to_string(expected)});
  for (int32_t bit : {0, 31, 40, 63}) {
    query->ClearSql();
    query->AddSql("SELECT count(*) AS n FROM m WHERE " + sql->GetTestAttributeBitSql("a", bit, true));
    ASSERT_TRUE(query->OpenSql(&error)) << error;
    int64_t count = -1;
    ASSERT_TRUE(query->GetFieldInt64("n", &count, &error));
    // Only row 2 has bits set, so each test finds 1 row, but bit 31, cleared, finds 0.
    EXPECT_EQ(count, bit == 31 ? 0 : 1) << bit;
  }
  const struct {
    std::vector<std::pair<int32_t, bool>> bits;
    int32_t combine;
    int64_t count;
  } sets[] = {{{{63, true}, {31, false}}, 0, 1}, {{{63, false}}, 0, 4}, {{{63, true}, {1, true}}, 1, 1}};
  for (const auto &c : sets) {
    CJexXAttributeIndexSets conditions;
    conditions.m_CombineType = c.combine;
    for (const auto &bit : c.bits) AddCondition(&conditions, bit.first, bit.second);
    std::string test;
    ASSERT_TRUE(sql->GetAttributeIndexSetsSql("a", conditions, &test, &error)) << error;
    query->ClearSql();
    query->AddSql("SELECT count(*) AS n FROM m WHERE " + test);
    ASSERT_TRUE(query->OpenSql(&error)) << test << ": " << error;
    int64_t count = -1;
    ASSERT_TRUE(query->GetFieldInt64("n", &count, &error));
    EXPECT_EQ(count, c.count) << test;
  }
}

}  // namespace
