// The factory of the SQL layer's database objects: it knows every dialect, which derive
// from CJexXTSql, so it sits above them.
#include <new>

#include "foundation/jexxlocale.h"
#include "storage/jexxtsql.h"
#include "storage/jexxtsqlsqlite.h"

CJexXTSql *CJexXTSql::CreateSql(int32_t driverType, std::string *error) {
  if (driverType != kSqlDriverSqlite) {
    if (error != nullptr) *error = GetLanguageText("CJexXTSql->Database driver type is not assigned.");
    return nullptr;
  }
  CJexXTSql *sql = new (std::nothrow) CJexXTSqlSqlite();
  if (sql == nullptr && error != nullptr) *error = GetLanguageText("Memory not enough.");
  return sql;
}
