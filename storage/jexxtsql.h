// The SQL layer: one CJexXTSql per open database, which knows its driver and its dialect of
// SQL, gives each thread its own pooled connection, makes queries that report failure as a
// result and an error text, runs transactions on the calling thread's connection, keeps the
// schema version and the small name/value and id tables, and offers the row statements.
// Its parts build on each other: the dialect's SQL texts (jexxtsqldialect.h), the
// connections, transactions and queries (jexxtsqlpool.h), the row statements
// (jexxtsqlrows.h), and here the schema versions, the name/value rows and the id counters.
// The dialects derive from it (jexxtsqlsqlite.h).
//
// Threads and texts: as in jexxtsqlpool.h.
#pragma once

#include <cstdint>
#include <string>

#include "storage/jexxtsqldialect.h"
#include "storage/jexxtsqlpool.h"
#include "storage/jexxtsqlquery.h"
#include "storage/jexxtsqlrows.h"

class CJexXTSql;

// The layer's own tables and the name of the schema version's row.
inline constexpr const char *kUserConfigTable = "tbl_user_config";
inline constexpr const char *kIdsTable = "tbl_ids";
inline constexpr const char *kDbVersionName = "__db_version";

// The application's upgrade procedure: gets the database's schema version, creates or alters
// its tables, stores the new version (SetDbVersion) and hands it back. context is the
// application database that opens. False with the reason in error.
using JexXUpgradeProcedure = bool (*)(void *context, CJexXTSql *sql, int32_t *version, std::string *error);
// Called by the versioned open after an upgrade from version 1, with flag true.
using JexXOnCreatedCallback = bool (*)(void *object, bool flag, std::string *error);

class CJexXTSql : public CJexXTSqlRows {
 public:
  CJexXTSql() = default;
  ~CJexXTSql() override;

  // A new database object of the dialect of the driver type (the caller owns it): 1 SQLite.
  // The server dialects are not part of this build: 2, 3, 4 and every other type give null
  // and "CJexXTSql->Database driver type is not assigned.". Defined beside the dialects
  // (jexxtsqlfactory.cpp), which derive from this class.
  static CJexXTSql *CreateSql(int32_t driverType, std::string *error);

  // Set by the owner before opening.
  void SetUpgradeProcedure(JexXUpgradeProcedure procedure) { m_UpgradeProcedure = procedure; }
  void SetOnCreated(void *object, JexXOnCreatedCallback callback);

  // Opens the database at the application's schema version: creates the two base tables and
  // version 1 in a new database, refuses a newer one (nothing changes), runs the upgrade
  // procedure on an older one inside a savepoint (a failed upgrade leaves nothing of its
  // work, so the next open tries again), then the on-created callback after an upgrade from
  // version 1, and writes "CJexXTSql->Upgrade database %s from V%d to V%d success." to the
  // log when the version changed. The calling thread keeps its connection.
  [[nodiscard]] bool OpenVersioned(void *context, int32_t appVersion, std::string *error);
  [[nodiscard]] bool CreateBaseTables(std::string *error);
  // The version row, 0 when it is missing.
  [[nodiscard]] bool GetDbVersion(int32_t *version, std::string *error);
  [[nodiscard]] bool SetDbVersion(int32_t version, std::string *error);
  // The value of the name/value row (names compared without case on SQLite), or the default
  // when the row is missing. A failure leaves value empty.
  [[nodiscard]] bool ReadUserConfig(const std::string &name, std::string *value, const std::string &defaultValue,
                                    std::string *error);
  // Inserts or updates the row; writes nothing when it already holds the value.
  [[nodiscard]] bool WriteUserConfig(const std::string &name, const std::string &value, std::string *error);
  // The value as a decimal integer (ParseInt, with the default); on failure the default.
  [[nodiscard]] bool ReadUserConfigInt(const std::string &name, int32_t *value, int32_t defaultValue,
                                       std::string *error);
  [[nodiscard]] bool WriteUserConfigInt(const std::string &name, int32_t value, std::string *error);
  // Draws the next id of the counter named after a table, on the caller's query (inside the
  // caller's transaction): 1 for a counter without a row. The counter is updated only where
  // it still holds the value read, so two writers never draw the same id; the one that
  // loses fails with "CJexXTSql->The id counter %s was changed by another writer.". On
  // failure id is -1.
  [[nodiscard]] bool GetNextId(CJexXTSqlQuery *query, const std::string &name, int64_t *id, std::string *error);

 private:
  JexXUpgradeProcedure m_UpgradeProcedure = nullptr;
  void *m_OnCreatedObject = nullptr;
  JexXOnCreatedCallback m_OnCreated = nullptr;
};
