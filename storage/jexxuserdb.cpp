// CJexXSqlDb's operations on user accounts.
#include "storage/jexxuserdb.h"

#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxknl.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxstrings.h"
#include "platform/errortext.h"
#include "storage/jexxpasswordhash.h"
#include "storage/jexxroledb.h"
#include "storage/jexxsqldb.h"
#include "storage/sqldatetime.h"

namespace {

constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kNoUserName = "CJexXSqlDb->No username assigned.";
constexpr const char *kUserNameMissing = "CJexXSqlDb->The record where username equals %s doesn't exist.";
constexpr const char *kUserExists = "CJexXSqlDb->User %s already exist.";
constexpr const char *kTestPasswordWrong = "CJexXSqlDb->The password incorrect when test user %s.";
constexpr const char *kLoginPasswordWrong = "CJexXSqlDb->The password incorrect when the user %s logging.";
constexpr const char *kChangeUserMissing = "CJexXTSql->The user name not exist,change password failed.";
constexpr const char *kChangeOldPasswordWrong = "CJexXTSql->The old password incorrect,change password failed.";
constexpr const char *kInitialAdminPassword = "CJexXSqlDb->The user %s still has the initial password; change it.";
// The bit of "attributes" that says a role is enabled.
constexpr int32_t kEnabledBit = 0;

// The columns that a write of a user binds from the record, in the order of an insert. An
// update leaves out id, ip and created, and the four passwords unless it writes them.
constexpr const char *kWriteColumns[] = {
    "id", "username", "nickname", "realname", "password", "iccard_password", "fingerprint_password", "iris_password",
    "addr", "tel", "fax", "mobile", "email", "homepage", "weixin", "alipay", "qq", "im", "postcode", "citizen_id",
    "birthday", "validity", "ip", "created", "attributes", "remark"};
// The four password columns that an update writes only when asked to.
constexpr std::string_view kPasswordColumns[] = {"password", "iccard_password", "fingerprint_password",
                                                 "iris_password"};

// The plain text columns of a user and the record's field of each.
struct TextColumn {
  const char *name;
  // A pointer to a member, so BindUserColumns binds every plain text column through one table
  // lookup.
  std::string CJexXUserItem::*field;
};
// Neither id nor any password is in this table. "ip" is bound here for inserts, since updates
// leave it out of their list.
const TextColumn kTextColumns[] = {
    {"username", &CJexXUserItem::m_Username}, {"realname", &CJexXUserItem::m_Realname},
    {"nickname", &CJexXUserItem::m_Nickname}, {"addr", &CJexXUserItem::m_Addr},
    {"tel", &CJexXUserItem::m_Tel},           {"fax", &CJexXUserItem::m_Fax},
    {"mobile", &CJexXUserItem::m_Mobile},     {"email", &CJexXUserItem::m_Email},
    {"homepage", &CJexXUserItem::m_Homepage}, {"weixin", &CJexXUserItem::m_Weixin},
    {"alipay", &CJexXUserItem::m_Alipay},     {"qq", &CJexXUserItem::m_QQ},
    {"im", &CJexXUserItem::m_IM},             {"postcode", &CJexXUserItem::m_Postcode},
    {"citizen_id", &CJexXUserItem::m_CitizenID},
    {"ip", &CJexXUserItem::m_Ip}};

using platform::SetError;

bool IsPasswordColumn(std::string_view name) {
  for (std::string_view column : kPasswordColumns)
    if (name == column) return true;
  return false;
}

// The stored forms of the record's two password texts. Hashing takes a while, so writers
// make them before they take the database's write lock.
struct StoredPasswords {
  std::string password;
  std::string iccard;

