// The PostgreSQL backend of the access layer (sqlbackend.h), over libpq. Statements are
// prepared on the server once per connection and run with their values as parameters.
#pragma once

#include <memory>
#include <string>

#include "storage/sqlbackend.h"

namespace sqldriver {

// Connects with the values as libpq's keyword parameters (client encoding UTF-8, ISO
// dates). Null with the server's or libpq's message.
std::unique_ptr<Backend> OpenPgBackend(const ServerParams &server, std::string *error);

}  // namespace sqldriver
