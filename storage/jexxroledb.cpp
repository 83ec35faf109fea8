// CJexXSqlDb's operations on roles, purviews, role links and user logs.
#include "storage/jexxroledb.h"

#include <memory>
#include <new>

#include "foundation/jexxlocale.h"
#include "storage/jexxsqldb.h"
#include "storage/sqldatetime.h"

namespace {

// Format for a name clash, filled with the role's name by FormatLanguageText.
constexpr const char *kRoleExists = "CJexXSqlDb->Role %s already exist.";
constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kNullPointer = "Null pointer assigned.";
// The bit of "attributes" that says a record is enabled.
constexpr int32_t kEnabledBit = 0;
// The own purviews of a user, as LoadUserPurviews tells them from those of its roles.
constexpr int32_t kOwnPurviewType = 2;

// Writes only when the caller asked for an error text.
void SetError(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
}

// A null query fails with the null-pointer message; the link and load helpers start with this
// check.
bool CheckQuery(CJexXTSqlQuery *query, std::string *error) {
  if (query == nullptr) SetError(error, GetLanguageText(kNullPointer));
  return query != nullptr;
}

// Adds (add) or removes the link row (owner, link) of a link table; adding a row that is
// there writes nothing.
bool SetLink(CJexXTSqlQuery *query, const std::string &table, const std::string &ownerColumn, int64_t ownerId,
             const std::string &linkColumn, const sqldriver::Value &link, bool add, std::string *error) {
  if (!CheckQuery(query, error)) return false;
  // Column names double as parameter names. For owner "role_id" and link "purview" the filter
  // reads " WHERE role_id=:role_id AND purview=:purview".
  const std::string where = " WHERE " + ownerColumn + "=:" + ownerColumn + " AND " + linkColumn + "=:" + linkColumn;
  // Binding is a lambda because the parameters are cleared before the insert and must be bound
  // again.
  auto bind = [&] {
    return query->SetParamLargeInt(ownerColumn, ownerId, error) && query->SetParam(linkColumn, link, error);
  };
  // The query may still hold the text and parameters of an earlier statement, and clearing both
  // keeps them out of this one.
  query->ClearSql();
  query->ClearParams();
  // Removing a row that is not there deletes nothing and still succeeds.
  if (!add) {
    query->AddSql("DELETE FROM " + table + where);
    return bind() && query->ExecuteSql(nullptr, error);
  }
  query->AddSql("SELECT " + ownerColumn + " FROM " + table + where);
  if (!bind() || !query->OpenSql(error)) return false;
  // A row found means the link exists, so the add ends without an insert and links never duplicate
  // through this path.
  if (!query->IsEof()) return true;
  query->ClearSql();
  query->ClearParams();
  query->AddSql("INSERT INTO " + table + "(" + ownerColumn + "," + linkColumn + ") VALUES(:" + ownerColumn + ",:" +
                linkColumn + ")");
  return bind() && query->ExecuteSql(nullptr, error);
}

// Deletes every link row of the owner.
bool DeleteLinks(CJexXTSqlQuery *query, const std::string &table, const std::string &ownerColumn, int64_t ownerId,
                 std::string *error) {
  if (!CheckQuery(query, error)) return false;
  query->ClearSql();
  query->ClearParams();
  // One statement removes all rows of the owner; an owner with none still succeeds.
  query->AddSql("DELETE FROM " + table + " WHERE " + ownerColumn + "=:" + ownerColumn);
  return query->SetParamLargeInt(ownerColumn, ownerId, error) && query->ExecuteSql(nullptr, error);
}

// Appends the purview and ";" to the purviews text unless the text holds it with its ";".
void AppendPurview(std::string *purviews, const std::string &purview) {
  // The ";" after each purview marks its end, so the text is a list like "a;b;" and each appended
  // purview keeps that shape.
  const std::string entry = purview + ";";
  if (purviews->find(entry) == std::string::npos) *purviews += entry;
}

// Appends the role's stored purviews to its purviews text, on a query of its own.
bool LoadRolePurviews(CJexXTSqlQuery *query, CJexXRoleItem *role, std::string *error) {
  query->ClearSql();
  query->ClearParams();
  query->AddSql(std::string("SELECT purview FROM ") + kRolePurviewsTable + " WHERE role_id=:role_id");
  if (!query->SetParamLargeInt("role_id", role->m_Id, error) || !query->OpenSql(error)) return false;
  // Reading stops at the first failing field or move, leaving the purviews read so far in the
  // role's text.
  while (!query->IsEof()) {
    std::string purview;
    if (!query->GetFieldText("purview", &purview, error)) return false;
    AppendPurview(&role->m_Purviews, purview);
    if (!query->MoveNext(error)) return false;
  }
  return true;
}

bool BindRole(CJexXTSqlQuery *query, const CJexXRoleItem &role, std::string *error) {
  // The four columns shared by add and update. Attributes are cast to a signed 64-bit value for
  // binding, and ReadRoleRow casts them back.
  return query->SetParamText("name", role.m_Name, error) && query->SetParamInt("sort_num", role.m_SortNum, error) &&
         query->SetParamInt64("attributes", static_cast<int64_t>(role.m_Attributes), error) &&
         query->SetParamMemo("remark", role.m_Remark, error);
}

}  // namespace

