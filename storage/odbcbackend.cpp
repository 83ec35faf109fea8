/*
 * Implements the ODBC backend over the driver manager's wide-character calls. OpenOdbcBackend
 * allocates the environment and connection handles, builds a connection text from quoted server
 * values, connects without prompting, and checks the server's name to tell MS SQL Server apart.
 * OdbcBackend prepares statements after rewriting their placeholders to question marks, and runs
 * transactions by turning automatic commit off in Begin and back on after each commit or rollback.
 * OdbcStatement binds every value as a typed input parameter on each Run, executes, describes the
 * result columns, and on each Step fetches a row and copies every column into its CopiedValue.
 * Every failing call reports the text that Diagnostics gathers from the driver.
 */
#include "storage/odbcbackend.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <new>

#include "platform/errortext.h"
#include "foundation/jexxutf16.h"
#include "storage/sqlcolumn.h"
#include "storage/sqlparams.h"

namespace sqldriver {

namespace {

// Long values are read in pieces of this many bytes.
constexpr SQLLEN kPieceBytes = 8192;

using platform::SetError;

// Converts UTF-8 to UTF-16, the form every wide call of the driver takes.
std::u16string Wide(std::string_view text) { return Utf8ToUtf16(text); }

// The pointer is valid only while the string is neither changed nor destroyed, so each caller
// keeps the string alive across the call that uses it.
SQLWCHAR *WidePointer(std::u16string &text) { return reinterpret_cast<SQLWCHAR *>(text.data()); }

// The driver's messages about the handle, joined.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  // Records are numbered from 1; the loop asks for each in turn until the call fails or reports
  // SQL_NO_DATA, joining the messages with "; ".
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6];
    SQLINTEGER native = 0;
    SQLWCHAR message[1024];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                        static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (!text.empty()) text += "; ";
    // The length counts the whole message even when the buffer cut it short, so it is capped at
    // 1023 units; a 1500-character message gives its first 1023.
    const size_t units = std::min<size_t>(static_cast<size_t>(length), sizeof message / sizeof message[0] - 1);
    text += Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(message), units));
  }
  // Even with no record at all, the caller gets a non-empty text.
  return text.empty() ? std::string("The ODBC driver failed without a message.") : text;
}

// Maps a column's SQL type to the kind it is read as: numeric and decimal are read as doubles, and
// every type not listed, dates included, is read as text.
ValueKind KindOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_BIGINT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
      return ValueKind::kInteger;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return ValueKind::kFloat;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return ValueKind::kBlob;
    default:
      return ValueKind::kText;
  }
}

// Owns a prepared statement handle, freed in the destructor. The parameter buffers live in the
// object because the driver reads them at SQLExecute, after the binding calls have returned.
class OdbcStatement : public Statement {
 public:
  OdbcStatement(SQLHSTMT handle, PlaceholderText parsed, const std::string &text) : m_Handle(handle) {
    m_Text = text;
    m_ParamNames = std::move(parsed.names);
  }
  ~OdbcStatement() override { SQLFreeHandle(SQL_HANDLE_STMT, m_Handle); }

