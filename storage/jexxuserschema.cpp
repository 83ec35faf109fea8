/*
 * Builds the user database's schema as SQL text whose column types and case-insensitive suffix all
 * come from the CJexXTSql dialect, so the statements follow whichever engine sql describes.
 * CreateUserTables runs the nine statements in order through one query object and stops at the
 * first failure. UpgradeUserDb calls it only when the stored version is below
 * kUserDbSchemaVersion, then records that version and reports it back through *version.
 */
#include "storage/jexxuserschema.h"

#include <memory>

#include "storage/jexxroledb.h"
#include "storage/jexxtsql.h"
#include "storage/jexxuserdb.h"

bool CreateUserTables(CJexXTSql *sql, std::string *error) {
  const std::string id = sql->GetInt64Type();
  const std::string integer = sql->GetIntegerType();
  const std::string text = sql->GetShortTextType();
  const std::string longText = sql->GetLongTextType();
  const std::string blob = sql->GetBlobType();
  const std::string date = sql->GetDateType();
  const std::string dateTime = sql->GetDateTimeType();
  const std::string noCase = sql->GetNoCaseSuffix();
  // Each table is created before any index on it. The two unique indexes apply noCase to the name
  // column, so names that differ only in letter case collide. The link tables have only composite
  // primary keys, so inserting a pairing that already exists fails instead of adding a row.
  const std::string statements[] = {
      std::string("CREATE TABLE ") + kUsersTable + "(id " + id + " PRIMARY KEY NOT NULL,username " + text +
          " NOT NULL,password " + text + ",realname " + text + ",nickname " + text + ",addr " + text + ",tel " + text +
          ",fax " + text + ",mobile " + text + ",email " + text + ",homepage " + text + ",weixin " + text +
          ",alipay " + text + ",qq " + text + ",im " + text + ",iccard_password " + text +
          ",fingerprint_password " + blob + ",iris_password " + blob + ",attributes " + id + ",postcode " + text +
          ",citizen_id " + text + ",birthday " + date + ",validity " + date + ",ip " + text + ",created " +
          dateTime + ",remark " + longText + ")",
      sql->GetCreateUniqueIndexSql("idx_users_username", kUsersTable, "username" + noCase),
      std::string("CREATE TABLE ") + kRolesTable + "(id " + id + " PRIMARY KEY NOT NULL,name " + text +
          " NOT NULL,sort_num " + integer + ",attributes " + id + ",created " + dateTime + ",remark " + longText +
          ")",
      sql->GetCreateUniqueIndexSql("idx_roles_name", kRolesTable, "name" + noCase),
      std::string("CREATE TABLE ") + kUserRolesTable + "(use_id " + id + " NOT NULL,role_id " + id +
          " NOT NULL,PRIMARY KEY(use_id,role_id))",
      std::string("CREATE TABLE ") + kUserPurviewsTable + "(use_id " + id + " NOT NULL,purview " + text +
          " NOT NULL,PRIMARY KEY(use_id,purview))",
      std::string("CREATE TABLE ") + kRolePurviewsTable + "(role_id " + id + " NOT NULL,purview " + text +
          " NOT NULL,PRIMARY KEY(role_id,purview))",
      std::string("CREATE TABLE ") + kUserLogsTable + "(id " + id + " PRIMARY KEY NOT NULL,use_id " + id +
          ",username " + text + ",type " + integer + ",content " + longText + ",ip " + text + ",created " +
          dateTime + ")",
      sql->GetCreateIndexSql("idx_user_logs_use_id", kUserLogsTable, "use_id"),
  };
  // A failed NewQuery leaves its message in error and nothing is executed.
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query) return false;
  // The first failing statement ends the loop, and statements already run are not undone here.
  for (const std::string &statement : statements)
    if (!query->ExecuteSqlText(statement, error)) return false;
  return true;
}

bool UpgradeUserDb(void *, CJexXTSql *sql, int32_t *version, std::string *error) {
  // A database already at or past the version is left alone: *version 2 or 3 returns true with no
  // SQL run.
  if (*version >= kUserDbSchemaVersion) return true;
  // The version is stored only after every table exists, and *version changes only when both steps
  // succeed, so after a failure the caller still holds the old number.
  if (!CreateUserTables(sql, error) || !sql->SetDbVersion(kUserDbSchemaVersion, error)) return false;
  *version = kUserDbSchemaVersion;
  return true;
}
