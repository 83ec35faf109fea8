// The factory of the SQL layer's database objects: it knows every dialect, which derive
// from CJexXTSql, so it sits above them.
#include <new>

#include "foundation/jexxlocale.h"
#include "storage/jexxtsql.h"
#include "storage/jexxtsqlmssql.h"
#include "storage/jexxtsqlmysql.h"
#include "storage/jexxtsqlpostgresql.h"
#include "storage/jexxtsqlsqlite.h"

CJexXTSql *CJexXTSql::CreateSql(int32_t driverType, std::string *error) {
  CJexXTSql *sql = nullptr;
  switch (driverType) {
    case kSqlDriverSqlite:
      sql = new (std::nothrow) CJexXTSqlSqlite();
      break;
    case kSqlDriverMySql:
      sql = new (std::nothrow) CJexXTSqlMySql();
      break;
    case kSqlDriverMsSql:
      sql = new (std::nothrow) CJexXTSqlMsSql();
      break;
    case kSqlDriverPostgreSql:
      sql = new (std::nothrow) CJexXTSqlPostgreSql();
      break;
    default:
      if (error != nullptr) *error = GetLanguageText("CJexXTSql->Database driver type is not assigned.");
      return nullptr;
  }
  if (sql == nullptr && error != nullptr) *error = GetLanguageText("Memory not enough.");
  return sql;
}