// Splits the item's purviews into names and links each to the role (toRole) or to the user with
// the given id. SetLink leaves links that already exist alone. The first failing grant stops the
// loop, with the earlier grants already written.
bool CJexXSqlDb::GrantPurviews(CJexXTSqlQuery *query, const CJexXBaseStringPurviewsItem &purviews, bool toRole,
                               int64_t id, std::string *error) {
  CJexXSingleStringMap names;
  // A failure of GetPurviews is reported as lack of memory.
  if (!purviews.GetPurviews(names)) {
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  for (names.First(); !names.IsEnd(); names.Next()) {
    const std::string purview = names.GetCurrent();
    if (!(toRole ? SetRolePurview(query, purview, true, id, error) : SetUserPurview(query, purview, true, id, error)))
      return false;
  }
  return true;
}

bool CJexXSqlDb::SetUserPurview(CJexXTSqlQuery *query, const std::string &purview, bool grant, int64_t userId,
                                std::string *error) {
  // The user link tables name their owner column "use_id".
  return SetLink(query, kUserPurviewsTable, "use_id", userId, "purview", sqldriver::Value::Text(purview), grant, error);
}

bool CJexXSqlDb::SetRolePurview(CJexXTSqlQuery *query, const std::string &purview, bool grant, int64_t roleId,
                                std::string *error) {
  return SetLink(query, kRolePurviewsTable, "role_id", roleId, "purview", sqldriver::Value::Text(purview), grant,
                 error);
}

bool CJexXSqlDb::SetUserRole(CJexXTSqlQuery *query, bool add, int64_t roleId, int64_t userId, std::string *error) {
  // The role id is bound as an integer value, the purview in the other setters as text.
  return SetLink(query, kUserRolesTable, "use_id", userId, "role_id", sqldriver::Value::Integer(roleId), add, error);
}

bool CJexXSqlDb::SetUserRoleByName(CJexXTSqlQuery *query, const std::string &roleName, bool add, int64_t userId,
                                   std::string *error) {
  // Looks up the role id by name in SQL and then links it as SetUserRole does.
  if (!CheckQuery(query, error)) return false;
  query->ClearSql();
  query->ClearParams();
  query->AddSql(std::string("SELECT id FROM ") + kRolesTable + " WHERE name=:name");
  if (!query->SetParamText("name", roleName, error) || !query->OpenSql(error)) return false;
  int64_t roleId = -1;
  // No role with that name gives false.
  if (query->IsEof()) return false;
  if (!query->GetFieldInt64("id", &roleId, error)) return false;
  return SetUserRole(query, add, roleId, userId, error);
}

bool CJexXSqlDb::DeleteUserPurviews(CJexXTSqlQuery *query, int64_t userId, std::string *error) {
  return DeleteLinks(query, kUserPurviewsTable, "use_id", userId, error);
}

bool CJexXSqlDb::DeleteUserRoles(CJexXTSqlQuery *query, int64_t userId, std::string *error) {
  return DeleteLinks(query, kUserRolesTable, "use_id", userId, error);
}

// UpdateRole uses this to clear a role's purviews before granting the new set.
bool CJexXSqlDb::DeleteRolePurviews(CJexXTSqlQuery *query, int64_t roleId, std::string *error) {
  return DeleteLinks(query, kRolePurviewsTable, "role_id", roleId, error);
}

// Fills two views of one user's purviews from a single query. m_AllPurviews gets every purview
// from the user's enabled roles and from the user's own. m_Purviews gets only the own ones, each
// once. Both are cleared first, so a failure part-way leaves them partly filled.
bool CJexXSqlDb::LoadUserPurviews(CJexXTSqlQuery *query, CJexXUserItem *user, int64_t userId, std::string *error) {
  // The open database is needed to build the enabled-bit test below.
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr || !CheckQuery(query, error)) return false;
  user->m_Purviews.clear();
  user->m_AllPurviews.Clear();
  query->ClearSql();
  query->ClearParams();
  // Only enabled roles grant their purviews.
  query->AddSql(std::string("SELECT a.purview,1 as type FROM ") + kRolePurviewsTable + " a," + kUserRolesTable +
                " b," + kRolesTable + " c WHERE a.role_id=b.role_id AND b.use_id=:use_id_a AND c.id=b.role_id AND " +
                sql->GetTestAttributeBitSql("c.attributes", kEnabledBit, true));
  // UNION ALL keeps duplicates, so a purview granted by two roles, or by a role and by the user,
  // comes back once per source. The type column tells the branches apart: 1 from roles, 2 own.
  query->AddSql(" UNION ALL ");
  query->AddSql(std::string("SELECT purview,2 as type FROM ") + kUserPurviewsTable + " WHERE use_id=:use_id_b");
  // The same user id is bound under two names, one for each branch of the union.
  if (!query->SetParamLargeInt("use_id_a", userId, error) || !query->SetParamLargeInt("use_id_b", userId, error) ||
      !query->OpenSql(error))
    return false;
  while (!query->IsEof()) {
    std::string purview;
    int32_t type = 0;
    if (!query->GetFieldText("purview", &purview, error) || !query->GetFieldInt("type", &type, error)) return false;
    // A failing Add is reported as lack of memory.
    if (!user->m_AllPurviews.Add(purview.c_str())) {
      SetError(error, GetLanguageText(kMemoryNotEnough));
      return false;
    }
    // Only type 2 rows, the user's own purviews, go into m_Purviews, and AppendPurview drops
    // repeats.
    if (type == kOwnPurviewType) AppendPurview(&user->m_Purviews, purview);
    if (!query->MoveNext(error)) return false;
  }
  return true;
}

