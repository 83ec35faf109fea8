// The ODBC backend of the access layer (sqlbackend.h), over unixODBC with its wide-character
// calls: text travels as UTF-16. It serves MS SQL Server (through the FreeTDS driver) and
// any other ODBC driver; transactions are the driver's (automatic commit off), savepoints
// the server's own statements (MS SQL Server's SAVE TRANSACTION where the server is one).
#pragma once

#include <memory>
#include <string>

#include "storage/sqlbackend.h"

namespace sqldriver {

// Connects through the named driver with the server values, quoted in the connection text
// (which is never logged); with osAuthentication the operating system's
// login serves instead of the user and password. Null with the driver's message.
std::unique_ptr<Backend> OpenOdbcBackend(const std::string &driver, const ServerParams &server,
                                         bool osAuthentication, std::string *error);

// A value as ODBC's connection texts quote it: in braces, each "}" doubled, when it holds a
// character that could end or change the attribute (or blanks at its ends); else as it is.
std::string QuoteOdbcValue(const std::string &value);

}  // namespace sqldriver