  // Only the text and IC card passwords pass through ToStoredPassword. The fingerprint and iris
  // blobs are bound as they are. The second is not made when the first fails.
  bool Make(const CJexXUserItem &user, std::string *error) {
    return ToStoredPassword(user.m_Password, &password, error) &&
           ToStoredPassword(user.m_ICCardPassword, &iccard, error);
  }
};

// Binds the columns of the list that this unit knows from the record (id and the columns
// that AddUserFields added are the caller's). An insert binds a blob without data as NULL,
// an update as an empty blob.
bool BindUserColumns(CJexXTSqlQuery *query, const CJexXSqlFields &fields, const CJexXUserItem &user,
                     const StoredPasswords &passwords, bool inserting, std::string *error) {
  // Walks the write's column list in its order. A name that no branch knows keeps bound true,
  // which leaves id and AddUserFields' columns to the caller.
  for (int i = 0; i < fields.GetCount(); ++i) {
    const std::string name = fields.Get(i);
    bool bound = true;
    if (name == "password") {
      bound = query->SetParamText(name, passwords.password, error);
    } else if (name == "iccard_password") {
      bound = query->SetParamText(name, passwords.iccard, error);
    } else if (name == "fingerprint_password" || name == "iris_password") {
      const CJexXBaseBlobDataItem &blob = name == "iris_password" ? user.m_IrisPassword : user.m_FingerprintPassword;
      if (inserting) {
        sqldriver::Param param = query->ParamByName(name);
        bound = blob.WriteToParam(param, error);
      } else {
        bound = query->SetParamBlob(name, blob.GetStream(), error);
      }
    } else if (name == "birthday" || name == "validity") {
      bound = query->SetParamDate(name, name == "birthday" ? user.m_Birthday : user.m_Validity, error);
    } else if (name == "created") {
      bound = query->SetParamDateTime(name, user.m_Created, error);
    } else if (name == "attributes") {
      // The unsigned attributes go in as a signed 64-bit value, so bit 63 is stored as a negative
      // number. ReadUserRow casts it back.
      bound = query->SetParamInt64(name, static_cast<int64_t>(user.m_Attributes), error);
    } else if (name == "remark") {
      bound = query->SetParamMemo(name, user.m_Remark, error);
    } else {
      for (const TextColumn &column : kTextColumns)
        if (name == column.name) bound = query->SetParamText(name, user.*column.field, error);
    }
    // The first failed bind ends the walk, and the error holds its message.
    if (!bound) return false;
  }
  return true;
}

// The column list of a write: kWriteColumns less those that the predicate leaves out.
template <typename Skip>
bool MakeWriteColumns(CJexXSqlFields *fields, Skip skip, std::string *error) {
  // An insert skips nothing and gets all 26 columns. An update without passwords skips id, ip,
  // created and the four passwords, leaving 19.
  for (const char *column : kWriteColumns)
    if (!skip(std::string_view(column)) && !fields->AddField(column)) {
      SetError(error, GetLanguageText(kMemoryNotEnough));
      return false;
    }
  return true;
}

}  // namespace

std::string CJexXSqlDb::GetUserColumns() { return kUserColumns; }

// Reads the columns by name in a fixed order and stops at the first failure, which leaves user
// partly filled.
bool CJexXSqlDb::ReadUserRow(CJexXTSqlQuery *query, CJexXUserItem *user, std::string *error) {
  auto text = [&](const char *name, std::string *value) { return query->GetFieldText(name, value, error); };
  auto blob = [&](const char *name, CJexXBaseBlobDataItem *item) {
    sqldriver::Field field;
    return query->GetFieldByName(name, &field, error) && item->ReadFromField(field, error);
  };
  int64_t attributes = 0;
  if (!query->GetFieldInt64("id", &user->m_Id, error) || !text("username", &user->m_Username) ||
      !text("password", &user->m_Password) || !text("realname", &user->m_Realname) ||
      !text("nickname", &user->m_Nickname) || !text("addr", &user->m_Addr) || !text("tel", &user->m_Tel) ||
      !text("fax", &user->m_Fax) || !text("mobile", &user->m_Mobile) || !text("email", &user->m_Email) ||
      !text("homepage", &user->m_Homepage) || !text("weixin", &user->m_Weixin) ||
      !text("alipay", &user->m_Alipay) || !text("qq", &user->m_QQ) || !text("im", &user->m_IM) ||
      !text("iccard_password", &user->m_ICCardPassword) ||
      !blob("fingerprint_password", &user->m_FingerprintPassword) ||
      !blob("iris_password", &user->m_IrisPassword) || !text("postcode", &user->m_Postcode) ||
      !text("citizen_id", &user->m_CitizenID) || !query->GetFieldDate("birthday", &user->m_Birthday, error) ||
      !query->GetFieldDate("validity", &user->m_Validity, error) || !text("ip", &user->m_Ip) ||
      !query->GetFieldDateTime("created", &user->m_Created, error) ||
      !query->GetFieldInt64("attributes", &attributes, error))
    return false;
  // The cast is the reverse of the bind in BindUserColumns, so every bit from 0 to 63 comes back
  // unchanged.
  user->m_Attributes = static_cast<uint64_t>(attributes);
  return text("remark", &user->m_Remark);
}

