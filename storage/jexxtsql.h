// The SQL layer: one CJexXTSql per open database, which knows its driver and its dialect of
// SQL, gives each thread its own pooled connection, makes queries that report failure as a
// result and an error text, runs transactions on the calling thread's connection, keeps the
// schema version and the small name/value and id tables, and builds the SQL fragments of its
// dialect. The base dialect and the SQLite dialect live here.
//
// Threads: any thread may use a database object. A thread's first query binds a pooled
// connection to it; its queries and its open transaction live on that connection until it
// hands it back with ReleaseConnection. A thread deletes its queries before it hands its
// connection back, and every thread has handed its connection back before the database
// object is deleted.
//
// Texts: every message of this layer passes through the language table (jexxlocale.h). Only
// the failures to create or connect a connection and to open a query carry the "FireDAC->"
// prefix before the driver's message; other driver failures give its message alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/jexxlist.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxmap.h"
#include "foundation/jexxpager.h"
#include "foundation/jexxsearchcondition.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxstringlist.h"
#include "foundation/jexxstrings.h"
#include "platform/threadsafety.h"
#include "storage/sqldriver.h"

class CJexXSearchEngine;
class CJexXTSql;

// Driver types of CreateSql and GetDriverName.
inline constexpr int32_t kSqlDriverSqlite = 1;
inline constexpr int32_t kSqlDriverMySql = 2;
inline constexpr int32_t kSqlDriverMsSql = 3;
inline constexpr int32_t kSqlDriverPostgreSql = 4;
inline constexpr int32_t kSqlDriverMiddleServer = -1;

// The pool: at most this many connections per database; a thread that finds it full looks
// for a released connection this many times, this far apart; the close waits this long for
// the threads that still hold connections.
inline constexpr int32_t kSqlMaxConnections = 256;
inline constexpr int kSqlPoolWaitRounds = 10;
inline constexpr uint32_t kSqlPoolWaitMillis = 300;
inline constexpr uint32_t kSqlPoolCloseTimeoutMillis = 180000;

// The highest bit of "attributes" that a condition may test: bit 63 is the sign of the
// 64-bit integer that holds the set, and no dialect writes it portably.
inline constexpr int32_t kSqlMaxAttributeBit = 62;

// The layer's own tables and the name of the schema version's row.
inline constexpr const char *kUserConfigTable = "tbl_user_config";
inline constexpr const char *kIdsTable = "tbl_ids";
inline constexpr const char *kDbVersionName = "__db_version";

// Parameters of the keyword condition: word N of the keywords is bound as text under
// kKeywordParamPrefix + N and as a number under kKeywordNumberParamPrefix + N.
inline constexpr const char *kKeywordParamPrefix = "keyword_";
inline constexpr const char *kKeywordNumberParamPrefix = "keyword_number_";

// The application's upgrade procedure: gets the database's schema version, creates or alters
// its tables, stores the new version (SetDbVersion) and hands it back. context is the
// application database that opens. False with the reason in error.
using JexXUpgradeProcedure = bool (*)(void *context, CJexXTSql *sql, int32_t *version, std::string *error);
// Called by the versioned open after an upgrade from version 1, with flag true.
using JexXOnCreatedCallback = bool (*)(void *object, bool flag, std::string *error);

// True for a plain SQL name: a letter or "_", then letters, digits and "_", optionally
// qualified by one such name and a "." ("a.attributes"). Only such names reach SQL text.
bool IsPlainSqlName(std::string_view name);

// A pooled connection; it belongs to the pool of its database object.
class CJexXTSqlConnection : public sqldriver::Connection {
 public:
  explicit CJexXTSqlConnection(CJexXTSql *owner) : m_Owner(owner) {}
  CJexXTSql *GetOwner() const { return m_Owner; }

 private:
  CJexXTSql *const m_Owner;
};

// A query on the calling thread's connection. The caller of NewQuery owns it and deletes it
// before handing its connection back. Used by one thread.
class CJexXTSqlQuery : public sqldriver::Query {
 public:
  CJexXTSqlQuery(CJexXTSql *owner, CJexXTSqlConnection *connection);
  ~CJexXTSqlQuery() override;
  CJexXTSql *GetOwner() const { return m_Owner; }

