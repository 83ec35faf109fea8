/*
 * Tests the SQLite driver through its public Connection and Query calls, each test against a fresh
 * database file test.db in a temporary directory. The fixture connects m_Connection in SetUp, and
 * every connection made by Open points at that same file, so a second connection sees and locks
 * the same database. Exec runs a one-off statement and Column collects an integer column named "v"
 * on any connection, so a test can check the effect of its own query through another one. A test
 * that needs its own setup builds further connections itself.
 */
#include "storage/sqldriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/testutil.h"

namespace sqldriver {
namespace {

// m_Dir is declared before m_Connection, so the connection is destroyed first, before the
// directory object it uses.
class SqlDriver : public testing::Test {
 protected:
  // Asserting here stops the test before its body runs, so no test works on a connection that
  // failed to open.
  void SetUp() override { ASSERT_TRUE(Open(m_Connection)); }

  // No DriverID is set, and an empty driver name means SQLite. Returns the outcome so callers can
  // ASSERT on it, while the EXPECT here records the engine's message.
  bool Open(Connection &connection) {
    connection.SetParam("Database", m_Dir.File("test.db"));
    std::string error;
    const bool ok = connection.Connect(&error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  // ASSERT_TRUE in a void helper only returns from the helper; the test carries on after a failure
  // recorded here.
  void Exec(const std::string &sql, Connection &connection) {
    Query query;
    query.SetConnection(&connection);
    query.SetSql(sql);
    std::string error;
    ASSERT_TRUE(query.Execute(nullptr, &error)) << sql << ": " << error;
  }
  void Exec(const std::string &sql) { Exec(sql, m_Connection); }

  // The values of one integer column, in row order.
  std::vector<int64_t> Column(const std::string &sql, Connection &connection) {
    Query query;
    query.SetConnection(&connection);
    query.SetSql(sql);
    std::string error;
    std::vector<int64_t> values;
    EXPECT_TRUE(query.Open(&error)) << error;
    // Open stands on the first row or at the end, so an empty result gives an empty vector without
    // a Next.
    while (!query.IsEof()) {
      Field field;
      EXPECT_TRUE(query.FieldByName("v", &field, &error)) << error;
      values.push_back(field.AsInt64());
      // Breaks on a failed Next instead of looping again on a cursor whose position is then not
      // relied on.
      if (!query.Next(&error)) {
        ADD_FAILURE() << error;
        break;
      }
    }
    return values;
  }
  std::vector<int64_t> Column(const std::string &sql) { return Column(sql, m_Connection); }

  testutil::TempDir m_Dir;
  Connection m_Connection;
};

TEST_F(SqlDriver, ANamedParameterIsOneValueWhereverItStandsAndIgnoresCase) {
  Exec("CREATE TABLE t(a INTEGER, b INTEGER, c TEXT)");
  Query query;
  query.SetConnection(&m_Connection);
  // AddSql puts a line break between the two lines, so the text is one statement over two lines.
  query.AddSql("INSERT INTO t(a,b,c)");
  query.AddSql("VALUES(:Value,:VALUE+1,:label)");
  std::string error;
  // "value" matches both :Value and :VALUE, so 7 is bound twice: a=7, b=7+1=8, and a+b reads back
  // as 15.
  ASSERT_TRUE(query.SetParam("value", Value::Integer(7), &error)) << error;
  ASSERT_TRUE(query.SetParam("LABEL", Value::Text("x"), &error)) << error;
  int64_t rows = -1;
  ASSERT_TRUE(query.Execute(&rows, &error)) << error;
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(Column("SELECT a+b AS v FROM t"), std::vector<int64_t>{15});
}

TEST_F(SqlDriver, ParametersThatAreMissingOrUnsetAreNamedInTheError) {
  Exec("CREATE TABLE t(a INTEGER, b INTEGER)");
  Query query;
  query.SetConnection(&m_Connection);
  query.SetSql("INSERT INTO t(a,b) VALUES(:a,:b)");
  std::string error;
  // The text holds only :a and :b, so storing under "c" is refused at once.
  EXPECT_FALSE(query.SetParam("c", Value::Integer(1), &error));
  EXPECT_EQ(error, "Parameter [c] not found.");
  ASSERT_TRUE(query.SetParam("a", Value::Integer(1), &error));
  // :b was never set, so nothing runs and the table stays empty, as the Column check below shows.
  EXPECT_FALSE(query.Execute(nullptr, &error));
  EXPECT_EQ(error, "Parameter [b] has no value.");
  EXPECT_TRUE(Column("SELECT a AS v FROM t").empty());
  // Nameless parameters have no name to bind by.
  query.SetSql("INSERT INTO t(a,b) VALUES(:a,?)");
  EXPECT_FALSE(query.Execute(nullptr, &error));
  // The nameless placeholder is the second in the text, so it is reported by its position as "?2".
  EXPECT_EQ(error, "Parameter [?2] has no value.");
}

TEST_F(SqlDriver, ValuesKeepTheirKindAndBytes) {
  Exec("CREATE TABLE t(id INTEGER, v)");
  // The length 4 keeps the leading zero byte, which a plain C string would end at.
  const std::string blob("\0\1\2\xff", 4);
  const struct {
    Value value;
    const char *type;
  } cases[] = {
      {Value::Null(), "null"},
      {Value::Integer(INT64_MIN), "integer"},
      {Value::Float(0.25), "real"},
      {Value::Text("it's \xe4\xb8\xad \xf0\x9f\x98\x80"), "text"},
      {Value::Blob(blob), "blob"},
      // An empty blob stays a blob, not NULL.
      {Value::Blob(""), "blob"},
  };
  Query insert;
  insert.SetConnection(&m_Connection);
  insert.SetSql("INSERT INTO t(id,v) VALUES(:id,:v)");
  std::string error;
  // One prepared insert is reused for every case; ids follow the case order so the select below
  // can walk them with ORDER BY id.
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(insert.SetParam("id", Value::Integer(static_cast<int64_t>(i)), &error));
    ASSERT_TRUE(insert.SetParam("v", cases[i].value, &error));
    ASSERT_TRUE(insert.Execute(nullptr, &error)) << error;
  }
  Query select;
  select.SetConnection(&m_Connection);
  select.SetSql("SELECT typeof(v) AS type, v FROM t ORDER BY id");
  ASSERT_TRUE(select.Open(&error)) << error;
  for (const auto &c : cases) {
    ASSERT_FALSE(select.IsEof());
    Field type, v;
    ASSERT_TRUE(select.FieldByName("type", &type, &error));
    ASSERT_TRUE(select.FieldByName("V", &v, &error));
    EXPECT_EQ(type.AsText(), c.type);
    switch (c.value.kind) {
      case ValueKind::kInteger:
        EXPECT_EQ(v.AsInt64(), c.value.integer);
        break;
      case ValueKind::kFloat:
        EXPECT_EQ(v.AsFloat(), c.value.real);
        break;
      case ValueKind::kText:
        EXPECT_EQ(v.AsText(), c.value.bytes);
        break;
      case ValueKind::kBlob: {
        const uint8_t *bytes = nullptr;
        // 99 is a marker: a size left unwritten would not match the expected bytes.
        uint32_t size = 99;
        ASSERT_TRUE(v.GetBlobBytes(&bytes, &size, &error));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), size), c.value.bytes);
        break;
      }
      case ValueKind::kNull:
        EXPECT_TRUE(v.IsNull());
        break;
    }
    // Next on the last row succeeds and moves to the end, which is what IsEof checks after the
    // loop.
    ASSERT_TRUE(select.Next(&error));
  }
  EXPECT_TRUE(select.IsEof());
}

