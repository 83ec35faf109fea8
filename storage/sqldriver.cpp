/*
 * Implements the driver's connection, query, field and parameter layer over several database
 * backends. A Connection keeps name=value parameters and registered functions; Connect uses them
 * to open a Backend chosen by the driver name. The open backend lives in a ConnectionCore shared
 * with every Query set on the connection, which also holds the statement cache and the transaction
 * depth. A Query checks a prepared Statement out of that cache by its SQL text, binds its named
 * values on Run, and walks a forward-only cursor with Step. Fields read columns of the current row
 * through their query.
 */
#include "storage/sqldriver.h"

#include <atomic>
#include <list>
#include <new>
#include <unordered_map>

#include "foundation/jexxutf16.h"
#include "platform/errortext.h"
#include "storage/mariadbbackend.h"
#include "storage/odbcbackend.h"
#include "storage/pgbackend.h"
#include "storage/sqldatetime.h"
#include "storage/sqlitebackend.h"
#include "storage/sqlparams.h"

namespace sqldriver {

namespace {

using platform::SetError;

}  // namespace

// The open backend with its prepared-statement cache. Shared by the connection and its
// queries: it lives until the last of them lets it go, so a query whose connection was
// deleted can still be deleted or asked, safely, and answers kNoConnectionText.
class ConnectionCore {
 public:
  ConnectionCore() = default;
  // Index first, because its keys view texts held by cached statements. Then the cached
  // statements, which are destroyed while the backend that prepared them still exists.
  ~ConnectionCore() {
    m_Index.clear();
    m_Cache.clear();
    // Closing rolls back whatever transaction is still open.
    m_Backend.reset();
  }
  ConnectionCore(const ConnectionCore &) = delete;
  ConnectionCore &operator=(const ConnectionCore &) = delete;

  // The statement of the text: from the cache (it leaves the cache while the query holds
  // it) or newly prepared.
  std::unique_ptr<Statement> CheckOut(const std::string &text, std::string *error) {
    // Two queries with the same text never share a statement: the first takes the cached one, and
    // the second finds no entry and prepares its own.
    auto found = m_Index.find(text);
    if (found != m_Index.end()) {
      std::unique_ptr<Statement> statement = std::move(*found->second);
      m_Cache.erase(found->second);
      m_Index.erase(found);
      return statement;
    }
    // A null result carries the backend's error back to the query.
    return m_Backend->Prepare(text, error);
  }

  // Takes a statement back for reuse; the least recently used one leaves a full cache.
  // Without memory for the cache entry the statement is deleted.
  void GiveBack(std::unique_ptr<Statement> statement) noexcept {
    statement->Reset();
    // The statement is dropped here, destroyed with the parameter, in two cases: after the
    // Connection is gone, or when its text is already cached, as when a second query held its own
    // copy.
    if (m_Detached.load() || m_Index.count(statement->GetText()) != 0) return;
    try {
      m_Cache.push_front(std::move(statement));
      m_Index.emplace(m_Cache.front()->GetText(), m_Cache.begin());
    } catch (const std::bad_alloc &) {
      // If push_front worked but emplace threw, the new front has no index entry and is removed so
      // list and index stay in step. If push_front itself threw, the front is an older indexed
      // entry and stays.
      if (!m_Cache.empty() && m_Index.count(m_Cache.front()->GetText()) == 0) m_Cache.pop_front();
      return;
    }
    // The back is the statement given back longest ago. Its index entry goes first because that
    // key views the statement's text.
    if (m_Cache.size() > kStatementCacheSize) {
      m_Index.erase(m_Cache.back()->GetText());
      m_Cache.pop_back();
    }
  }

  // An engine that ended a transaction by itself ends ours.
  void SyncDepth() {
    // The engine can leave a transaction without a Commit or Rollback from here, so every use of
    // m_Depth resyncs first.
    if (m_Backend && m_Backend->IsOutsideTransaction()) m_Depth = 0;
  }

  std::unique_ptr<Backend> m_Backend;
  // Set by the Connection's destructor. Queries still holding the core then refuse work, and no
  // statement returns to the cache.
  std::atomic<bool> m_Detached{false};
  // The number of queries set on this connection, kept by Query::SetConnection.
  std::atomic<int> m_DataSets{0};
  // 0 means no transaction and 1 the outer one; depth n > 1 also has savepoints jexx_1 to
  // jexx_(n-1).
  int m_Depth = 0;