  bool Run(std::span<const Value *const> values, std::string *error) override {
    // Reset closes the cursor of an earlier run; SQL_RESET_PARAMS then drops earlier bindings, so
    // a run with fewer values leaves no old parameter bound.
    Reset();
    SQLFreeStmt(m_Handle, SQL_RESET_PARAMS);
    const size_t count = values.size();
    // Sized before any binding: the driver keeps pointers into these vectors, and resizing between
    // a bind and the execution would move the elements.
    m_Wide.resize(count);
    m_Indicators.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
      const Value &value = *values[i];
      // ODBC parameter numbers start at 1.
      const auto number = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc = SQL_SUCCESS;
      switch (value.kind) {
        case ValueKind::kNull:
          // A NULL is an indicator of SQL_NULL_DATA with no buffer; the wide varchar type of
          // length 1 only gives the driver a declared type.
          m_Indicators[i] = SQL_NULL_DATA;
          rc = SQLBindParameter(m_Handle, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0,
                                &m_Indicators[i]);
          break;
        case ValueKind::kInteger:
          // Integers and floats are bound straight from the caller's Value, so it must outlive the
          // execution below; fixed-size C types need no indicator.
          rc = SQLBindParameter(m_Handle, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                const_cast<int64_t *>(&value.integer), 0, nullptr);
          break;
        case ValueKind::kFloat:
          rc = SQLBindParameter(m_Handle, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                const_cast<double *>(&value.real), 0, nullptr);
          break;
        case ValueKind::kText: {
          // The indicator is a length in bytes, not characters: "héllo" is 6 UTF-8 bytes, 5 UTF-16
          // units and an indicator of 10.
          m_Wide[i] = Wide(value.bytes);
          m_Indicators[i] = static_cast<SQLLEN>(m_Wide[i].size() * sizeof(char16_t));
          // An empty text declares a column size of 1 while its indicator of 0 sends the empty
          // string; 4001 units or more are declared SQL_WLONGVARCHAR.
          const SQLULEN units = m_Wide[i].empty() ? 1 : m_Wide[i].size();
          rc = SQLBindParameter(m_Handle, number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                units > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, units, 0, WidePointer(m_Wide[i]),
                                m_Indicators[i], &m_Indicators[i]);
          break;
        }
        case ValueKind::kBlob: {
          // The bytes are bound without a copy, their count serving as buffer length and
          // indicator; an empty blob declares size 1 and sends 0 bytes, and 8001 bytes or more are
          // declared long binary.
          m_Indicators[i] = static_cast<SQLLEN>(value.bytes.size());
          const SQLULEN size = value.bytes.empty() ? 1 : value.bytes.size();
          rc = SQLBindParameter(m_Handle, number, SQL_PARAM_INPUT, SQL_C_BINARY,
                                size > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY, size, 0,
                                const_cast<char *>(value.bytes.data()), m_Indicators[i], &m_Indicators[i]);
          break;
        }
      }
      // A failing bind ends the run before execution; the next Run resets whatever was bound.
      if (!SQL_SUCCEEDED(rc)) {
        SetError(error, Diagnostics(SQL_HANDLE_STMT, m_Handle));
        return false;
      }
    }
    const SQLRETURN rc = SQLExecute(m_Handle);
    // SQL_NO_DATA comes back from an UPDATE or DELETE that touched no row, and counts as success.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      SetError(error, Diagnostics(SQL_HANDLE_STMT, m_Handle));
      return false;
    }
    SQLSMALLINT columns = 0;
    // A failing column count is taken as no result set, so the run still succeeds as a statement
    // without rows.
    if (!SQL_SUCCEEDED(SQLNumResultCols(m_Handle, &columns))) columns = 0;
    // A driver may count the rows of a result too: only changes count here.
    SQLLEN rows = 0;
    // Example: an UPDATE of 3 rows has no columns and a count of 3, recorded as 3; a SELECT of 3
    // rows has columns and records 0; a count of -1 also records 0.
    m_RowsAffected = columns == 0 && SQL_SUCCEEDED(SQLRowCount(m_Handle, &rows)) && rows > 0 ? rows : 0;
    // Each run describes its columns again, replacing the names and kinds of the last one.
    m_Columns.resize(static_cast<size_t>(columns));
    for (SQLSMALLINT i = 0; i < columns; ++i) {
      SQLWCHAR name[256];
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!SQL_SUCCEEDED(SQLDescribeColW(m_Handle, static_cast<SQLUSMALLINT>(i + 1), name,
                                         static_cast<SQLSMALLINT>(sizeof name / sizeof name[0]), &nameLength, &type,
                                         &size, &digits, &nullable))) {
        SetError(error, Diagnostics(SQL_HANDLE_STMT, m_Handle));
        return false;
      }
      // As in Diagnostics, the reported length may exceed the buffer; names longer than 255 units
      // are cut.
      const size_t units = std::min<size_t>(static_cast<size_t>(nameLength), sizeof name / sizeof name[0] - 1);
      m_Columns[static_cast<size_t>(i)].name =
          Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(name), units));
      m_Columns[static_cast<size_t>(i)].kind = KindOf(type);
    }
    // Only a statement with result columns has a cursor for Step to fetch from.
    m_Open = columns > 0;
    return true;
  }

  StepResult Step(std::string *error) override {
    // Cleared first, so the getters return empty values after the last row or an error.
    m_OnRow = false;
    if (!m_Open) return StepResult::kDone;
    const SQLRETURN rc = SQLFetch(m_Handle);
    if (rc == SQL_NO_DATA) return StepResult::kDone;
    if (!SQL_SUCCEEDED(rc)) {
      SetError(error, Diagnostics(SQL_HANDLE_STMT, m_Handle));
      return StepResult::kError;
    }
    // Every column is read right after the fetch and in ascending order, as SQLGetData requires on
    // drivers without any-order reads; the copies let the getters run in any order and more than
    // once.
    for (size_t i = 0; i < m_Columns.size(); ++i)
      if (!ReadColumn(static_cast<SQLUSMALLINT>(i + 1), &m_Columns[i], error)) return StepResult::kError;
    m_OnRow = true;
    return StepResult::kRow;
  }

  void Reset() override {
    // SQL_CLOSE discards the cursor and pending rows but keeps the prepared statement, so it can
    // run again.
    SQLFreeStmt(m_Handle, SQL_CLOSE);
    m_Open = false;
    m_OnRow = false;
  }

  int64_t GetRowsAffected() override { return m_RowsAffected; }
  int GetColumnCount() override { return static_cast<int>(m_Columns.size()); }
  // No bounds check: column must be below GetColumnCount().
  const std::string &GetColumnName(int column) override { return m_Columns[static_cast<size_t>(column)].name; }

  // Off a row each getter returns its empty value; m_Columns still holds copies from the last row.
  ValueKind GetKind(int column) override { return m_OnRow ? Copied(column).GetKind() : ValueKind::kNull; }
  int64_t GetInt64(int column) override { return m_OnRow ? Copied(column).GetInt64() : 0; }
  double GetFloat(int column) override { return m_OnRow ? Copied(column).GetFloat() : 0; }
  std::string_view GetBytes(int column) override { return m_OnRow ? Copied(column).GetBytes() : std::string_view(); }

 private:
  // Reads a column of the fetched row, long values piece by piece.
  CopiedValue &Copied(int column) { return m_Columns[static_cast<size_t>(column)]; }

  // Returns false with the driver's message; on success isNull follows the indicator of the last
  // call.
  bool ReadColumn(SQLUSMALLINT number, CopiedValue *column, std::string *error) {
    SQLLEN indicator = 0;
    SQLRETURN rc;
    column->isNull = false;
    // Fixed-size types come in one call, and the buffer length is ignored for them.
    if (column->kind == ValueKind::kInteger) {
      SQLBIGINT value = 0;
      rc = SQLGetData(m_Handle, number, SQL_C_SBIGINT, &value, 0, &indicator);
      column->integer = value;
    } else if (column->kind == ValueKind::kFloat) {
      double value = 0;
      rc = SQLGetData(m_Handle, number, SQL_C_DOUBLE, &value, 0, &indicator);
      column->real = value;
    } else {
      const bool binary = column->kind == ValueKind::kBlob;
      // Text is gathered as raw UTF-16 bytes and converted only once complete, so a character
      // split between two pieces is joined again.
      std::string raw;
      char piece[kPieceBytes];
      for (;;) {
        // Each call returns the next piece: SQL_SUCCESS_WITH_INFO while more remains, SQL_SUCCESS
        // with the last piece, SQL_NO_DATA once nothing is left.
        rc = SQLGetData(m_Handle, number, binary ? SQL_C_BINARY : SQL_C_WCHAR, piece, kPieceBytes, &indicator);
        if (rc == SQL_NO_DATA) break;
        // A NULL leaves the loop with a succeeded rc and the indicator SQL_NULL_DATA, which the
        // end of the method turns into isNull.
        if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) break;
        // A piece that did not hold the rest is full but for a wide text's terminating zero.
        const SQLLEN room = binary ? kPieceBytes : kPieceBytes - static_cast<SQLLEN>(sizeof(SQLWCHAR));
        // The indicator gives the bytes left before this piece, or SQL_NO_TOTAL when unknown.
        // Example: 20000 bytes of text give pieces of 8190, 8190 and 3620 bytes, the last with
        // SQL_SUCCESS.
        const SQLLEN taken = indicator == SQL_NO_TOTAL || indicator > room ? room : indicator;
        raw.append(piece, static_cast<size_t>(taken));
        if (rc == SQL_SUCCESS) break;
      }
      // SQL_NO_DATA means nothing was left to read, so what was gathered is kept as the whole
      // value.
      if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
        column->bytes = binary ? std::move(raw)
                               : Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(raw.data()),
                                                                 raw.size() / sizeof(char16_t)));
        if (rc == SQL_NO_DATA) rc = SQL_SUCCESS;
      }
    }
    if (!SQL_SUCCEEDED(rc)) {
      SetError(error, Diagnostics(SQL_HANDLE_STMT, m_Handle));
      return false;
    }
    // Set for numbers too: a NULL number keeps the value 0 with the flag set.
    column->isNull = indicator == SQL_NULL_DATA;
    return true;
  }

  SQLHSTMT m_Handle;
  std::vector<std::u16string> m_Wide;
  std::vector<SQLLEN> m_Indicators;
  std::vector<CopiedValue> m_Columns;
  int64_t m_RowsAffected = 0;
  bool m_Open = false;
  bool m_OnRow = false;
};

