// The database access layer under the SQL layer: connections, queries with named
// parameters, typed fields and transactions, over one backend per engine (sqlbackend.h):
// SQLite, PostgreSQL, MariaDB/MySQL and ODBC. It plays the part of the platform's
// data-access library, so its error texts are "the platform's message": the engine's own
// message, or one of the few texts of this layer named below, never translated.
//
// Connection values (server, user, password) are passed to the engine's client library as
// parameters, never written into a connection text unescaped, and never logged.
//
// Threads: a connection and the queries attached to it are used by one thread at a time
// (the SQL layer's pool hands a connection to one thread and takes it back). Connections
// and queries may be created on one thread and used or deleted on another. Deleting a
// connection detaches its queries: they keep what they need of the connection alive, every
// later operation on them fails with kNoConnectionText, and they may still be deleted, on
// any thread. Nothing here throws; allocation failures are reported as kMemoryText.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/jexxbaseitem.h"
#include "storage/sqlbackend.h"

namespace sqldriver {

// The drivers, by the name in the parameter "DriverID": SQLite (also an empty name),
// PostgreSQL through libpq, MariaDB or MySQL through the MariaDB client library, MS SQL
// Server through ODBC (the driver named by kOdbcDriverParam, else kMsSqlOdbcDriver), and any
// ODBC driver so named.
inline constexpr const char *kSqliteDriverName = "SQLite";
inline constexpr const char *kPgDriverName = "PG";
inline constexpr const char *kMySqlDriverName = "MySQL";
inline constexpr const char *kMsSqlDriverName = "MSSQL";
inline constexpr const char *kOdbcDriverName = "ODBC";
inline constexpr const char *kOdbcDriverParam = "ODBCDriver";
inline constexpr const char *kMsSqlOdbcDriver = "FreeTDS";
// The connection parameter that names the driver.
inline constexpr const char *kDriverIdParam = "DriverID";
// Prepared statements each connection keeps for reuse, by statement text.
inline constexpr std::size_t kStatementCacheSize = 32;

class Query;
class ConnectionCore;

class Connection {
 public:
  Connection();
  // Rolls back an open transaction, closes the database once no detached query needs it any
  // more, and detaches every query.
  virtual ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // The driver, the parameter "DriverID" (one of the names above; another fails at Connect).
  void SetDriverName(const std::string &name) { SetParam(kDriverIdParam, name); }
  std::string GetDriverName() const { return GetParam(kDriverIdParam); }

  // Connection parameters, names compared without ASCII case. The SQLite driver reads
  // "Database" (the file path, created when missing), "LockingMode" ("Normal" or
  // "Exclusive") and "Password" (which must be empty: no encryption here); the server
  // drivers read "Server" (a host), "Port", "Database", "User_Name", "Password" and
  // "CharacterSet" (MySQL; "utf8mb4" unless given), and through ODBC "OSAuthent" ("Yes":
  // the operating system's login instead of a user and password). Others are ignored.
  void ClearParams();
  void SetParam(const std::string &name, const std::string &value);
  std::string GetParam(const std::string &name) const;
  // The parameters as "name=value" lines joined by line breaks, and the reverse.
  std::string GetParamsText() const;
  void SetParamsText(const std::string &text);

  // Adds a function to every SQLite database this connection opens (also one open now).
  // False, with SQLite's message, when an open database refuses it, and at Connect for an
  // engine that takes no functions of ours.
  [[nodiscard]] bool AddFunction(const std::string &name, int argCount, ScalarFunction function,
                                 std::string *error);

  // Opens the database. Nothing when it is open already.
  [[nodiscard]] bool Connect(std::string *error);
  bool IsConnected() const;

  // Transactions nest: the outer one begins (on SQLite with BEGIN IMMEDIATE: a write lock at
  // once, waiting for other writers up to the busy time-out), inner ones are savepoints.
  // Commit and Rollback end the innermost; without a transaction they do nothing and succeed.
  // A failed commit leaves the transaction open. When the engine rolls a transaction back by
  // itself (on some I/O errors), the depth goes back to 0. On PostgreSQL a failed statement
  // spoils the transaction until a rollback (of it or of the savepoint around the statement).
  [[nodiscard]] bool StartTransaction(std::string *error);
  [[nodiscard]] bool Commit(std::string *error);
  [[nodiscard]] bool Rollback(std::string *error);
  bool InTransaction() const;
  int GetTransactionDepth() const;

  // The number of queries attached to this connection.
  int GetDataSetCount() const;

 private:
  friend class Query;

  // The backend of the driver, connected; null with the reason.
  std::unique_ptr<Backend> OpenBackend(std::string *error) const;

  std::vector<std::pair<std::string, std::string>> m_Params;
  std::vector<std::pair<std::string, std::pair<int, ScalarFunction>>> m_Functions;
  std::shared_ptr<ConnectionCore> m_Core;  // null until the first Connect
};

// A field of the current row of an open query, valid while the row does not change.
class Field : public CJexXDbBlobField {
 public:
  Field() = default;
  bool IsNull() const;
  // The value as a 64-bit integer (a text is read as SQLite reads it; NULL is 0).
  int64_t AsInt64() const;
  // As AsInt64; false, with a text naming the field, when the value does not fit 32 bits.
  [[nodiscard]] bool AsInt32(int32_t *value, std::string *error) const;
  double AsFloat() const;
  // UTF-8 text (ill-formed bytes as U+FFFD); empty for NULL.
  std::string AsText() const;
  // A date-time from ISO text, or a number of days since 1899-12-30 stored as a number;
  // NULL is 0. False, with a text naming the field, for text that is no date-time.
  [[nodiscard]] bool AsDateTime(double *value, std::string *error) const;
  // The bytes of the value (none for NULL), valid while the row does not change.
  [[nodiscard]] bool GetBlobBytes(const uint8_t **bytes, uint32_t *size, std::string *error) const override;
  std::string_view GetName() const { return m_Name; }

