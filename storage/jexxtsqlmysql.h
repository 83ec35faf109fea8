// The MySQL/MariaDB dialect (driver type 2), reached through the MariaDB client library.
// Texts are stored in utf8mb4 (every character that SQLite stores) and compared as SQLite
// compares them, exactly, unless a comparison asks to ignore case; date-times keep their
// milliseconds; bit operations give signed 64-bit values; a quoted text doubles its
// backslashes, which the server reads as escapes.
#pragma once

#include <string>

#include "storage/jexxtsqlserver.h"

class CJexXTSqlMySql : public CJexXTSqlServer {
 public:
  CJexXTSqlMySql() = default;
  ~CJexXTSqlMySql() override;

  // Driver "MySQL"; "Database", "CharacterSet"="utf8mb4", "User_Name", "Password",
  // "Server", "Port" (the server text's, else 3306).
  [[nodiscard]] bool SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) override;
  int32_t GetDriverType() override;
  int32_t GetDefaultPort() override;
  // The server takes no collation in an index's columns: a column that carries the
  // case-insensitive suffix is indexed by its own (exact) collation, and the callers' own
  // case-blind test keeps names apart.
  std::string GetCreateUniqueIndexSql(const std::string &name, const std::string &table,
                                      const std::string &columns) override;
  std::string GetCreateIndexSql(const std::string &name, const std::string &table, const std::string &columns) override;
  std::string GetCreateFullTextIndexSql(const std::string &name, const std::string &table,
                                        const std::string &columns) override;
  std::string GetSetAttributeBitSql(const std::string &column, int32_t bit, bool set) override;
  std::string GetCastSql(const std::string &x) override;
  std::string GetDateTimeType() override;
  // DECIMAL(19,4): the server has no MONEY type.
  std::string GetMoneyType() override;
  std::string GetShortTextType() override;
  std::string GetIndexedTextType() override;
  std::string GetLongTextType() override;
  std::string GetNowSql() override;
  std::string GetDatabaseNameColumn() override;
  std::string GetDatabaseListSql() override;
  std::string QuoteText(const std::string &text, bool escapeWildcards) override;
  std::string GetIsEmptySql(const std::string &x) override;
  std::string GetIifSql(const std::string &condition, const std::string &a, const std::string &b) override;
  std::string GetLengthSql(const std::string &x) override;
  std::string GetContainsSql(const std::string &a, const std::string &b) override;
  std::string GetDayNumberSql(const std::string &x) override;
  // The base head in parentheses.
  std::string GetSelectHeadSql(const std::string &rest, bool distinct, int32_t count) override;
  std::string GetNoCaseSuffix() override;
  // The base type names of a statement as this server knows them: texts (NVARCHAR of any
  // size, LONGTEXT) in utf8mb4 as the dialect's own, which the server's NVARCHAR is not,
  // date-times with their milliseconds, MONEY as DECIMAL(19,4).
  std::string ConvertDdl(const std::string &statement) override;
  std::string GetForUpdateSql() override;
};
