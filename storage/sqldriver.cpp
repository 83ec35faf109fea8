#include "storage/sqldriver.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <list>
#include <new>
#include <unordered_map>

#include "foundation/jexxutf16.h"
#include "platform/errortext.h"
#include "storage/sqldatetime.h"

namespace sqldriver {

namespace {

// SQL functions of our own take at most this many arguments.
constexpr int kMaxFunctionArgs = 8;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

using platform::SetError;

std::string EngineMessage(sqlite3 *db) { return db != nullptr ? sqlite3_errmsg(db) : kMemoryText; }

// After the statement text, only blanks and semicolons may follow.
bool IsEmptyTail(const char *tail) {
  for (; tail != nullptr && *tail != '\0'; ++tail)
    if (*tail != ';' && *tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n') return false;
  return true;
}

struct FunctionEntry {
  ScalarFunction function;
};

// Runs once per row that a statement evaluates the function for, so it builds nothing.
void CallFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
  const auto *entry = static_cast<const FunctionEntry *>(sqlite3_user_data(context));
  if (argc > kMaxFunctionArgs) {
    sqlite3_result_error(context, "too many arguments", -1);
    return;
  }
  std::array<FunctionArg, kMaxFunctionArgs> args;
  for (int i = 0; i < argc; ++i) args[i] = FunctionArg(argv[i]);
  FunctionResult result(context);
  try {
    entry->function(std::span<const FunctionArg>(args.data(), static_cast<size_t>(argc)), &result);
  } catch (const std::bad_alloc &) {
    sqlite3_result_error_nomem(context);
  }
}

void DeleteFunctionEntry(void *entry) { delete static_cast<FunctionEntry *>(entry); }

bool RegisterFunction(sqlite3 *db, const std::string &name, int argCount, ScalarFunction function,
                      std::string *error) {
  auto *entry = new (std::nothrow) FunctionEntry{function};
  if (entry == nullptr) {
    SetError(error, kMemoryText);
    return false;
  }
  // The destructor runs also when the registration fails.
  if (sqlite3_create_function_v2(db, name.c_str(), argCount, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                 entry, CallFunction, nullptr, nullptr, DeleteFunctionEntry) != SQLITE_OK) {
    SetError(error, EngineMessage(db));
    return false;
  }
  return true;
}

}  // namespace

// The statement of one text, prepared once, with the names of its parameters (without their
// ':' prefix, in index order) and of its columns.
struct PreparedStatement {
  sqlite3_stmt *handle = nullptr;
  std::string text;
  std::vector<std::string> paramNames;
  std::vector<std::string> columnNames;

  ~PreparedStatement() { sqlite3_finalize(handle); }
};

// The open database with its prepared-statement cache. Shared by the connection and its
// queries: it lives until the last of them lets it go, so a query whose connection was
// deleted can still be deleted or asked, safely, and answers kNoConnectionText.
class ConnectionCore {
 public:
  ConnectionCore() = default;
  ~ConnectionCore() {
    m_Index.clear();
    m_Cache.clear();
    // Rolls back whatever transaction is still open.
    sqlite3_close_v2(m_Db);
  }
  ConnectionCore(const ConnectionCore &) = delete;
  ConnectionCore &operator=(const ConnectionCore &) = delete;

  // The statement of the text: from the cache (it leaves the cache while the query holds
  // it) or newly prepared.
  std::unique_ptr<PreparedStatement> CheckOut(const std::string &text, std::string *error) {
    auto found = m_Index.find(text);
    if (found != m_Index.end()) {
      std::unique_ptr<PreparedStatement> statement = std::move(*found->second);
      m_Cache.erase(found->second);
      m_Index.erase(found);
      return statement;
    }
    auto statement = std::make_unique<PreparedStatement>();
    const char *tail = nullptr;
    if (sqlite3_prepare_v3(m_Db, text.c_str(), static_cast<int>(text.size() + 1), SQLITE_PREPARE_PERSISTENT,
                           &statement->handle, &tail) != SQLITE_OK) {
      SetError(error, EngineMessage(m_Db));
      return nullptr;
    }
    if (statement->handle == nullptr) {
      SetError(error, "The SQL text holds no statement.");
      return nullptr;
    }
    if (!IsEmptyTail(tail)) {
      SetError(error, kManyStatementsText);
      return nullptr;
    }
    statement->text = text;
    const int params = sqlite3_bind_parameter_count(statement->handle);
    statement->paramNames.reserve(static_cast<size_t>(params));
    for (int i = 1; i <= params; ++i) {
      const char *name = sqlite3_bind_parameter_name(statement->handle, i);
      statement->paramNames.emplace_back(name != nullptr && name[0] != '\0' && name[0] != '?' ? name + 1
                                                                                                : std::string());
    }
    const int columns = sqlite3_column_count(statement->handle);
    statement->columnNames.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      const char *name = sqlite3_column_name(statement->handle, i);
      statement->columnNames.emplace_back(name != nullptr ? name : "");
    }
    return statement;
  }

