/*
 * Gives each test its own database for an Engine value. The two SQLite variants use a file in a
 * temporary folder; PostgreSQL and MariaDB get a new, uniquely named database on a server taken
 * from environment variables, made in the constructor and dropped in the destructor. NewSql builds
 * the engine's dialect object, including local subclasses that route the PostgreSQL and SQLite
 * dialects, and the MS SQL dialect on PostgreSQL, through ODBC. Configure, Rows and Exec reach the
 * same database over a plain driver connection, opened anew for each call. A setup failure leaves
 * a message that IsReady reports.
 */
#include "tests/support/sqlengines.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "storage/jexxtsqlmssql.h"
#include "storage/jexxtsqlmysql.h"
#include "storage/jexxtsqlpostgresql.h"
#include "storage/jexxtsqlsqlite.h"
#include "tests/support/sqltest.h"

namespace sqltest {

namespace {

// These section names appear both in the odbcinst.ini written below and in the connection
// parameters, so they must match.
constexpr const char *kPgOdbcDriver = "PostgreSQL Unicode";
constexpr const char *kSqliteOdbcDriver = "SQLite3";

// An unset variable reads as empty, which the constructor treats as not configured.
std::string Environment(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A database name that no other test, process or run on the same server takes.
std::string NewDatabaseName() {
  // Process id plus a per-process counter: pid 4242's third database is brannock_t4242_2. The
  // counter is atomic, so concurrent constructors get different numbers.
  static std::atomic<int> counter{0};
  return "brannock_t" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

// The PostgreSQL dialect whose connections go through the ODBC driver.
class COdbcPostgreSql : public CJexXTSqlPostgreSql {
 public:
  // Keeps every parameter the base set and only swaps the driver for ODBC with the PostgreSQL
  // section. A failure in the base is passed on unchanged.
  bool SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) override {
    if (!CJexXTSqlPostgreSql::SetConnectionParams(connection, error)) return false;
    connection->SetDriverName(sqldriver::kOdbcDriverName);
    connection->SetParam(sqldriver::kOdbcDriverParam, kPgOdbcDriver);
    return true;
  }
};

// The MS SQL Server dialect's texts on PostgreSQL through ODBC.
class CMsSqlOnPostgreSql : public CJexXTSqlMsSql {
 public:
  // The MS SQL dialect's parameters, with the driver swapped for the PostgreSQL ODBC section.
  bool SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) override {
    if (!CJexXTSqlMsSql::SetConnectionParams(connection, error)) return false;
    connection->SetDriverName(sqldriver::kOdbcDriverName);
    connection->SetParam(sqldriver::kOdbcDriverParam, kPgOdbcDriver);
    return true;
  }
};

// The SQLite dialect through the SQLite ODBC driver.
class COdbcSqlite : public CJexXTSqlSqlite {
 public:
  bool SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) override {
    if (!CJexXTSqlSqlite::SetConnectionParams(connection, error)) return false;
    connection->SetDriverName(sqldriver::kOdbcDriverName);
    connection->SetParam(sqldriver::kOdbcDriverParam, kSqliteOdbcDriver);
    return true;
  }
  // A case-insensitive substring test: instr gives 0 when b does not occur in a.
  std::string GetContainsSql(const std::string &a, const std::string &b) override {
    return "(instr(lower(" + a + "),lower(" + b + "))<>0)";
  }
  // The driver takes a column's kind from its declared type, and knows BLOB, not LONGBLOB.
  std::string GetBlobType() override { return "BLOB"; }
  // Rewrites LONGBLOB column types in DDL to BLOB, the same type GetBlobType reports.
  std::string ConvertDdl(const std::string &statement) override {
    return ReplaceDdlTypes(statement, {{"LONGBLOB", GetBlobType()}});
  }