// Returns null rather than throwing when allocation fails, and every caller checks for that.
CJexXUserItem *CJexXSqlDb::NewUser() { return new (std::nothrow) CJexXUserItem(); }

// The three hooks below do nothing here: no change to the default admin, no extra columns, and a
// bind that always succeeds.
void CJexXSqlDb::BeforeAddDefaultAdmin(CJexXUserItem *) {}

void CJexXSqlDb::AddUserFields(CJexXSqlFields *) {}

bool CJexXSqlDb::BindUserFields(CJexXTSqlQuery *, bool, CJexXUserItem *, std::string *) { return true; }

bool CJexXSqlDb::ChangeUserPassword(bool ownTransaction, const std::string &userName, const std::string &newPassword,
                                    const std::string &oldPassword, std::string *error) {
  // The error is cleared first, so a caller sees no stale message on success.
  if (error != nullptr) error->clear();
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  // The old password is checked and the new one hashed before the write lock is taken; the
  // update then changes the row only where it still holds what was checked.
  std::string stored;
  int64_t id = -1;
  {
    // The read query lives only in this block and is gone before the write begins.
    std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
    if (!query) return false;
    query->AddSql(std::string("SELECT id,password FROM ") + kUsersTable + " WHERE username=:username" +
                  sql->GetNoCaseSuffix());
    if (!query->SetParamText("username", userName, error) || !query->OpenSql(error)) return false;
    if (query->IsEof()) {
      SetError(error, GetLanguageText(kChangeUserMissing));
      return false;
    }
    // The id and the stored text read here are what the update later checks against.
    if (!query->GetFieldInt64("id", &id, error) || !query->GetFieldText("password", &stored, error)) return false;
  }
  if (!CheckStoredPassword(stored, oldPassword)) {
    SetError(error, GetLanguageText(kChangeOldPasswordWrong));
    return false;
  }
  std::string replacement;
  if (!MakeStoredPassword(newPassword, &replacement, error)) return false;
  CJexXSqlDbWrite write(sql, ownTransaction);
  if (!write.Begin(error)) return false;
  CJexXTSqlQuery *query = write.Query();
  // The WHERE on the stored text makes the update a compare-and-set. It changes the row only if no
  // one replaced the password after it was checked.
  query->AddSql(std::string("UPDATE ") + kUsersTable + " SET password=:password WHERE id=:id AND password=:stored");
  int64_t rows = 0;
  if (!query->SetParamText("password", replacement, error) || !query->SetParamLargeInt("id", id, error) ||
      !query->SetParamText("stored", stored, error) || !query->ExecuteSql(&rows, error))
    return write.Fail();
  if (rows != 1) {
    // Another writer changed the password meanwhile.
    SetError(error, GetLanguageText(kChangeOldPasswordWrong));
    return write.Fail();
  }
  return write.Finish(error);
}