 private:
  // Most recently given back first. The index keys view the texts of the cached statements.
  std::list<std::unique_ptr<Statement>> m_Cache;
  std::unordered_map<std::string_view, std::list<std::unique_ptr<Statement>>::iterator> m_Index;
};

// Default for engines without user SQL functions: registration fails with this message.
bool Backend::AddFunction(const std::string &, int, ScalarFunction, std::string *error) {
  SetError(error, "The database engine takes no SQL functions of ours.");
  return false;
}

Connection::Connection() {
  // Without memory for the core, Connect fails with kMemoryText.
  try {
    m_Core = std::make_shared<ConnectionCore>();
  } catch (const std::bad_alloc &) {
  }
}

// Only marks the core detached. The backend stays open until the last query holding the core lets
// it go, when the core's destructor closes it.
Connection::~Connection() {
  if (m_Core) m_Core->m_Detached.store(true);
}

void Connection::ClearParams() { m_Params.clear(); }

// Names match ignoring ASCII case. A known name keeps its place and takes the new value; a new
// name goes last.
void Connection::SetParam(const std::string &name, const std::string &value) {
  for (auto &param : m_Params)
    if (EqualsIgnoreAsciiCase(param.first, name)) {
      param.second = value;
      return;
    }
  m_Params.emplace_back(name, value);
}

std::string Connection::GetParam(const std::string &name) const {
  for (const auto &param : m_Params)
    if (EqualsIgnoreAsciiCase(param.first, name)) return param.second;
  return std::string();
}

// One name=value per line, joined by '\n', in the order names were first set.
std::string Connection::GetParamsText() const {
  std::string text;
  for (const auto &param : m_Params) {
    if (!text.empty()) text += '\n';
    text += param.first + "=" + param.second;
  }
  return text;
}

// Splits at '\r' or '\n', so "\r\n" yields an empty line between them. Lines without '=' are
// skipped, and only the first '=' splits, so values may contain '='. A repeated name keeps its
// last value.
void Connection::SetParamsText(const std::string &text) {
  m_Params.clear();
  size_t start = 0;
  // The <= makes the text after the last break a line of its own, even when empty.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) SetParam(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    start = end + 1;
  }
}

// Recorded for every later Connect and registered now when a backend is open. When not connected
// it returns true without asking any engine.
bool Connection::AddFunction(const std::string &name, int argCount, ScalarFunction function, std::string *error) {
  try {
    m_Functions.push_back({name, {argCount, function}});
  } catch (const std::bad_alloc &) {
    SetError(error, kMemoryText);
    return false;
  }
  return !IsConnected() || m_Core->m_Backend->AddFunction(name, argCount, function, error);
}

std::unique_ptr<Backend> Connection::OpenBackend(std::string *error) const {
  const std::string driver = GetDriverName();
  ServerParams server;
  server.host = GetParam("Server");
  server.port = GetParam("Port");
  server.database = GetParam("Database");
  server.user = GetParam("User_Name");
  server.password = GetParam("Password");
  // An empty driver name selects SQLite, whose Database parameter names the file.
  if (driver.empty() || EqualsIgnoreAsciiCase(driver, kSqliteDriverName)) {
    if (server.database.empty()) {
      SetError(error, "No database file is named.");
      return nullptr;
    }
    if (!server.password.empty()) {
      SetError(error, "Database encryption is not supported.");
      return nullptr;
    }
    const std::string lockingMode = GetParam("LockingMode");
    const bool exclusive = EqualsIgnoreAsciiCase(lockingMode, "Exclusive");
    // Exclusive, Normal or nothing, in any ASCII case; any other word is refused rather than taken
    // as Normal.
    if (!exclusive && !lockingMode.empty() && !EqualsIgnoreAsciiCase(lockingMode, "Normal")) {
      SetError(error, "Unknown locking mode [" + lockingMode + "].");
      return nullptr;
    }
    return OpenSqliteBackend(server.database, exclusive, error);
  }
  if (EqualsIgnoreAsciiCase(driver, kPgDriverName)) return OpenPgBackend(server, error);
  if (EqualsIgnoreAsciiCase(driver, kMySqlDriverName)) {
    const std::string charset = GetParam("CharacterSet");
    // utf8mb4 is used when no CharacterSet is given.
    return OpenMariaDbBackend(server, charset.empty() ? "utf8mb4" : charset, error);
  }
  const bool msSql = EqualsIgnoreAsciiCase(driver, kMsSqlDriverName);
  if (msSql || EqualsIgnoreAsciiCase(driver, kOdbcDriverName)) {
    std::string odbcDriver = GetParam(kOdbcDriverParam);
    // Only MsSql gets a default ODBC driver; plain ODBC passes the parameter as it stands, even
    // when empty.
    if (odbcDriver.empty() && msSql) odbcDriver = kMsSqlOdbcDriver;
    return OpenOdbcBackend(odbcDriver, server, EqualsIgnoreAsciiCase(GetParam("OSAuthent"), "Yes"), error);
  }
  SetError(error, "Unknown driver name [" + driver + "].");
  return nullptr;
}