  // Parameter setters: false with the driver's message, which names the parameter, when the
  // statement has no parameter of that name. Texts, memos and 64-bit values are bound alike
  // on SQLite; date-times as ISO text (false for a value outside the years 1 to 9999).
  [[nodiscard]] bool SetParamText(std::string_view name, const std::string &text, std::string *error);
  [[nodiscard]] bool SetParamMemo(std::string_view name, const std::string &text, std::string *error);
  [[nodiscard]] bool SetParamInt(std::string_view name, int32_t value, std::string *error);
  [[nodiscard]] bool SetParamInt64(std::string_view name, int64_t value, std::string *error);
  [[nodiscard]] bool SetParamLargeInt(std::string_view name, int64_t value, std::string *error);
  [[nodiscard]] bool SetParamDateTime(std::string_view name, double value, std::string *error);
  // The day of the date-time, as "YYYY-MM-DD".
  [[nodiscard]] bool SetParamDate(std::string_view name, double value, std::string *error);
  // The stream's bytes as a blob; a null stream binds an empty blob (not NULL).
  [[nodiscard]] bool SetParamBlob(std::string_view name, const CJexXSerializationStream *stream, std::string *error);

  // Fields of the current row by column name (without ASCII case). False with the driver's
  // message for a missing column, for no current row, and for a value the type cannot hold.
  [[nodiscard]] bool GetFieldByName(std::string_view name, sqldriver::Field *field, std::string *error);
  [[nodiscard]] bool GetFieldInt64(std::string_view name, int64_t *value, std::string *error);
  [[nodiscard]] bool GetFieldInt(std::string_view name, int32_t *value, std::string *error);
  [[nodiscard]] bool GetFieldDateTime(std::string_view name, double *value, std::string *error);
  // The date-time truncated to whole days.
  [[nodiscard]] bool GetFieldDate(std::string_view name, double *value, std::string *error);
  [[nodiscard]] bool GetFieldText(std::string_view name, std::string *value, std::string *error);

  // Runs the statement; rowsAffected (may be null) gets the rows it changed.
  [[nodiscard]] virtual bool ExecuteSql(int64_t *rowsAffected, std::string *error);
  // Replaces the statement by the text and runs it.
  [[nodiscard]] virtual bool ExecuteSqlText(const std::string &text, std::string *error);
  // Opens the statement and stands on its first row (IsEof for an empty result). A failure
  // to open gives "FireDAC->" and the driver's message.
  [[nodiscard]] virtual bool OpenSql(std::string *error);
  [[nodiscard]] virtual bool MoveNext(std::string *error);
  virtual bool IsEof();
  [[nodiscard]] virtual bool MoveFirst(std::string *error);

 protected:
  // Opens and goes to the first row through the virtual MoveFirst.
  [[nodiscard]] bool OpenAndMoveFirst(std::string *error);
  // Opens, reporting a failure with the "FireDAC->" prefix; the cursor on the first row.
  [[nodiscard]] bool OpenRows(std::string *error);

 private:
  CJexXTSql *const m_Owner;
};

// The query of a paged list: opening it counts every row of the statement into the pager's
// sum count, then runs the statement with the order clause and the dialect's paging clause,
// so that the result holds the requested page. The pager belongs to the caller and must
// outlive the query. Parameters bound before opening serve both statements.
class CJexXTPagerQuery : public CJexXTSqlQuery {
 public:
  CJexXTPagerQuery(CJexXTSql *owner, CJexXTSqlConnection *connection, CJexXPager *pager);
  ~CJexXTPagerQuery() override;
  CJexXPager *GetPager() const { return m_Pager; }
  // A whole clause such as "ORDER BY listen_port ASC,id ASC", or empty.
  void SetOrderClause(const std::string &clause) { m_OrderClause = clause; }
  const std::string &GetOrderClause() const { return m_OrderClause; }

  // Without a pager, or when the count fails, false; the sum count then stays as it was.
  [[nodiscard]] bool OpenSql(std::string *error) override;
  [[nodiscard]] bool MoveNext(std::string *error) override;
  bool IsEof() override;
  [[nodiscard]] bool MoveFirst(std::string *error) override;

 private:
  // True when the statement itself cuts the page.
  bool IsPagedInSql() const;

  CJexXPager *const m_Pager;
  std::string m_OrderClause;
};