bool CJexXSqlDb::Login(const std::string &clientAddress, CJexXUserItem *user, std::string *error) {
  // The name and password are copied first, because GetUserByName overwrites the record with the
  // stored row.
  const std::string userName = user->m_Username;
  const std::string password = user->m_Password;
  // The caller's secrets, put back when the login fails.
  CJexXBasePasswordSetsItem given;
  // Holds the caller's secret fields, so a failed login leaves the record with what it was given
  // rather than the stored hashes.
  if (!given.CopyFrom(*user)) {
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  auto fail = [&] {
    (void)static_cast<CJexXBasePasswordSetsItem &>(*user).CopyFrom(given);
    return false;
  };
  bool notFound = false;
  // Reads the user with its roles, enabled or not, and its purviews.
  if (!GetUserByName(userName, true, &notFound, user, true, error)) return fail();
  // The given password is checked against the stored form read into the record.
  if (!CheckStoredPassword(user->m_Password, password)) {
    SetError(error, FormatLanguageText(kLoginPasswordWrong, userName));
    return fail();
  }
  if (!user->CheckEnabled(error)) return fail();
  CJexXLogItem log;
  log.m_UserId = user->m_Id;
  log.m_Username = user->m_Username;
  log.m_Type = CJexXLogItem::kLogin;
  log.m_Ip = clientAddress;
  log.m_Content = FormatLanguageText("CJexXSqlDb->User %s login success.", user->m_Username);
  // The login log is written in its own transaction. If the log cannot be written, the login fails
  // and the given secrets are put back.
  return AddUserLog(true, &log, error) || fail();
}

bool CJexXSqlDb::AddUser(bool ownTransaction, CJexXUserItem *user, std::string *error) {
  if (!user->ValidateUserName(error)) return false;
  CJexXTSql *sql = GetOpenSql(error);
  StoredPasswords passwords;
  // Both passwords are hashed before the write begins. A null sql also fails here.
  if (sql == nullptr || !passwords.Make(*user, error)) return false;
  CJexXSqlDbWrite write(sql, ownTransaction);
  if (!write.Begin(error)) return false;
  CJexXTSqlQuery *query = write.Query();
  bool found = false;
  // The name check is case-insensitive and excludes no row, so "Admin" blocks a new "admin".
  if (!sql->ValueExists(kUsersTable, "username", user->m_Username, -1, true, &found, error)) return write.Fail();
  if (found) {
    SetError(error, FormatLanguageText(kUserExists, user->m_Username));
    return write.Fail();
  }
  int64_t id = -1;
  // The id is taken inside the write, after the name check. The record keeps it from here on.
  if (!sql->GetNextId(query, kUsersTable, &id, error)) return write.Fail();
  user->m_Id = id;
  CJexXSqlFields fields;
  if (!MakeWriteColumns(&fields, [](std::string_view) { return false; }, error)) return write.Fail();
  AddUserFields(&fields);
  if (!fields.BuildInsertSql(query, kUsersTable, error)) return write.Fail();
  // A zero creation time stands for "not set" and takes the current time.
  if (user->m_Created == 0) user->m_Created = GetNowDateTime();
  query->ClearParams();
  // id is bound on its own, since BindUserColumns leaves it to the caller. Purviews are granted,
  // and then each role in m_RoleIds is set, all inside the same write.
  if (!query->SetParamLargeInt("id", id, error) || !BindUserColumns(query, fields, *user, passwords, true, error) ||
      !BindUserFields(query, true, user, error) || !query->ExecuteSql(nullptr, error) ||
      !GrantPurviews(query, *user, false, id, error))
    return write.Fail();
  for (const auto &role : user->m_RoleIds)
    if (!SetUserRole(query, true, role.first, id, error)) return write.Fail();
  return write.Finish(error);
}

// The transaction flag is ignored: AddUser always runs in its own transaction.
bool CJexXSqlDb::CreateDefaultAdmin(bool, std::string *error) {
  std::unique_ptr<CJexXUserItem> user(NewUser());
  if (!user) {
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  user->m_Username = GetDefaultAdminName();
  // The stored password is a digest of the default password. An empty digest is taken as a failed
  // allocation.
  user->m_Password = MakePasswordDigest(GetDefaultAdminPassword());
  if (user->m_Password.empty()) {
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  // The admin gets the group of all purviews, and the hook may change the record before it is
  // added.
  user->AddPurviewGroup(kPurviewGroupAll);
  BeforeAddDefaultAdmin(user.get());
  return AddUser(true, user.get(), error);
}

void CJexXSqlDb::ReportInitialAdminPassword() {
  const std::string name = GetDefaultAdminName();
  std::string ignored;
  // Runs on m_Sql directly and drops every error: this is a report, and it does not fail.
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&ignored));
  if (!query) return;
  query->AddSql(std::string("SELECT password FROM ") + kUsersTable + " WHERE username=:username" +
                m_Sql->GetNoCaseSuffix());
  std::string stored;
  // A database without the account (renamed or deleted) has nothing to report.
  if (!query->SetParamText("username", name, &ignored) || !query->OpenSql(&ignored) || query->IsEof() ||
      !query->GetFieldText("password", &stored, &ignored))
    return;
  // The default password is digested the same way CreateDefaultAdmin stored it, so a match means
  // the admin's password was never changed.
  if (CheckStoredPassword(stored, MakePasswordDigest(GetDefaultAdminPassword())))
    (void)GetJexXLog().Write(FormatLanguageText(kInitialAdminPassword, name));
}

bool CJexXSqlDb::TestUserPassword(const std::string &userName, const std::string &password, std::string *error) {
  if (userName.empty()) {
    SetError(error, GetLanguageText(kNoUserName));
    return false;
  }
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query) return false;
  query->AddSql(std::string("SELECT password FROM ") + kUsersTable + " WHERE username=:username" +
                sql->GetNoCaseSuffix());
  // The username matches under the dialect's no-case suffix, so case may differ when the suffix
  // compares without case.
  if (!query->SetParamText("username", userName, error) || !query->OpenSql(error)) return false;
  if (query->IsEof()) {
    SetError(error, FormatLanguageText(kUserNameMissing, userName));
    return false;
  }
  std::string stored;
  if (!query->GetFieldText("password", &stored, error)) return false;
  // The query is freed before the password check.
  query.reset();
  if (CheckStoredPassword(stored, password)) return true;
  SetError(error, FormatLanguageText(kTestPasswordWrong, userName));
  return false;
}