  // Takes a statement back for reuse; the least recently used one leaves a full cache.
  // Without memory for the cache entry the statement is finalized.
  void GiveBack(std::unique_ptr<PreparedStatement> statement) noexcept {
    sqlite3_reset(statement->handle);
    sqlite3_clear_bindings(statement->handle);
    if (m_Detached.load() || m_Index.count(statement->text) != 0) return;
    try {
      m_Cache.push_front(std::move(statement));
      m_Index.emplace(m_Cache.front()->text, m_Cache.begin());
    } catch (const std::bad_alloc &) {
      if (!m_Cache.empty() && m_Index.count(m_Cache.front()->text) == 0) m_Cache.pop_front();
      return;
    }
    if (m_Cache.size() > kStatementCacheSize) {
      m_Index.erase(m_Cache.back()->text);
      m_Cache.pop_back();
    }
  }

  // An engine that rolled back by itself ends the transaction.
  void SyncDepth() {
    if (m_Db != nullptr && sqlite3_get_autocommit(m_Db) != 0) m_Depth = 0;
  }

  bool Exec(const std::string &sql, std::string *error) {
    if (sqlite3_exec(m_Db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      SetError(error, EngineMessage(m_Db));
      return false;
    }
    return true;
  }

  sqlite3 *m_Db = nullptr;
  std::atomic<bool> m_Detached{false};
  std::atomic<int> m_DataSets{0};
  int m_Depth = 0;

 private:
  // Most recently given back first. The index keys view the texts of the cached statements.
  std::list<std::unique_ptr<PreparedStatement>> m_Cache;
  std::unordered_map<std::string_view, std::list<std::unique_ptr<PreparedStatement>>::iterator> m_Index;
};

void FunctionResult::SetInteger(int64_t value) { sqlite3_result_int64(static_cast<sqlite3_context *>(m_Context), value); }

void FunctionResult::SetText(std::string_view text) {
  sqlite3_result_text64(static_cast<sqlite3_context *>(m_Context), text.data(), text.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

ValueKind FunctionArg::GetKind() const {
  switch (sqlite3_value_type(static_cast<sqlite3_value *>(m_Value))) {
    case SQLITE_INTEGER:
      return ValueKind::kInteger;
    case SQLITE_FLOAT:
      return ValueKind::kFloat;
    case SQLITE_TEXT:
      return ValueKind::kText;
    case SQLITE_BLOB:
      return ValueKind::kBlob;
    default:
      return ValueKind::kNull;
  }
}

int64_t FunctionArg::AsInteger() const { return sqlite3_value_int64(static_cast<sqlite3_value *>(m_Value)); }

std::string_view FunctionArg::AsText() const {
  auto *value = static_cast<sqlite3_value *>(m_Value);
  const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
  if (text == nullptr) return std::string_view();
  return std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value)));
}

Connection::Connection() {
  // Without memory for the core, Connect fails with kMemoryText.
  try {
    m_Core = std::make_shared<ConnectionCore>();
  } catch (const std::bad_alloc &) {
  }
}

Connection::~Connection() {
  if (m_Core) m_Core->m_Detached.store(true);
}

void Connection::ClearParams() { m_Params.clear(); }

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

std::string Connection::GetParamsText() const {
  std::string text;
  for (const auto &param : m_Params) {
    if (!text.empty()) text += '\n';
    text += param.first + "=" + param.second;
  }
  return text;
}

void Connection::SetParamsText(const std::string &text) {
  m_Params.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) SetParam(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    start = end + 1;
  }
}