// Lists the ids of the roles linked to the user, optionally narrowed by attribute conditions;
// absent or empty conditions add no filter.
bool CJexXSqlDb::LoadUserRoleIds(CJexXTSqlQuery *query, const CJexXAttributeIndexSets *conditions,
                                 CJexXUserItem *user, int64_t userId, std::string *error) {
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr || !CheckQuery(query, error)) return false;
  query->ClearSql();
  query->ClearParams();
  query->AddSql(std::string("SELECT b.id FROM ") + kUserRolesTable + " a," + kRolesTable +
                " b WHERE a.role_id=b.id AND a.use_id=:use_id");
  if (conditions != nullptr && conditions->m_Conditions.GetCount() > 0) {
    std::string test;
    if (!sql->GetAttributeIndexSetsSql("attributes", *conditions, &test, error)) return false;
    query->AddSql(" AND " + test);
  }
  // Roles come in sort_num order, ties broken by id, and m_RoleIds keeps that order.
  query->AddSql(" ORDER BY sort_num,id");
  if (!query->SetParamLargeInt("use_id", userId, error) || !query->OpenSql(error)) return false;
  // The id list is cleared only after the query opens, so a failure before that leaves the
  // previous list.
  user->m_RoleIds.clear();
  while (!query->IsEof()) {
    int64_t id = 0;
    if (!query->GetFieldInt64("id", &id, error)) return false;
    if (!user->m_RoleIds.Add(id)) {
      SetError(error, GetLanguageText(kMemoryNotEnough));
      return false;
    }
    if (!query->MoveNext(error)) return false;
  }
  return true;
}

