/*
 * Adapts the SQLite C API to the access layer's Backend and Statement interfaces.
 * OpenSqliteBackend opens a connection and wraps it in a SqliteBackend. That backend's Prepare
 * compiles exactly one statement into a SqliteStatement, which callers Run to bind values, Step
 * through rows and read column by column. Transactions and savepoints are plain SQL sent through
 * Exec on the same connection, and each statement keeps that connection's pointer to read messages
 * and change counts. Registered scalar functions are entered through CallFunction, which wraps
 * each SQLite argument in a FunctionArg and the call's context in a FunctionResult.
 */
#include "storage/sqlitebackend.h"

#include <sqlite3.h>

#include <array>
#include <new>

#include "platform/errortext.h"

namespace sqldriver {

namespace {

// SQL functions of our own take at most this many arguments.
constexpr int kMaxFunctionArgs = 8;

using platform::SetError;

// A null connection has no engine to ask, so the access layer's out-of-memory text stands in for a
// message.
std::string EngineMessage(sqlite3 *db) { return db != nullptr ? sqlite3_errmsg(db) : kMemoryText; }

// After the statement text, only blanks and semicolons may follow.
bool IsEmptyTail(const char *tail) {
  // A null tail counts as empty. For example, "SELECT 1; ;\n" leaves the tail "; ;\n", which
  // passes, while "SELECT 1; SELECT 2" fails at the 'S'.
  for (; tail != nullptr && *tail != '\0'; ++tail)
    if (*tail != ';' && *tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n') return false;
  return true;
}

// Allocated per registration and handed to SQLite as user data; SQLite frees it through
// DeleteFunctionEntry.
struct FunctionEntry {
  ScalarFunction function;
};

// Runs once per row that a statement evaluates the function for, so it builds nothing.
void CallFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
  const auto *entry = static_cast<const FunctionEntry *>(sqlite3_user_data(context));
  // The arguments are copied into a fixed array of kMaxFunctionArgs, so a larger argc is refused
  // before the copy.
  if (argc > kMaxFunctionArgs) {
    sqlite3_result_error(context, "too many arguments", -1);
    return;
  }
  // Only the first argc slots are filled, and the span passed on covers exactly those.
  std::array<FunctionArg, kMaxFunctionArgs> args;
  for (int i = 0; i < argc; ++i) args[i] = FunctionArg(argv[i]);
  FunctionResult result(context);
  // Only bad_alloc is translated; SQLite then reports out-of-memory for the call.
  try {
    entry->function(std::span<const FunctionArg>(args.data(), static_cast<size_t>(argc)), &result);
  } catch (const std::bad_alloc &) {
    sqlite3_result_error_nomem(context);
  }
}

void DeleteFunctionEntry(void *entry) { delete static_cast<FunctionEntry *>(entry); }

// Owns the sqlite3_stmt and finalizes it on destruction. The parameter and column names are read
// once, at construction.
class SqliteStatement : public Statement {
 public:
  SqliteStatement(sqlite3 *db, sqlite3_stmt *handle, const std::string &text) : m_Db(db), m_Handle(handle) {
    m_Text = text;
    const int params = sqlite3_bind_parameter_count(handle);
    m_ParamNames.reserve(static_cast<size_t>(params));
    for (int i = 1; i <= params; ++i) {
      const char *name = sqlite3_bind_parameter_name(handle, i);
      // Named parameters come with their prefix character, so ":id" becomes "id". Nameless "?" and
      // numbered "?3" parameters get an empty name.
      m_ParamNames.emplace_back(name != nullptr && name[0] != '\0' && name[0] != '?' ? name + 1 : std::string());
    }
    const int columns = sqlite3_column_count(handle);
    m_ColumnNames.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      const char *name = sqlite3_column_name(handle, i);
      m_ColumnNames.emplace_back(name != nullptr ? name : "");
    }
  }
  ~SqliteStatement() override { sqlite3_finalize(m_Handle); }