// An ordered list of column names, each bound through a parameter of the same name.
class CJexXSqlFields {
 public:
  // False when memory runs out.
  [[nodiscard]] bool AddField(const std::string &name) { return m_Fields.Add(name); }
  int GetCount() const { return m_Fields.GetCount(); }
  std::string Get(int index) const { return m_Fields.Get(index); }
  // "a,b,c".
  std::string GetColumnList() const;
  // ":a,:b,:c".
  std::string GetParamList() const;
  // "a=:a,b=:b".
  std::string GetSetList() const;
  // Replaces the query's text by "INSERT INTO table(a,b) VALUES(:a,:b)". False with
  // "Null pointer assigned." for a null query.
  [[nodiscard]] bool BuildInsertSql(CJexXTSqlQuery *query, const std::string &table, std::string *error) const;

 private:
  CJexXStringList m_Fields;
};

// A value that a built condition needs bound under a parameter name.
struct CJexXSqlParam {
  std::string name;
  sqldriver::Value value;
};

// A related table and its key column, whose rows go with the rows of a main table.
struct CJexXDeleteRelativeTableRowsItem {
  std::string m_Table;
  std::string m_KeyColumn;
};

// The related tables of DeleteRowsWithRelatives, in order; owns its items.
class CJexXDeleteRelativeTableRowsContainer {
 public:
  CJexXDeleteRelativeTableRowsContainer() = default;
  ~CJexXDeleteRelativeTableRowsContainer() { m_Items.DeleteAll(); }
  CJexXDeleteRelativeTableRowsContainer(const CJexXDeleteRelativeTableRowsContainer &) = delete;
  CJexXDeleteRelativeTableRowsContainer &operator=(const CJexXDeleteRelativeTableRowsContainer &) = delete;

  // False with "Memory not enough." when the item cannot be made or stored.
  [[nodiscard]] bool Add(const std::string &table, const std::string &keyColumn, std::string *error);
  int GetCount() const { return m_Items.GetCount(); }
  const CJexXDeleteRelativeTableRowsItem *Get(int index) const { return m_Items.Get(index); }

 private:
  CJexXArray<CJexXDeleteRelativeTableRowsItem *> m_Items;
};

class CJexXTSql {
 public:
  CJexXTSql();
  // Deletes the search engine, then closes the pool: refuses every later acquire, hands the
  // calling thread's connection back and waits up to the close time-out for the other
  // threads to hand theirs back. Connections still held after that are logged and left
  // open for their threads (never deleted under them); idle ones are deleted.
  virtual ~CJexXTSql();
  CJexXTSql(const CJexXTSql &) = delete;
  CJexXTSql &operator=(const CJexXTSql &) = delete;

  // A new database object of the dialect of the driver type (the caller owns it): 1 SQLite.
  // The server dialects are not part of this build: 2, 3, 4 and every other type give null
  // and "CJexXTSql->Database driver type is not assigned.".
  static CJexXTSql *CreateSql(int32_t driverType, std::string *error);
  // The translated display name of a driver type ("SQLite" ...); empty for an unknown type.
  static std::string GetDriverName(int32_t driverType);
  // "SQLite(<database>)".
  std::string GetDatabaseDisplayName();

  // Set by the owner before opening.
  void SetUpgradeProcedure(JexXUpgradeProcedure procedure) { m_UpgradeProcedure = procedure; }
  void SetOnCreated(void *object, JexXOnCreatedCallback callback);
  void SetUserName(const std::string &name) { (void)m_UserName.Set(name.c_str()); }
  void SetPassword(const std::string &password) { (void)m_Password.Set(password.c_str()); }
  void SetDatabase(const std::string &database) { (void)m_Database.Set(database.c_str()); }
  std::string GetUserName() { return m_UserName.Get().c_str(); }
  std::string GetPassword() { return m_Password.Get().c_str(); }
  std::string GetDatabase() { return m_Database.Get().c_str(); }
  // The MS SQL Server dialect's operating-system authentication flag; nothing sets it.
  CJexXIntLock &GetOSAuthenticationCell() { return m_OSAuthentication; }
  // Takes the engine over, deleting the one held before; null only deletes.
  void SetSearchEngine(CJexXSearchEngine *engine);
  CJexXSearchEngine *GetSearchEngine() const { return m_SearchEngine; }
  // The close time-out, kSqlPoolCloseTimeoutMillis unless a test shortens it.
  void SetPoolCloseTimeout(uint32_t millis) { m_CloseTimeoutMillis.SetValue(static_cast<int32_t>(millis)); }

