// What a database engine must offer the access layer (sqldriver.h): an open connection that
// prepares statements and runs transactions, and a prepared statement that takes its
// parameters by position, runs, and walks its rows. One backend per engine: SQLite
// (sqlitebackend.h), PostgreSQL (pgbackend.h), MariaDB and MySQL (mariadbbackend.h), and any
// ODBC driver (odbcbackend.h). The access layer keeps the named parameters, the statement
// cache and the nesting of transactions; a backend only speaks to its engine.
//
// Threads: a backend connection and its statements are used by one thread at a time.
// Nothing here throws; errors are the engine's own messages.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sqldriver {

// Texts of the access layer and its backends (the others are the engines' own).
inline constexpr const char *kNoConnectionText = "The query has no connection.";
inline constexpr const char *kNotConnectedText = "The connection is not open.";
inline constexpr const char *kMemoryText = "Memory not enough.";
inline constexpr const char *kNotOpenText = "The query is not open.";
inline constexpr const char *kManyStatementsText = "The SQL text holds more than one statement.";
inline constexpr const char *kNoStatementText = "The SQL text holds no statement.";

enum class ValueKind { kNull, kInteger, kFloat, kText, kBlob };

// A parameter value: SQL NULL, a 64-bit integer, a double, UTF-8 text or bytes.
struct Value {
  ValueKind kind = ValueKind::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // the text or the blob

  static Value Null() { return Value(); }
  static Value Integer(int64_t v) {
    Value value;
    value.kind = ValueKind::kInteger;
    value.integer = v;
    return value;
  }
  static Value Float(double v) {
    Value value;
    value.kind = ValueKind::kFloat;
    value.real = v;
    return value;
  }
  static Value Text(std::string v) {
    Value value;
    value.kind = ValueKind::kText;
    value.bytes = std::move(v);
    return value;
  }
  static Value Blob(std::string v) {
    Value value;
    value.kind = ValueKind::kBlob;
    value.bytes = std::move(v);
    return value;
  }
};

// One argument of a SQL function of our own, valid during the call.
class FunctionArg {
 public:
  FunctionArg() = default;
  explicit FunctionArg(void *value) : m_Value(value) {}
  ValueKind GetKind() const;
  // The value as an integer, as SQLite converts it (0 for NULL and for text that is no number).
  int64_t AsInteger() const;
  // The value as UTF-8 text, as SQLite converts it (empty for NULL).
  std::string_view AsText() const;

 private:
  void *m_Value = nullptr;  // the engine's value
};

// The result of one call of a SQL function of our own: NULL unless set.
class FunctionResult {
 public:
  explicit FunctionResult(void *context) : m_Context(context) {}
  void SetInteger(int64_t value);
  // The text is copied.
  void SetText(std::string_view text);

 private:
  void *m_Context;  // the engine's context of the call
};

// A scalar SQL function: computes the result from the arguments. Called on the thread that
// runs the statement, once per row that the statement evaluates it for; it must not throw.
using ScalarFunction = void (*)(std::span<const FunctionArg> args, FunctionResult *result);

enum class StepResult { kRow, kDone, kError };

// A server backend's connection attempt gives up after this long.
inline constexpr int kServerConnectTimeoutSeconds = 10;

// Where a server backend connects: the host (name or address), the port in decimal (empty:
// the engine's default), the database, the user and the password.
struct ServerParams {
  std::string host;
  std::string port;
  std::string database;
  std::string user;
  std::string password;
};

// A prepared statement. Its text was written with ":name" parameters; the backend turned
// them into its own placeholders and lists, per placeholder in order, the name that stands
// there (a name may stand at several placeholders; empty for an unnamed one).
class Statement {
 public:
  virtual ~Statement() = default;

  const std::string &GetText() const { return m_Text; }
  const std::vector<std::string> &GetParamNames() const { return m_ParamNames; }

  // Starts the statement with one value per placeholder (they stay bound until the next
  // Run); Step then gives its rows, the first one first. An engine that works step by step
  // has done a statement's work only once Step reported the end.
  [[nodiscard]] virtual bool Run(std::span<const Value *const> values, std::string *error) = 0;
  // The next row, the end, or a failure (the message in error).
  virtual StepResult Step(std::string *error) = 0;
  // Ends the run: the cursor goes, the bound values stay.
  virtual void Reset() = 0;
  // The rows that the last run inserted, updated or deleted (matched, for an update); 0 for
  // statements that change no rows.
  virtual int64_t GetRowsAffected() = 0;

  // The result's columns, known after a run.
  virtual int GetColumnCount() = 0;
  virtual const std::string &GetColumnName(int column) = 0;
  // The current row's values; a column of the row or 0, "" and NULL outside it.
  virtual ValueKind GetKind(int column) = 0;
  virtual int64_t GetInt64(int column) = 0;
  virtual double GetFloat(int column) = 0;
  // The bytes of a text (UTF-8 as the engine gave it) or of a blob, valid until the row changes.
  virtual std::string_view GetBytes(int column) = 0;

 protected:
  std::string m_Text;
  std::vector<std::string> m_ParamNames;
};

// An open connection to a database.
class Backend {
 public:
  virtual ~Backend() = default;

  // A new statement of the text (":name" parameters, one statement). False with the
  // engine's message.
  virtual std::unique_ptr<Statement> Prepare(const std::string &text, std::string *error) = 0;

  // Transactions: the outermost, and savepoints named by the access layer within it.
  [[nodiscard]] virtual bool Begin(std::string *error) = 0;
  [[nodiscard]] virtual bool Commit(std::string *error) = 0;
  [[nodiscard]] virtual bool Rollback(std::string *error) = 0;
  [[nodiscard]] virtual bool Savepoint(const std::string &name, std::string *error) = 0;
  [[nodiscard]] virtual bool ReleaseSavepoint(const std::string &name, std::string *error) = 0;
  [[nodiscard]] virtual bool RollbackToSavepoint(const std::string &name, std::string *error) = 0;
  // True when the engine is outside any transaction, also one that it ended by itself; false
  // when it is in one or cannot tell.
  virtual bool IsOutsideTransaction() = 0;

  // Adds a SQL function of our own; false with a message when the engine has none.
  [[nodiscard]] virtual bool AddFunction(const std::string &name, int argCount, ScalarFunction function,
                                         std::string *error);
};

}  // namespace sqldriver
