// The base of an application's database: owns one SQL-layer object of a chosen dialect,
// opens it at a schema version with the application's upgrade procedure, attaches a keyword
// search engine to it, can create a default administrator in a new database, closes it, and
// writes the statements of paged list queries. It also carries the operations of the
// library's user database: roles, purviews and user logs (defined in jexxroledb.cpp) and user
// accounts (jexxuserdb.cpp), on the tables that jexxuserschema.h creates. No table of the
// user database is made by the open itself: an application that uses these operations
// creates them in its upgrade procedure.
//
// Open and Close run while no other thread uses the database; every other operation works
// on the calling thread's pooled connection, which the thread hands back with
// ReleaseConnection when its unit of work is done. The class holds no lock of its own.
//
// Common to the operations below: they fail with "CJexXSqlDb->The database is not opened."
// while the database is closed. With ownTransaction an operation begins a transaction on the
// thread's connection, commits at its end (a failed commit fails it) and rolls back on a
// failure, so that a failed operation leaves the tables as they were; without it, the
// caller's transaction decides. The link operations run on the query that the caller passes,
// inside the caller's transaction. A list operation first deletes the records that the list
// (which the caller owns) holds, and leaves it empty on any failure.
//
// Stored passwords: "password" and "iccard_password" are stored as the salted slow hash of
// the presented value (jexxpasswordhash.h). Operations that take a password take the
// presented value; a read gives the stored form; a write of a value that is already in the
// stored form keeps it as it is. The fingerprint and iris blobs are stored as given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/jexxlist.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxmap.h"
#include "foundation/jexxsearchcondition.h"
#include "foundation/jexxsearchengine.h"
#include "foundation/jexxuseritem.h"
#include "storage/jexxtsql.h"

// The failure of a read of one row by its id.
inline constexpr const char *kSqlDbRecordMissingFormat = "CJexXTSql->The record where ID equals to %d is not exist.";

// Password kinds of ClearUserPasswords: the password text, the fingerprint and the iris blob.
inline constexpr int32_t kUserPasswordKindText = 1;
inline constexpr int32_t kUserPasswordKindFingerprint = 3;
inline constexpr int32_t kUserPasswordKindIris = 4;

// The search engine of a database: the SQL-layer object that it belongs to owns it.
class CJexXSearchEngineDb : public CJexXSearchEngine {
 public:
  explicit CJexXSearchEngineDb(CJexXTSql *sql) : m_Sql(sql) {}
  ~CJexXSearchEngineDb() override;
  CJexXTSql *GetSql() const { return m_Sql; }

 private:
  CJexXTSql *const m_Sql;
};

// One write of an application database's operation: the own transaction when asked and the
// query that the write runs on. A write that fails, or ends without Finish, deletes its query
// and rolls its own transaction back. Used by one thread.
class CJexXSqlDbWrite {
 public:
  // sql may be null (a closed database): Begin then fails.
  CJexXSqlDbWrite(CJexXTSql *sql, bool ownTransaction) : m_Sql(sql), m_Own(ownTransaction) {}
  ~CJexXSqlDbWrite() { (void)Fail(); }
  CJexXSqlDbWrite(const CJexXSqlDbWrite &) = delete;
  CJexXSqlDbWrite &operator=(const CJexXSqlDbWrite &) = delete;

  // Begins the own transaction and takes a query. False with the reason, also
  // "CJexXSqlDb->The database is not opened." for a null sql.
  [[nodiscard]] bool Begin(std::string *error);
  CJexXTSqlQuery *Query() const { return m_Query.get(); }
  // Deletes the query and rolls the own transaction back. False.
  bool Fail();
  // Deletes the query and commits the own transaction; a failed commit is the write's failure.
  [[nodiscard]] bool Finish(std::string *error);

 private:
  CJexXTSql *const m_Sql;
  const bool m_Own;
  bool m_Begun = false;  // the own transaction is open
  std::unique_ptr<CJexXTSqlQuery> m_Query;
};

// Fills the list from the rows of the open query: for each row a new record from make (null:
// "Memory not enough."), appended, then filled by read (query, record, error). The list is
// emptied first, and again on any failure.
template <typename Item, typename Make, typename Read>
[[nodiscard]] bool ReadRowsIntoList(CJexXTSqlQuery *query, CJexXArray<Item *> *list, Make make, Read read,
                                    std::string *error) {
  list->DeleteAll();
  while (!query->IsEof()) {
    Item *item = make();
    if (item == nullptr || !list->Add(item)) {
      delete item;
      list->DeleteAll();
      if (error != nullptr) *error = GetLanguageText("Memory not enough.");
      return false;
    }
    if (!read(query, item, error) || !query->MoveNext(error)) {
      list->DeleteAll();
      return false;
    }
  }
  return true;
}