bool CJexXSqlDb::UpdateUser(bool ownTransaction, bool withPasswords, CJexXUserItem *user, bool withPurviews,
                            bool withRoles, std::string *error) {
  if (!user->ValidateUserName(error)) return false;
  CJexXTSql *sql = GetOpenSql(error);
  StoredPasswords passwords;
  // Passwords are hashed only when they are written. Otherwise they stay empty, and their columns
  // are not in the list.
  if (sql == nullptr || (withPasswords && !passwords.Make(*user, error))) return false;
  CJexXSqlDbWrite write(sql, ownTransaction);
  if (!write.Begin(error)) return false;
  CJexXTSqlQuery *query = write.Query();
  // A rename must not make two users whose names differ only in case.
  bool found = false;
  // The user's own row is excluded, so keeping the same name, or changing only its case, is no
  // clash.
  if (!sql->ValueExists(kUsersTable, "username", user->m_Username, user->m_Id, true, &found, error))
    return write.Fail();
  if (found) {
    SetError(error, FormatLanguageText(kUserExists, user->m_Username));
    return write.Fail();
  }
  CJexXSqlFields fields;
  if (!MakeWriteColumns(
          &fields,
          [&](std::string_view name) {
            return name == "id" || name == "ip" || name == "created" || (!withPasswords && IsPasswordColumn(name));
          },
          error))
    return write.Fail();
  AddUserFields(&fields);
  // The write's query is cleared of SQL and params before the UPDATE is built on it.
  query->ClearSql();
  query->ClearParams();
  query->AddSql(std::string("UPDATE ") + kUsersTable + " SET " + fields.GetSetList() + " WHERE id=:id");
  int64_t rows = 0;
  if (!query->SetParamLargeInt("id", user->m_Id, error) ||
      !BindUserColumns(query, fields, *user, passwords, false, error) || !BindUserFields(query, false, user, error) ||
      !query->ExecuteSql(&rows, error))
    return write.Fail();
  // No row with this id is reported as a missing record. The write is rolled back.
  if (rows == 0) {
    SetError(error, FormatLanguageText(kSqlDbRecordMissingFormat, user->m_Id));
    return write.Fail();
  }
  // Old purviews and roles are deleted before purviews are granted again and roles are set, each
  // only when its flag is set. The first failure rolls everything back.
  if ((withPurviews && !DeleteUserPurviews(query, user->m_Id, error)) ||
      (withRoles && !DeleteUserRoles(query, user->m_Id, error)) ||
      (withPurviews && !GrantPurviews(query, *user, false, user->m_Id, error)))
    return write.Fail();
  if (withRoles)
    for (const auto &role : user->m_RoleIds)
      if (!SetUserRole(query, true, role.first, user->m_Id, error)) return write.Fail();
  return write.Finish(error);
}

