// The MS SQL Server dialect (driver type 3), reached through ODBC (on Linux the FreeTDS
// driver). It has not been run against a real MS SQL Server: its texts are compared with
// the written ones, and its paging and bit operations run on PostgreSQL, which takes both.
#pragma once

#include <string>

#include "storage/jexxtsqlserver.h"

class CJexXTSqlMsSql : public CJexXTSqlServer {
 public:
  CJexXTSqlMsSql() = default;
  ~CJexXTSqlMsSql() override;

  // Driver "MSSQL"; "ServerCharSet"="utf8", "Database"; with the operating-system
  // authentication flag "OSAuthent"="Yes", else "OSAuthent"="No", "User_Name", "Password";
  // then "Server", "Port" (the server text's, else 1433).
  [[nodiscard]] bool SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) override;
  // False with "CJexXTSql->The database engine does not support fulltext search,please
  // install the fulltext search component." when the server has no full-text search, else
  // enables it for the database.
  [[nodiscard]] bool CheckFullTextSupport(std::string *error) override;
  int32_t GetDriverType() override;
  int32_t GetDefaultPort() override;
  bool SupportsOSAuthentication() override;
  std::string GetCreateFullTextIndexSql(const std::string &name, const std::string &table,
                                        const std::string &columns) override;
  std::string GetSetAttributeBitSql(const std::string &column, int32_t bit, bool set) override;
  std::string GetTestAttributeBitSql(const std::string &column, int32_t bit, bool value) override;
  std::string GetDateType() override;
  std::string GetIndexedTextType() override;
  std::string GetLongTextType() override;
  std::string GetBlobType() override;
  std::string GetFloatType() override;
  std::string GetNowSql() override;
  std::string GetDatabaseNameColumn() override;
  std::string GetDatabaseListSql() override;
  std::string GetIsEmptySql(const std::string &x) override;
  std::string GetTrimSql(const std::string &x) override;
  std::string GetContainsSql(const std::string &a, const std::string &b) override;
  std::string GetDayNumberSql(const std::string &x) override;
  std::string ConvertDdl(const std::string &statement) override;
  std::string GetPagingSql(const CJexXPager &pager) override;
  // The server pages only an ordered list.
  std::string GetDefaultOrderSql() override;
};