// User logs.

std::string CJexXSqlDb::GetLogColumns() { return kLogColumns; }

// Reads the fields of the current row one by one; the first failing read returns false, with the
// fields before it already filled.
bool CJexXSqlDb::ReadLogRow(CJexXTSqlQuery *query, CJexXLogItem *log, std::string *error) {
  return query->GetFieldInt64("id", &log->m_Id, error) && query->GetFieldInt64("use_id", &log->m_UserId, error) &&
         query->GetFieldText("username", &log->m_Username, error) && query->GetFieldInt("type", &log->m_Type, error) &&
         query->GetFieldText("content", &log->m_Content, error) && query->GetFieldText("ip", &log->m_Ip, error) &&
         query->GetFieldDateTime("created", &log->m_Created, error);
}

// Takes a new id and the current time, then inserts the row; the log's own id and created are not
// used. Both values are written back only after the write finishes, so a failed add leaves the
// item unchanged.
bool CJexXSqlDb::AddUserLog(bool ownTransaction, CJexXLogItem *log, std::string *error) {
  CJexXSqlDbWrite write(GetOpenSql(error), ownTransaction);
  if (!write.Begin(error)) return false;
  CJexXTSqlQuery *query = write.Query();
  int64_t id = -1;
  if (!m_Sql->GetNextId(query, kUserLogsTable, &id, error)) return write.Fail();
  // The same time is stored and returned, so the item matches its row.
  const double now = GetNowDateTime();
  query->ClearSql();
  query->ClearParams();
  query->AddSql(std::string("INSERT INTO ") + kUserLogsTable +
                "(id,use_id,username,type,content,ip,created) VALUES(:id,:use_id,:username,:type,:content,:ip,:created)");
  if (!query->SetParamLargeInt("id", id, error) || !query->SetParamInt64("use_id", log->m_UserId, error) ||
      !query->SetParamText("username", log->m_Username, error) || !query->SetParamInt("type", log->m_Type, error) ||
      !query->SetParamMemo("content", log->m_Content, error) || !query->SetParamText("ip", log->m_Ip, error) ||
      !query->SetParamDateTime("created", now, error) || !query->ExecuteSql(nullptr, error))
    return write.Fail();
  if (!write.Finish(error)) return false;
  log->m_Id = id;
  log->m_Created = now;
  return true;
}

// Deletes the logs with the given ids; with no open database it returns false.
bool CJexXSqlDb::DeleteUserLogs(bool ownTransaction, const CJexXArray<int64_t> &ids, std::string *error) {
  CJexXTSql *sql = GetOpenSql(error);
  return sql != nullptr && sql->DeleteRowsByIds(ownTransaction, kUserLogsTable, "id", ids, error);
}

// Deletes every log whose use_id is the given user's.
bool CJexXSqlDb::DeleteLogsOfUser(bool ownTransaction, int64_t userId, std::string *error) {
  CJexXTSql *sql = GetOpenSql(error);
  return sql != nullptr && sql->DeleteRowsByField(ownTransaction, kUserLogsTable, "use_id", userId, error);
}

bool CJexXSqlDb::GetUserLog(CJexXLogItem *log, int64_t id, std::string *error) {
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query) return false;
  query->AddSql(std::string("SELECT ") + kLogColumns + " FROM " + kUserLogsTable + " WHERE id=:id");
  if (!query->SetParamLargeInt("id", id, error) || !query->OpenSql(error)) return false;
  // A missing id is an error naming the id, not an empty result.
  if (query->IsEof()) {
    SetError(error, FormatLanguageText(kSqlDbRecordMissingFormat, id));
    return false;
  }
  return ReadLogRow(query.get(), log, error);
}

