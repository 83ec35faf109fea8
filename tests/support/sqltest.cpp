/*
 * Reads and writes a database file through a sqldriver connection opened for each call, and holds
 * the layer's SQLite object on a file of a temporary folder, through which statements run.
 */
#include "tests/support/sqltest.h"

#include "storage/jexxtsqlsqlite.h"
#include "storage/sqldriver.h"

namespace sqltest {

// Columns are read by index until FieldByIndex refuses one, so the column count need not be known.
// A failure at any step, even after rows were read, drops those rows and gives only the error row.
std::vector<std::string> Rows(const std::string &path, const std::string &sql) {
  sqldriver::Connection connection;
  connection.SetParam("Database", path);
  sqldriver::Query query;
  std::string error;
  if (!connection.Connect(&error)) return {"ERROR: " + error};
  query.SetConnection(&connection);
  query.SetSql(sql);
  std::vector<std::string> rows;
  if (!query.Open(&error)) return {"ERROR: " + error};
  while (!query.IsEof()) {
    std::string row;
    for (int column = 0;; ++column) {
      sqldriver::Field field;
      if (!query.FieldByIndex(column, &field)) break;
      if (column > 0) row += "|";
      row += field.IsNull() ? "NULL" : field.AsText();
    }
    rows.push_back(row);
    if (!query.Next(&error)) return {"ERROR: " + error};
  }
  return rows;
}

bool Exec(const std::string &path, const std::string &sql, std::string *error) {
  sqldriver::Connection connection;
  connection.SetParam("Database", path);
  sqldriver::Query query;
  if (!connection.Connect(error)) return false;
  query.SetConnection(&connection);
  query.SetSql(sql);
  return query.Execute(nullptr, error);
}

// m_Dir is built before the constructor body, so Path already names the folder when Renew makes
// m_Sql.
SqliteLayer::SqliteLayer() { Renew(); }

SqliteLayer::~SqliteLayer() = default;

// A null query gives false without running the text.
bool SqliteLayer::Exec(const std::string &sql, std::string *error) {
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(error));
  return query && query->ExecuteSqlText(sql, error);
}

// The old object goes before the new one is made, so the two never stand on the file at once.
void SqliteLayer::Renew() {
  m_Sql.reset();
  m_Sql = std::make_unique<CJexXTSqlSqlite>();
  m_Sql->SetDatabase(Path());
}

}  // namespace sqltest
