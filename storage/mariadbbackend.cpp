/*
 * Implements the sqldriver Backend and Statement interfaces over the MariaDB/MySQL C client.
 * OpenMariaDbBackend connects and reads sql_mode to learn whether backslashes escape inside quoted
 * text. Prepare rewrites the parameters to question marks and prepares a server statement, whose
 * result columns are described once. Run binds values and executes; for a result set it stores the
 * rows client-side and binds a buffer per column. Step fetches each row into those buffers and
 * copies it into m_Values, which the getters read.
 */
#include "storage/mariadbbackend.h"

#include <mysql.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/errortext.h"
#include "storage/sqlcolumn.h"
#include "storage/sqlparams.h"

namespace sqldriver {

namespace {

using platform::SetError;

// The binary character set marks the bytes of blobs.
constexpr unsigned kBinaryCharset = 63;

// Integer types are fetched as 64-bit integers and FLOAT/DOUBLE as double. DECIMAL, dates and
// times fall to the default and come back as text. String and blob types are split by charset
// alone, so a BLOB column in a text charset (TEXT) reads as text, and a binary-charset string
// reads as a blob.
ValueKind KindOf(const MYSQL_FIELD &field) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
      return ValueKind::kInteger;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return ValueKind::kFloat;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VARCHAR:
      return field.charsetnr == kBinaryCharset ? ValueKind::kBlob : ValueKind::kText;
    default:
      return ValueKind::kText;
  }
}

// The buffers that one column of the result is fetched into.
struct Column {
  // Set once by Describe; Run uses it to choose the bound buffer type.
  ValueKind kind = ValueKind::kText;
  long long integer = 0;
  double real = 0;
  std::string bytes;
  // The fetch writes the value's full length here even when it exceeds bytes, which is how Step
  // knows the size a truncated value needs.
  unsigned long length = 0;
  // The client writes isNull and truncated through bind.is_null and bind.error.
  my_bool isNull = 0;
  my_bool truncated = 0;
};

// Owns m_Handle and closes it on destruction. m_Columns holds the raw fetch buffers, and m_Values
// holds the copy of the current row.
class MariaDbStatement : public Statement {
 public:
  MariaDbStatement(MYSQL_STMT *handle, PlaceholderText parsed, const std::string &text) : m_Handle(handle) {
    m_Text = text;
    m_ParamNames = std::move(parsed.names);
  }
  ~MariaDbStatement() override { mysql_stmt_close(m_Handle); }

  // Reads the result's columns, once, after the prepare.
  bool Describe(std::string *error) {
    // A statement with no result set yields null metadata and no error. It then keeps zero
    // columns, which is how Run tells data changes from queries.
    MYSQL_RES *metadata = mysql_stmt_result_metadata(m_Handle);
    if (metadata == nullptr) {
      if (mysql_stmt_errno(m_Handle) != 0) {
        SetError(error, mysql_stmt_error(m_Handle));
        return false;
      }
      return true;
    }
    const unsigned count = mysql_num_fields(metadata);
    MYSQL_FIELD *fields = mysql_fetch_fields(metadata);
    m_Columns.resize(count);
    m_Values.resize(count);
    for (unsigned i = 0; i < count; ++i) {
      m_Values[i].name = fields[i].name;
      m_Columns[i].kind = m_Values[i].kind = KindOf(fields[i]);
    }
    mysql_free_result(metadata);
    // m_Results is only sized here; Run fills it on each execution because the buffer sizes depend
    // on the stored rows.
    m_Results.assign(count, MYSQL_BIND());
    const my_bool update = 1;
    // Makes store_result compute each column's max_length, which Run uses to size the text and
    // blob buffers.
    mysql_stmt_attr_set(m_Handle, STMT_ATTR_UPDATE_MAX_LENGTH, &update);
    return true;
  }