TEST_F(SqlDriver, TextThatIsNoUtf8IsReadWithReplacementCharacters) {
  Exec("CREATE TABLE t(v)");
  // The middle byte 0xFF can never occur in UTF-8, so the stored text is ill-formed between a and
  // b.
  Exec("INSERT INTO t(v) VALUES(CAST(X'61FF62' AS TEXT))");
  Query query;
  query.SetConnection(&m_Connection);
  query.SetSql("SELECT v FROM t");
  std::string error;
  ASSERT_TRUE(query.Open(&error));
  Field field;
  ASSERT_TRUE(query.FieldByName("v", &field, &error));
  // The literal is split so the "b" is not read as part of the \xbd hex escape; the three middle
  // bytes are U+FFFD in UTF-8.
  EXPECT_EQ(field.AsText(), "a\xef\xbf\xbd" "b");
}

TEST_F(SqlDriver, FieldsConvertAndNameWhatTheyCannot) {
  Query query;
  query.SetConnection(&m_Connection);
  query.SetSql(
      "SELECT 2147483648 AS big, '2023-03-15 12:00:00.000' AS iso, 45000.5 AS days, 45000 AS whole, "
      "'soon' AS bad, NULL AS empty");
  std::string error;
  ASSERT_TRUE(query.Open(&error)) << error;
  Field field;
  // 5 shows that a failed AsInt32 leaves the output untouched.
  int32_t narrow = 5;
  ASSERT_TRUE(query.FieldByName("BIG", &field, &error));
  EXPECT_FALSE(field.AsInt32(&narrow, &error));
  // 2147483648 is one past the largest 32-bit integer. The message names the field as the SELECT
  // spells it, "big", not as it was asked for.
  EXPECT_EQ(error, "Field [big] holds 2147483648, which is no 32-bit integer.");
  EXPECT_EQ(narrow, 5);
  double when = -1;
  for (const char *name : {"iso", "days"}) {
    ASSERT_TRUE(query.FieldByName(name, &field, &error));
    ASSERT_TRUE(field.AsDateTime(&when, &error)) << name;
    // The ISO text at 12:00 and the number 45000.5 give the same value; noon is the half day.
    EXPECT_EQ(when, 45000.5) << name;
  }
  ASSERT_TRUE(query.FieldByName("whole", &field, &error));
  ASSERT_TRUE(field.AsDateTime(&when, &error));
  EXPECT_EQ(when, 45000);
  ASSERT_TRUE(query.FieldByName("empty", &field, &error));
  ASSERT_TRUE(field.AsDateTime(&when, &error));
  EXPECT_EQ(when, 0);
  ASSERT_TRUE(query.FieldByName("bad", &field, &error));
  EXPECT_FALSE(field.AsDateTime(&when, &error));
  EXPECT_EQ(error, "Field [bad] holds 'soon', which is no date-time.");
  EXPECT_FALSE(query.FieldByName("missing", &field, &error));
  EXPECT_EQ(error, "Field [missing] not found.");
}