 private:
  friend class Query;
  Query *m_Query = nullptr;
  int m_Index = -1;
  std::string_view m_Name;  // the column's name in the query's prepared statement
};

// A named parameter of a query, as a blob binds itself to it.
class Param : public CJexXDbBlobParam {
 public:
  Param(Query *query, std::string name) : m_Query(query), m_Name(std::move(name)) {}
  [[nodiscard]] bool SetBlobNull(std::string *error) override;
  [[nodiscard]] bool SetBlobBytes(const uint8_t *bytes, uint32_t size, std::string *error) override;

 private:
  Query *m_Query;
  std::string m_Name;
};

// One statement with its parameters and, once open, its cursor.
//
// Parameters are written ":name" in the text. Names compare without ASCII case, and one
// value is bound to every place its name stands. Values are kept by name while the text
// changes, so a statement that is rewritten (a count around it, a paging clause after it)
// keeps them. Setting a parameter that the text does not contain, and running a text with a
// parameter that has no value, fail with a text that names the parameter. A text holds one
// statement.
class Query {
 public:
  Query();
  // Detaches from the connection; a detached query needs nothing more.
  virtual ~Query();
  Query(const Query &) = delete;
  Query &operator=(const Query &) = delete;

  // Attaches to the connection (detaching from any earlier one); null only detaches.
  void SetConnection(Connection *connection);
  // True while attached to a connection that still exists.
  bool HasConnection() const;

  // The statement text. Changing it closes the cursor.
  void ClearSql();
  // Appends a line (a line break before it unless the text is empty).
  void AddSql(std::string_view line);
  void SetSql(std::string text);
  const std::string &GetSql() const { return m_Sql; }

  // Forgets every parameter value; closes the cursor.
  void ClearParams();
  // Stores the value under the name and closes the cursor. False when the statement has no
  // such parameter ("Parameter [name] not found."), or when it cannot be prepared (SQLite's
  // message).
  [[nodiscard]] bool SetParam(std::string_view name, Value value, std::string *error);
  // The named parameter, for the blob mixin's binding; its setters act like SetParam.
  Param ParamByName(std::string_view name) { return Param(this, std::string(name)); }

  // Runs the statement to its end. rowsAffected (may be null): the rows that it inserted,
  // updated or deleted, 0 for other statements.
  [[nodiscard]] bool Execute(int64_t *rowsAffected, std::string *error);
  // Runs the statement and stands on its first row (or at the end for an empty result).
  [[nodiscard]] bool Open(std::string *error);
  // Ends the cursor; the statement stays prepared for the next run.
  void Close();
  bool IsActive() const { return m_Active; }
  // True past the last row, for an empty result and when not open.
  bool IsEof() const { return !m_Active || m_Eof; }
  // The next row; nothing at the end. False when not open or the engine fails.
  [[nodiscard]] bool Next(std::string *error);
  // Back to the first row (the statement runs again unless the cursor stands on it).
  [[nodiscard]] bool First(std::string *error);
  // The 1-based number of the current row; 0 when not open.
  int64_t GetRecNo() const { return m_Active ? m_RecNo : 0; }
  // Moves to row number recNo (1-based), running again from the first row when it lies
  // behind; past the last row the cursor is at the end.
  [[nodiscard]] bool MoveToRecNo(int64_t recNo, std::string *error);

  // The column of the current row with that name (compared without ASCII case). False when
  // not open, at the end, or without such a column ("Field [name] not found.").
  [[nodiscard]] bool FieldByName(std::string_view name, Field *field, std::string *error);
  // The column at the 0-based index of the current row; false when not on a row or past the
  // last column.
  [[nodiscard]] bool FieldByIndex(int index, Field *field);

 private:
  friend class Field;
  friend class Param;

  // Makes m_Statement the prepared statement of the current text.
  [[nodiscard]] bool Prepare(std::string *error);
  // Runs the prepared statement with the stored values.
  [[nodiscard]] bool Run(std::string *error);
  // Steps once: a row, the end, or a failure.
  [[nodiscard]] bool Step(std::string *error);
  // Gives the prepared statement back to the connection's cache.
  void ReleaseStatement();
  // Detached or never attached: the text for error.
  bool CheckConnection(std::string *error) const;

  std::shared_ptr<ConnectionCore> m_Core;  // null while not attached
  std::string m_Sql;
  std::vector<std::pair<std::string, Value>> m_Params;
  std::unique_ptr<Statement> m_Statement;  // of m_Sql, or null
  std::vector<const Value *> m_Bound;      // the values of m_Statement's placeholders
  bool m_Active = false;
  bool m_Eof = true;
  int64_t m_RecNo = 0;
  int m_ColumnHint = 0;  // where the next field search starts: fields are mostly read in order
};

}  // namespace sqldriver