bool Connection::Connect(std::string *error) {
  if (!m_Core) {
    SetError(error, kMemoryText);
    return false;
  }
  if (m_Core->m_Backend) return true;
  std::unique_ptr<Backend> backend;
  try {
    // OpenBackend's string building can throw bad_alloc. Backend failures instead come back as
    // null with error set.
    backend = OpenBackend(error);
  } catch (const std::bad_alloc &) {
    SetError(error, kMemoryText);
    return false;
  }
  if (!backend) return false;
  // Functions are registered before the backend is installed. A failure therefore discards the new
  // backend and leaves the connection unconnected.
  for (const auto &function : m_Functions)
    if (!backend->AddFunction(function.first, function.second.first, function.second.second, error)) return false;
  m_Core->m_Backend = std::move(backend);
  // A new backend starts outside any transaction.
  m_Core->m_Depth = 0;
  return true;
}

bool Connection::IsConnected() const { return m_Core && m_Core->m_Backend != nullptr; }

namespace {

// The name of the savepoint of depth n (the outer transaction is depth 0).
std::string SavepointName(int depth) { return "jexx_" + std::to_string(depth); }

}  // namespace

bool Connection::StartTransaction(std::string *error) {
  if (!IsConnected()) {
    SetError(error, kNotConnectedText);
    return false;
  }
  // Resyncing first keeps a transaction the engine already ended from turning this start into a
  // savepoint.
  m_Core->SyncDepth();
  Backend &backend = *m_Core->m_Backend;
  const int depth = m_Core->m_Depth;
  // Depth 0 begins the outer transaction; deeper starts open a savepoint named after the current
  // depth, so a start at depth 1 creates jexx_1. The depth rises only on success.
  if (!(depth == 0 ? backend.Begin(error) : backend.Savepoint(SavepointName(depth), error))) return false;
  ++m_Core->m_Depth;
  return true;
}

bool Connection::Commit(std::string *error) {
  if (!IsConnected()) {
    SetError(error, kNotConnectedText);
    return false;
  }
  m_Core->SyncDepth();
  const int depth = m_Core->m_Depth;
  if (depth == 0) return true;
  Backend &backend = *m_Core->m_Backend;
  // Depth 1 commits the outer transaction. Depth n > 1 releases jexx_(n-1), the savepoint opened
  // at that level: depth 3 releases jexx_2.
  if (!(depth == 1 ? backend.Commit(error) : backend.ReleaseSavepoint(SavepointName(depth - 1), error))) {
    // After a failure the depth is read from the engine again rather than kept.
    m_Core->SyncDepth();
    return false;
  }
  --m_Core->m_Depth;
  return true;
}

bool Connection::Rollback(std::string *error) {
  if (!IsConnected()) {
    SetError(error, kNotConnectedText);
    return false;
  }
  m_Core->SyncDepth();
  const int depth = m_Core->m_Depth;
  if (depth == 0) return true;
  Backend &backend = *m_Core->m_Backend;
  // Depth n > 1 rolls back to jexx_(n-1).
  const bool ok = depth == 1 ? backend.Rollback(error) : backend.RollbackToSavepoint(SavepointName(depth - 1), error);
  if (ok) --m_Core->m_Depth;
  // Resynced on both outcomes so the depth follows the engine's state.
  m_Core->SyncDepth();
  return ok;
}

bool Connection::InTransaction() const { return GetTransactionDepth() > 0; }

