// The base of an application's database: owns one SQL-layer object of a chosen dialect,
// opens it at a schema version with the application's upgrade procedure, attaches a keyword
// search engine to it, closes it, and writes the statements of paged list queries.
//
// Open and Close run while no other thread uses the database; every other operation works
// on the calling thread's pooled connection, which the thread hands back with
// ReleaseConnection when its unit of work is done. The class holds no lock of its own.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxsearchcondition.h"
#include "foundation/jexxsearchengine.h"
#include "storage/jexxtsql.h"

// The search engine of a database: the SQL-layer object that it belongs to owns it.
class CJexXSearchEngineDb : public CJexXSearchEngine {
 public:
  explicit CJexXSearchEngineDb(CJexXTSql *sql) : m_Sql(sql) {}
  ~CJexXSearchEngineDb() override;
  CJexXTSql *GetSql() const { return m_Sql; }

 private:
  CJexXTSql *const m_Sql;
};

class CJexXSqlDb {
 public:
  CJexXSqlDb() = default;
  // Closes.
  virtual ~CJexXSqlDb();
  CJexXSqlDb(const CJexXSqlDb &) = delete;
  CJexXSqlDb &operator=(const CJexXSqlDb &) = delete;

  // Closes, then makes the SQL object of the driver type with the server text, user name,
  // password and database (a file path for SQLite), gives it the upgrade procedure and a new
  // search engine (reloaded here), and opens it at the schema version (OpenVersioned). The
  // calling thread's connection is handed back at the end. On failure the object is closed
  // and error holds the failing step's reason.
  [[nodiscard]] bool Open(int32_t driverType, const std::string &server, JexXUpgradeProcedure upgrade,
                          int32_t schemaVersion, const std::string &database, const std::string &password,
                          const std::string &userName, std::string *error);
  // Deletes the SQL object (closing its pool and its search engine). Nothing when closed.
  void Close();
  bool IsOpen() const { return m_Sql != nullptr; }
  // Hands the calling thread's pooled connection back; nothing when closed.
  void ReleaseConnection();
  // The open SQL object, null while closed.
  CJexXTSql *GetSql() const { return m_Sql; }

  // The order columns with the sort type's direction: type 0 leaves the list as it is;
  // otherwise every item loses what follows its first blank (from its second character on)
  // and gets " ASC" (type 1), " DESC" (type 2) or nothing (any other type).
  static std::string BuildOrderBy(const std::string &columns, int32_t sortType);
  // Writes the statement of a paged list into the query: "SELECT <select list> FROM
  // <table> a", the attribute conditions on "a.attributes", the extra filter, the keyword
  // condition over the keyword columns (its words bound as parameters of the query), and the
  // order clause. The extra filter is SQL of the caller's own, never outside text; every
  // other name must be plain (IsPlainSqlName). False with the reason when a name is not
  // plain, a bit index is out of range or a parameter cannot be bound.
  [[nodiscard]] bool BuildSearchQuery(CJexXTPagerQuery *query, const std::string &table,
                                      const std::string &orderColumns, const std::string &keywordColumns,
                                      const std::string &selectList, const std::string &extraFilter,
                                      const CJexXSearchCondition &condition, std::string *error);

 protected:
  // Called by Open before the versioned open. Nothing here.
  virtual void BeforeOpen();

 private:
  CJexXTSql *m_Sql = nullptr;  // owned
};
