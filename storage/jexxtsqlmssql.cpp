/*
 * Gives the SQL layer what MS SQL Server writes differently: it fills the ODBC connection
 * settings, checks and enables full-text search, and overrides type names, text functions, DDL
 * conversion and paging. Server parameters, host and port go through helpers of the server base
 * class. Paging with OFFSET/FETCH depends on GetDefaultOrderSql, because the server pages only an
 * ordered list.
 */
#include "storage/jexxtsqlmssql.h"

#include <memory>

#include "foundation/jexxlocale.h"

CJexXTSqlMsSql::~CJexXTSqlMsSql() = default;

// Order of settings: driver name, charset, database, then the login. With operating-system
// authentication no user name or password is sent. Host and port come last; any failing step stops
// the call with false.
bool CJexXTSqlMsSql::SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) {
  connection->SetDriverName(sqldriver::kMsSqlDriverName);
  if (!SetServerParam(connection, "ServerCharSet", "utf8", error) ||
      !SetServerParam(connection, "Database", GetDatabase(), error))
    return false;
  if (GetOSAuthenticationCell().GetValue() != 0) {
    if (!SetServerParam(connection, "OSAuthent", "Yes", error)) return false;
  } else if (!SetServerParam(connection, "OSAuthent", "No", error) ||
             !SetServerParam(connection, "User_Name", GetUserName(), error) ||
             !SetServerParam(connection, "Password", GetPassword(), error)) {
    return false;
  }
  return SetHostAndPort(connection, error);
}

bool CJexXTSqlMsSql::CheckFullTextSupport(std::string *error) {
  // The query is owned here and freed on every return path.
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  query->AddSql("SELECT fulltextserviceproperty('IsFullTextInstalled') AS installed");
  int32_t installed = 0;
  // False when the query fails, returns no row, or the field cannot be read. Any value other than
  // 1 is treated as not installed.
  if (!query->OpenSql(error) || query->IsEof() || !query->GetFieldInt("installed", &installed, error)) return false;
  if (installed != 1) {
    if (error != nullptr)
      *error = GetLanguageText(
          "CJexXTSql->The database engine does not support fulltext search,please install the fulltext search "
          "component.");
    return false;
  }
  // Full-text search is enabled for the connected database only after the check above passes.
  return query->ExecuteSqlText("exec sp_fulltext_database 'enable'", error);
}

int32_t CJexXTSqlMsSql::GetDriverType() { return kSqlDriverMsSql; }
int32_t CJexXTSqlMsSql::GetDefaultPort() { return 1433; }
bool CJexXTSqlMsSql::SupportsOSAuthentication() { return true; }

std::string CJexXTSqlMsSql::GetCreateFullTextIndexSql(const std::string &name, const std::string &table,
                                                      const std::string &columns) {
  // In T-SQL, KEY INDEX must name an existing unique index of the table, so name refers to such an
  // index, not to a new one.
  return "CREATE FULLTEXT INDEX ON " + table + "(" + columns + ") KEY INDEX " + name;
}

// power(2,n) takes the type of its first argument, int, and overflows from bit 31 on: the
// bit's value is written as a 64-bit literal instead.
std::string CJexXTSqlMsSql::GetSetAttributeBitSql(const std::string &column, int32_t bit, bool set) {
  return GetCastBitSetSql(column, bit, set);
}

std::string CJexXTSqlMsSql::GetTestAttributeBitSql(const std::string &column, int32_t bit, bool value) {
  return GetCastBitTestSql(column, bit, value);
}

std::string CJexXTSqlMsSql::GetDateType() { return "DATE"; }
std::string CJexXTSqlMsSql::GetIndexedTextType() { return "NVARCHAR(900)"; }
std::string CJexXTSqlMsSql::GetLongTextType() { return "NTEXT"; }
std::string CJexXTSqlMsSql::GetBlobType() { return "IMAGE"; }
std::string CJexXTSqlMsSql::GetFloatType() { return "FLOAT"; }
std::string CJexXTSqlMsSql::GetNowSql() { return "GETDATE()"; }
std::string CJexXTSqlMsSql::GetDatabaseNameColumn() { return "name"; }
std::string CJexXTSqlMsSql::GetDatabaseListSql() { return "SELECT NAME FROM master..sysdatabases ORDER BY name"; }

std::string CJexXTSqlMsSql::GetIsEmptySql(const std::string &x) {
  // isnull(x,'') makes NULL count as empty; text of blanks only, such as '   ', also counts,
  // because its trimmed length is 0.
  return "(isnull(" + x + ",'')='' or len(rtrim(ltrim(" + x + ")))=0)";
}

std::string CJexXTSqlMsSql::GetTrimSql(const std::string &x) { return "ltrim(rtrim(" + x + "))"; }

std::string CJexXTSqlMsSql::GetContainsSql(const std::string &a, const std::string &b) {
  // charindex takes the searched-for text first, so b is looked for inside a. Lowering both sides
  // ignores case whatever the collation.
  return "(charindex(lower(" + b + "),lower(" + a + "))<>0)";
}

// For example, a value that casts to 10.75 gives floor(12.75) = 12.
std::string CJexXTSqlMsSql::GetDayNumberSql(const std::string &x) { return "floor(cast(" + x + " as float)+2)"; }

std::string CJexXTSqlMsSql::ConvertDdl(const std::string &statement) {
  // Maps the base type names onto this dialect's types; VARCHAR(255) becomes whatever
  // GetShortTextType returns.
  std::string converted = ReplaceDdlTypes(statement, {{"VARCHAR(255)", GetShortTextType()},
                                                      {"DATE", GetDateType()},
                                                      {"LONGBLOB", GetBlobType()},
                                                      {"LONGTEXT", GetLongTextType()},
                                                      {"DOUBLE", GetFloatType()},
                                                      {"MONEY", GetMoneyType()}});
  // T-SQL accepts no RESTRICT referential action; NO ACTION also refuses the delete or update
  // while referencing rows exist.
  ReplaceText(false, converted, " ON DELETE RESTRICT", converted, " ON DELETE NO ACTION");
  ReplaceText(false, converted, " ON UPDATE RESTRICT", converted, " ON UPDATE NO ACTION");
  return converted;
}

// With page 2 and 10 rows per page this gives " OFFSET 20 ROWS FETCH NEXT 10 ROWS ONLY"; a count
// of zero or less gives no clause.
std::string CJexXTSqlMsSql::GetPagingSql(const CJexXPager &pager) {
  const int32_t count = pager.GetCountPerPage();
  if (count <= 0) return std::string();
  return " OFFSET " + std::to_string(pager.GetFirstRow()) + " ROWS FETCH NEXT " + std::to_string(count) +
         " ROWS ONLY";
}

// ORDER BY (SELECT NULL) meets the ordering that OFFSET/FETCH requires without imposing any
// particular row order.
std::string CJexXTSqlMsSql::GetDefaultOrderSql() { return "ORDER BY (SELECT NULL)"; }