// Even this getter resyncs the core, so InTransaction reflects a transaction the engine ended
// itself.
int Connection::GetTransactionDepth() const {
  if (!IsConnected()) return 0;
  m_Core->SyncDepth();
  return m_Core->m_Depth;
}

int Connection::GetDataSetCount() const { return m_Core ? m_Core->m_DataSets.load() : 0; }

// A Field never filled by FieldByName or FieldByIndex has no query; it reads as NULL, 0 or empty
// text.
bool Field::IsNull() const {
  return m_Query == nullptr || m_Query->m_Statement->GetKind(m_Index) == ValueKind::kNull;
}

int64_t Field::AsInt64() const { return m_Query == nullptr ? 0 : m_Query->m_Statement->GetInt64(m_Index); }

bool Field::AsInt32(int32_t *value, std::string *error) const {
  const int64_t wide = AsInt64();
  // The message names the field and the out-of-range value found.
  if (wide < INT32_MIN || wide > INT32_MAX) {
    SetError(error, "Field [" + std::string(m_Name) + "] holds " + std::to_string(wide) + ", which is no 32-bit integer.");
    return false;
  }
  *value = static_cast<int32_t>(wide);
  return true;
}

double Field::AsFloat() const { return m_Query == nullptr ? 0 : m_Query->m_Statement->GetFloat(m_Index); }

std::string Field::AsText() const {
  if (m_Query == nullptr) return std::string();
  const std::string_view bytes = m_Query->m_Statement->GetBytes(m_Index);
  // Valid UTF-8 is copied as it is; other bytes go through SanitizeUtf8.
  return IsValidUtf8(bytes) ? std::string(bytes) : SanitizeUtf8(bytes);
}

bool Field::AsDateTime(double *value, std::string *error) const {
  if (m_Query == nullptr) {
    SetError(error, "Field [] not found.");
    return false;
  }
  Statement &statement = *m_Query->m_Statement;
  // NULL reads as 0, which is 1899-12-30 00:00, and numbers are taken as date-time values as they
  // stand. Anything else must be text in the form SqlTextToDateTime reads.
  switch (statement.GetKind(m_Index)) {
    case ValueKind::kNull:
      *value = 0;
      return true;
    case ValueKind::kInteger:
    case ValueKind::kFloat:
      *value = statement.GetFloat(m_Index);
      return true;
    default: {
      const std::string text = AsText();
      if (SqlTextToDateTime(text, value)) return true;
      SetError(error, "Field [" + std::string(m_Name) + "] holds '" + text + "', which is no date-time.");
      return false;
    }
  }
}

bool Field::GetBlobBytes(const uint8_t **bytes, uint32_t *size, std::string *error) const {
  if (m_Query == nullptr) {
    SetError(error, "Field [] not found.");
    return false;
  }
  // No copy is made: the pointer is into the bytes the statement returns for the column.
  const std::string_view data = m_Query->m_Statement->GetBytes(m_Index);
  *bytes = reinterpret_cast<const uint8_t *>(data.data());
  *size = static_cast<uint32_t>(data.size());
  return true;
}

// Both blob setters go through Query::SetParam, so the name must belong to the query's SQL and the
// cursor closes.
bool Param::SetBlobNull(std::string *error) { return m_Query->SetParam(m_Name, Value::Null(), error); }

bool Param::SetBlobBytes(const uint8_t *bytes, uint32_t size, std::string *error) {
  try {
    // The bytes are copied into the Value, so the caller's buffer need not outlive the call.
    return m_Query->SetParam(m_Name, Value::Blob(std::string(reinterpret_cast<const char *>(bytes), size)), error);
  } catch (const std::bad_alloc &) {
    SetError(error, kMemoryText);
    return false;
  }
}

Query::Query() = default;

// Detaching closes the cursor, returns the statement to the cache and removes the query from the
// core's count.
Query::~Query() { SetConnection(nullptr); }

void Query::SetConnection(Connection *connection) {
  Close();
  // The statement goes back to the core that prepared it before that core is released. A
  // connection without a core leaves the query unattached.
  ReleaseStatement();
  if (m_Core) {
    m_Core->m_DataSets.fetch_sub(1);
    m_Core.reset();
  }
  if (connection != nullptr && connection->m_Core) {
    m_Core = connection->m_Core;
    m_Core->m_DataSets.fetch_add(1);
  }
}