  // Resets first so that a statement already stepped can be bound again. values[i] goes to
  // parameter i + 1 because SQLite numbers parameters from 1.
  bool Run(std::span<const Value *const> values, std::string *error) override {
    sqlite3_reset(m_Handle);
    for (size_t i = 0; i < values.size(); ++i) {
      const Value &value = *values[i];
      const int index = static_cast<int>(i + 1);
      int rc = SQLITE_OK;
      // The values outlive the run: the access layer keeps them until the next one.
      switch (value.kind) {
        case ValueKind::kNull:
          rc = sqlite3_bind_null(m_Handle, index);
          break;
        case ValueKind::kInteger:
          rc = sqlite3_bind_int64(m_Handle, index, value.integer);
          break;
        case ValueKind::kFloat:
          rc = sqlite3_bind_double(m_Handle, index, value.real);
          break;
        case ValueKind::kText:
          // SQLITE_STATIC tells SQLite not to copy the bytes, which is why they must outlive the
          // run.
          rc = sqlite3_bind_text64(m_Handle, index, value.bytes.data(), value.bytes.size(), SQLITE_STATIC,
                                   SQLITE_UTF8);
          break;
        case ValueKind::kBlob:
          // A blob of no bytes is an empty blob, not NULL.
          rc = value.bytes.empty()
                   ? sqlite3_bind_zeroblob(m_Handle, index, 0)
                   : sqlite3_bind_blob64(m_Handle, index, value.bytes.data(), value.bytes.size(), SQLITE_STATIC);
          break;
      }
      if (rc != SQLITE_OK) {
        SetError(error, EngineMessage(m_Db));
        return false;
      }
    }
    // Snapshot of the connection-wide change total, so Step can tell whether this run changed any
    // row.
    m_ChangesBefore = sqlite3_total_changes64(m_Db);
    m_RowsAffected = 0;
    return true;
  }

  StepResult Step(std::string *error) override {
    const int rc = sqlite3_step(m_Handle);
    if (rc == SQLITE_ROW) return StepResult::kRow;
    if (rc == SQLITE_DONE) {
      // Statements that change no row (DDL, SELECT) leave the engine's last count as it was.
      m_RowsAffected = sqlite3_total_changes64(m_Db) != m_ChangesBefore ? sqlite3_changes64(m_Db) : 0;
      return StepResult::kDone;
    }
    SetError(error, EngineMessage(m_Db));
    // The message is taken before the reset, and the reset leaves the statement ready to run
    // again.
    sqlite3_reset(m_Handle);
    return StepResult::kError;
  }

  void Reset() override { sqlite3_reset(m_Handle); }
  int64_t GetRowsAffected() override { return m_RowsAffected; }
  int GetColumnCount() override { return static_cast<int>(m_ColumnNames.size()); }
  // There is no range check; column must lie in [0, GetColumnCount()).
  const std::string &GetColumnName(int column) override { return m_ColumnNames[static_cast<size_t>(column)]; }

