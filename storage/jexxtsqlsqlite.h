// The SQLite dialect, the one that the system's own databases use. It registers a
// four-argument instr(start, text, word, mode) on every connection: the 1-based position
// (in UTF-16 code units) of word in text from position start, 0 when absent, NULL when an
// argument is NULL; mode 0 compares exactly, any other mode ignores the case of A to Z.
#pragma once

#include <string>

#include "storage/jexxtsql.h"

class CJexXTSqlSqlite : public CJexXTSql {
 public:
  CJexXTSqlSqlite() = default;
  ~CJexXTSqlSqlite() override;

  // Driver "SQLite"; "FailIfMissing"="True", "Database", "CharacterSet"="utf8",
  // "User_Name", "Password", "LockingMode"="Normal" (a missing file is created).
  [[nodiscard]] bool SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) override;
  std::string GetNowSql() override;
  std::string GetNoCaseSuffix() override;
  int32_t GetDriverType() override;
  std::string GetPagingSql(const CJexXPager &pager) override;

 protected:
  [[nodiscard]] bool InitConnection(CJexXTSqlConnection *connection, std::string *error) override;
};
