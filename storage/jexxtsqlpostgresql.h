// The PostgreSQL dialect (driver type 4), reached through libpq. Where the server refuses
// the base texts, it writes forms that mean on PostgreSQL what the base means on SQLite:
// the contains and emptiness tests, the conditional, the length, the bit operations (bit 63
// included), the day number, and names that ignore case (a case-insensitive collation that
// the database gets with its base tables).
#pragma once

#include <string>

#include "storage/jexxtsqlserver.h"

// The collation of comparisons that ignore case, and how the database gets it.
inline constexpr const char *kPgNoCaseCollation = "jexx_nocase";

// How much of each text a full-text index reads: the server refuses a row whose words take
// more than 1 MB in the index's word list, and this many characters take at most 800,000
// bytes. The column itself holds texts of any length.
inline constexpr int32_t kPgFullTextIndexedCharacters = 200000;

class CJexXTSqlPostgreSql : public CJexXTSqlServer {
 public:
  CJexXTSqlPostgreSql() = default;
  ~CJexXTSqlPostgreSql() override;

  // Driver "PG"; "CharacterSet"="utf8", "User_Name", "Password", "Database", "Server",
  // "Port" (the server text's, else 5432).
  [[nodiscard]] bool SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) override;
  int32_t GetDriverType() override;
  int32_t GetDefaultPort() override;
  // A GIN index over the words ("simple" configuration: no language, no stemming) of the
  // first kPgFullTextIndexedCharacters characters of each of the columns ("a,b").
  std::string GetCreateFullTextIndexSql(const std::string &name, const std::string &table,
                                        const std::string &columns) override;
  std::string GetSetAttributeBitSql(const std::string &column, int32_t bit, bool set) override;
  std::string GetTestAttributeBitSql(const std::string &column, int32_t bit, bool value) override;
  std::string GetDateType() override;
  std::string GetDateTimeType() override;
  std::string GetShortTextType() override;
  std::string GetIndexedTextType() override;
  std::string GetLongTextType() override;
  std::string GetBlobType() override;
  std::string GetFloatType() override;
  std::string GetDatabaseNameColumn() override;
  std::string GetDatabaseListSql() override;
  // "'" doubled; the wildcards escaped with a backslash, LIKE's escape character here.
  std::string QuoteText(const std::string &text, bool escapeWildcards) override;
  std::string GetIsEmptySql(const std::string &x) override;
  std::string GetIifSql(const std::string &condition, const std::string &a, const std::string &b) override;
  std::string GetLengthSql(const std::string &x) override;
  std::string GetContainsSql(const std::string &a, const std::string &b) override;
  std::string GetDayNumberSql(const std::string &x) override;
  std::string GetNoCaseSuffix() override;
  // The base type names of a statement as this server knows them (NVARCHAR of any size
  // included).
  std::string ConvertDdl(const std::string &statement) override;
  std::string GetPagingSql(const CJexXPager &pager) override;
  std::string GetForUpdateSql() override;
  std::string GetPrepareDatabaseSql() override;
};