class CJexXSqlDb {
 public:
  CJexXSqlDb() = default;
  // Closes.
  virtual ~CJexXSqlDb();
  CJexXSqlDb(const CJexXSqlDb &) = delete;
  CJexXSqlDb &operator=(const CJexXSqlDb &) = delete;

  // Closes, then makes the SQL object of the driver type with the server text, user name,
  // password and database (a file path for SQLite), gives it the upgrade procedure and a new
  // search engine (reloaded here), and opens it at the schema version (OpenVersioned). With
  // createDefaultAdmin, a database whose upgrade starts from version 1 gets the default
  // administrator (CreateDefaultAdmin) inside the open's transaction, and every open writes
  // "CJexXSqlDb->The user %s still has the initial password; change it." to the log while
  // that account's password is still the initial one. The calling thread's connection is
  // handed back at the end. On failure the object is closed and error holds the failing
  // step's reason.
  [[nodiscard]] bool Open(int32_t driverType, const std::string &server, JexXUpgradeProcedure upgrade,
                          bool createDefaultAdmin, int32_t schemaVersion, const std::string &database,
                          const std::string &password, const std::string &userName, std::string *error);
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

  // User accounts (tbl_users). User names compare without letter case; no two users have
  // names that differ only in case.
  //
  // The select list of every read of tbl_users; a derived database may add its columns.
  virtual std::string GetUserColumns();
  // Copies the current row of an open query into the record: every column of
  // GetUserColumns, the dates cut to whole days, the blobs always with a stream afterwards.
  // On failure the fields read before keep their new values.
  [[nodiscard]] virtual bool ReadUserRow(CJexXTSqlQuery *query, CJexXUserItem *user, std::string *error);