// notFound tells a missing row apart from a failed read, and both return false.
bool CJexXSqlDb::ReadOneUser(CJexXTSqlQuery *query, bool withRoles, bool enabledRolesOnly, bool withPurviews,
                             CJexXUserItem *user, bool *notFound, std::string *error) {
  *notFound = false;
  if (!query->OpenSql(error)) return false;
  if (query->IsEof()) {
    *notFound = true;
    return false;
  }
  if (!ReadUserRow(query, user, error)) return false;
  if (withRoles) {
    CJexXAttributeIndexSets enabled;
    // When only enabled roles are wanted, the roles are filtered on bit 0 of their attributes.
    // GetUserById asks for this, and GetUserByName does not.
    if (enabledRolesOnly && !enabled.AddCondition(kEnabledBit, true)) {
      SetError(error, GetLanguageText(kMemoryNotEnough));
      return false;
    }
    if (!LoadUserRoleIds(query, &enabled, user, user->m_Id, error)) return false;
  }
  return !withPurviews || LoadUserPurviews(query, user, user->m_Id, error);
}

bool CJexXSqlDb::GetUserById(bool withRoles, bool withPurviews, CJexXUserItem *user, int64_t id,
                             std::string *error) {
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query) return false;
  query->AddSql("SELECT " + GetUserColumns() + " FROM " + kUsersTable + " WHERE id=:id");
  if (!query->SetParamLargeInt("id", id, error)) return false;
  bool notFound = false;
  if (ReadOneUser(query.get(), withRoles, true, withPurviews, user, &notFound, error)) return true;
  if (notFound) SetError(error, FormatLanguageText(kSqlDbRecordMissingFormat, id));
  return false;
}

bool CJexXSqlDb::GetUserByName(const std::string &userName, bool withRoles, bool *notFound, CJexXUserItem *user,
                               bool withPurviews, std::string *error) {
  *notFound = false;
  if (userName.empty()) {
    SetError(error, GetLanguageText(kNoUserName));
    return false;
  }
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query) return false;
  query->AddSql("SELECT " + GetUserColumns() + " FROM " + kUsersTable + " WHERE username=:username" +
                sql->GetNoCaseSuffix());
  if (!query->SetParamText("username", userName, error)) return false;
  if (ReadOneUser(query.get(), withRoles, false, withPurviews, user, notFound, error)) return true;
  if (*notFound) SetError(error, FormatLanguageText(kUserNameMissing, userName));
  return false;
}

bool CJexXSqlDb::GetUsersByIds(const CJexXArray<int64_t> &ids, bool keepExisting,
                               CJexXIdObjectMap<CJexXUserItem *> *users, std::string *error) {
  // The map owns its items: clearing deletes them unless keepExisting is set. With keepExisting, a
  // failure keeps whatever was already stored.
  auto clear = [&] {
    if (keepExisting) return;
    for (auto &entry : *users) delete entry.second;
    users->clear();
  };
  clear();
  // An empty id list succeeds at once, without opening the database.
  if (ids.GetCount() == 0) return true;
  auto fail = [&] {
    clear();
    return false;
  };
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return fail();
  std::string joined;
  if (!JoinIds(ids, joined)) {
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return fail();
  }
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query) return fail();
  query->AddSql("SELECT " + GetUserColumns() + " FROM " + kUsersTable + " WHERE id in(" + joined + ")");
  if (!query->OpenSql(error)) return fail();
  while (!query->IsEof()) {
    std::unique_ptr<CJexXUserItem> user(NewUser());
    if (!user) {
      SetError(error, GetLanguageText(kMemoryNotEnough));
      return fail();
    }
    if (!ReadUserRow(query.get(), user.get(), error)) return fail();
    try {
      // A duplicate id replaces the stored item and deletes it. With keepExisting, a map already
      // holding id 5 gets the new row 5 in place of the old item.
      auto [entry, inserted] = users->try_emplace(user->m_Id, user.get());
      if (!inserted) {
        delete entry->second;
        entry->second = user.get();
      }
      // Ownership passes to the map only after the insert succeeded, so a bad_alloc from
      // try_emplace still frees the new item.
      user.release();
    } catch (const std::bad_alloc &) {
      SetError(error, GetLanguageText(kMemoryNotEnough));
      return fail();
    }
    if (!query->MoveNext(error)) return fail();
  }
  return true;
}

