/*
 * Implements the PostgreSQL backend over libpq. OpenPgBackend connects with UTF8 encoding, fixed
 * date and interval styles and a timeout, and silences notices; PgBackend runs transaction and
 * savepoint commands as plain statements and hands out numbered names for server-side prepared
 * statements. A PgStatement rewrites its placeholders to $1, $2 and so on, prepares on its first
 * Run and again when the types it names change, and executes with values sent as text, blobs as
 * bytes. The whole result stays in memory: Step only moves a row index over it, and the getters
 * parse the current row's text on each call.
 */
#include "storage/pgbackend.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/errortext.h"
#include "storage/sqlparams.h"

namespace sqldriver {

namespace {

// Type numbers of the server's catalogue that the results and parameters use.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kNumericOid = 1700;

using platform::SetError;

// libpq's messages end with a line break.
std::string Trimmed(const char *message) {
  // A null message gives an empty text; line breaks, carriage returns and blanks at the end are
  // removed.
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Gives 0 to 15 for a hex digit of either case, -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A bytea value of the text format ("\x" and two hex digits a byte).
std::string DecodeBytea(std::string_view text) {
  std::string bytes;
  // Text without the "\x" prefix is returned unchanged. Example: "\x4a6f" gives the bytes 0x4a and
  // 0x6f; decoding stops at the first pair with a non-hex digit, and an odd last digit is dropped.
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return std::string(text);
  bytes.reserve((text.size() - 2) / 2);
  for (size_t i = 2; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) break;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// Declared ahead because PgStatement keeps a pointer to its backend and calls it in methods
// defined after PgBackend.
class PgBackend;

// The backend must outlive each of its statements, since the destructor runs DEALLOCATE through
// it.
class PgStatement : public Statement {
 public:
  PgStatement(PgBackend *backend, PlaceholderText parsed, const std::string &text)
      : m_Backend(backend), m_ServerText(std::move(parsed.text)) {
    m_Text = text;
    m_ParamNames = std::move(parsed.names);
  }
  ~PgStatement() override;

  bool Run(std::span<const Value *const> values, std::string *error) override;

  StepResult Step(std::string *) override {
    // m_Row starts at -1, so the first Step moves to row 0; past the end it rests at the row
    // count, which OnRow treats as off the rows. Example: with 2 rows, Steps give rows 0 and 1,
    // then kDone with m_Row 2.
    if (m_Result == nullptr || m_Row + 1 >= PQntuples(m_Result)) {
      m_Row = m_Result != nullptr ? PQntuples(m_Result) : 0;
      return StepResult::kDone;
    }
    ++m_Row;
    // Decoded blobs belong to the row they came from, so they go when the row moves.
    m_Decoded.clear();
    return StepResult::kRow;
  }

  void Reset() override {
    // PQclear does nothing with a null result, so Reset works with none open.
    PQclear(m_Result);
    m_Result = nullptr;
    m_Row = -1;
    m_Decoded.clear();
  }

  int64_t GetRowsAffected() override { return m_RowsAffected; }
  int GetColumnCount() override { return static_cast<int>(m_ColumnNames.size()); }
  const std::string &GetColumnName(int column) override { return m_ColumnNames[static_cast<size_t>(column)]; }

  ValueKind GetKind(int column) override {
    // NULL is checked before the type, so a NULL of any type reports kNull.
    if (!OnRow() || PQgetisnull(m_Result, m_Row, column)) return ValueKind::kNull;
    switch (PQftype(m_Result, column)) {
      case kBoolOid:
      case kInt2Oid:
      case kInt4Oid:
      case kInt8Oid:
      case kOidOid:
        return ValueKind::kInteger;
      case kFloat4Oid:
      case kFloat8Oid:
      case kNumericOid:
        return ValueKind::kFloat;
      case kByteaOid:
        return ValueKind::kBlob;
      default:
        return ValueKind::kText;
    }
  }

  int64_t GetInt64(int column) override {
    if (!OnRow()) return 0;
    const char *text = PQgetvalue(m_Result, m_Row, column);
    // A boolean comes as "t" or "f": "t" gives 1, anything else 0.
    if (PQftype(m_Result, column) == kBoolOid) return text[0] == 't' ? 1 : 0;
    const ValueKind kind = GetKind(column);
    // A float or numeric is parsed as a double and cut toward zero, so "2.9" gives 2; text that is
    // no number gives 0.
    if (kind == ValueKind::kFloat) return static_cast<int64_t>(std::strtod(text, nullptr));
    return std::strtoll(text, nullptr, 10);
  }

  double GetFloat(int column) override {
    if (!OnRow()) return 0;
    // Booleans go through GetInt64 so "t" gives 1.0, where strtod would give 0.
    if (PQftype(m_Result, column) == kBoolOid) return static_cast<double>(GetInt64(column));
    return std::strtod(PQgetvalue(m_Result, m_Row, column), nullptr);
  }

  std::string_view GetBytes(int column) override {
    if (!OnRow() || PQgetisnull(m_Result, m_Row, column)) return std::string_view();
    // The length comes from libpq, so values holding zero bytes come back whole.
    const std::string_view text(PQgetvalue(m_Result, m_Row, column),
                                static_cast<size_t>(PQgetlength(m_Result, m_Row, column)));
    // Values of other types are views into the result, valid until the next Run or Reset.
    if (PQftype(m_Result, column) != kByteaOid) return text;
    // Decoded once per row and column; the texts stay until the row changes.
    for (const auto &decoded : m_Decoded)
      if (decoded.first == column) return decoded.second;
    m_Decoded.emplace_back(column, DecodeBytea(text));
    return m_Decoded.back().second;
  }

 private:
  // True only between a Step that returned kRow and the next Step past the end, Run or Reset.
  bool OnRow() const { return m_Result != nullptr && m_Row >= 0 && m_Row < PQntuples(m_Result); }

  PgBackend *m_Backend;
  const std::string m_ServerText;
  std::string m_ServerName;        // the prepared statement on the server; empty before
  // The types named at the last preparation; a different set forces a new one.
  std::vector<Oid> m_PreparedTypes;
  std::vector<std::string> m_ColumnNames;
  PGresult *m_Result = nullptr;
  int m_Row = -1;
  int64_t m_RowsAffected = 0;
  std::vector<std::string> m_Texts;  // the values as text, per placeholder
  // Pointers into m_Texts or the caller's Values, handed to libpq; a null entry sends NULL.
  std::vector<const char *> m_Values;
  // Lengths and formats matter only for blobs, sent in binary format 1; text values in format 0
  // are read up to their terminating zero.
  std::vector<int> m_Lengths, m_Formats;
  // Decoded bytea values of the current row, keyed by column and searched in order.
  std::vector<std::pair<int, std::string>> m_Decoded;
};

// Owns the connection, closed by PQfinish in the destructor; its statements must be destroyed
// first, since they use it.
class PgBackend : public Backend {
 public:
  explicit PgBackend(PGconn *connection) : m_Connection(connection) {}
  ~PgBackend() override { PQfinish(m_Connection); }

  std::unique_ptr<Statement> Prepare(const std::string &text, std::string *error) override {
    PlaceholderText parsed;
    // Placeholders become $1, $2 and so on; nothing reaches the server until the first Run.
    if (!RewriteParams(text, PlaceholderStyle::kDollarNumber, false, &parsed, error)) return nullptr;
    auto *statement = new (std::nothrow) PgStatement(this, std::move(parsed), text);
    if (statement == nullptr) SetError(error, kMemoryText);
    return std::unique_ptr<Statement>(statement);
  }

  bool Begin(std::string *error) override { return Exec("BEGIN", error); }

  // A COMMIT of a failed transaction still reports command success, so its command tag is checked
  // too.
  bool Commit(std::string *error) override {
    PGresult *result = PQexec(m_Connection, "COMMIT");
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) {
      SetError(error, Trimmed(PQresultErrorMessage(result)));
    } else if (std::string_view(PQcmdStatus(result)) == "ROLLBACK") {
      // The server ends a transaction that a failed statement spoiled with a rollback.
      SetError(error, "The transaction was rolled back: a statement in it had failed.");
      ok = false;
    }
    PQclear(result);
    return ok;
  }

  bool Rollback(std::string *error) override { return Exec("ROLLBACK", error); }
  bool Savepoint(const std::string &name, std::string *error) override { return Exec("SAVEPOINT " + name, error); }
  bool ReleaseSavepoint(const std::string &name, std::string *error) override {
    return Exec("RELEASE SAVEPOINT " + name, error);
  }
  bool RollbackToSavepoint(const std::string &name, std::string *error) override {
    // Both commands go in one PQexec text and run in order, so the savepoint name is gone
    // afterwards.
    return Exec("ROLLBACK TO SAVEPOINT " + name + ";RELEASE SAVEPOINT " + name, error);
  }
  // Only PQTRANS_IDLE counts as outside; a failed open block (PQTRANS_INERROR) still counts as
  // inside one.
  bool IsOutsideTransaction() override { return PQtransactionStatus(m_Connection) == PQTRANS_IDLE; }

  PGconn *GetConnection() const { return m_Connection; }
  // Names count up per backend from jexx_s1, so two statements on one connection never share a
  // server name.
  std::string NextStatementName() { return "jexx_s" + std::to_string(++m_Statements); }

  // Runs a statement without parameters and without rows; false with the server's message.
  bool Exec(const std::string &sql, std::string *error) {
    PGresult *result = PQexec(m_Connection, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    // A null result has no message of its own, so the connection's message is used.
    if (!ok) SetError(error, Trimmed(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(m_Connection)));
    PQclear(result);
    return ok;
  }

 private:
  PGconn *m_Connection;
  uint64_t m_Statements = 0;
};

PgStatement::~PgStatement() {
  PQclear(m_Result);
  // The server forgets the statement with the connection; a connection that lives on is told.
  if (!m_ServerName.empty()) (void)m_Backend->Exec("DEALLOCATE " + m_ServerName, nullptr);
}

bool PgStatement::Run(std::span<const Value *const> values, std::string *error) {
  // Reset drops the previous result before the new values are built.
  Reset();
  const size_t count = values.size();
  // The server infers each parameter's type from where it stands; floats and blobs are
  // named, since the text of a float would not fit an integer column's comparison and
  // blobs travel as bytes.
  std::vector<Oid> types(count, 0);
  m_Texts.resize(count);
  m_Values.assign(count, nullptr);
  m_Lengths.assign(count, 0);
  m_Formats.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const Value &value = *values[i];
    switch (value.kind) {
      // A NULL keeps its null pointer, which libpq sends as NULL, and type 0 for the server to
      // infer.
      case ValueKind::kNull:
        break;
      case ValueKind::kInteger:
        // Integers go as decimal text, -42 as "-42", with type 0 so the server infers it from the
        // context.
        m_Texts[i] = std::to_string(value.integer);
        m_Values[i] = m_Texts[i].c_str();
        break;
      case ValueKind::kFloat: {
        char text[32];
        // %.17g gives enough digits for the double to read back unchanged: 0.1 is sent as
        // "0.10000000000000001".
        std::snprintf(text, sizeof text, "%.17g", value.real);
        m_Texts[i] = text;
        m_Values[i] = m_Texts[i].c_str();
        types[i] = kFloat8Oid;
        break;
      }
      case ValueKind::kText:
        // Not copied: the caller's Value must stay valid through the execution below, and libpq
        // reads it up to its terminating zero.
        m_Values[i] = value.bytes.c_str();
        break;
      case ValueKind::kBlob:
        // A blob of no bytes is an empty blob, not NULL.
        m_Values[i] = value.bytes.data();
        m_Lengths[i] = static_cast<int>(value.bytes.size());
        m_Formats[i] = 1;
        types[i] = kByteaOid;
        break;
    }
  }
  PGconn *connection = m_Backend->GetConnection();
  // Prepares on first use and again when the named types differ from the last preparation, as when
  // a parameter that held an integer (type 0) now holds a float (kFloat8Oid).
  if (m_ServerName.empty() || types != m_PreparedTypes) {
    if (!m_ServerName.empty()) (void)m_Backend->Exec("DEALLOCATE " + m_ServerName, nullptr);
    // m_ServerName stays empty until preparation succeeds, so a failure here makes the next Run
    // prepare again.
    m_ServerName.clear();
    const std::string name = m_Backend->NextStatementName();
    PGresult *prepared = PQprepare(connection, name.c_str(), m_ServerText.c_str(), static_cast<int>(count),
                                   types.data());
    const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
    if (!ok)
      SetError(error, Trimmed(prepared != nullptr ? PQresultErrorMessage(prepared) : PQerrorMessage(connection)));
    PQclear(prepared);
    if (!ok) return false;
    m_ServerName = name;
    m_PreparedTypes = std::move(types);
  }
  // A result format of 0 asks for every column as text, which the getters parse.
  m_Result = PQexecPrepared(connection, m_ServerName.c_str(), static_cast<int>(count), m_Values.data(),
                            m_Lengths.data(), m_Formats.data(), 0);
  const ExecStatusType status = PQresultStatus(m_Result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    SetError(error, Trimmed(m_Result != nullptr ? PQresultErrorMessage(m_Result) : PQerrorMessage(connection)));
    // The failed result is cleared so that Step reports no rows.
    Reset();
    return false;
  }
  const int columns = PQnfields(m_Result);
  if (m_ColumnNames.size() != static_cast<size_t>(columns)) m_ColumnNames.resize(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i) m_ColumnNames[static_cast<size_t>(i)] = PQfname(m_Result, i);
  const char *tuples = PQcmdTuples(m_Result);
  // PQcmdTuples is empty for commands without a row count; for an INSERT, UPDATE or DELETE of 3
  // rows it is "3". A SELECT records 0.
  m_RowsAffected = status == PGRES_COMMAND_OK && tuples[0] != '\0' ? std::strtoll(tuples, nullptr, 10) : 0;
  m_Row = -1;
  return true;
}

// Notices (a savepoint released twice, an identifier cut short) are not the caller's business.
void IgnoreNotice(void *, const char *) {}

}  // namespace

std::unique_ptr<Backend> OpenPgBackend(const ServerParams &server, std::string *error) {
  const std::string timeout = std::to_string(kServerConnectTimeoutSeconds);
  const char *keywords[] = {"host",           "port",    "dbname", "user", "password", "client_encoding",
                            "connect_timeout", "options", nullptr};
  // libpq treats an empty value such as an empty host as unset, so its default applies; keywords
  // and values end together at their null entries.
  const char *values[] = {server.host.c_str(),
                          server.port.c_str(),
                          server.database.c_str(),
                          server.user.c_str(),
                          server.password.c_str(),
                          "UTF8",
                          timeout.c_str(),
                          "-c DateStyle=ISO,YMD -c IntervalStyle=postgres",
                          nullptr};
  // An expand_dbname of 0 takes the dbname value as a name, never as a connection string.
  PGconn *connection = PQconnectdbParams(keywords, values, 0);
  // libpq returns null here only when it cannot allocate the connection object.
  if (connection == nullptr) {
    SetError(error, kMemoryText);
    return nullptr;
  }
  // A failed connection object must still be freed with PQfinish.
  if (PQstatus(connection) != CONNECTION_OK) {
    SetError(error, Trimmed(PQerrorMessage(connection)));
    PQfinish(connection);
    return nullptr;
  }
  // Installed on the open connection before any statement runs.
  PQsetNoticeProcessor(connection, IgnoreNotice, nullptr);
  auto *backend = new (std::nothrow) PgBackend(connection);
  if (backend == nullptr) {
    PQfinish(connection);
    SetError(error, kMemoryText);
  }
  return std::unique_ptr<Backend>(backend);
}

}  // namespace sqldriver
