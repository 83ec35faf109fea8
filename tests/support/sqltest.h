// Database helpers of the storage tests and benchmarks: they look at a database file through
// a connection of their own, past the layer under test.
#pragma once

#include <string>
#include <vector>

namespace sqltest {

// The rows of a statement run on the database file, each row its columns' texts (NULL as
// "NULL") joined by "|". A failure gives one row "ERROR: " and the engine's message.
std::vector<std::string> Rows(const std::string &path, const std::string &sql);

// Runs one statement on the database file; false with the message in error.
bool Exec(const std::string &path, const std::string &sql, std::string *error);

}  // namespace sqltest