  // A new record with its defaults (the caller owns it), or null when memory runs out.
  virtual CJexXUserItem *NewUser();
  // Replaces the password of the user name after checking the old one; fails with
  // "CJexXTSql->The user name not exist,change password failed." or
  // "CJexXTSql->The old password incorrect,change password failed.".
  [[nodiscard]] virtual bool ChangeUserPassword(bool ownTransaction, const std::string &userName,
                                                const std::string &newPassword, const std::string &oldPassword,
                                                std::string *error);
  // In: the record's user name and password. Reads the user with its roles and purviews into
  // the record, checks the password ("CJexXSqlDb->The password incorrect when the user %s
  // logging.") and the enabled bit (the record's disabled message), and stores a log row of
  // type CJexXLogItem::kLogin with the client address and "CJexXSqlDb->User %s login
  // success." in a transaction of its own. Out, on success: the stored user. On failure the
  // record's password texts and blobs are the caller's again: no stored secret stays in it.
  [[nodiscard]] virtual bool Login(const std::string &clientAddress, CJexXUserItem *user, std::string *error);
  // Stores a new user with its own purviews and role links under the next id of the
  // "tbl_users" counter; the record's id holds it on success. Fails with the record's
  // user-name message or "CJexXSqlDb->User %s already exist." (compared without case). A
  // created time of 0 becomes now.
  [[nodiscard]] virtual bool AddUser(bool ownTransaction, CJexXUserItem *user, std::string *error);
  // The on-created callback of the versioned open: stores the default administrator, named
  // by GetDefaultAdminName, with the password digest of GetDefaultAdminPassword and every
  // purview (jexxbuiltinkeys.h), after BeforeAddDefaultAdmin. flag is not used.
  [[nodiscard]] virtual bool CreateDefaultAdmin(bool flag, std::string *error);
  // Hooks of a derived database: the default administrator's record before it is stored;
  // the column list of a user insert or update (extra columns, bound by BindUserFields); the
  // binding of those columns. Here they do nothing (BindUserFields returns true).
  virtual void BeforeAddDefaultAdmin(CJexXUserItem *user);
  virtual void AddUserFields(CJexXSqlFields *fields);
  [[nodiscard]] virtual bool BindUserFields(CJexXTSqlQuery *query, bool inserting, CJexXUserItem *user,
                                            std::string *error);
  // Checks the password of the user name: "CJexXSqlDb->No username assigned.",
  // "CJexXSqlDb->The record where username equals %s doesn't exist.", or
  // "CJexXSqlDb->The password incorrect when test user %s.".
  [[nodiscard]] virtual bool TestUserPassword(const std::string &userName, const std::string &password,
                                              std::string *error);
  // Rewrites the user's row (ip and created stay; the passwords only withPasswords), then,
  // withPurviews, its own purviews and, withRoles, its role links. Fails with the record's
  // user-name message or, when another user holds the name without regard to case,
  // "CJexXSqlDb->User %s already exist.".
  [[nodiscard]] virtual bool UpdateUser(bool ownTransaction, bool withPasswords, CJexXUserItem *user,
                                        bool withPurviews, bool withRoles, std::string *error);
  // Reads the user of the id ("CJexXTSql->The record where ID equals to %d is not exist."),
  // withRoles the ids of its enabled roles, withPurviews its purviews (LoadUserPurviews).
  [[nodiscard]] virtual bool GetUserById(bool withRoles, bool withPurviews, CJexXUserItem *user, int64_t id,
                                         std::string *error);
  // Reads the user of the name, compared without case; notFound tells a missing row apart
  // ("CJexXSqlDb->The record where username equals %s doesn't exist."); an empty name fails
  // with "CJexXSqlDb->No username assigned.". withRoles loads the ids of all its roles.
  [[nodiscard]] virtual bool GetUserByName(const std::string &userName, bool withRoles, bool *notFound,
                                           CJexXUserItem *user, bool withPurviews, std::string *error);
  // Reads the users of the ids into the map, which owns its records: a record stored under
  // an id that the map holds replaces (deletes) the one there. Without keepExisting the map
  // is emptied first, and on failure. Roles and purviews are not loaded.
  [[nodiscard]] virtual bool GetUsersByIds(const CJexXArray<int64_t> &ids, bool keepExisting,
                                           CJexXIdObjectMap<CJexXUserItem *> *users, std::string *error);
  // A page of users (never the row of id -1), newest id first for sort types 0 and 2, with
  // the keywords looked for in username and realname. Roles and purviews are not loaded.
  [[nodiscard]] virtual bool GetUsers(CJexXSearchCondition *condition, CJexXArray<CJexXUserItem *> *list,
                                      std::string *error);
  // Deletes the users with their log rows and own purviews; their role links stay.
  [[nodiscard]] virtual bool DeleteUsers(bool ownTransaction, const CJexXArray<int64_t> &ids, std::string *error);
  // Resets one password of the users: kUserPasswordKindText to the digest of the empty
  // text, the fingerprint or iris kind to NULL. Any other kind fails with
  // "CJexXSqlDb->Can't clear unknown password type."; an empty list does nothing.
  [[nodiscard]] virtual bool ClearUserPasswords(bool ownTransaction, const CJexXArray<int64_t> &ids, int32_t kind,
                                                std::string *error);

  // Purviews and role links, on the caller's query. Granting what is there, or revoking what
  // is not, writes nothing and succeeds.
  [[nodiscard]] virtual bool SetUserPurview(CJexXTSqlQuery *query, const std::string &purview, bool grant,
                                            int64_t userId, std::string *error);
  // Links the user to the role of the name (compared exactly), or unlinks it. No such role:
  // false with error untouched.
  [[nodiscard]] virtual bool SetUserRoleByName(CJexXTSqlQuery *query, const std::string &roleName, bool add,
                                               int64_t userId, std::string *error);
  [[nodiscard]] virtual bool SetUserRole(CJexXTSqlQuery *query, bool add, int64_t roleId, int64_t userId,
                                         std::string *error);
  [[nodiscard]] virtual bool DeleteUserPurviews(CJexXTSqlQuery *query, int64_t userId, std::string *error);
  [[nodiscard]] virtual bool DeleteUserRoles(CJexXTSqlQuery *query, int64_t userId, std::string *error);
  // Replaces the record's effective purviews by those of the user's enabled roles and its
  // own, and its own purviews text by its own ones, each followed by ";". A role whose
  // enabled bit is clear grants nothing.
  [[nodiscard]] virtual bool LoadUserPurviews(CJexXTSqlQuery *query, CJexXUserItem *user, int64_t userId,
                                              std::string *error);
  // Replaces the record's role-id set by the ids of the user's roles that meet the
  // conditions (all roles for null or no conditions).
  [[nodiscard]] virtual bool LoadUserRoleIds(CJexXTSqlQuery *query, const CJexXAttributeIndexSets *conditions,
                                             CJexXUserItem *user, int64_t userId, std::string *error);

