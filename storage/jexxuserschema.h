// The tables of the library's user database (users, roles, their purviews and links, user
// logs), for the application that uses CJexXSqlDb's user operations: no program of this
// system creates them. An application's upgrade procedure calls CreateUserTables, or, when
// these are all its tables, is UpgradeUserDb. User and role names are unique without regard
// to letter case (a unique index with the dialect's case-insensitive suffix); link rows are
// unique (their primary keys).
#pragma once

#include <cstdint>
#include <string>

class CJexXTSql;

// The schema version at which UpgradeUserDb leaves a database.
inline constexpr int32_t kUserDbSchemaVersion = 2;

// Creates tbl_users, tbl_roles, tbl_user_roles, tbl_user_purviews, tbl_role_purviews and
// tbl_user_logs with their indexes, on the calling thread's connection (inside the versioned
// open's transaction). False with the engine's message.
[[nodiscard]] bool CreateUserTables(CJexXTSql *sql, std::string *error);

// An upgrade procedure (JexXUpgradeProcedure): below kUserDbSchemaVersion, creates the tables
// and stores that version. context is not used.
bool UpgradeUserDb(void *context, CJexXTSql *sql, int32_t *version, std::string *error);