  bool Run(std::span<const Value *const> values, std::string *error) override {
    // Frees a result still held from an earlier run and drops the current row. Until Step fetches
    // again, the getters return defaults.
    Reset();
    m_Params.assign(values.size(), MYSQL_BIND());
    m_Lengths.assign(values.size(), 0);
    // Each bind points into the Value itself rather than a copy, so every Value must stay alive
    // and unchanged through the execute. m_Lengths gives each text or blob a stable slot for its
    // length.
    for (size_t i = 0; i < values.size(); ++i) {
      const Value &value = *values[i];
      MYSQL_BIND &bind = m_Params[i];
      switch (value.kind) {
        case ValueKind::kNull:
          bind.buffer_type = MYSQL_TYPE_NULL;
          break;
        case ValueKind::kInteger:
          bind.buffer_type = MYSQL_TYPE_LONGLONG;
          bind.buffer = const_cast<int64_t *>(&value.integer);
          break;
        case ValueKind::kFloat:
          bind.buffer_type = MYSQL_TYPE_DOUBLE;
          bind.buffer = const_cast<double *>(&value.real);
          break;
        case ValueKind::kText:
        case ValueKind::kBlob:
          bind.buffer_type = value.kind == ValueKind::kText ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
          bind.buffer = const_cast<char *>(value.bytes.data());
          m_Lengths[i] = value.bytes.size();
          bind.buffer_length = m_Lengths[i];
          bind.length = &m_Lengths[i];
          break;
      }
    }
    // Binding is skipped when no values are given, as for a statement without placeholders.
    if ((!m_Params.empty() && mysql_stmt_bind_param(m_Handle, m_Params.data()) != 0) ||
        mysql_stmt_execute(m_Handle) != 0) {
      SetError(error, mysql_stmt_error(m_Handle));
      return false;
    }
    m_RowsAffected = 0;
    if (m_Columns.empty()) {
      const my_ulonglong rows = mysql_stmt_affected_rows(m_Handle);
      // The client reports (my_ulonglong)-1 on error, and that case maps to 0. Because the
      // connection sets CLIENT_FOUND_ROWS, an UPDATE counts matched rows, so writing unchanged
      // values still counts those rows.
      m_RowsAffected = rows == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(rows);
      return true;
    }
    // Stored on the client, so that other statements of the connection can run meanwhile.
    if (mysql_stmt_store_result(m_Handle) != 0) {
      SetError(error, mysql_stmt_error(m_Handle));
      return false;
    }
    // The metadata is read again because max_length is filled only after store_result.
    MYSQL_RES *metadata = mysql_stmt_result_metadata(m_Handle);
    MYSQL_FIELD *fields = metadata != nullptr ? mysql_fetch_fields(metadata) : nullptr;
    for (size_t i = 0; i < m_Columns.size(); ++i) {
      Column &column = m_Columns[i];
      MYSQL_BIND &bind = m_Results[i];
      bind = MYSQL_BIND();
      bind.is_null = &column.isNull;
      bind.length = &column.length;
      bind.error = &column.truncated;
      if (column.kind == ValueKind::kInteger) {
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &column.integer;
      } else if (column.kind == ValueKind::kFloat) {
        bind.buffer_type = MYSQL_TYPE_DOUBLE;
        bind.buffer = &column.real;
      } else {
        // Each text or blob buffer holds the longest stored value plus one byte, so max_length 10
        // gives 11. Without metadata the size falls back to 64. Buffers only grow, so a later run
        // reuses them.
        const unsigned long wanted = fields != nullptr ? fields[i].max_length + 1 : 64;
        if (column.bytes.size() < wanted) column.bytes.resize(wanted);
        bind.buffer_type = column.kind == ValueKind::kBlob ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        bind.buffer = column.bytes.data();
        bind.buffer_length = column.bytes.size();
      }
    }
    if (metadata != nullptr) mysql_free_result(metadata);
    if (mysql_stmt_bind_result(m_Handle, m_Results.data()) != 0) {
      SetError(error, mysql_stmt_error(m_Handle));
      return false;
    }
    // Only a successfully bound result set lets Step fetch.
    m_Open = true;
    return true;
  }