// Lists one page of logs matching the condition. userId -1 means the logs of every user, and any
// other id narrows the search to that user's.
bool CJexXSqlDb::GetUserLogs(CJexXSearchCondition *condition, CJexXArray<CJexXLogItem *> *list, int64_t userId,
                             std::string *error) {
  // The list is emptied first, so no stale items stay in it when a step below fails.
  list->DeleteAll();
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  std::unique_ptr<CJexXTPagerQuery> query(sql->NewPagerQuery(&condition->m_Pager, error));
  if (!query) return false;
  // The id enters the filter as decimal digits from std::to_string, for example "use_id=42".
  const std::string filter = userId != -1 ? "use_id=" + std::to_string(userId) : std::string();
  if (!BuildSearchQuery(query.get(), kUserLogsTable, kLogOrderColumns, kLogKeywordColumns, kLogColumns, filter,
                        *condition, error) ||
      !query->OpenSql(error))
    return false;
  // New items come from nothrow new, so the factory returns null instead of throwing when memory
  // runs out.
  return ReadRowsIntoList(
      query.get(), list, [] { return new (std::nothrow) CJexXLogItem(); }, ReadLogRow, error);
}

// Roles.

std::string CJexXSqlDb::GetRoleColumns() { return kRoleColumns; }

bool CJexXSqlDb::ReadRoleRow(CJexXTSqlQuery *query, CJexXRoleItem *role, std::string *error) {
  // The column is read as a signed 64-bit value into a local and only then stored as attributes.
  int64_t attributes = 0;
  if (!query->GetFieldInt64("id", &role->m_Id, error) || !query->GetFieldText("name", &role->m_Name, error) ||
      !query->GetFieldInt("sort_num", &role->m_SortNum, error) ||
      !query->GetFieldInt64("attributes", &attributes, error) ||
      !query->GetFieldDateTime("created", &role->m_Created, error))
    return false;
  // The signed value is cast back to the unsigned bit set, the opposite of BindRole's cast.
  role->m_Attributes = static_cast<uint64_t>(attributes);
  return query->GetFieldText("remark", &role->m_Remark, error);
}

// Validates before opening a write, then refuses a name any role already uses (-1 excludes no
// record). It takes a new id, inserts the row and grants the role's purviews. The id and created
// time reach the item only after the write finishes.
bool CJexXSqlDb::AddRole(bool ownTransaction, CJexXRoleItem *role, std::string *error) {
  if (!role->Validate(error)) return false;
  CJexXSqlDbWrite write(GetOpenSql(error), ownTransaction);
  if (!write.Begin(error)) return false;
  CJexXTSqlQuery *query = write.Query();
  bool found = false;
  if (!m_Sql->ValueExists(kRolesTable, "name", role->m_Name, -1, true, &found, error)) return write.Fail();
  if (found) {
    SetError(error, FormatLanguageText(kRoleExists, role->m_Name));
    return write.Fail();
  }
  int64_t id = -1;
  if (!m_Sql->GetNextId(query, kRolesTable, &id, error)) return write.Fail();
  // A created time of 0 means unset and becomes now; any other given value is kept.
  const double created = role->m_Created == 0 ? GetNowDateTime() : role->m_Created;
  query->ClearSql();
  query->ClearParams();
  query->AddSql(std::string("INSERT INTO ") + kRolesTable +
                "(id,name,sort_num,attributes,created,remark) VALUES(:id,:name,:sort_num,:attributes,:created,:remark)");
  // Purviews are granted under the new id, and a failure in any step returns through write.Fail().
  if (!query->SetParamLargeInt("id", id, error) || !BindRole(query, *role, error) ||
      !query->SetParamDateTime("created", created, error) || !query->ExecuteSql(nullptr, error) ||
      !GrantPurviews(query, *role, true, id, error))
    return write.Fail();
  if (!write.Finish(error)) return false;
  role->m_Id = id;
  role->m_Created = created;
  return true;
}