 protected:
  // Overrides the base with a no-op, so no setup runs on this dialect's connections.
  bool InitConnection(CJexXTSqlConnection *, std::string *) override { return true; }
};

bool IsPostgreSql(Engine engine) { return engine == Engine::kPostgreSql || engine == Engine::kOdbcPostgreSql; }

// unixODBC finds its drivers in $ODBCSYSINI/odbcinst.ini. The system's list (Debian's) turns on
// the PostgreSQL driver's communication log, a file in /tmp per process that nothing removes;
// the tests name the drivers they use in a list of their own, in a folder that lives as long
// as the process. Set before the process's first ODBC connection, while no other thread reads
// the environment.
void UseOwnOdbcDriverList() {
  // Function-local statics: the folder is made and the file written once per process, on the first
  // EngineDatabase, however many are built later.
  static const testutil::TempDir folder;
  static const bool written = [] {
    const std::string list = std::string("[") + kPgOdbcDriver + "]\nDriver=psqlodbcw.so\nCommLog=0\nDebug=0\n\n[" +
                             kSqliteOdbcDriver + "]\nDriver=libsqlite3odbc.so\n";
    // ODBCSYSINI is set only when the file was written. The final 1 overwrites any value already
    // there.
    return testutil::WriteFile(folder.File("odbcinst.ini"), list) && setenv("ODBCSYSINI", folder.Path().c_str(), 1) == 0;
  }();
  (void)written;  // without the list the system's applies: the drivers still work
}

}  // namespace

std::vector<Engine> AllEngines() {
  return {Engine::kSqlite, Engine::kPostgreSql, Engine::kMariaDb, Engine::kOdbcPostgreSql, Engine::kOdbcSqlite};
}

std::string EngineName(Engine engine) {
  switch (engine) {
    case Engine::kSqlite:
      return "Sqlite";
    case Engine::kPostgreSql:
      return "PostgreSql";
    case Engine::kMariaDb:
      return "MariaDb";
    case Engine::kOdbcPostgreSql:
      return "OdbcPostgreSql";
    case Engine::kOdbcSqlite:
      return "OdbcSqlite";
  }
  // Reached only for a value outside the enum.
  return "";
}

EngineDatabase::EngineDatabase(Engine engine) : m_Engine(engine) {
  // Runs for every engine, so the list is in place before any ODBC connection in the process.
  UseOwnOdbcDriverList();
  if (engine == Engine::kSqlite || engine == Engine::kOdbcSqlite) {
    // SQLite needs no server. m_Server stays empty, which is how the destructor knows not to drop
    // anything.
    m_Database = m_Dir.File("test.db");
    return;
  }
  const char *serverVariable = IsPostgreSql(engine) ? "BRANNOCK_TEST_PG_SERVER" : "BRANNOCK_TEST_MARIADB_SERVER";
  m_Server = Environment(serverVariable);
  m_User = Environment("BRANNOCK_TEST_DB_USER");
  m_Password = Environment("BRANNOCK_TEST_DB_PASSWORD");
  if (m_Server.empty() || m_User.empty()) {
    m_Error = std::string(serverVariable) + " or BRANNOCK_TEST_DB_USER is not set: scripts/test.sh starts the servers";
    return;
  }
  // The new database is made on the server's own first database.
  m_Database = IsPostgreSql(engine) ? "postgres" : "";
  const std::string name = NewDatabaseName();
  std::string error;
  // Exec connects to m_Database, so m_Database must first name the maintenance database
  // ("postgres") or none (MariaDB). It switches to the new name only after CREATE succeeds.
  if (!Exec("CREATE DATABASE " + name, &error)) {
    m_Error = "CREATE DATABASE " + name + ": " + error;
    return;
  }
  m_Database = name;
}

// Nothing is dropped after a failed setup or for SQLite. PostgreSQL refuses to drop the database a
// session is connected to, so the connection moves away first, and WITH (FORCE) also ends sessions
// still attached to it. The result is ignored.
EngineDatabase::~EngineDatabase() {
  if (!m_Error.empty() || m_Server.empty()) return;
  const std::string name = m_Database;
  m_Database = IsPostgreSql(m_Engine) ? "postgres" : "";
  (void)Exec("DROP DATABASE " + name + (IsPostgreSql(m_Engine) ? " WITH (FORCE)" : ""), nullptr);
}

// error may be null. The message is copied only when a pointer is given.
bool EngineDatabase::IsReady(std::string *error) const {
  if (error != nullptr) *error = m_Error;
  return m_Error.empty();
}

