// The row statements that the SQL layer offers every application database: deleting rows
// by an id list, by one column value or together with the rows of related tables, testing a
// column value for use, changing a password column, and running a statement in a
// transaction of its own. Each works through a query of the calling thread's connection,
// so it joins the transaction that the thread has begun.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxlist.h"
#include "storage/jexxtsqlpool.h"
#include "storage/jexxtsqlquery.h"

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

class CJexXTSqlRows : public CJexXTSqlPool {
 public:
  CJexXTSqlRows() = default;
  ~CJexXTSqlRows() override;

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
};