bool Query::HasConnection() const { return m_Core && !m_Core->m_Detached.load() && m_Core->m_Backend != nullptr; }

// Tells the two failures apart: a missing or detached core gives kNoConnectionText, while an
// unconnected connection gives kNotConnectedText.
bool Query::CheckConnection(std::string *error) const {
  if (!m_Core || m_Core->m_Detached.load()) {
    SetError(error, kNoConnectionText);
    return false;
  }
  if (m_Core->m_Backend == nullptr) {
    SetError(error, kNotConnectedText);
    return false;
  }
  return true;
}

// Every change of SQL or parameters closes the cursor first, because the statement or its bound
// values are about to change.
void Query::ClearSql() {
  Close();
  m_Sql.clear();
}

void Query::AddSql(std::string_view line) {
  Close();
  try {
    if (!m_Sql.empty()) m_Sql += '\n';
    m_Sql += line;
  } catch (const std::bad_alloc &) {
    // A statement missing a line must not run: an empty text fails to prepare.
    m_Sql.clear();
  }
}

void Query::SetSql(std::string text) {
  Close();
  m_Sql = std::move(text);
}

void Query::ClearParams() {
  Close();
  m_Params.clear();
}

bool Query::SetParam(std::string_view name, Value value, std::string *error) {
  Close();
  // Preparing makes the statement's parameter names known, so values can be set only on a
  // connected query.
  if (!Prepare(error)) return false;
  bool known = false;
  for (const std::string &paramName : m_Statement->GetParamNames())
    if (EqualsIgnoreAsciiCase(paramName, name)) {
      known = true;
      break;
    }
  // The unknown-name branch is inside try because building its message can throw bad_alloc.
  try {
    if (!known) {
      SetError(error, "Parameter [" + std::string(name) + "] not found.");
      return false;
    }
    for (auto &param : m_Params)
      if (EqualsIgnoreAsciiCase(param.first, name)) {
        param.second = std::move(value);
        return true;
      }
    m_Params.emplace_back(std::string(name), std::move(value));
  } catch (const std::bad_alloc &) {
    SetError(error, kMemoryText);
    return false;
  }
  return true;
}

bool Query::Prepare(std::string *error) {
  if (!CheckConnection(error)) return false;
  // The held statement is reused only when its text equals m_Sql exactly. Otherwise it returns to
  // the cache and one for the new text is checked out.
  if (m_Statement && m_Statement->GetText() == m_Sql) return true;
  ReleaseStatement();
  try {
    m_Statement = m_Core->CheckOut(m_Sql, error);
  } catch (const std::bad_alloc &) {
    SetError(error, kMemoryText);
    return false;
  }
  // Columns differ between statements, so the FieldByName hint starts over.
  m_ColumnHint = 0;
  return m_Statement != nullptr;
}

bool Query::Run(std::string *error) {
  if (!Prepare(error)) return false;
  const auto &names = m_Statement->GetParamNames();
  try {
    // One slot per statement parameter, in statement order, each pointing at a value in m_Params.
    m_Bound.assign(names.size(), nullptr);
  } catch (const std::bad_alloc &) {
    SetError(error, kMemoryText);
    return false;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    for (const auto &param : m_Params)
      if (!names[i].empty() && EqualsIgnoreAsciiCase(param.first, names[i])) {
        m_Bound[i] = &param.second;
        break;
      }
    if (m_Bound[i] == nullptr) {
      SetError(error, "Parameter [" + (names[i].empty() ? "?" + std::to_string(i + 1) : names[i]) +
                          "] has no value.");
      return false;
    }
  }
  // The values stay in m_Params, unchanged, until the statement runs again or is reset:
  // every change of them closes the cursor.
  return m_Statement->Run(m_Bound, error);
}

// kDone ends the rows but leaves the query active. Only an error resets the statement and
// deactivates the query.
bool Query::Step(std::string *error) {
  switch (m_Statement->Step(error)) {
    case StepResult::kRow:
      ++m_RecNo;
      return true;
    case StepResult::kDone:
      m_Eof = true;
      return true;
    case StepResult::kError:
      break;
  }
  m_Eof = true;
  m_Statement->Reset();
  m_Active = false;
  return false;
}