  ValueKind GetKind(int column) override {
    // NULL, and any type not listed, reads as kNull.
    switch (sqlite3_column_type(m_Handle, column)) {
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
  int64_t GetInt64(int column) override { return sqlite3_column_int64(m_Handle, column); }
  double GetFloat(int column) override { return sqlite3_column_double(m_Handle, column); }
  // The view points into SQLite's memory and is only good until the next Step, Reset or conversion
  // of that column.
  std::string_view GetBytes(int column) override {
    // A blob column's bytes as they are; any other value as SQLite's text of it.
    const void *data = sqlite3_column_type(m_Handle, column) == SQLITE_BLOB ? sqlite3_column_blob(m_Handle, column)
                                                                            : sqlite3_column_text(m_Handle, column);
    // The size is read after the blob or text pointer so that it measures the form just fetched.
    // NULL and zero-length values give an empty view.
    const int count = sqlite3_column_bytes(m_Handle, column);
    if (data == nullptr || count <= 0) return std::string_view();
    return std::string_view(static_cast<const char *>(data), static_cast<size_t>(count));
  }

 private:
  sqlite3 *m_Db;
  sqlite3_stmt *m_Handle;
  std::vector<std::string> m_ColumnNames;
  int64_t m_ChangesBefore = 0;
  int64_t m_RowsAffected = 0;
};

// Owns the connection and closes it on destruction.
class SqliteBackend : public Backend {
 public:
  explicit SqliteBackend(sqlite3 *db) : m_Db(db) {}
  // Rolls back whatever transaction is still open.
  ~SqliteBackend() override { sqlite3_close_v2(m_Db); }

  std::unique_ptr<Statement> Prepare(const std::string &text, std::string *error) override {
    sqlite3_stmt *handle = nullptr;
    const char *tail = nullptr;
    // The length includes the terminating NUL, which lets SQLite use the text without copying it.
    // PERSISTENT hints that the statement will be kept and reused.
    if (sqlite3_prepare_v3(m_Db, text.c_str(), static_cast<int>(text.size() + 1), SQLITE_PREPARE_PERSISTENT, &handle,
                           &tail) != SQLITE_OK) {
      SetError(error, EngineMessage(m_Db));
      return nullptr;
    }
    // Text of only blanks or comments compiles to no statement while still returning SQLITE_OK.
    if (handle == nullptr) {
      SetError(error, kNoStatementText);
      return nullptr;
    }
    // SQLite compiles only the first statement; anything after it other than blanks and ';' is
    // refused.
    if (!IsEmptyTail(tail)) {
      sqlite3_finalize(handle);
      SetError(error, kManyStatementsText);
      return nullptr;
    }
    // nothrow new turns an allocation failure into kMemoryText instead of an exception. The handle
    // is finalized because nothing owns it yet, and a null pointer is returned.
    auto *statement = new (std::nothrow) SqliteStatement(m_Db, handle, text);
    if (statement == nullptr) {
      sqlite3_finalize(handle);
      SetError(error, kMemoryText);
    }
    return std::unique_ptr<Statement>(statement);
  }

  // IMMEDIATE takes the write lock at the start, waiting up to the busy time-out.
  bool Begin(std::string *error) override { return Exec("BEGIN IMMEDIATE", error); }
  bool Commit(std::string *error) override { return Exec("COMMIT", error); }
  bool Rollback(std::string *error) override { return Exec("ROLLBACK", error); }
  bool Savepoint(const std::string &name, std::string *error) override { return Exec("SAVEPOINT " + name, error); }
  bool ReleaseSavepoint(const std::string &name, std::string *error) override {
    return Exec("RELEASE " + name, error);
  }
  bool RollbackToSavepoint(const std::string &name, std::string *error) override {
    // ROLLBACK TO undoes the work but leaves the savepoint open; the RELEASE that follows removes
    // it. sqlite3_exec runs both statements in turn.
    return Exec("ROLLBACK TO " + name + ";RELEASE " + name, error);
  }
  // SQLite is in autocommit mode exactly when no transaction is open.
  bool IsOutsideTransaction() override { return sqlite3_get_autocommit(m_Db) != 0; }

  // DETERMINISTIC declares that equal arguments give equal results. On failure the entry is not
  // deleted here, because SQLite's destructor call has already freed it.
  bool AddFunction(const std::string &name, int argCount, ScalarFunction function, std::string *error) override {
    auto *entry = new (std::nothrow) FunctionEntry{function};
    if (entry == nullptr) {
      SetError(error, kMemoryText);
      return false;
    }
    // The destructor runs also when the registration fails.
    if (sqlite3_create_function_v2(m_Db, name.c_str(), argCount,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, entry, CallFunction,
                                   nullptr, nullptr, DeleteFunctionEntry) != SQLITE_OK) {
      SetError(error, EngineMessage(m_Db));
      return false;
    }
    return true;
  }

 private:
  // sqlite3_exec runs each statement of the text in order and stops at the first error.
  bool Exec(const std::string &sql, std::string *error) {
    if (sqlite3_exec(m_Db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      SetError(error, EngineMessage(m_Db));
      return false;
    }
    return true;
  }

  sqlite3 *m_Db;
};

}  // namespace

void FunctionResult::SetInteger(int64_t value) { sqlite3_result_int64(static_cast<sqlite3_context *>(m_Context), value); }

void FunctionResult::SetText(std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may point at a temporary.
  sqlite3_result_text64(static_cast<sqlite3_context *>(m_Context), text.data(), text.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

ValueKind FunctionArg::GetKind() const {
  // Uses the same type mapping as SqliteStatement::GetKind.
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

// sqlite3_value_text may convert the value to text; the byte count is read afterwards so that it
// measures the converted form. A NULL value gives an empty view.
std::string_view FunctionArg::AsText() const {
  auto *value = static_cast<sqlite3_value *>(m_Value);
  const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
  if (text == nullptr) return std::string_view();
  return std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value)));
}

std::unique_ptr<Backend> OpenSqliteBackend(const std::string &path, bool exclusive, std::string *error) {
  // One thread at a time uses a connection, so the engine's own per-connection mutex is not
  // needed. SQLite opens its files close-on-exec, so worker processes inherit none.
  sqlite3 *db = nullptr;
  // The open may allocate a handle even when it fails, so every failing path closes db. Closing a
  // null handle does nothing. EXRESCODE turns on extended result codes.
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                     SQLITE_OPEN_EXRESCODE,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // Example message: "unable to open database file (/tmp/x.db)". SQLite's own text is used when
    // no handle exists.
    SetError(error, std::string(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + " (" + path + ")");
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kSqliteBusyTimeoutMillis);
  // In exclusive locking mode, a lock once taken is kept after the transaction ends instead of
  // being released.
  if (exclusive && sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    SetError(error, EngineMessage(db));
    sqlite3_close_v2(db);
    return nullptr;
  }
  // The backend takes ownership of db; on allocation failure the connection is closed here and a
  // null pointer is returned.
  auto *backend = new (std::nothrow) SqliteBackend(db);
  if (backend == nullptr) {
    sqlite3_close_v2(db);
    SetError(error, kMemoryText);
  }
  return std::unique_ptr<Backend>(backend);
}

}  // namespace sqldriver
