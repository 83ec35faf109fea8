// Database helpers of the storage tests and benchmarks: they look at a database file through
// a connection of their own, past the layer under test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/jexxtsql.h"
#include "tests/support/testutil.h"

namespace sqltest {

// The rows of a statement run on the database file, each row its columns' texts (NULL as
// "NULL") joined by "|". A failure gives one row "ERROR: " and the engine's message.
std::vector<std::string> Rows(const std::string &path, const std::string &sql);

// Runs one statement on the database file; false with the message in error.
bool Exec(const std::string &path, const std::string &sql, std::string *error);

// A SQLite database object of the SQL layer on the file "test.db" of a temporary folder.
class SqliteLayer {
 public:
  SqliteLayer();
  ~SqliteLayer();
  SqliteLayer(const SqliteLayer &) = delete;
  SqliteLayer &operator=(const SqliteLayer &) = delete;

  std::string Path() const { return m_Dir.File("test.db"); }
  // Rows of the file, past the layer.
  std::vector<std::string> Rows(const std::string &sql) const { return sqltest::Rows(Path(), sql); }
  // Runs the statement through the layer, on the calling thread's connection.
  [[nodiscard]] bool Exec(const std::string &sql, std::string *error);
  // A new database object on the same file in place of the one held.
  void Renew();

 protected:
  testutil::TempDir m_Dir;
  std::unique_ptr<CJexXTSql> m_Sql;
};

}  // namespace sqltest