// Owns the environment and connection handles; the destructor rolls back an open transaction,
// disconnects, then frees the connection before the environment it came from.
class OdbcBackend : public Backend {
 public:
  // msSql chooses MS SQL Server's savepoint statements over the standard ones.
  OdbcBackend(SQLHENV environment, SQLHDBC connection, bool msSql)
      : m_Environment(environment), m_Connection(connection), m_MsSql(msSql) {}
  ~OdbcBackend() override {
    if (m_InTransaction) (void)SQLEndTran(SQL_HANDLE_DBC, m_Connection, SQL_ROLLBACK);
    SQLDisconnect(m_Connection);
    SQLFreeHandle(SQL_HANDLE_DBC, m_Connection);
    SQLFreeHandle(SQL_HANDLE_ENV, m_Environment);
  }

  // The placeholder names found by the rewriting move into the statement, so Run's values match
  // parameter numbers by position.
  std::unique_ptr<Statement> Prepare(const std::string &text, std::string *error) override {
    PlaceholderText parsed;
    if (!RewriteParams(text, PlaceholderStyle::kQuestionMark, false, &parsed, error)) return nullptr;
    SQLHSTMT handle = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_Connection, &handle))) {
      SetError(error, Diagnostics(SQL_HANDLE_DBC, m_Connection));
      return nullptr;
    }
    // The rewritten text is what the driver prepares; the caller's text is kept as the statement's
    // m_Text.
    std::u16string wide = Wide(parsed.text);
    if (!SQL_SUCCEEDED(SQLPrepareW(handle, WidePointer(wide), static_cast<SQLINTEGER>(wide.size())))) {
      SetError(error, Diagnostics(SQL_HANDLE_STMT, handle));
      SQLFreeHandle(SQL_HANDLE_STMT, handle);
      return nullptr;
    }
    // If allocation fails, the handle is freed here and a null pointer comes back with
    // kMemoryText.
    auto *statement = new (std::nothrow) OdbcStatement(handle, std::move(parsed), text);
    if (statement == nullptr) {
      SQLFreeHandle(SQL_HANDLE_STMT, handle);
      SetError(error, kMemoryText);
    }
    return std::unique_ptr<Statement>(statement);
  }

  // With automatic commit off, the driver keeps the following statements in one transaction until
  // End.
  bool Begin(std::string *error) override {
    if (!SetAutoCommit(false, error)) return false;
    m_InTransaction = true;
    return true;
  }
  bool Commit(std::string *error) override { return End(SQL_COMMIT, error); }
  bool Rollback(std::string *error) override { return End(SQL_ROLLBACK, error); }
  // The name goes into the SQL as it stands, so it must be a valid identifier.
  bool Savepoint(const std::string &name, std::string *error) override {
    return Exec((m_MsSql ? "SAVE TRANSACTION " : "SAVEPOINT ") + name, error);
  }
  bool ReleaseSavepoint(const std::string &name, std::string *error) override {
    // MS SQL Server keeps its savepoints until the transaction ends.
    return m_MsSql || Exec("RELEASE SAVEPOINT " + name, error);
  }
  bool RollbackToSavepoint(const std::string &name, std::string *error) override {
    if (m_MsSql) return Exec("ROLLBACK TRANSACTION " + name, error);
    // Elsewhere the savepoint is rolled back to and then released, so the name no longer exists
    // afterwards; the release is skipped when the rollback fails.
    return Exec("ROLLBACK TO SAVEPOINT " + name, error) && Exec("RELEASE SAVEPOINT " + name, error);
  }
  // Follows only Begin and End of this object, not transaction statements run through Prepare.
  bool IsOutsideTransaction() override { return !m_InTransaction; }

 private:
  bool SetAutoCommit(bool on, std::string *error) {
    // The attribute value travels in the pointer argument itself, as ODBC passes integer
    // attributes.
    const SQLRETURN rc =
        SQLSetConnectAttrW(m_Connection, SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                           SQL_IS_UINTEGER);
    if (!SQL_SUCCEEDED(rc)) {
      SetError(error, Diagnostics(SQL_HANDLE_DBC, m_Connection));
      return false;
    }
    return true;
  }

  bool End(SQLSMALLINT completion, std::string *error) {
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, m_Connection, completion))) {
      SetError(error, Diagnostics(SQL_HANDLE_DBC, m_Connection));
      return false;
    }
    // Cleared before automatic commit is restored, so a failure there still leaves the transaction
    // counted as ended.
    m_InTransaction = false;
    return SetAutoCommit(true, error);
  }

  // Runs one statement on a handle of its own, freed whether or not it succeeds; SQL_NO_DATA
  // counts as success.
  bool Exec(const std::string &sql, std::string *error) {
    SQLHSTMT handle = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_Connection, &handle))) {
      SetError(error, Diagnostics(SQL_HANDLE_DBC, m_Connection));
      return false;
    }
    std::u16string wide = Wide(sql);
    const SQLRETURN rc = SQLExecDirectW(handle, WidePointer(wide), static_cast<SQLINTEGER>(wide.size()));
    const bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    // Diagnostics are read before the handle is freed, since the records belong to it.
    if (!ok) SetError(error, Diagnostics(SQL_HANDLE_STMT, handle));
    SQLFreeHandle(SQL_HANDLE_STMT, handle);
    return ok;
  }

  SQLHENV m_Environment;
  SQLHDBC m_Connection;
  const bool m_MsSql;
  bool m_InTransaction = false;
};

}  // namespace