  StepResult Step(std::string *error) override {
    // With no open result set, as after a data-changing statement or Reset, Step ends at once.
    if (!m_Open) return StepResult::kDone;
    const int rc = mysql_stmt_fetch(m_Handle);
    if (rc == MYSQL_NO_DATA) {
      m_OnRow = false;
      return StepResult::kDone;
    }
    // mysql_stmt_fetch returns 1 on error.
    if (rc == 1) {
      SetError(error, mysql_stmt_error(m_Handle));
      m_OnRow = false;
      return StepResult::kError;
    }
    if (rc == MYSQL_DATA_TRUNCATED) {
      // A value longer than its buffer: fetched again whole into a grown one.
      for (size_t i = 0; i < m_Columns.size(); ++i) {
        Column &column = m_Columns[i];
        if (!column.truncated || column.isNull || column.kind == ValueKind::kInteger ||
            column.kind == ValueKind::kFloat)
          continue;
        column.bytes.resize(column.length + 1);
        MYSQL_BIND &bind = m_Results[i];
        bind.buffer = column.bytes.data();
        bind.buffer_length = column.bytes.size();
        if (mysql_stmt_fetch_column(m_Handle, &bind, static_cast<unsigned>(i), 0) != 0) {
          SetError(error, mysql_stmt_error(m_Handle));
          m_OnRow = false;
          return StepResult::kError;
        }
      }
      (void)mysql_stmt_bind_result(m_Handle, m_Results.data());
    }
    // Every column is copied out so the getters read m_Values and not the fetch buffers. Bytes are
    // copied by length, so embedded zero bytes are kept.
    for (size_t i = 0; i < m_Columns.size(); ++i) {
      const Column &column = m_Columns[i];
      CopiedValue &value = m_Values[i];
      value.isNull = column.isNull != 0;
      value.integer = column.integer;
      value.real = column.real;
      if (!value.isNull && column.kind != ValueKind::kInteger && column.kind != ValueKind::kFloat)
        value.bytes.assign(column.bytes.data(), column.length);
    }
    m_OnRow = true;
    return StepResult::kRow;
  }

  // Frees the stored rows on the client; the prepared statement itself stays usable for another
  // Run.
  void Reset() override {
    if (m_Open) mysql_stmt_free_result(m_Handle);
    m_Open = false;
    m_OnRow = false;
  }

  int64_t GetRowsAffected() override { return m_RowsAffected; }
  int GetColumnCount() override { return static_cast<int>(m_Values.size()); }
  // column must be in [0, GetColumnCount()). Names are available before any Step.
  const std::string &GetColumnName(int column) override { return m_Values[static_cast<size_t>(column)].name; }
  // With no current row (before Step, or after kDone or kError), these return kNull, 0 or an empty
  // view.
  ValueKind GetKind(int column) override { return m_OnRow ? Copied(column).GetKind() : ValueKind::kNull; }
  int64_t GetInt64(int column) override { return m_OnRow ? Copied(column).GetInt64() : 0; }
  double GetFloat(int column) override { return m_OnRow ? Copied(column).GetFloat() : 0; }
  std::string_view GetBytes(int column) override { return m_OnRow ? Copied(column).GetBytes() : std::string_view(); }

 private:
  CopiedValue &Copied(int column) { return m_Values[static_cast<size_t>(column)]; }

  MYSQL_STMT *m_Handle;
  std::vector<Column> m_Columns;
  std::vector<CopiedValue> m_Values;  // the current row
  std::vector<MYSQL_BIND> m_Params, m_Results;
  std::vector<unsigned long> m_Lengths;
  int64_t m_RowsAffected = 0;
  bool m_Open = false;
  bool m_OnRow = false;
};

// Owns the connection and closes it on destruction. m_BackslashEscapes is fixed at open.
class MariaDbBackend : public Backend {
 public:
  MariaDbBackend(MYSQL *connection, bool backslashEscapes)
      : m_Connection(connection), m_BackslashEscapes(backslashEscapes) {}
  ~MariaDbBackend() override { mysql_close(m_Connection); }

  std::unique_ptr<Statement> Prepare(const std::string &text, std::string *error) override {
    PlaceholderText parsed;
    // The session's backslash rule tells the rewriter where quoted text ends, so placeholders
    // inside quotes are not rewritten.
    if (!RewriteParams(text, PlaceholderStyle::kQuestionMark, m_BackslashEscapes, &parsed, error)) return nullptr;
    MYSQL_STMT *handle = mysql_stmt_init(m_Connection);
    if (handle == nullptr) {
      SetError(error, kMemoryText);
      return nullptr;
    }
    if (mysql_stmt_prepare(handle, parsed.text.data(), parsed.text.size()) != 0) {
      SetError(error, mysql_stmt_error(handle));
      mysql_stmt_close(handle);
      return nullptr;
    }
    // Until this object exists nothing owns the handle, so each failure above and here closes it
    // directly.
    auto *statement = new (std::nothrow) MariaDbStatement(handle, std::move(parsed), text);
    if (statement == nullptr) {
      mysql_stmt_close(handle);
      SetError(error, kMemoryText);
      return nullptr;
    }
    // The statement is owned before Describe, so a failing Describe destroys it and closes the
    // handle.
    std::unique_ptr<Statement> owned(statement);
    if (!statement->Describe(error)) return nullptr;
    return owned;
  }

