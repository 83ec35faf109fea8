// The MariaDB and MySQL backend of the access layer (sqlbackend.h), over the MariaDB client
// library (libmariadb): server-side prepared statements with typed parameters, results
// stored on the client, rows affected counting the rows matched.
#pragma once

#include <memory>
#include <string>

#include "storage/sqlbackend.h"

namespace sqldriver {

// Connects with the values as the client library's parameters and the character set
// (utf8mb4 keeps every character). Null with the server's or the library's message.
std::unique_ptr<Backend> OpenMariaDbBackend(const ServerParams &server, const std::string &charset,
                                            std::string *error);

}  // namespace sqldriver
