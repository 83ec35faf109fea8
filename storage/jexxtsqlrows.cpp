/*
 * Row-level helpers for the SQL layer, each on a new query from NewQuery. They delete rows by an
 * id list or a single value, delete rows together with rows in related tables, test whether a
 * value is taken, change a stored password after checking the old one, and run a prepared
 * statement. Table and column names pass CheckPlainSqlName before they are pasted into the text,
 * while values travel as parameters or as joined integer ids. With ownTransaction true a method
 * begins a transaction, rolls back on any failure after that, and commits at the end. With false,
 * the changes are left to whatever transaction the caller holds.
 */
#include "storage/jexxtsqlrows.h"

#include <memory>
#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxstrings.h"

namespace {

constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kNullPointer = "Null pointer assigned.";

void SetError(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
}

void ClearError(std::string *error) {
  if (error != nullptr) error->clear();
}

}  // namespace

bool CJexXDeleteRelativeTableRowsContainer::Add(const std::string &table, const std::string &keyColumn,
                                                std::string *error) {
  // The nothrow allocation turns a failed new into a null pointer that is reported like a failed
  // append. On any failure the container ends as it was before the call.
  auto *item = new (std::nothrow) CJexXDeleteRelativeTableRowsItem();
  if (item == nullptr || !m_Items.Add(item)) {
    delete item;
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  try {
    // The string copies can throw, so they run under a catch that undoes the append.
    item->m_Table = table;
    item->m_KeyColumn = keyColumn;
  } catch (const std::bad_alloc &) {
    (void)m_Items.Remove(m_Items.GetCount() - 1);  // the item just appended is the last one
    delete item;
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  return true;
}

CJexXTSqlRows::~CJexXTSqlRows() = default;

bool CJexXTSqlRows::DeleteRowsByIds(bool ownTransaction, const std::string &table, const std::string &column,
                                const CJexXArray<int64_t> &ids, std::string *error) {
  if (!CheckPlainSqlName(table, error) || !CheckPlainSqlName(column, error)) return false;
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  // The message from a successful NewQuery is cleared before the early returns.
  ClearError(error);
  // An empty id list succeeds without starting a transaction or touching the table.
  if (ids.GetCount() == 0) return true;
  std::string joined;
  if (!JoinIds(ids, joined)) {
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  if (ownTransaction && !BeginTransaction(error)) return false;
  query->ClearSql();
  // Ids {3,7} on table t and column id give "DELETE FROM t WHERE id IN(3,7)".
  query->AddSql("DELETE FROM " + table + " WHERE " + column + " IN(" + joined + ")");
  if (!query->ExecuteSql(nullptr, error)) {
    if (ownTransaction) Rollback();
    return false;
  }
  // Without its own transaction the method succeeds here and leaves committing to the caller.
  return !ownTransaction || Commit(error);
}

bool CJexXTSqlRows::DeleteRowsByField(bool ownTransaction, const std::string &table, const std::string &column,
                                  int64_t value, std::string *error) {
  if (!CheckPlainSqlName(table, error) || !CheckPlainSqlName(column, error)) return false;
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  query->ClearSql();
  query->AddSql("DELETE FROM " + table);
  // A value of -1 adds no WHERE, so every row of the table is deleted. A value of 5 adds " WHERE
  // col=5".
  if (value != -1) query->AddSql(" WHERE " + column + "=" + std::to_string(value));
  if (ownTransaction && !BeginTransaction(error)) return false;
  if (!query->ExecuteSql(nullptr, error)) {
    if (ownTransaction) Rollback();
    return false;
  }
  return !ownTransaction || Commit(error);
}

bool CJexXTSqlRows::DeleteRowsWithRelatives(bool ownTransaction, const std::string &table, const std::string &keyColumn,
                                        const CJexXArray<int64_t> &ids,
                                        const CJexXDeleteRelativeTableRowsContainer &relatives, std::string *error) {
  if (!CheckPlainSqlName(table, error) || !CheckPlainSqlName(keyColumn, error)) return false;
  // Every related table and key column is checked before anything runs, so a bad name deletes
  // nothing.
  for (int i = 0; i < relatives.GetCount(); ++i)
    if (!CheckPlainSqlName(relatives.Get(i)->m_Table, error) || !CheckPlainSqlName(relatives.Get(i)->m_KeyColumn, error))
      return false;
  if (ids.GetCount() == 0) return true;
  std::string joined;
  if (!JoinIds(ids, joined)) {
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  if (ownTransaction && !BeginTransaction(error)) return false;
  // Related tables are cleared first, each by its own key column against the same ids, and the
  // main table last.
  for (int i = 0; i < relatives.GetCount(); ++i) {
    const CJexXDeleteRelativeTableRowsItem *item = relatives.Get(i);
    if (!query->ExecuteSqlText("DELETE FROM " + item->m_Table + " WHERE " + item->m_KeyColumn + " IN(" + joined + ")",
                               error)) {
      if (ownTransaction) Rollback();
      return false;
    }
  }
  if (!query->ExecuteSqlText("DELETE FROM " + table + " WHERE " + keyColumn + " IN(" + joined + ")", error)) {
    if (ownTransaction) Rollback();
    return false;
  }
  return !ownTransaction || Commit(error);
}

bool CJexXTSqlRows::ValueExists(const std::string &table, const std::string &column, const std::string &value,
                            int64_t excludedId, bool caseInsensitive, bool *found, std::string *error) {
  *found = false;
  if (!CheckPlainSqlName(table, error) || !CheckPlainSqlName(column, error)) return false;
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  query->ClearSql();
  // The case-insensitive suffix follows the value test directly, so that it governs it.
  query->AddSql("SELECT " + column + " FROM " + table + " WHERE " + column + "=:field_value" +
                (caseInsensitive ? GetNoCaseSuffix() : std::string()));
  // With -1 no row is excluded. Otherwise the row whose id column equals excludedId is ignored, so
  // a row does not collide with itself.
  if (excludedId != -1) query->AddSql(" AND id<>:exclusive_id");
  if (!query->SetParamText("field_value", value, error)) return false;
  if (excludedId != -1 && !query->SetParamInt64("exclusive_id", excludedId, error)) return false;
  if (!query->OpenSql(error)) return false;
  *found = !query->IsEof();
  return true;
}

bool CJexXTSqlRows::ChangePassword(bool ownTransaction, const std::string &table, const std::string &userColumn,
                               const std::string &userValue, const std::string &passwordColumn,
                               const std::string &oldPassword, const std::string &newPassword, bool caseInsensitive,
                               std::string *error) {
  ClearError(error);
  if (!CheckPlainSqlName(table, error) || !CheckPlainSqlName(userColumn, error) || !CheckPlainSqlName(passwordColumn, error)) return false;
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  if (ownTransaction && !BeginTransaction(error)) return false;
  // Every failure after the transaction began goes through this lambda, so an owned transaction is
  // always rolled back.
  auto fail = [&] {
    if (ownTransaction) Rollback();
    return false;
  };
  // On PostgreSQL this is " COLLATE jexx_nocase", and it is added to the user test in both
  // statements.
  const std::string suffix = caseInsensitive ? GetNoCaseSuffix() : std::string();
  query->ClearSql();
  query->AddSql("SELECT " + passwordColumn + " FROM " + table + " WHERE " + userColumn + "=:username");
  if (caseInsensitive) query->AddSql(suffix);
  if (!query->SetParamText("username", userValue, error) || !query->OpenSql(error)) return fail();
  if (query->IsEof()) {
    SetError(error, GetLanguageText("CJexXTSql->The user name not exist,change password failed."));
    return fail();
  }
  std::string stored;
  if (!query->GetFieldText(passwordColumn, &stored, error)) return fail();
  // The old password is compared in code, byte for byte, whatever the case setting.
  if (stored != oldPassword) {
    SetError(error, GetLanguageText("CJexXTSql->The old password incorrect,change password failed."));
    return fail();
  }
  query->ClearSql();
  // The select's parameters are cleared so that only the update's two bind here.
  query->ClearParams();
  query->AddSql("UPDATE " + table + " SET " + passwordColumn + "=:password WHERE " + userColumn + "=:username");
  if (caseInsensitive) query->AddSql(suffix);
  if (!query->SetParamText("password", newPassword, error) || !query->SetParamText("username", userValue, error) ||
      !query->ExecuteSql(nullptr, error))
    return fail();
  // The query is destroyed before the commit, so none of its statements remains when the
  // transaction ends.
  query.reset();
  return !ownTransaction || Commit(error);
}

bool CJexXTSqlRows::ExecuteWithOwnTransaction(bool ownTransaction, CJexXTSqlQuery *query, std::string *error) {
  // A null query fails before any transaction begins.
  if (query == nullptr) {
    SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  if (ownTransaction && !BeginTransaction(error)) return false;
  if (!query->ExecuteSql(nullptr, error)) {
    if (ownTransaction) Rollback();
    return false;
  }
  return !ownTransaction || Commit(error);
}