// Example: "5432" stays as it is, "a}b" becomes "{a}}b}", and an empty value becomes "{}", since
// the plain check needs at least one character.
std::string QuoteOdbcValue(const std::string &value) {
  // Plain values stand as they are (some drivers take no braces around a port); any value
  // that could end or change the attribute goes in braces.
  bool plain = !value.empty() && value.front() != ' ' && value.back() != ' ';
  // Any one of the listed characters forces braces.
  for (char c : value)
    if (std::string_view("[]{}(),;?*=!@").find(c) != std::string_view::npos) plain = false;
  if (plain) return value;
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    // Inside braces a closing brace is doubled, so the driver does not take it for the end of the
    // value.
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

std::unique_ptr<Backend> OpenOdbcBackend(const std::string &driver, const ServerParams &server,
                                         bool osAuthentication, std::string *error) {
  SQLHENV environment = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
    SetError(error, kMemoryText);
    return nullptr;
  }
  // The ODBC 3 version must be set on the environment before a connection handle can be allocated
  // from it.
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC connection = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection))) {
    SetError(error, Diagnostics(SQL_HANDLE_ENV, environment));
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    return nullptr;
  }
  // Set before connecting, since the login timeout applies to the connection attempt.
  SQLSetConnectAttrW(connection, SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(kServerConnectTimeoutSeconds)), 0);
  // Every value in braces: none can add or change a keyword of the connection text.
  std::string text = "DRIVER=" + QuoteOdbcValue(driver) + ";";
  // Empty values are left out of the text, so the driver's own defaults apply.
  if (!server.host.empty()) text += "SERVER=" + QuoteOdbcValue(server.host) + ";";
  if (!server.port.empty()) text += "PORT=" + QuoteOdbcValue(server.port) + ";";
  if (!server.database.empty()) text += "DATABASE=" + QuoteOdbcValue(server.database) + ";";
  // With operating system authentication, user and password are not sent at all.
  if (osAuthentication) {
    text += "Trusted_Connection=Yes;";
  } else {
    if (!server.user.empty()) text += "UID=" + QuoteOdbcValue(server.user) + ";";
    if (!server.password.empty()) text += "PWD=" + QuoteOdbcValue(server.password) + ";";
  }
  std::u16string wide = Wide(text);
  // SQL_DRIVER_NOPROMPT makes the driver fail instead of asking for missing values.
  const SQLRETURN rc = SQLDriverConnectW(connection, nullptr, WidePointer(wide), static_cast<SQLSMALLINT>(wide.size()),
                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // The text held the password: it goes before anything else can see it.
  std::fill(text.begin(), text.end(), '\0');
  // The wide copy held the password too.
  std::fill(wide.begin(), wide.end(), u'\0');
  if (!SQL_SUCCEEDED(rc)) {
    SetError(error, Diagnostics(SQL_HANDLE_DBC, connection));
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    return nullptr;
  }
  // SQLGetInfoW takes and returns lengths in bytes; the length is halved to units and capped at
  // 127, inside the zeroed 128-unit buffer.
  SQLWCHAR name[128] = {};
  SQLSMALLINT length = 0;
  bool msSql = false;
  if (SQL_SUCCEEDED(SQLGetInfoW(connection, SQL_DBMS_NAME, name, sizeof name, &length))) {
    const std::string dbms = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(name),
                                                             std::min<size_t>(length / sizeof(SQLWCHAR), 127)));
    // Any server whose name contains "SQL Server" gets MS SQL Server's savepoint statements.
    msSql = dbms.find("SQL Server") != std::string::npos;
  }
  auto *backend = new (std::nothrow) OdbcBackend(environment, connection, msSql);
  if (backend == nullptr) {
    // The connection succeeded, so it is disconnected before its handle is freed.
    SQLDisconnect(connection);
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    SetError(error, kMemoryText);
  }
  return std::unique_ptr<Backend>(backend);
}

}  // namespace sqldriver