  // User logs (tbl_user_logs).
  //
  // Stores the log under the next id of the "tbl_user_logs" counter, created now (whatever
  // the record held); on success the record holds both.
  [[nodiscard]] virtual bool AddUserLog(bool ownTransaction, CJexXLogItem *log, std::string *error);
  [[nodiscard]] virtual bool DeleteUserLogs(bool ownTransaction, const CJexXArray<int64_t> &ids, std::string *error);
  // The log rows of the user; -1 deletes every log row.
  [[nodiscard]] virtual bool DeleteLogsOfUser(bool ownTransaction, int64_t userId, std::string *error);
  // "CJexXTSql->The record where ID equals to %d is not exist." when there is no such row.
  [[nodiscard]] virtual bool GetUserLog(CJexXLogItem *log, int64_t id, std::string *error);
  // A page of the user's log rows (every user's for -1), newest id first for sort types 0
  // and 2, with the keywords looked for in username and ip.
  [[nodiscard]] virtual bool GetUserLogs(CJexXSearchCondition *condition, CJexXArray<CJexXLogItem *> *list,
                                         int64_t userId, std::string *error);

  // Roles (tbl_roles). Role names compare without letter case; no two roles have names that
  // differ only in case.
  //
  [[nodiscard]] virtual bool SetRolePurview(CJexXTSqlQuery *query, const std::string &purview, bool grant,
                                            int64_t roleId, std::string *error);
  [[nodiscard]] virtual bool DeleteRolePurviews(CJexXTSqlQuery *query, int64_t roleId, std::string *error);
  // Stores a new role with its purviews under the next id of the "tbl_roles" counter; the
  // record's id holds it on success. Fails with "CJexXBaseItem->The role name can't be
  // empty." or "CJexXSqlDb->Role %s already exist.". A created time of 0 becomes now.
  [[nodiscard]] virtual bool AddRole(bool ownTransaction, CJexXRoleItem *role, std::string *error);
  // Rewrites the role (created stays) and replaces its purviews. Fails as AddRole when
  // another role holds the name without regard to case.
  [[nodiscard]] virtual bool UpdateRole(bool ownTransaction, CJexXRoleItem *role, std::string *error);
  // Reads the role of the id ("CJexXTSql->The record where ID equals to %d is not exist.")
  // and appends to its purviews text each stored purview that the text does not hold yet.
  [[nodiscard]] virtual bool GetRole(CJexXRoleItem *role, int64_t id, std::string *error);
  // Deletes the roles with their purviews; the users' links to them stay.
  [[nodiscard]] virtual bool DeleteRoles(bool ownTransaction, const CJexXArray<int64_t> &ids, std::string *error);
  // A page of roles with their purviews, ordered by sort_num, name, id in the condition's
  // direction, with the keywords looked for in name.
  [[nodiscard]] virtual bool GetRoles(CJexXSearchCondition *condition, CJexXArray<CJexXRoleItem *> *list,
                                      std::string *error);

  // The select lists of roles and logs, and their row readers (false with the reason; the
  // fields read before keep their new values).
  static std::string GetRoleColumns();
  static std::string GetLogColumns();
  [[nodiscard]] static bool ReadRoleRow(CJexXTSqlQuery *query, CJexXRoleItem *role, std::string *error);
  [[nodiscard]] static bool ReadLogRow(CJexXTSqlQuery *query, CJexXLogItem *log, std::string *error);

 protected:
  // Called by Open before the versioned open. Nothing here.
  virtual void BeforeOpen();
  // The open SQL object; null with "CJexXSqlDb->The database is not opened." while closed.
  CJexXTSql *GetOpenSql(std::string *error) const;

 private:
  // Logs once that the default administrator still has its initial password, while it does.
  void ReportInitialAdminPassword();
  // Reads one user by the statement's single parameter into the record (GetUserById and
  // GetUserByName); false with notFound set when there is no row.
  [[nodiscard]] bool ReadOneUser(CJexXTSqlQuery *query, bool withRoles, bool enabledRolesOnly, bool withPurviews,
                                 CJexXUserItem *user, bool *notFound, std::string *error);
  // Grants, on the query, each purview of the purviews text (up to its first empty entry) to
  // the role (toRole) or the user of the id.
  [[nodiscard]] bool GrantPurviews(CJexXTSqlQuery *query, const CJexXBaseStringPurviewsItem &purviews, bool toRole,
                                   int64_t id, std::string *error);

  CJexXTSql *m_Sql = nullptr;  // owned
};