bool Connection::AddFunction(const std::string &name, int argCount, ScalarFunction function, std::string *error) {
  try {
    m_Functions.push_back({name, {argCount, function}});
  } catch (const std::bad_alloc &) {
    SetError(error, kMemoryText);
    return false;
  }
  return !IsConnected() || RegisterFunction(m_Core->m_Db, name, argCount, function, error);
}

bool Connection::Connect(std::string *error) {
  if (!m_Core) {
    SetError(error, kMemoryText);
    return false;
  }
  if (m_Core->m_Db != nullptr) return true;
  const std::string driver = GetDriverName();
  if (!driver.empty() && !EqualsIgnoreAsciiCase(driver, kSqliteDriverName)) {
    SetError(error, "Unknown driver name [" + driver + "].");
    return false;
  }
  const std::string path = GetParam("Database");
  if (path.empty()) {
    SetError(error, "No database file is named.");
    return false;
  }
  if (!GetParam("Password").empty()) {
    SetError(error, "Database encryption is not supported.");
    return false;
  }
  const std::string lockingMode = GetParam("LockingMode");
  const bool exclusive = EqualsIgnoreAsciiCase(lockingMode, "Exclusive");
  if (!exclusive && !lockingMode.empty() && !EqualsIgnoreAsciiCase(lockingMode, "Normal")) {
    SetError(error, "Unknown locking mode [" + lockingMode + "].");
    return false;
  }
  // One thread at a time uses a connection, so the engine's own per-connection mutex is not
  // needed. SQLite opens its files close-on-exec, so worker processes inherit none.
  sqlite3 *db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                     SQLITE_OPEN_EXRESCODE,
                                 nullptr);
  if (rc != SQLITE_OK) {
    SetError(error, std::string(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + " (" + path + ")");
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_busy_timeout(db, kSqliteBusyTimeoutMillis);
  bool ok = !exclusive || sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) SetError(error, EngineMessage(db));
  for (size_t i = 0; ok && i < m_Functions.size(); ++i)
    ok = RegisterFunction(db, m_Functions[i].first, m_Functions[i].second.first, m_Functions[i].second.second, error);
  if (!ok) {
    sqlite3_close_v2(db);
    return false;
  }
  m_Core->m_Db = db;
  m_Core->m_Depth = 0;
  return true;
}

bool Connection::IsConnected() const { return m_Core && m_Core->m_Db != nullptr; }

bool Connection::StartTransaction(std::string *error) {
  if (!IsConnected()) {
    SetError(error, kNotConnectedText);
    return false;
  }
  m_Core->SyncDepth();
  const std::string sql =
      m_Core->m_Depth == 0 ? std::string("BEGIN IMMEDIATE") : "SAVEPOINT jexx_" + std::to_string(m_Core->m_Depth);
  if (!m_Core->Exec(sql, error)) return false;
  ++m_Core->m_Depth;
  return true;
}

bool Connection::Commit(std::string *error) {
  if (!IsConnected()) {
    SetError(error, kNotConnectedText);
    return false;
  }
  m_Core->SyncDepth();
  if (m_Core->m_Depth == 0) return true;
  const std::string sql =
      m_Core->m_Depth == 1 ? std::string("COMMIT") : "RELEASE jexx_" + std::to_string(m_Core->m_Depth - 1);
  if (!m_Core->Exec(sql, error)) {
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
  if (m_Core->m_Depth == 0) return true;
  const std::string name = "jexx_" + std::to_string(m_Core->m_Depth - 1);
  const std::string sql =
      m_Core->m_Depth == 1 ? std::string("ROLLBACK") : "ROLLBACK TO " + name + ";RELEASE " + name;
  const bool ok = m_Core->Exec(sql, error);
  if (ok) --m_Core->m_Depth;
  m_Core->SyncDepth();
  return ok;
}

bool Connection::InTransaction() const { return GetTransactionDepth() > 0; }

int Connection::GetTransactionDepth() const {
  if (!IsConnected()) return 0;
  m_Core->SyncDepth();
  return m_Core->m_Depth;
}

int Connection::GetDataSetCount() const { return m_Core ? m_Core->m_DataSets.load() : 0; }

bool Field::IsNull() const {
  return m_Query == nullptr ||
         sqlite3_column_type(static_cast<sqlite3_stmt *>(m_Query->GetStatementHandle()), m_Index) == SQLITE_NULL;
}

int64_t Field::AsInt64() const {
  if (m_Query == nullptr) return 0;
  return sqlite3_column_int64(static_cast<sqlite3_stmt *>(m_Query->GetStatementHandle()), m_Index);
}

bool Field::AsInt32(int32_t *value, std::string *error) const {
  const int64_t wide = AsInt64();
  if (wide < INT32_MIN || wide > INT32_MAX) {
    SetError(error, "Field [" + std::string(m_Name) + "] holds " + std::to_string(wide) + ", which is no 32-bit integer.");
    return false;
  }
  *value = static_cast<int32_t>(wide);
  return true;
}

double Field::AsFloat() const {
  if (m_Query == nullptr) return 0;
  return sqlite3_column_double(static_cast<sqlite3_stmt *>(m_Query->GetStatementHandle()), m_Index);
}

std::string Field::AsText() const {
  if (m_Query == nullptr) return std::string();
  auto *statement = static_cast<sqlite3_stmt *>(m_Query->GetStatementHandle());
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, m_Index));
  if (text == nullptr) return std::string();
  const std::string_view bytes(text, static_cast<size_t>(sqlite3_column_bytes(statement, m_Index)));
  return IsValidUtf8(bytes) ? std::string(bytes) : SanitizeUtf8(bytes);
}