bool Query::Execute(int64_t *rowsAffected, std::string *error) {
  Close();
  if (!Run(error)) return false;
  StepResult result;
  while ((result = m_Statement->Step(error)) == StepResult::kRow) {
  }
  if (result == StepResult::kError) {
    m_Statement->Reset();
    return false;
  }
  // Rows affected are read before Reset.
  if (rowsAffected != nullptr) *rowsAffected = m_Statement->GetRowsAffected();
  m_Statement->Reset();
  return true;
}

bool Query::Open(std::string *error) {
  Close();
  if (!Run(error)) {
    // Run can fail after Prepare succeeded, so a statement may exist and is reset.
    if (m_Statement) m_Statement->Reset();
    return false;
  }
  m_Active = true;
  m_Eof = false;
  m_RecNo = 0;
  // Moves onto the first row. An empty result leaves Eof set with RecNo 0 and still returns true.
  return Step(error);
}

void Query::Close() {
  if (m_Active && m_Statement) m_Statement->Reset();
  m_Active = false;
  m_Eof = true;
  m_RecNo = 0;
}

bool Query::Next(std::string *error) {
  if (!m_Active) {
    SetError(error, kNotOpenText);
    return false;
  }
  if (!CheckConnection(error)) return false;
  // At Eof, Next succeeds without stepping; callers test Eof to stop.
  return m_Eof || Step(error);
}

bool Query::First(std::string *error) {
  if (!m_Active) {
    SetError(error, kNotOpenText);
    return false;
  }
  if (!CheckConnection(error)) return false;
  // Already on the first row, so nothing is redone.
  if (!m_Eof && m_RecNo == 1) return true;
  // The cursor moves only forward, so restarting resets the statement and runs it again with the
  // same m_Bound values. Those stay valid because any parameter change closes the query.
  m_Statement->Reset();
  m_Eof = false;
  m_RecNo = 0;
  if (!m_Statement->Run(m_Bound, error)) {
    m_Eof = true;
    m_Active = false;
    m_Statement->Reset();
    return false;
  }
  return Step(error);
}

bool Query::MoveToRecNo(int64_t recNo, std::string *error) {
  if (!m_Active) {
    SetError(error, kNotOpenText);
    return false;
  }
  // Going back, or from Eof, restarts at row 1 through First: from row 5 to row 3 means First and
  // then two steps. A target beyond the last row stops at Eof and still returns true.
  if ((m_Eof || recNo < m_RecNo) && !First(error)) return false;
  while (!m_Eof && m_RecNo < recNo)
    if (!Step(error)) return false;
  return true;
}

bool Query::FieldByName(std::string_view name, Field *field, std::string *error) {
  if (!m_Active) {
    SetError(error, kNotOpenText);
    return false;
  }
  const int count = m_Statement->GetColumnCount();
  for (int n = 0; n < count; ++n) {
    // The search starts after the last column found and wraps: with 3 columns and hint 2 it tries
    // 2, 0, 1. Reading columns in order thus matches on the first comparison.
    const int i = (m_ColumnHint + n) % count;
    const std::string &column = m_Statement->GetColumnName(i);
    if (EqualsIgnoreAsciiCase(column, name)) {
      // A known column at Eof gets its own error, distinct from an unknown name.
      if (m_Eof) {
        SetError(error, "Field [" + column + "] has no current row.");
        return false;
      }
      m_ColumnHint = i + 1 < count ? i + 1 : 0;
      field->m_Query = this;
      field->m_Index = i;
      // The Field keeps a pointer to this query, not the value, so each read goes to the current
      // row.
      field->m_Name = column;
      return true;
    }
  }
  SetError(error, "Field [" + std::string(name) + "] not found.");
  return false;
}

bool Query::FieldByIndex(int index, Field *field) {
  // Fails without setting an error, including at Eof or when the query is not open.
  if (!m_Active || m_Eof || index < 0 || index >= m_Statement->GetColumnCount()) return false;
  field->m_Query = this;
  field->m_Index = index;
  field->m_Name = m_Statement->GetColumnName(index);
  return true;
}

// Without a core the statement is destroyed; otherwise GiveBack chooses between caching and
// deleting it.
void Query::ReleaseStatement() {
  if (!m_Statement) return;
  m_Active = false;
  m_Eof = true;
  if (m_Core)
    m_Core->GiveBack(std::move(m_Statement));
  else
    m_Statement.reset();
}

}  // namespace sqldriver
