/*
 * Builds the PostgreSQL text for each SQL piece the dialect supplies. That covers connection
 * settings, column type names, quoting, the emptiness, contains, conditional, length and
 * day-number expressions, paging, row locking, and the DDL for a full-text index and a
 * case-insensitive collation. Every method only returns text and runs nothing. The collation made
 * by GetPrepareDatabaseSql must exist before any statement carries the suffix from
 * GetNoCaseSuffix.
 */
#include "storage/jexxtsqlpostgresql.h"

CJexXTSqlPostgreSql::~CJexXTSqlPostgreSql() = default;

bool CJexXTSqlPostgreSql::SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) {
  connection->SetDriverName(sqldriver::kPgDriverName);
  // The chain short-circuits, so the first setting that fails stops it and leaves its own message
  // in error. The driver name is already set by then.
  return SetServerParam(connection, "CharacterSet", "utf8", error) &&
         SetServerParam(connection, "User_Name", GetUserName(), error) &&
         SetServerParam(connection, "Password", GetPassword(), error) &&
         SetServerParam(connection, "Database", GetDatabase(), error) && SetHostAndPort(connection, error);
}

int32_t CJexXTSqlPostgreSql::GetDriverType() { return kSqlDriverPostgreSql; }
int32_t CJexXTSqlPostgreSql::GetDefaultPort() { return 5432; }

std::string CJexXTSqlPostgreSql::GetCreateFullTextIndexSql(const std::string &name, const std::string &table,
                                                           const std::string &columns) {
  // A B-tree index would refuse every row whose text, compressed, passes a third of a page.
  CJexXStringList list;
  SplitText(columns, ",", list);
  std::string words;
  for (int i = 0; i < list.GetCount(); ++i) {
    std::string column;
    RemoveLineBreaks(list.Get(i), true, column);
    // An entry that comes out empty is skipped, so the expression list never gets a stray comma.
    if (column.empty()) continue;
    if (!words.empty()) words += ",";
    // For columns "a,b" this yields
    // to_tsvector('simple',left(a,200000)),to_tsvector('simple',left(b,200000)), which is one
    // index expression per column.
    words += "to_tsvector('simple',left(" + column + "," + std::to_string(kPgFullTextIndexedCharacters) + "))";
  }
  return "CREATE INDEX " + name + " ON " + table + " USING GIN(" + words + ")";
}

std::string CJexXTSqlPostgreSql::GetSetAttributeBitSql(const std::string &column, int32_t bit, bool set) {
  return GetCastBitSetSql(column, bit, set);
}

std::string CJexXTSqlPostgreSql::GetTestAttributeBitSql(const std::string &column, int32_t bit, bool value) {
  return GetCastBitTestSql(column, bit, value);
}

std::string CJexXTSqlPostgreSql::GetDateType() { return "DATE"; }
std::string CJexXTSqlPostgreSql::GetDateTimeType() { return "TIMESTAMP"; }
std::string CJexXTSqlPostgreSql::GetShortTextType() { return "VARCHAR(255)"; }
std::string CJexXTSqlPostgreSql::GetIndexedTextType() { return "TEXT"; }
std::string CJexXTSqlPostgreSql::GetLongTextType() { return "TEXT"; }
std::string CJexXTSqlPostgreSql::GetBlobType() { return "BYTEA"; }
std::string CJexXTSqlPostgreSql::GetFloatType() { return "FLOAT"; }
std::string CJexXTSqlPostgreSql::GetDatabaseNameColumn() { return "DATNAME"; }
// PostgreSQL folds unquoted names to lower case, so DATNAME reads the catalog's datname column.
std::string CJexXTSqlPostgreSql::GetDatabaseListSql() { return "SELECT DATNAME FROM pg_database ORDER BY DATNAME"; }

std::string CJexXTSqlPostgreSql::QuoteText(const std::string &text, bool escapeWildcards) {
  std::string quoted;
  // Wildcards are escaped before quotes are doubled, and no enclosing quotes are added: O'Neil
  // becomes O''Neil.
  ReplaceText(true, escapeWildcards ? EscapeLikeWildcards(text) : text, "'", quoted, "''");
  return quoted;
}

std::string CJexXTSqlPostgreSql::GetIsEmptySql(const std::string &x) {
  // With no characters given, trim strips only spaces, so three spaces count as empty.
  return "(" + x + " IS NULL or length(trim(" + x + "))=0)";
}

std::string CJexXTSqlPostgreSql::GetIifSql(const std::string &condition, const std::string &a,
                                           const std::string &b) {
  return "(CASE WHEN " + condition + " THEN " + a + " ELSE " + b + " END)";
}

std::string CJexXTSqlPostgreSql::GetLengthSql(const std::string &x) { return "length(" + x + ")"; }

std::string CJexXTSqlPostgreSql::GetContainsSql(const std::string &a, const std::string &b) {
  // position is 1-based and gives 0 when b is absent. Lowering both sides makes the test ignore
  // case. An empty b is found at 1, and a NULL on either side makes the test NULL.
  return "(position(lower(" + b + ") in lower(" + a + "))<>0)";
}

std::string CJexXTSqlPostgreSql::GetDayNumberSql(const std::string &x) {
  // Date subtraction gives whole days: 2023-03-15 12:00 is cast to 2023-03-15 and yields 45000.
  return "(CAST(" + x + " AS DATE)-DATE '1899-12-30')";
}

std::string CJexXTSqlPostgreSql::GetNoCaseSuffix() { return std::string(" COLLATE ") + kPgNoCaseCollation; }

std::string CJexXTSqlPostgreSql::ConvertDdl(const std::string &statement) {
  return ReplaceDdlTypes(statement, {{"DATETIME", GetDateTimeType()},
                                     {"LONGBLOB", GetBlobType()},
                                     {"LONGTEXT", GetLongTextType()},
                                     {"DOUBLE", GetFloatType()},
                                     {"MONEY", GetMoneyType()},
                                     {"NVARCHAR(n)", "VARCHAR(n)"}});
}

std::string CJexXTSqlPostgreSql::GetPagingSql(const CJexXPager &pager) {
  const int32_t count = pager.GetCountPerPage();
  // Without a positive page size no clause is added, so every row comes back.
  if (count <= 0) return std::string();
  // A first row of 20 with 10 rows per page gives " OFFSET 20 LIMIT 10".
  return " OFFSET " + std::to_string(pager.GetFirstRow()) + " LIMIT " + std::to_string(count);
}

std::string CJexXTSqlPostgreSql::GetForUpdateSql() { return " FOR UPDATE"; }

std::string CJexXTSqlPostgreSql::GetPrepareDatabaseSql() {
  // Equal when only the case differs: ICU's comparison at strength 2.
  return std::string("CREATE COLLATION IF NOT EXISTS ") + kPgNoCaseCollation +
         " (provider = icu, locale = 'und-u-ks-level2', deterministic = false)";
}