  bool Begin(std::string *error) override { return Exec("START TRANSACTION", error); }
  bool Commit(std::string *error) override { return Exec("COMMIT", error); }
  bool Rollback(std::string *error) override { return Exec("ROLLBACK", error); }
  // The name is spliced into the SQL unquoted, so it must be a valid identifier.
  bool Savepoint(const std::string &name, std::string *error) override { return Exec("SAVEPOINT " + name, error); }
  bool ReleaseSavepoint(const std::string &name, std::string *error) override {
    return Exec("RELEASE SAVEPOINT " + name, error);
  }
  bool RollbackToSavepoint(const std::string &name, std::string *error) override {
    // Rolling back to a savepoint leaves it defined, so it is then released, ending it as
    // ReleaseSavepoint would. If the rollback fails, the release is not attempted.
    return Exec("ROLLBACK TO SAVEPOINT " + name, error) && Exec("RELEASE SAVEPOINT " + name, error);
  }
  bool IsOutsideTransaction() override {
    unsigned int status = 0;
    // If the status cannot be read, the connection is reported as inside a transaction.
    if (mariadb_get_infov(m_Connection, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
    return (status & SERVER_STATUS_IN_TRANS) == 0;
  }

 private:
  // Runs over the text protocol, so it suits only statements that return no rows.
  bool Exec(const std::string &sql, std::string *error) {
    if (mysql_real_query(m_Connection, sql.data(), sql.size()) != 0) {
      SetError(error, mysql_error(m_Connection));
      return false;
    }
    return true;
  }

  MYSQL *m_Connection;
  const bool m_BackslashEscapes;
};

}  // namespace

std::unique_ptr<Backend> OpenMariaDbBackend(const ServerParams &server, const std::string &charset,
                                            std::string *error) {
  // The library's global set-up is not thread-safe; it runs once.
  static std::once_flag initialized;
  std::call_once(initialized, [] { (void)mysql_library_init(0, nullptr, nullptr); });
  MYSQL *connection = mysql_init(nullptr);
  if (connection == nullptr) {
    SetError(error, kMemoryText);
    return nullptr;
  }
  const unsigned timeout = kServerConnectTimeoutSeconds;
  // kServerConnectTimeoutSeconds bounds how long the connect below may wait.
  mysql_options(connection, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(connection, MYSQL_SET_CHARSET_NAME, charset.c_str());
  // An empty port gives 0, the client's default. strtoul stops at the first non-digit, so "3306x"
  // gives 3306 and a non-numeric port gives 0.
  const unsigned port = server.port.empty() ? 0 : static_cast<unsigned>(std::strtoul(server.port.c_str(), nullptr, 10));
  // An empty database name connects with no default database.
  if (mysql_real_connect(connection, server.host.c_str(), server.user.c_str(), server.password.c_str(),
                         server.database.empty() ? nullptr : server.database.c_str(), port, nullptr,
                         CLIENT_FOUND_ROWS) == nullptr) {
    SetError(error, mysql_error(connection));
    mysql_close(connection);
    return nullptr;
  }
  // Whether a backslash in a quoted text escapes: the parameter search must skip such texts.
  bool backslashEscapes = true;
  // If this query fails, the flag stays true. The mode list is searched for the substring.
  if (mysql_query(connection, "SELECT @@SESSION.sql_mode") == 0) {
    MYSQL_RES *result = mysql_store_result(connection);
    MYSQL_ROW row = result != nullptr ? mysql_fetch_row(result) : nullptr;
    if (row != nullptr && row[0] != nullptr && std::strstr(row[0], "NO_BACKSLASH_ESCAPES") != nullptr)
      backslashEscapes = false;
    mysql_free_result(result);
  }
  auto *backend = new (std::nothrow) MariaDbBackend(connection, backslashEscapes);
  // On allocation failure the connection is closed and a null pointer is returned with error set.
  if (backend == nullptr) {
    mysql_close(connection);
    SetError(error, kMemoryText);
  }
  return std::unique_ptr<Backend>(backend);
}

}  // namespace sqldriver
