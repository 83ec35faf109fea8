// The SQLite backend of the access layer (sqlbackend.h), over the SQLite 3 C API.
#pragma once

#include <memory>
#include <string>

#include "storage/sqlbackend.h"

namespace sqldriver {

// How long a statement waits for a lock that another connection or process holds before it
// fails with "database is locked".
inline constexpr int kSqliteBusyTimeoutMillis = 5000;

// Opens the file (created when missing), exclusive or not. Transactions begin with BEGIN
// IMMEDIATE: the write lock at once, waiting for another writer up to the busy time-out.
// Null with SQLite's message (and the path).
std::unique_ptr<Backend> OpenSqliteBackend(const std::string &path, bool exclusive, std::string *error);

}  // namespace sqldriver