  // The pool.
  //
  // The calling thread's connection: the one bound to it, else an idle one, else (when
  // creation is allowed) a new one; null with the reason. A full pool is looked at again
  // kSqlPoolWaitRounds times, kSqlPoolWaitMillis apart, for a connection that another
  // thread handed back. Threads are told apart by ids that the process never reuses.
  CJexXTSqlConnection *AcquireConnection(bool createAllowed, std::string *error);
  // Hands the calling thread's connection back to the idle list; nothing when it holds none.
  // A transaction still open on it is rolled back, and the log says so.
  void ReleaseConnection();
  // Idle plus bound connections.
  int32_t GetConnectionCount();

  // Transactions on the calling thread's connection (nested ones are savepoints).
  // Begin creates the connection when the thread has none; Commit and Rollback do not.
  // A failed commit is rolled back. Rollback ignores every failure.
  [[nodiscard]] bool BeginTransaction(std::string *error);
  [[nodiscard]] bool Commit(std::string *error);
  void Rollback();

  // A new query on the calling thread's connection (the caller owns it); null with the reason.
  CJexXTSqlQuery *NewQuery(std::string *error);
  // The same for a paged list over the pager.
  CJexXTPagerQuery *NewPagerQuery(CJexXPager *pager, std::string *error);

  // Schema versions and the layer's tables.
  //
  // Opens the database at the application's schema version: creates the two base tables and
  // version 1 in a new database, refuses a newer one (nothing changes), runs the upgrade
  // procedure on an older one inside a savepoint (a failed upgrade leaves nothing of its
  // work, so the next open tries again), then the on-created callback after an upgrade from
  // version 1, and writes "CJexXTSql->Upgrade database %s from V%d to V%d success." to the
  // log when the version changed. The calling thread keeps its connection.
  [[nodiscard]] bool OpenVersioned(void *context, int32_t appVersion, std::string *error);
  [[nodiscard]] bool CreateBaseTables(std::string *error);
  // The version row, 0 when it is missing.
  [[nodiscard]] bool GetDbVersion(int32_t *version, std::string *error);
  [[nodiscard]] bool SetDbVersion(int32_t version, std::string *error);
  // The value of the name/value row (names compared without case on SQLite), or the default
  // when the row is missing. A failure leaves value empty.
  [[nodiscard]] bool ReadUserConfig(const std::string &name, std::string *value, const std::string &defaultValue,
                                    std::string *error);
  // Inserts or updates the row; writes nothing when it already holds the value.
  [[nodiscard]] bool WriteUserConfig(const std::string &name, const std::string &value, std::string *error);
  // The value as a decimal integer (ParseInt, with the default); on failure the default.
  [[nodiscard]] bool ReadUserConfigInt(const std::string &name, int32_t *value, int32_t defaultValue,
                                       std::string *error);
  [[nodiscard]] bool WriteUserConfigInt(const std::string &name, int32_t value, std::string *error);
  // Draws the next id of the counter named after a table, on the caller's query (inside the
  // caller's transaction): 1 for a counter without a row. The counter is updated only where
  // it still holds the value read, so two writers never draw the same id; the one that
  // loses fails with "CJexXTSql->The id counter %s was changed by another writer.". On
  // failure id is -1.
  [[nodiscard]] bool GetNextId(CJexXTSqlQuery *query, const std::string &name, int64_t *id, std::string *error);