// Rewrites the name, sort order, attributes and remark of the role with m_Id, then replaces its
// purviews with exactly the item's set. The stored created time is left as it is.
bool CJexXSqlDb::UpdateRole(bool ownTransaction, CJexXRoleItem *role, std::string *error) {
  if (!role->Validate(error)) return false;
  CJexXSqlDbWrite write(GetOpenSql(error), ownTransaction);
  if (!write.Begin(error)) return false;
  CJexXTSqlQuery *query = write.Query();
  // A rename must not make two roles whose names differ only in case.
  bool found = false;
  // Passing the role's own id excludes it, so keeping the current name is not a clash.
  if (!m_Sql->ValueExists(kRolesTable, "name", role->m_Name, role->m_Id, true, &found, error)) return write.Fail();
  if (found) {
    SetError(error, FormatLanguageText(kRoleExists, role->m_Name));
    return write.Fail();
  }
  query->ClearSql();
  query->ClearParams();
  query->AddSql(std::string("UPDATE ") + kRolesTable +
                " SET sort_num=:sort_num,name=:name,attributes=:attributes,remark=:remark WHERE id=:id");
  int64_t rows = 0;
  if (!query->SetParamLargeInt("id", role->m_Id, error) || !BindRole(query, *role, error) ||
      !query->ExecuteSql(&rows, error))
    return write.Fail();
  // No updated row means no role has that id; this is reported as a missing record and the write
  // fails.
  if (rows == 0) {
    SetError(error, FormatLanguageText(kSqlDbRecordMissingFormat, role->m_Id));
    return write.Fail();
  }
  // Deleting all purview links before granting lets removed purviews disappear, since
  // GrantPurviews only adds.
  if (!DeleteRolePurviews(query, role->m_Id, error) || !GrantPurviews(query, *role, true, role->m_Id, error))
    return write.Fail();
  return write.Finish(error);
}

// Makes both queries before any SQL runs, reads the role row, and then reads its purviews on the
// second query. A missing id is an error naming the id.
bool CJexXSqlDb::GetRole(CJexXRoleItem *role, int64_t id, std::string *error) {
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query) return false;
  std::unique_ptr<CJexXTSqlQuery> purviews(sql->NewQuery(error));
  if (!purviews) return false;
  query->AddSql(std::string("SELECT ") + kRoleColumns + " FROM " + kRolesTable + " WHERE id=:id");
  if (!query->SetParamLargeInt("id", id, error) || !query->OpenSql(error)) return false;
  if (query->IsEof()) {
    SetError(error, FormatLanguageText(kSqlDbRecordMissingFormat, id));
    return false;
  }
  // The purviews are appended to whatever text the item already holds.
  return ReadRoleRow(query.get(), role, error) && LoadRolePurviews(purviews.get(), role, error);
}

bool CJexXSqlDb::DeleteRoles(bool ownTransaction, const CJexXArray<int64_t> &ids, std::string *error) {
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  // Registers the role purview table, keyed by role_id, as related to roles, so the SQL layer
  // deletes each role's purview links together with the role rows.
  CJexXDeleteRelativeTableRowsContainer relatives;
  return relatives.Add(kRolePurviewsTable, "role_id", error) &&
         sql->DeleteRowsWithRelatives(ownTransaction, kRolesTable, "id", ids, relatives, error);
}

// Lists one page of roles matching the condition, each with its purviews; the list is emptied
// first.
bool CJexXSqlDb::GetRoles(CJexXSearchCondition *condition, CJexXArray<CJexXRoleItem *> *list, std::string *error) {
  list->DeleteAll();
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  std::unique_ptr<CJexXTPagerQuery> query(sql->NewPagerQuery(&condition->m_Pager, error));
  if (!query) return false;
  // Purviews need their own query because the paging query's rows are still being walked, and
  // LoadRolePurviews clears the SQL and parameters of the query it gets.
  std::unique_ptr<CJexXTSqlQuery> purviews(sql->NewQuery(error));
  if (!purviews) return false;
  if (!BuildSearchQuery(query.get(), kRolesTable, kRoleOrderColumns, kRoleKeywordColumns, kRoleColumns,
                        std::string(), *condition, error) ||
      !query->OpenSql(error))
    return false;
  // A row counts as read only when both its columns and its purviews load.
  return ReadRowsIntoList(
      query.get(), list, [] { return new (std::nothrow) CJexXRoleItem(); },
      [&](CJexXTSqlQuery *rows, CJexXRoleItem *role, std::string *readError) {
        return ReadRoleRow(rows, role, readError) && LoadRolePurviews(purviews.get(), role, readError);
      },
      error);
}
