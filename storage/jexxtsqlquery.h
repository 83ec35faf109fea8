// The connections and queries of the SQL layer: a pooled connection, the query that reports
// failure as a result and an error text, the query of a paged list, and column lists.
//
// Threads: a connection and its queries are used by the thread that the pool bound the
// connection to (jexxtsqlpool.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/jexxpager.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxstringlist.h"
#include "storage/jexxtsqldialect.h"
#include "storage/sqldriver.h"

class CJexXTSqlPool;

// A pooled connection; it belongs to the pool of its database object.
class CJexXTSqlConnection : public sqldriver::Connection {
 public:
  explicit CJexXTSqlConnection(CJexXTSqlPool *owner) : m_Owner(owner) {}
  CJexXTSqlPool *GetOwner() const { return m_Owner; }

 private:
  CJexXTSqlPool *const m_Owner;
};

// A query on the calling thread's connection. The caller of NewQuery owns it and deletes it
// before handing its connection back. Used by one thread.
class CJexXTSqlQuery : public sqldriver::Query {
 public:
  CJexXTSqlQuery(CJexXTSqlDialect *owner, CJexXTSqlConnection *connection);
  ~CJexXTSqlQuery() override;
  CJexXTSqlDialect *GetOwner() const { return m_Owner; }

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
  CJexXTSqlDialect *const m_Owner;
};

// The query of a paged list: opening it counts every row of the statement into the pager's
// sum count, then runs the statement with the order clause and the dialect's paging clause,
// so that the result holds the requested page. The pager belongs to the caller and must
// outlive the query. Parameters bound before opening serve both statements.
class CJexXTPagerQuery : public CJexXTSqlQuery {
 public:
  CJexXTPagerQuery(CJexXTSqlDialect *owner, CJexXTSqlConnection *connection, CJexXPager *pager);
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