// Trace: the insert adds 3 rows; the update changes 2 and 3 only (2 rows); the select and the
// CREATE change none; the second update matches nothing; the delete removes 1, 12 and 13 (3 rows).
TEST_F(SqlDriver, RowsAffectedCountOnlyTheRowsTheStatementChanged) {
  Exec("CREATE TABLE t(a INTEGER)");
  const struct {
    const char *sql;
    int64_t rows;
  } cases[] = {
      {"INSERT INTO t(a) VALUES(1),(2),(3)", 3},
      {"UPDATE t SET a=a+10 WHERE a>1", 2},
      {"SELECT * FROM t", 0},
      {"CREATE TABLE u(b INTEGER)", 0},
      {"UPDATE t SET a=0 WHERE a>100", 0},
      {"DELETE FROM t", 3},
  };
  Query query;
  query.SetConnection(&m_Connection);
  for (const auto &c : cases) {
    query.SetSql(c.sql);
    int64_t rows = -1;
    std::string error;
    ASSERT_TRUE(query.Execute(&rows, &error)) << c.sql << ": " << error;
    EXPECT_EQ(rows, c.rows) << c.sql;
  }
}

TEST_F(SqlDriver, OneTextHoldsOneStatement) {
  Exec("CREATE TABLE t(a INTEGER)");
  Query query;
  query.SetConnection(&m_Connection);
  // The second statement is refused before anything runs: the Column check below finds only the
  // later single 1.
  query.SetSql("INSERT INTO t(a) VALUES(1); DROP TABLE t");
  std::string error;
  EXPECT_FALSE(query.Execute(nullptr, &error));
  EXPECT_EQ(error, kManyStatementsText);
  // A trailing semicolon followed only by white space still counts as one statement.
  query.SetSql("INSERT INTO t(a) VALUES(1);\n ");
  ASSERT_TRUE(query.Execute(nullptr, &error)) << error;
  EXPECT_EQ(Column("SELECT a AS v FROM t"), std::vector<int64_t>{1});
}

