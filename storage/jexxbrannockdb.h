// The manager's mapping database, "Brannock.bndb" in the database folder: the table
// tbl_mappings with its operations, beside the SQL layer's own tables (the schema version,
// the id counter of the mappings, the login options). No lock of its own: each thread works
// on its own pooled connection and hands it back (ReleaseConnection) after each use.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxlist.h"
#include "foundation/jexxsearchcondition.h"
#include "storage/jexxmappingitem.h"
#include "storage/jexxsqldb.h"

// The file's name in the database folder (GetDatabaseFolder, ipc/apppubdefs.h).
inline constexpr const char *kBrannockDbFileName = "Brannock.bndb";
inline constexpr int32_t kBrannockDbSchemaVersion = 2;
inline constexpr const char *kMappingsTable = "tbl_mappings";
// The select list of every read, in this order.
inline constexpr const char *kMappingColumns =
    "id,title,net_protocol,net_type,listen_port,host_addr,port,destination_net_type,destination_net_protocol,"
    "max_connections,timeout_seconds,last_update_time,attributes,created,remark";
// The columns that list keywords are looked for in; the angle brackets mark numbers.
inline constexpr const char *kMappingKeywordColumns = "title,<listen_port>,<port>,host_addr";
inline constexpr const char *kMappingOrderColumns = "listen_port,id";

class CJexXBrannockDb : public CJexXSqlDb {
 public:
  CJexXBrannockDb() = default;
  ~CJexXBrannockDb() override;

  // Opens Brannock.bndb in the database folder at schema version 2 (the folder is not
  // created; a missing file is). False, closed, with the reason.
  [[nodiscard]] bool Open(std::string *error);
  // The same for a file at the given path.
  [[nodiscard]] bool OpenFile(const std::string &path, std::string *error);

  // The operations below fail with "CJexXSqlDb->The database is not opened." while closed.
  // With ownTransaction they run in a transaction of their own and leave the table as it
  // was when they fail.
  //
  // Stores a new mapping under the next id of the "tbl_mappings" counter. Refused with
  // "CJexXSqlDb->The record where listen port equals %d already exist." when an enabled row
  // has the same listen port (whatever the new record's own enabled bit says). A created
  // time of 0 becomes now (also in the record when the add then fails); last_update_time is
  // now. Bit 1 of attributes (running) is not stored. On success the record holds the
  // stored id, times and attributes.
  [[nodiscard]] bool AddMapping(bool ownTransaction, CJexXMappingItem *mapping, std::string *error);
  // Rewrites the row of the mapping's id. Fails with
  // "CJexXTSql->The record where ID equals to %d is not exist." when there is none, and with
  // the listen-port message when another enabled row has its listen port. A created time of
  // 0 keeps the stored one; bit 1 of attributes is not stored. On success the record holds
  // the stored times and attributes.
  [[nodiscard]] bool UpdateMapping(bool ownTransaction, CJexXMappingItem *mapping, std::string *error);
  // Reads the row of the id; "CJexXTSql->The record where ID equals to %d is not exist."
  // when there is none.
  [[nodiscard]] bool ReadMapping(CJexXMappingItem *mapping, int64_t id, std::string *error);
  // Fills the caller's list (whose records are deleted first) with the rows that the
  // condition selects, ordered by listen_port, then id, in the condition's direction, one
  // page of the condition's pager (whose sum count it sets). On failure the list is empty.
  [[nodiscard]] bool GetMappings(CJexXSearchCondition *condition, CJexXArray<CJexXMappingItem *> *list,
                                 std::string *error);
  // Deletes the rows of the ids; ids without a row are ignored, an empty list does nothing.
  [[nodiscard]] bool DeleteMappings(bool ownTransaction, const CJexXArray<int64_t> &ids, std::string *error);

  static std::string GetMappingColumns() { return kMappingColumns; }
  // Copies the current row of an open query into the record; on failure (a missing column,
  // a value its field cannot hold) the fields read before keep their new values.
  [[nodiscard]] static bool ReadMappingRow(CJexXTSqlQuery *query, CJexXMappingItem *mapping, std::string *error);
  // The upgrade procedure: creates tbl_mappings and its five indexes and stores version 2.
  static bool Upgrade(void *context, CJexXTSql *sql, int32_t *version, std::string *error);
};

// The process-wide mapping database, made on first use and closed at the end of the process.
CJexXBrannockDb &GetBrannockDb();
