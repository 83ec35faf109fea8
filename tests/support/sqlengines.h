// The engines that the SQL layer's conformance suite runs on, each with a database of its own
// per test: a SQLite file, or a new database on the test servers that scripts/test.sh starts
// (scripts/db-servers.sh), named by BRANNOCK_TEST_PG_SERVER, BRANNOCK_TEST_MARIADB_SERVER,
// BRANNOCK_TEST_DB_USER and BRANNOCK_TEST_DB_PASSWORD. Through ODBC the suite reaches
// PostgreSQL with its ODBC driver ("PostgreSQL Unicode") and SQLite with its ("SQLite3"), named
// in a driver list of the test process's own (ODBCSYSINI), which keeps the drivers' logs off.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/jexxtsql.h"
#include "storage/sqldriver.h"
#include "tests/support/testutil.h"

namespace sqltest {

enum class Engine { kSqlite, kPostgreSql, kMariaDb, kOdbcPostgreSql, kOdbcSqlite };

// Every engine, for the suite's parameters, and its name in test names.
std::vector<Engine> AllEngines();
std::string EngineName(Engine engine);

// A database of its own on the engine, deleted (dropped) with the object.
class EngineDatabase {
 public:
  explicit EngineDatabase(Engine engine);
  ~EngineDatabase();
  EngineDatabase(const EngineDatabase &) = delete;
  EngineDatabase &operator=(const EngineDatabase &) = delete;

  // False with the reason when the database could not be made (a server that is not set or
  // does not answer).
  bool IsReady(std::string *error) const;
  Engine GetEngine() const { return m_Engine; }
  // A new database object of the engine's dialect on this database (the caller owns it).
  // The SQLite dialect through ODBC writes its contains test with SQLite's own instr, since
  // no function of ours reaches an engine behind ODBC, and its blobs as BLOB, the type name
  // that the driver reads as bytes.
  std::unique_ptr<CJexXTSql> NewSql() const;
  // A new MS SQL Server dialect object whose connections reach this database (PostgreSQL
  // through ODBC): its texts run on PostgreSQL.
  std::unique_ptr<CJexXTSql> NewMsSqlOnThis() const;

  // What CJexXSqlDb::Open takes for this database: the dialect's driver type (SQLite,
  // PostgreSQL and MariaDB only; their own backends), the server text, the database (a file
  // path for SQLite), the user name and the password.
  int32_t GetDriverType() const;
  const std::string &GetServer() const { return m_Server; }
  const std::string &GetDatabase() const { return m_Database; }
  const std::string &GetUser() const { return m_User; }
  const std::string &GetPassword() const { return m_Password; }

  // Statements past the layer under test, on a connection of their own: the rows as texts
  // ("|" between columns, NULL as "NULL"; a failure as one row "ERROR: " and the message).
  std::vector<std::string> Rows(const std::string &sql) const;
  [[nodiscard]] bool Exec(const std::string &sql, std::string *error) const;

  // Whether the engine takes DDL into its transactions (MariaDB commits it at once) and lets
  // a second writer of one row wait for the first one's commit (the SQLite ODBC driver's
  // transactions begin without the write lock, so one of two writers fails).
  bool HasTransactionalDdl() const;
  bool SerialisesWriters() const;

 private:
  // Sets the driver and parameters of a connection to this database.
  void Configure(sqldriver::Connection *connection) const;

  Engine m_Engine;
  testutil::TempDir m_Dir;
  std::string m_Server, m_User, m_Password, m_Database;
  std::string m_Error;  // why the database is not ready; empty when it is
};

}  // namespace sqltest