// Each call returns a new, unconnected dialect object holding this database's settings. For
// SQLite, server, user and password are empty.
std::unique_ptr<CJexXTSql> EngineDatabase::NewSql() const {
  std::unique_ptr<CJexXTSql> sql;
  switch (m_Engine) {
    case Engine::kSqlite:
      sql = std::make_unique<CJexXTSqlSqlite>();
      break;
    case Engine::kPostgreSql:
      sql = std::make_unique<CJexXTSqlPostgreSql>();
      break;
    case Engine::kMariaDb:
      sql = std::make_unique<CJexXTSqlMySql>();
      break;
    case Engine::kOdbcPostgreSql:
      sql = std::make_unique<COdbcPostgreSql>();
      break;
    case Engine::kOdbcSqlite:
      sql = std::make_unique<COdbcSqlite>();
      break;
  }
  (void)sql->SetServer(m_Server);
  sql->SetUserName(m_User);
  sql->SetPassword(m_Password);
  sql->SetDatabase(m_Database);
  return sql;
}

// Always uses the PostgreSQL ODBC section, whatever m_Engine is.
std::unique_ptr<CJexXTSql> EngineDatabase::NewMsSqlOnThis() const {
  auto sql = std::make_unique<CMsSqlOnPostgreSql>();
  (void)sql->SetServer(m_Server);
  sql->SetUserName(m_User);
  sql->SetPassword(m_Password);
  sql->SetDatabase(m_Database);
  return sql;
}

// The server is split at its first colon: "db:5433" gives Server db and Port 5433. Without a
// colon, substr(0, npos) keeps the whole name and no Port is set.
void EngineDatabase::Configure(sqldriver::Connection *connection) const {
  connection->SetParam("Database", m_Database);
  const size_t colon = m_Server.find(':');
  connection->SetParam("Server", m_Server.substr(0, colon));
  if (colon != std::string::npos) connection->SetParam("Port", m_Server.substr(colon + 1));
  connection->SetParam("User_Name", m_User);
  connection->SetParam("Password", m_Password);
  switch (m_Engine) {
    case Engine::kSqlite:
      connection->SetDriverName(sqldriver::kSqliteDriverName);
      break;
    case Engine::kPostgreSql:
      connection->SetDriverName(sqldriver::kPgDriverName);
      break;
    case Engine::kMariaDb:
      connection->SetDriverName(sqldriver::kMySqlDriverName);
      break;
    case Engine::kOdbcPostgreSql:
      connection->SetDriverName(sqldriver::kOdbcDriverName);
      connection->SetParam(sqldriver::kOdbcDriverParam, kPgOdbcDriver);
      break;
    case Engine::kOdbcSqlite:
      connection->SetDriverName(sqldriver::kOdbcDriverName);
      connection->SetParam(sqldriver::kOdbcDriverParam, kSqliteOdbcDriver);
      break;
  }
}

// A fresh connection for each call, so no session state carries over between calls.
std::vector<std::string> EngineDatabase::Rows(const std::string &sql) const {
  sqldriver::Connection connection;
  Configure(&connection);
  return RowsOf(&connection, sql);
}

// Returns false, with *error filled by the driver, when either connecting or executing fails.
bool EngineDatabase::Exec(const std::string &sql, std::string *error) const {
  sqldriver::Connection connection;
  Configure(&connection);
  if (!connection.Connect(error)) return false;
  sqldriver::Query query;
  query.SetConnection(&connection);
  query.SetSql(sql);
  return query.Execute(nullptr, error);
}

// The default branch covers kSqlite and both ODBC engines, so kOdbcPostgreSql also reports the
// SQLite constant.
int32_t EngineDatabase::GetDriverType() const {
  switch (m_Engine) {
    case Engine::kPostgreSql:
      return kSqlDriverPostgreSql;
    case Engine::kMariaDb:
      return kSqlDriverMySql;
    default:
      return kSqlDriverSqlite;
  }
}

// MariaDB commits DDL implicitly, so its schema changes cannot be rolled back.
bool EngineDatabase::HasTransactionalDdl() const { return m_Engine != Engine::kMariaDb; }

// False only for SQLite over ODBC.
bool EngineDatabase::SerialisesWriters() const { return m_Engine != Engine::kOdbcSqlite; }

}  // namespace sqltest