  // Row statements. Table and column names must be plain SQL names (IsPlainSqlName), else
  // "CJexXTSql->The name %s is not a plain SQL name.". With ownTransaction the operation
  // begins a transaction before its first statement, commits after its last (a failed
  // commit fails it) and rolls back on failure.
  //
  // Deletes the rows whose column holds one of the ids; an empty list succeeds at once.
  [[nodiscard]] bool DeleteRowsByIds(bool ownTransaction, const std::string &table, const std::string &column,
                                     const CJexXArray<int64_t> &ids, std::string *error);
  // Deletes the rows whose column holds the value; -1 deletes every row.
  [[nodiscard]] bool DeleteRowsByField(bool ownTransaction, const std::string &table, const std::string &column,
                                       int64_t value, std::string *error);
  // Deletes the rows of each related table whose key column holds one of the ids, in order,
  // then those of the table.
  [[nodiscard]] bool DeleteRowsWithRelatives(bool ownTransaction, const std::string &table,
                                             const std::string &keyColumn, const CJexXArray<int64_t> &ids,
                                             const CJexXDeleteRelativeTableRowsContainer &relatives,
                                             std::string *error);
  // Whether a row (other than the one with excludedId, unless that is -1) holds the value.
  [[nodiscard]] bool ValueExists(const std::string &table, const std::string &column, const std::string &value,
                                 int64_t excludedId, bool caseInsensitive, bool *found, std::string *error);
  // Replaces the password of a user after checking the old one (case-sensitive).
  [[nodiscard]] bool ChangePassword(bool ownTransaction, const std::string &table, const std::string &userColumn,
                                    const std::string &userValue, const std::string &passwordColumn,
                                    const std::string &oldPassword, const std::string &newPassword,
                                    bool caseInsensitive, std::string *error);
  // Runs the query's statement, in a transaction of its own when asked.
  [[nodiscard]] bool ExecuteWithOwnTransaction(bool ownTransaction, CJexXTSqlQuery *query, std::string *error);