bool Field::AsDateTime(double *value, std::string *error) const {
  if (m_Query == nullptr) {
    SetError(error, "Field [] not found.");
    return false;
  }
  auto *statement = static_cast<sqlite3_stmt *>(m_Query->GetStatementHandle());
  switch (sqlite3_column_type(statement, m_Index)) {
    case SQLITE_NULL:
      *value = 0;
      return true;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      *value = sqlite3_column_double(statement, m_Index);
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
  auto *statement = static_cast<sqlite3_stmt *>(m_Query->GetStatementHandle());
  const void *data = sqlite3_column_blob(statement, m_Index);
  const int count = sqlite3_column_bytes(statement, m_Index);
  *bytes = static_cast<const uint8_t *>(data);
  *size = data != nullptr && count > 0 ? static_cast<uint32_t>(count) : 0;
  return true;
}

bool Param::SetBlobNull(std::string *error) { return m_Query->SetParam(m_Name, Value::Null(), error); }

bool Param::SetBlobBytes(const uint8_t *bytes, uint32_t size, std::string *error) {
  try {
    return m_Query->SetParam(m_Name, Value::Blob(std::string(reinterpret_cast<const char *>(bytes), size)), error);
  } catch (const std::bad_alloc &) {
    SetError(error, kMemoryText);
    return false;
  }
}

Query::Query() = default;

Query::~Query() { SetConnection(nullptr); }

void Query::SetConnection(Connection *connection) {
  Close();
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

bool Query::HasConnection() const { return m_Core && !m_Core->m_Detached.load() && m_Core->m_Db != nullptr; }

bool Query::CheckConnection(std::string *error) const {
  if (!m_Core || m_Core->m_Detached.load()) {
    SetError(error, kNoConnectionText);
    return false;
  }
  if (m_Core->m_Db == nullptr) {
    SetError(error, kNotConnectedText);
    return false;
  }
  return true;
}

void *Query::GetStatementHandle() const { return m_Statement ? m_Statement->handle : nullptr; }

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
  if (!Prepare(error)) return false;
  bool known = false;
  for (const std::string &paramName : m_Statement->paramNames)
    if (EqualsIgnoreAsciiCase(paramName, name)) {
      known = true;
      break;
    }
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
  if (m_Statement && m_Statement->text == m_Sql) return true;
  ReleaseStatement();
  try {
    m_Statement = m_Core->CheckOut(m_Sql, error);
  } catch (const std::bad_alloc &) {
    SetError(error, kMemoryText);
    return false;
  }
  m_ColumnHint = 0;
  return m_Statement != nullptr;
}

bool Query::BindAll(std::string *error) {
  sqlite3_stmt *statement = m_Statement->handle;
  const auto &names = m_Statement->paramNames;
  for (size_t i = 0; i < names.size(); ++i) {
    const Value *value = nullptr;
    for (const auto &param : m_Params)
      if (!names[i].empty() && EqualsIgnoreAsciiCase(param.first, names[i])) {
        value = &param.second;
        break;
      }
    if (value == nullptr) {
      SetError(error, "Parameter [" + (names[i].empty() ? "?" + std::to_string(i + 1) : names[i]) +
                          "] has no value.");
      return false;
    }
    // The values stay in m_Params, unchanged, until the statement runs again or is reset:
    // every change of them closes the cursor.
    const int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    switch (value->kind) {
      case ValueKind::kNull:
        rc = sqlite3_bind_null(statement, index);
        break;
      case ValueKind::kInteger:
        rc = sqlite3_bind_int64(statement, index, value->integer);
        break;
      case ValueKind::kFloat:
        rc = sqlite3_bind_double(statement, index, value->real);
        break;
      case ValueKind::kText:
        rc = sqlite3_bind_text64(statement, index, value->bytes.data(), value->bytes.size(), SQLITE_STATIC,
                                 SQLITE_UTF8);
        break;
      case ValueKind::kBlob:
        // A blob of no bytes is an empty blob, not NULL.
        rc = value->bytes.empty()
                 ? sqlite3_bind_zeroblob(statement, index, 0)
                 : sqlite3_bind_blob64(statement, index, value->bytes.data(), value->bytes.size(), SQLITE_STATIC);
        break;
    }
    if (rc != SQLITE_OK) {
      SetError(error, EngineMessage(m_Core->m_Db));
      return false;
    }
  }
  return true;
}

bool Query::Step(std::string *error) {
  const int rc = sqlite3_step(m_Statement->handle);
  if (rc == SQLITE_ROW) {
    ++m_RecNo;
    return true;
  }
  m_Eof = true;
  if (rc == SQLITE_DONE) return true;
  SetError(error, EngineMessage(m_Core->m_Db));
  sqlite3_reset(m_Statement->handle);
  m_Active = false;
  return false;
}

bool Query::Execute(int64_t *rowsAffected, std::string *error) {
  Close();
  if (!Prepare(error) || !BindAll(error)) return false;
  sqlite3 *db = m_Core->m_Db;
  const int64_t changesBefore = sqlite3_total_changes64(db);
  int rc;
  while ((rc = sqlite3_step(m_Statement->handle)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    SetError(error, EngineMessage(db));
    sqlite3_reset(m_Statement->handle);
    return false;
  }
  // Statements that change no row (DDL, SELECT) leave the engine's last count as it was.
  if (rowsAffected != nullptr)
    *rowsAffected = sqlite3_total_changes64(db) != changesBefore ? sqlite3_changes64(db) : 0;
  sqlite3_reset(m_Statement->handle);
  return true;
}

bool Query::Open(std::string *error) {
  Close();
  if (!Prepare(error) || !BindAll(error)) return false;
  m_Active = true;
  m_Eof = false;
  m_RecNo = 0;
  return Step(error);
}

void Query::Close() {
  if (m_Active && m_Statement) sqlite3_reset(m_Statement->handle);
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
  return m_Eof || Step(error);
}

bool Query::First(std::string *error) {
  if (!m_Active) {
    SetError(error, kNotOpenText);
    return false;
  }
  if (!CheckConnection(error)) return false;
  if (!m_Eof && m_RecNo == 1) return true;
  sqlite3_reset(m_Statement->handle);
  m_Eof = false;
  m_RecNo = 0;
  return Step(error);
}

bool Query::MoveToRecNo(int64_t recNo, std::string *error) {
  if (!m_Active) {
    SetError(error, kNotOpenText);
    return false;
  }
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
  const auto &columns = m_Statement->columnNames;
  const int count = static_cast<int>(columns.size());
  for (int n = 0; n < count; ++n) {
    const int i = (m_ColumnHint + n) % count;
    if (EqualsIgnoreAsciiCase(columns[i], name)) {
      if (m_Eof) {
        SetError(error, "Field [" + columns[i] + "] has no current row.");
        return false;
      }
      m_ColumnHint = i + 1 < count ? i + 1 : 0;
      field->m_Query = this;
      field->m_Index = i;
      field->m_Name = columns[i];
      return true;
    }
  }
  SetError(error, "Field [" + std::string(name) + "] not found.");
  return false;
}

bool Query::FieldByIndex(int index, Field *field) {
  if (!m_Active || m_Eof || index < 0 || index >= static_cast<int>(m_Statement->columnNames.size())) return false;
  field->m_Query = this;
  field->m_Index = index;
  field->m_Name = m_Statement->columnNames[static_cast<size_t>(index)];
  return true;
}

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