// Trace: 1 goes in at depth 1, 2 in a savepoint that is rolled back, 3 in a second savepoint
// committed back to depth 1, and the outer commit keeps {1, 3}.
TEST_F(SqlDriver, InnerTransactionsAreSavepoints) {
  Exec("CREATE TABLE t(v INTEGER)");
  std::string error;
  ASSERT_TRUE(m_Connection.StartTransaction(&error)) << error;
  Exec("INSERT INTO t(v) VALUES(1)");
  ASSERT_TRUE(m_Connection.StartTransaction(&error)) << error;
  EXPECT_EQ(m_Connection.GetTransactionDepth(), 2);
  Exec("INSERT INTO t(v) VALUES(2)");
  ASSERT_TRUE(m_Connection.Rollback(&error)) << error;
  ASSERT_TRUE(m_Connection.StartTransaction(&error)) << error;
  Exec("INSERT INTO t(v) VALUES(3)");
  ASSERT_TRUE(m_Connection.Commit(&error)) << error;
  EXPECT_EQ(m_Connection.GetTransactionDepth(), 1);
  ASSERT_TRUE(m_Connection.Commit(&error)) << error;
  EXPECT_FALSE(m_Connection.InTransaction());
  EXPECT_EQ(Column("SELECT v FROM t ORDER BY v"), (std::vector<int64_t>{1, 3}));

  // An outer rollback takes the committed inner work with it.
  ASSERT_TRUE(m_Connection.StartTransaction(&error));
  ASSERT_TRUE(m_Connection.StartTransaction(&error));
  Exec("INSERT INTO t(v) VALUES(4)");
  ASSERT_TRUE(m_Connection.Commit(&error));
  // At depth 1 this rollback ends the outer transaction and undoes 4, although the savepoint
  // holding it was committed.
  ASSERT_TRUE(m_Connection.Rollback(&error));
  EXPECT_EQ(Column("SELECT v FROM t ORDER BY v"), (std::vector<int64_t>{1, 3}));
  // Without a transaction both ends do nothing.
  EXPECT_TRUE(m_Connection.Commit(&error));
  EXPECT_TRUE(m_Connection.Rollback(&error));
}

TEST_F(SqlDriver, AWriteTransactionWaitsForAnotherWriterToFinish) {
  Exec("CREATE TABLE t(v INTEGER)");
  Connection other;
  // A second connection to the same file, so the two compete for SQLite's one write lock.
  ASSERT_TRUE(Open(other));
  std::string error;
  ASSERT_TRUE(m_Connection.StartTransaction(&error)) << error;
  Exec("INSERT INTO t(v) VALUES(1)");
  // Commits from another thread after 200 ms; the main thread does not use m_Connection meanwhile,
  // keeping it to one thread at a time.
  std::thread finisher([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string finishError;
    EXPECT_TRUE(m_Connection.Commit(&finishError)) << finishError;
  });
  // Blocks on the write lock until the commit above, well within the busy time-out.
  const bool started = other.StartTransaction(&error);
  // Joined before any ASSERT, because returning early with a joinable std::thread would end the
  // process in the thread's destructor.
  finisher.join();
  ASSERT_TRUE(started) << error;
  Exec("INSERT INTO t(v) VALUES(2)", other);
  ASSERT_TRUE(other.Commit(&error)) << error;
  EXPECT_EQ(Column("SELECT v FROM t ORDER BY v"), (std::vector<int64_t>{1, 2}));
}

TEST_F(SqlDriver, CursorsWalkRewindAndEndOnEmptyResults) {
  Exec("CREATE TABLE t(v INTEGER)");
  Exec("INSERT INTO t(v) VALUES(1),(2),(3)");
  Query query;
  query.SetConnection(&m_Connection);
  query.SetSql("SELECT v FROM t WHERE v>:min ORDER BY v");
  std::string error;
  ASSERT_TRUE(query.SetParam("min", Value::Integer(0), &error));
  ASSERT_TRUE(query.Open(&error));
  Field field;
  // Moves forward from row 1 to row 3 without running the statement again.
  ASSERT_TRUE(query.MoveToRecNo(3, &error));
  ASSERT_TRUE(query.FieldByName("v", &field, &error));
  EXPECT_EQ(field.AsInt64(), 3);
  // The cursor is not on row 1, so First runs the statement again.
  ASSERT_TRUE(query.First(&error));
  EXPECT_EQ(query.GetRecNo(), 1);
  ASSERT_TRUE(query.FieldByName("v", &field, &error));
  EXPECT_EQ(field.AsInt64(), 1);
  // Only 3 rows match, so row 5 leaves the cursor at the end, where no field can be read.
  ASSERT_TRUE(query.MoveToRecNo(5, &error));
  EXPECT_TRUE(query.IsEof());
  EXPECT_FALSE(query.FieldByName("v", &field, &error));

  // Matched without case against :min; storing a value closes the cursor. With min 3 no row
  // matches.
  ASSERT_TRUE(query.SetParam("MIN", Value::Integer(3), &error));
  EXPECT_FALSE(query.IsActive());
  ASSERT_TRUE(query.Open(&error));
  EXPECT_TRUE(query.IsEof());
  // At the end of an empty result, Next succeeds and does nothing, and First runs again to the
  // end.
  ASSERT_TRUE(query.Next(&error));
  ASSERT_TRUE(query.First(&error));
  EXPECT_TRUE(query.IsEof());
  query.Close();
  // After Close the cursor is gone, so Next fails rather than doing nothing.
  EXPECT_FALSE(query.Next(&error));
  EXPECT_EQ(error, kNotOpenText);
}