  // The dialect: SQL fragments. x, a, b are inserted as given; callers pass only names and
  // expressions of their own, never outside text (keywords are bound as parameters).
  //
  // Sets the driver and the connection parameters of a new connection.
  [[nodiscard]] virtual bool SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) = 0;
  virtual std::string GetSelectValueSql(int64_t value, const std::string &alias);
  virtual std::string GetCreateUniqueIndexSql(const std::string &name, const std::string &table,
                                              const std::string &columns);
  virtual std::string GetCreateIndexSql(const std::string &name, const std::string &table, const std::string &columns);
  virtual std::string GetCreateFullTextIndexSql(const std::string &name, const std::string &table,
                                                const std::string &columns);
  [[nodiscard]] virtual bool CheckFullTextSupport(std::string *error);
  // Expressions of a bit of a column. REQUIRES: 0 <= bit <= kSqlMaxAttributeBit.
  virtual std::string GetSetAttributeBitSql(const std::string &column, int32_t bit, bool set);
  virtual std::string GetTestAttributeBitSql(const std::string &column, int32_t bit, bool value);
  // The conditions joined by " OR " (combine type 1) or " AND ", in parentheses when there
  // are two or more; empty without conditions. False with
  // "CJexXTSql->The attribute bit index %d is out of range." for a bit outside 0 to
  // kSqlMaxAttributeBit, or the plain-name message for the column.
  [[nodiscard]] virtual bool GetAttributeIndexSetsSql(const std::string &column, const CJexXAttributeIndexSets &sets,
                                                      std::string *sql, std::string *error);
  virtual std::string GetCastSql(const std::string &x);
  virtual std::string GetIntegerType();
  virtual std::string GetInt64Type();
  virtual std::string GetDateType();
  virtual std::string GetDateTimeType();
  virtual std::string GetMoneyType();
  virtual std::string GetShortTextType();
  virtual std::string GetIndexedTextType();
  virtual std::string GetLongTextType();
  virtual std::string GetBlobType();
  virtual std::string GetVarcharType();
  virtual std::string GetFloatType();
  virtual std::string GetNowSql();
  virtual std::string GetDatabaseNameColumn();
  virtual std::string GetDatabaseListSql();
  // True when GetPagingSql cuts the page in the statement.
  virtual bool SupportsLimitPaging();
  virtual int32_t GetDefaultPort();
  // Doubles every "'"; with escapeWildcards then writes "%" as "[%]" and "_" as "[_]".
  virtual std::string QuoteText(const std::string &text, bool escapeWildcards);
  virtual std::string GetIsEmptySql(const std::string &x);
  virtual std::string GetLowerSql(const std::string &x);
  virtual std::string GetTrimSql(const std::string &x);
  virtual std::string GetIifSql(const std::string &condition, const std::string &a, const std::string &b);
  virtual std::string GetLengthSql(const std::string &x);
  // True when the word expression b occurs in the text expression a, ignoring case.
  virtual std::string GetContainsSql(const std::string &a, const std::string &b);
  virtual std::string GetDayNumberSql(const std::string &x);
  // "SELECT " + ["DISTINCT "] + rest, limited to count rows (at most the pager's maximum
  // where the dialect pages in SQL).
  virtual std::string GetSelectHeadSql(const std::string &rest, bool distinct, int32_t count);
  virtual bool SupportsOSAuthentication();
  // The server text of the server dialects; the base keeps nothing. True.
  virtual bool SetServer(const std::string &server);
  virtual std::string GetServer();
  // Appended after comparisons of names that must ignore case.
  virtual std::string GetNoCaseSuffix();
  virtual std::string ConvertDdl(const std::string &statement);
  virtual int32_t GetDriverType();
  // The paging clause for the pager's page, empty when it does not page.
  virtual std::string GetPagingSql(const CJexXPager &pager);
  virtual std::string QuoteKeyword(const std::string &text, bool escapeWildcards);

  // The condition of a keyword search, for a WHERE clause: the keywords split at blanks into
  // words; each word must occur in one of the columns (ignoring case), all words must
  // match. A column written "<name>" is numeric: the word, read as a number (0 when it is
  // none), must equal it. The words never become SQL text: params gets one value per word
  // and kind, to be bound under its name. " (1=1)" without columns or words. False with the
  // plain-name message for a column that is no plain name.
  [[nodiscard]] bool BuildKeywordCondition(const CJexXStringList &columns, const std::string &keywords,
                                           std::string *condition, std::vector<CJexXSqlParam> *params,
                                           std::string *error);

 protected:
  // Prepares a new connection before it connects: the dialect adds what its SQL needs.
  [[nodiscard]] virtual bool InitConnection(CJexXTSqlConnection *connection, std::string *error);

 private:
  // The calling thread's bound connection, else the first idle one that is connected and
  // has no query attached (the others are deleted on the way); null when none.
  CJexXTSqlConnection *BindIdleConnection(uint64_t threadId) EXCLUDES(m_PoolLock);
  // A new, connected connection, not yet in the pool.
  CJexXTSqlConnection *CreateConnection(std::string *error);
  int32_t CountConnections() REQUIRES(m_PoolLock);
  void DeleteIdleConnections() REQUIRES(m_PoolLock);
  void ClosePool();
  // The condition of word number wordIndex on one column; empty for an empty column.
  [[nodiscard]] bool BuildKeywordColumnCondition(const std::string &column, size_t wordIndex, std::string *condition,
                                                 bool *numeric, std::string *error);

  JexXUpgradeProcedure m_UpgradeProcedure = nullptr;
  void *m_OnCreatedObject = nullptr;
  JexXOnCreatedCallback m_OnCreated = nullptr;
  CJexXSyncWideString m_CachedParams;
  CJexXIntLock m_OSAuthentication;
  CJexXSyncWideString m_UserName;
  CJexXSyncWideString m_Password;
  CJexXSyncWideString m_Database;
  CJexXLock m_PoolLock;
  CJexXIdObjectMap<CJexXTSqlConnection *> m_InUse GUARDED_BY(m_PoolLock);  // by thread id; owned
  CJexXArray<CJexXTSqlConnection *> m_Idle GUARDED_BY(m_PoolLock);         // owned
  CJexXIntLock m_MaxConnections;  // kSqlMaxConnections
  CJexXIntLock m_Paused;          // 1 once the pool closes
  CJexXIntLock m_CloseTimeoutMillis;
  CJexXSearchEngine *m_SearchEngine = nullptr;  // owned
};

// The SQLite dialect, the one that the system's own databases use. It registers a
// four-argument instr(start, text, word, mode) on every connection: the 1-based position
// (in UTF-16 code units) of word in text from position start, 0 when absent, NULL when an
// argument is NULL; mode 0 compares exactly, any other mode ignores the case of A to Z.
class CJexXTSqlSqlite : public CJexXTSql {
 public:
  CJexXTSqlSqlite() = default;
  ~CJexXTSqlSqlite() override;

  // Driver "SQLite"; "FailIfMissing"="True", "Database", "CharacterSet"="utf8",
  // "User_Name", "Password", "LockingMode"="Normal" (a missing file is created).
  [[nodiscard]] bool SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) override;
  std::string GetNowSql() override;
  std::string GetNoCaseSuffix() override;
  int32_t GetDriverType() override;
  std::string GetPagingSql(const CJexXPager &pager) override;

 protected:
  [[nodiscard]] bool InitConnection(CJexXTSqlConnection *connection, std::string *error) override;
};
