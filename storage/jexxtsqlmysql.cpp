/*
 * Builds the MySQL/MariaDB dialect's connection settings and SQL fragments on top of the server
 * base class. The connection parameters are set in a fixed order. The index builders strip the
 * case-insensitive collation suffix before passing the columns to the base builders. The text
 * types carry the binary utf8mb4 charset, so texts compare by their bytes. ConvertDdl maps the
 * base type names through this class's own type getters, so changing a getter also changes
 * converted DDL.
 */
#include "storage/jexxtsqlmysql.h"

namespace {

// Texts are stored exactly as given and compared as SQLite compares them: by their bytes.
constexpr const char *kTextCharset = " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin";

}  // namespace

CJexXTSqlMySql::~CJexXTSqlMySql() = default;

// The && chain stops at the first setter that fails; error then holds that setter's message and
// the later parameters stay unset. Host and port come last.
bool CJexXTSqlMySql::SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) {
  connection->SetDriverName(sqldriver::kMySqlDriverName);
  // utf8mb4: the server's "utf8" holds no character beyond three bytes (no emoji).
  return SetServerParam(connection, "Database", GetDatabase(), error) &&
         SetServerParam(connection, "CharacterSet", "utf8mb4", error) &&
         SetServerParam(connection, "User_Name", GetUserName(), error) &&
         SetServerParam(connection, "Password", GetPassword(), error) && SetHostAndPort(connection, error);
}

int32_t CJexXTSqlMySql::GetDriverType() { return kSqlDriverMySql; }
int32_t CJexXTSqlMySql::GetDefaultPort() { return 3306; }

std::string CJexXTSqlMySql::GetCreateUniqueIndexSql(const std::string &name, const std::string &table,
                                                    const std::string &columns) {
  std::string plain;
  // Drops the case-insensitive suffix from the column list, so "name COLLATE
  // utf8mb4_general_ci,id" reaches the base builder as "name,id".
  ReplaceText(true, columns, GetNoCaseSuffix(), plain, "");
  return CJexXTSqlServer::GetCreateUniqueIndexSql(name, table, plain);
}

std::string CJexXTSqlMySql::GetCreateIndexSql(const std::string &name, const std::string &table,
                                              const std::string &columns) {
  std::string plain;
  // Same stripping as the unique index, for the same reason.
  ReplaceText(true, columns, GetNoCaseSuffix(), plain, "");
  return CJexXTSqlServer::GetCreateIndexSql(name, table, plain);
}

std::string CJexXTSqlMySql::GetCreateFullTextIndexSql(const std::string &name, const std::string &table,
                                                      const std::string &columns) {
  // Uses ALTER TABLE rather than CREATE, and the columns are not stripped: name "ix_t", table "t"
  // and columns "a,b" give "ALTER TABLE t ADD FULLTEXT INDEX ix_t(a,b)".
  return "ALTER TABLE " + table + " ADD FULLTEXT INDEX " + name + "(" + columns + ")";
}

std::string CJexXTSqlMySql::GetSetAttributeBitSql(const std::string &column, int32_t bit, bool set) {
  // The server's bit operations give unsigned values, which a signed column refuses once
  // bit 63 is set.
  return "CAST(" + CJexXTSqlServer::GetSetAttributeBitSql(column, bit, set) + " AS SIGNED)";
}

std::string CJexXTSqlMySql::GetCastSql(const std::string &x) { return "CAST(" + x + " AS " + GetIntegerType() + ")"; }
// The 3 keeps milliseconds as three fractional digits.
std::string CJexXTSqlMySql::GetDateTimeType() { return "DATETIME(3)"; }
std::string CJexXTSqlMySql::GetMoneyType() { return "DECIMAL(19,4)"; }
// Indexed texts reuse this type, so an indexed column also compares exactly unless a query appends
// GetNoCaseSuffix.
std::string CJexXTSqlMySql::GetShortTextType() { return std::string("VARCHAR(255)") + kTextCharset; }
std::string CJexXTSqlMySql::GetIndexedTextType() { return GetShortTextType(); }
std::string CJexXTSqlMySql::GetLongTextType() { return std::string("LONGTEXT") + kTextCharset; }
std::string CJexXTSqlMySql::GetNowSql() { return "NOW()"; }
std::string CJexXTSqlMySql::GetDatabaseNameColumn() { return "Database"; }
std::string CJexXTSqlMySql::GetDatabaseListSql() { return "SHOW DATABASES"; }

std::string CJexXTSqlMySql::QuoteText(const std::string &text, bool escapeWildcards) {
  std::string quoted;
  // Backslashes are doubled first, and whatever EscapeLikeWildcards returns passes through that
  // doubling too; then quotes are doubled. The text a'b\c becomes a''b\\c. The result carries no
  // surrounding quotes.
  ReplaceText(true, escapeWildcards ? EscapeLikeWildcards(text) : text, "\\", quoted, "\\\\");
  ReplaceText(true, quoted, "'", quoted, "''");
  return quoted;
}

std::string CJexXTSqlMySql::GetIsEmptySql(const std::string &x) {
  // Counts NULL and a text that trims to nothing as empty, so '   ' is empty.
  return "(" + x + " IS NULL or char_length(trim(" + x + "))=0)";
}

std::string CJexXTSqlMySql::GetIifSql(const std::string &condition, const std::string &a, const std::string &b) {
  return "if(" + condition + "," + a + "," + b + ")";
}

// char_length counts characters, not bytes: "é" gives 1 under utf8mb4.
std::string CJexXTSqlMySql::GetLengthSql(const std::string &x) { return "char_length(" + x + ")"; }

std::string CJexXTSqlMySql::GetContainsSql(const std::string &a, const std::string &b) {
  // lcase on both sides makes the test case-blind. instr returns 0 only when b is absent, and an
  // empty b gives 1, so an empty b counts as contained.
  return "(instr(lcase(" + a + "),lcase(" + b + "))<>0)";
}

std::string CJexXTSqlMySql::GetDayNumberSql(const std::string &x) {
  // datediff ignores the time parts and counts days from 1899-12-30, so '1900-01-01 08:00' gives
  // 2.
  return "floor(datediff(" + x + ",'1899-12-30 12:00:00'))";
}

std::string CJexXTSqlMySql::GetSelectHeadSql(const std::string &rest, bool distinct, int32_t count) {
  return "(" + CJexXTSqlServer::GetSelectHeadSql(rest, distinct, count) + ")";
}

// Appended by callers that want a case-blind comparison; the index builders above remove it again.
std::string CJexXTSqlMySql::GetNoCaseSuffix() { return " COLLATE utf8mb4_general_ci"; }

std::string CJexXTSqlMySql::ConvertDdl(const std::string &statement) {
  // NVARCHAR keeps its size: NVARCHAR(40) becomes VARCHAR(40) followed by the binary utf8mb4
  // charset, and MONEY becomes DECIMAL(19,4).
  return ReplaceDdlTypes(statement, {{"DATETIME", GetDateTimeType()},
                                     {"LONGTEXT", GetLongTextType()},
                                     {"MONEY", GetMoneyType()},
                                     {"NVARCHAR(n)", std::string("VARCHAR(n)") + kTextCharset}});
}
// The leading space lets callers append it directly after a SELECT.
std::string CJexXTSqlMySql::GetForUpdateSql() { return " FOR UPDATE"; }