TEST_F(SqlDriver, ValuesOutliveChangesOfTheText) {
  Exec("CREATE TABLE t(v INTEGER)");
  Exec("INSERT INTO t(v) VALUES(1),(2),(3),(4)");
  Query query;
  query.SetConnection(&m_Connection);
  const std::string inner = "SELECT v FROM t WHERE v>=:min";
  query.SetSql(inner);
  std::string error;
  ASSERT_TRUE(query.SetParam("min", Value::Integer(2), &error));
  // The value 2 of :min outlives the new text: 2, 3 and 4 match, so the count is 3.
  query.SetSql("SELECT COUNT(*) AS v FROM(" + inner + ") c");
  ASSERT_TRUE(query.Open(&error)) << error;
  Field field;
  ASSERT_TRUE(query.FieldByName("v", &field, &error));
  EXPECT_EQ(field.AsInt64(), 3);
  // Paging the same inner text keeps the value too: the highest match is 4.
  query.SetSql(inner + " ORDER BY v DESC LIMIT 1");
  ASSERT_TRUE(query.Open(&error)) << error;
  ASSERT_TRUE(query.FieldByName("v", &field, &error));
  EXPECT_EQ(field.AsInt64(), 4);
}

TEST_F(SqlDriver, QueriesOfOneTextOnOneConnectionRunSideBySide) {
  Exec("CREATE TABLE t(v INTEGER)");
  Exec("INSERT INTO t(v) VALUES(1),(2)");
  Query first, second;
  first.SetConnection(&m_Connection);
  second.SetConnection(&m_Connection);
  EXPECT_EQ(m_Connection.GetDataSetCount(), 2);
  std::string error;
  // Each round's SetSql closes both cursors, so both texts are prepared again while the other
  // query has the same text in use; the two cursors still stand on rows 1 and 2 independently.
  for (int round = 0; round < 3; ++round) {
    first.SetSql("SELECT v FROM t ORDER BY v");
    second.SetSql("SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(first.Open(&error));
    ASSERT_TRUE(second.Open(&error));
    ASSERT_TRUE(second.Next(&error));
    Field a, b;
    ASSERT_TRUE(first.FieldByName("v", &a, &error));
    ASSERT_TRUE(second.FieldByName("v", &b, &error));
    EXPECT_EQ(a.AsInt64(), 1);
    EXPECT_EQ(b.AsInt64(), 2);
  }
  // Null only detaches, so the connection counts one query less.
  second.SetConnection(nullptr);
  EXPECT_EQ(m_Connection.GetDataSetCount(), 1);
}

TEST_F(SqlDriver, DeletingAConnectionDetachesItsQueries) {
  // Held by pointer so the connection can be deleted while the query still stands on a row.
  auto connection = std::make_unique<Connection>();
  ASSERT_TRUE(Open(*connection));
  Exec("CREATE TABLE t(v INTEGER)", *connection);
  Exec("INSERT INTO t(v) VALUES(1),(2)", *connection);
  Query query;
  query.SetConnection(connection.get());
  query.SetSql("SELECT v FROM t");
  std::string error;
  ASSERT_TRUE(query.Open(&error));
  ASSERT_TRUE(query.HasConnection());
  // Deletes the connection under the open cursor; the query keeps what it needs and fails from now
  // on.
  connection.reset();
  EXPECT_FALSE(query.HasConnection());
  EXPECT_FALSE(query.Next(&error));
  EXPECT_EQ(error, kNoConnectionText);
  EXPECT_FALSE(query.Execute(nullptr, &error));
  EXPECT_EQ(error, kNoConnectionText);
  EXPECT_FALSE(query.SetParam("v", Value::Integer(1), &error));
  EXPECT_EQ(error, kNoConnectionText);
  // The query is deleted by the fixture's end, after the connection: nothing dangles.
}

TEST_F(SqlDriver, ConnectingCreatesAMissingFileAndRefusesWhatItCannotHonour) {
  // After SetUp's Connect the file still reads as empty; the CREATE TABLE below is the first
  // write.
  EXPECT_TRUE(testutil::ReadFile(m_Dir.File("test.db")).empty());
  Exec("CREATE TABLE t(v INTEGER)");
  EXPECT_FALSE(testutil::ReadFile(m_Dir.File("test.db")).empty());

  const struct {
    const char *driver, *database, *password, *locking, *error;
  } cases[] = {
      {"Oracle", "x.db", "", "", "Unknown driver name [Oracle]."},
      {"SQLite", "", "", "", "No database file is named."},
      {"sqlite", "x.db", "secret", "", "Database encryption is not supported."},
      {"SQLite", "x.db", "", "Shared", "Unknown locking mode [Shared]."},
      {"SQLite", "missing/x.db", "", "Normal", "unable to open database file"},
  };
  for (const auto &c : cases) {
    Connection connection;
    // An empty database name leaves Database empty; the driver is set after the text, so
    // SetParamsText does not replace it. The lowercase "sqlite" is accepted as a driver name and
    // fails on the password instead.
    connection.SetParamsText(std::string("Database=") + (*c.database ? m_Dir.File(c.database) : "") +
                             "\nPassword=" + c.password + "\nLockingMode=" + c.locking);
    connection.SetDriverName(c.driver);
    std::string error;
    EXPECT_FALSE(connection.Connect(&error)) << c.error;
    // Only the start of the message is compared, since the engine's own message may go on past the
    // expected text.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error);
    EXPECT_FALSE(connection.IsConnected());
    std::string transactionError;
    // A failed Connect leaves nothing to start a transaction on.
    EXPECT_FALSE(connection.StartTransaction(&transactionError));
    EXPECT_EQ(transactionError, kNotConnectedText);
  }
}

TEST_F(SqlDriver, ParameterListsRoundTripAsLines) {
  Connection connection;
  // Lines split at \r\n or \n and at the first '=', so "/a=b.db" stays whole; "broken line" has no
  // '=' and is dropped.
  connection.SetParamsText("Database=/a=b.db\r\nuser_name=x\nbroken line\nLockingMode=Normal");
  EXPECT_EQ(connection.GetParam("DATABASE"), "/a=b.db");
  connection.SetParam("User_Name", "y");
  connection.SetDriverName("SQLite");
  // Setting "User_Name" replaces the value of "user_name" in place under its stored spelling;
  // DriverID is new, so it comes last.
  EXPECT_EQ(connection.GetParamsText(), "Database=/a=b.db\nuser_name=y\nLockingMode=Normal\nDriverID=SQLite");
}

void Twice(std::span<const FunctionArg> args, FunctionResult *result) {
  // Setting no result leaves SQL NULL, as the IS NULL check in the test below confirms.
  if (args[0].GetKind() == ValueKind::kNull) return;
  if (args[0].GetKind() == ValueKind::kText) {
    result->SetText(std::string(args[0].AsText()) + std::string(args[0].AsText()));
    return;
  }
  result->SetInteger(args[0].AsInteger() * 2);
}

TEST_F(SqlDriver, FunctionsOfOurOwnReachEveryDatabaseTheConnectionOpens) {
  Connection connection;
  std::string error;
  // Added before Connect, so it is registered when the database opens; m_Connection below is open
  // already and gets it at once.
  ASSERT_TRUE(connection.AddFunction("twice", 1, Twice, &error));
  ASSERT_TRUE(Open(connection));
  EXPECT_EQ(Column("SELECT twice(21) AS v", connection), std::vector<int64_t>{42});
  EXPECT_EQ(Column("SELECT twice(NULL) IS NULL AS v", connection), std::vector<int64_t>{1});
  EXPECT_EQ(Column("SELECT twice('ab')='abab' AS v", connection), std::vector<int64_t>{1});
  ASSERT_TRUE(m_Connection.AddFunction("twice", 1, Twice, &error));
  EXPECT_EQ(Column("SELECT twice(4) AS v"), std::vector<int64_t>{8});
}

}  // namespace
}  // namespace sqldriver