bool CJexXSqlDb::GetUsers(CJexXSearchCondition *condition, CJexXArray<CJexXUserItem *> *list, std::string *error) {
  // The list is emptied first. It owns its items, so they are deleted.
  list->DeleteAll();
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  // The condition's pager drives paging, and BuildSearchQuery adds its order, keywords and filter.
  std::unique_ptr<CJexXTPagerQuery> query(sql->NewPagerQuery(&condition->m_Pager, error));
  if (!query) return false;
  if (!BuildSearchQuery(query.get(), kUsersTable, kUserOrderColumns, kUserKeywordColumns, GetUserColumns(),
                        kUserListFilter, *condition, error) ||
      !query->OpenSql(error))
    return false;
  return ReadRowsIntoList(
      query.get(), list, [this] { return NewUser(); },
      [this](CJexXTSqlQuery *rows, CJexXUserItem *user, std::string *readError) {
        return ReadUserRow(rows, user, readError);
      },
      error);
}

bool CJexXSqlDb::DeleteUsers(bool ownTransaction, const CJexXArray<int64_t> &ids, std::string *error) {
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  CJexXDeleteRelativeTableRowsContainer relatives;
  // The logs table and then the purviews table lose the rows whose use_id is one of the ids. The
  // users go last, all in one operation.
  return relatives.Add(kUserLogsTable, "use_id", error) && relatives.Add(kUserPurviewsTable, "use_id", error) &&
         sql->DeleteRowsWithRelatives(ownTransaction, kUsersTable, "id", ids, relatives, error);
}

bool CJexXSqlDb::ClearUserPasswords(bool ownTransaction, const CJexXArray<int64_t> &ids, int32_t kind,
                                    std::string *error) {
  // An empty id list succeeds before the database or the kind is checked.
  if (ids.GetCount() == 0) return true;
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  if (kind != kUserPasswordKindText && kind != kUserPasswordKindFingerprint && kind != kUserPasswordKindIris) {
    SetError(error, GetLanguageText("CJexXSqlDb->Can't clear unknown password type."));
    return false;
  }
  // A blob kind is cleared by one UPDATE over the id list, with the parameter written from an
  // empty blob item.
  if (kind != kUserPasswordKindText) {
    std::string joined;
    if (!JoinIds(ids, joined)) {
      SetError(error, GetLanguageText(kMemoryNotEnough));
      return false;
    }
    std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
    if (!query) return false;
    query->AddSql(std::string("UPDATE ") + kUsersTable + " SET");
    query->AddSql(kind == kUserPasswordKindFingerprint ? " fingerprint_password=:password" : " iris_password=:password");
    query->AddSql(" WHERE id IN(" + joined + ")");
    const CJexXBaseBlobDataItem none;
    sqldriver::Param param = query->ParamByName("password");
    return none.WriteToParam(param, error) && sql->ExecuteWithOwnTransaction(ownTransaction, query.get(), error);
  }
  // Each user gets a salt of its own, hashed before the write lock is taken.
  const std::string empty = MakePasswordDigest(std::string());
  std::vector<std::string> stored;
  try {
    // One stored text per id. A failed allocation is reported as lack of memory.
    stored.resize(static_cast<size_t>(ids.GetCount()));
  } catch (const std::bad_alloc &) {
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  for (std::string &text : stored)
    if (!MakeStoredPassword(empty, &text, error)) return false;
  CJexXSqlDbWrite write(sql, ownTransaction);
  if (!write.Begin(error)) return false;
  CJexXTSqlQuery *query = write.Query();
  query->AddSql(std::string("UPDATE ") + kUsersTable + " SET password=:password WHERE id=:id");
  // The same UPDATE runs once per id with new params. An id with no row is not an error, since the
  // row count is not asked for.
  for (int i = 0; i < ids.GetCount(); ++i)
    if (!query->SetParamText("password", stored[static_cast<size_t>(i)], error) ||
        !query->SetParamLargeInt("id", ids.Get(i), error) || !query->ExecuteSql(nullptr, error))
      return write.Fail();
  return write.Finish(error);
}
