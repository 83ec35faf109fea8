/*
 * Stores mapping records (CJexXMappingItem) in one table of a SQLite database opened through the
 * CJexXSqlDb base, with Upgrade creating the table and indexes for an older schema version.
 * AddMapping and UpdateMapping run inside a CJexXSqlDbWrite on one shared query. Each checks that
 * no other enabled row uses the listen port, binds columns through BindMapping, and copies stored
 * values back into the record only after the write finishes. ReadMappingRow turns the current row
 * into a record for both ReadMapping and GetMappings. GetBrannockDb hands out one instance per
 * process.
 */
#include "storage/jexxbrannockdb.h"

#include <memory>
#include <new>

#include "foundation/jexxlocale.h"
#include "ipc/apppubdefs.h"
#include "platform/errortext.h"
#include "storage/sqldatetime.h"

namespace {

constexpr const char *kListenPortTaken = "CJexXSqlDb->The record where listen port equals %d already exist.";

// The table's columns in table order: the insert list, and without id the SET list.
constexpr const char *kTableColumns[] = {"id",
                                         "title",
                                         "net_type",
                                         "net_protocol",
                                         "listen_port",
                                         "host_addr",
                                         "port",
                                         "destination_net_type",
                                         "destination_net_protocol",
                                         "max_connections",
                                         "timeout_seconds",
                                         "last_update_time",
                                         "created",
                                         "attributes",
                                         "remark"};

// The indexes, all plain, each on the column of its name.
constexpr const char *kIndexedColumns[] = {"attributes", "title", "host_addr", "port", "listen_port"};

using platform::SetError;

// The kMappingRunningBit bit is never written to the attributes column. Add and update clear it in
// the record too after success, so the record matches the row.
uint64_t StoredAttributes(const CJexXMappingItem &mapping) {
  return mapping.m_Attributes & ~(uint64_t{1} << kMappingRunningBit);
}

// Binds every column of the statement from the record, except id and last_update_time,
// which the caller binds. created only when withCreated.
bool BindMapping(CJexXTSqlQuery *query, const CJexXMappingItem &mapping, bool withCreated, std::string *error) {
  // Stops at the first bind that fails, leaving its text in error. Together with id and
  // last_update_time, which the caller binds, this covers every name in kTableColumns, and Upgrade
  // creates the same columns; a new column needs all three. attributes goes out as int64_t, so a
  // value with bit 63 set is stored as a negative number, and ReadMappingRow's cast back to
  // uint64_t restores the same bits.
  return query->SetParamText("title", mapping.m_Title, error) &&
         query->SetParamInt("net_type", mapping.m_NetType, error) &&
         query->SetParamInt("net_protocol", mapping.m_NetProtocol, error) &&
         query->SetParamLargeInt("listen_port", mapping.m_ListenPort, error) &&
         query->SetParamText("host_addr", mapping.m_HostAddr, error) &&
         query->SetParamInt("port", mapping.m_Port, error) &&
         query->SetParamInt("destination_net_type", mapping.m_DestinationNetType, error) &&
         query->SetParamInt("destination_net_protocol", mapping.m_DestinationNetProtocol, error) &&
         query->SetParamInt("max_connections", mapping.m_MaxConnections, error) &&
         query->SetParamInt("timeout_seconds", mapping.m_TimeoutSeconds, error) &&
         (!withCreated || query->SetParamDateTime("created", mapping.m_Created, error)) &&
         query->SetParamInt64("attributes", static_cast<int64_t>(StoredAttributes(mapping)), error) &&
         query->SetParamMemo("remark", mapping.m_Remark, error);
}

// Whether another enabled row than excludedId (-1: none) listens on the port.
bool FindListenPortTaken(CJexXTSql *sql, CJexXTSqlQuery *query, int32_t listenPort, int64_t excludedId, bool *taken,
                         std::string *error) {
  // Only rows with kMappingEnabledBit set can block a port; a failed AddCondition is reported as
  // lack of memory.
  CJexXAttributeIndexSets enabled;
  if (!enabled.AddCondition(kMappingEnabledBit, true)) {
    SetError(error, GetLanguageText("Memory not enough."));
    return false;
  }
  std::string enabledTest;
  if (!sql->GetAttributeIndexSetsSql("attributes", enabled, &enabledTest, error)) return false;
  // The query is the caller's shared write query, so its earlier SQL and parameters are dropped
  // first.
  query->ClearSql();
  query->ClearParams();
  // With excludedId 7, the text reads SELECT id FROM the table WHERE listen_port=:listen_port AND
  // id<>:id AND the enabled test. With -1, both the id test and its parameter are left out.
  query->AddSql(std::string("SELECT id FROM ") + kMappingsTable + " WHERE listen_port=:listen_port" +
                (excludedId != -1 ? " AND id<>:id" : "") + " AND " + enabledTest);
  if (!query->SetParamLargeInt("listen_port", listenPort, error) ||
      (excludedId != -1 && !query->SetParamLargeInt("id", excludedId, error)) || !query->OpenSql(error))
    return false;
  *taken = !query->IsEof();
  // A taken port still returns true, with taken set and the message already in error, and the
  // callers then return write.Fail(). False means the query itself failed.
  if (*taken) SetError(error, FormatLanguageText(kListenPortTaken, listenPort));
  return true;
}

}  // namespace

CJexXBrannockDb::~CJexXBrannockDb() = default;

bool CJexXBrannockDb::Open(std::string *error) {
  return OpenFile(GetDatabaseFolder() + kBrannockDbFileName, error);
}

bool CJexXBrannockDb::OpenFile(const std::string &path, std::string *error) {
  return CJexXSqlDb::Open(kSqlDriverSqlite, std::string(), Upgrade, false, kBrannockDbSchemaVersion, path,
                          std::string(), std::string(), error);
}

// Any stored version below kBrannockDbSchemaVersion is handled alike: the table and all five
// indexes are created and the version is recorded with SetDbVersion. A current or newer version
// returns true with no change.
bool CJexXBrannockDb::Upgrade(void *, CJexXTSql *sql, int32_t *version, std::string *error) {
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query) return false;
  if (*version >= kBrannockDbSchemaVersion) return true;
  *version = kBrannockDbSchemaVersion;
  const std::string integer = sql->GetIntegerType();
  const std::string create =
      std::string("CREATE TABLE ") + kMappingsTable + " (" + "id " + sql->GetInt64Type() + " PRIMARY KEY NOT NULL" +
      ",title " + sql->GetShortTextType() + ",net_type " + integer + ",net_protocol " + integer + ",listen_port " +
      integer + ",host_addr " + sql->GetShortTextType() + ",port " + integer + ",destination_net_type " + integer +
      ",destination_net_protocol " + integer + ",max_connections " + integer + ",timeout_seconds " + integer +
      ",last_update_time " + sql->GetDateTimeType() + ",created " + sql->GetDateTimeType() + ",attributes " +
      sql->GetInt64Type() + ",remark " + sql->GetLongTextType() + ")";
  if (!query->ExecuteSqlText(create, error)) return false;
  // Each index is named after its column, for example idx_mappings_listen_port on listen_port; the
  // first failure stops the loop.
  for (const char *column : kIndexedColumns)
    if (!query->ExecuteSqlText(
            sql->GetCreateIndexSql(std::string("idx_mappings_") + column, kMappingsTable, column), error))
      return false;
  query.reset();
  return sql->SetDbVersion(kBrannockDbSchemaVersion, error);
}

bool CJexXBrannockDb::AddMapping(bool ownTransaction, CJexXMappingItem *mapping, std::string *error) {
  CJexXTSql *sql = GetSql();
  CJexXSqlDbWrite write(sql, ownTransaction);
  if (!write.Begin(error)) return false;
  CJexXTSqlQuery *query = write.Query();
  bool taken = false;
  // Every failure after Begin returns through write.Fail(), including a taken port.
  if (!FindListenPortTaken(sql, query, mapping->m_ListenPort, -1, &taken, error) || taken) return write.Fail();
  int64_t id = -1;
  if (!sql->GetNextId(query, kMappingsTable, &id, error)) return write.Fail();
  const double now = GetNowDateTime();
  // A zero m_Created is set to now before binding, so a new row's created equals its
  // last_update_time; a non-zero time is stored as given.
  if (mapping->m_Created == 0) mapping->m_Created = now;
  CJexXSqlFields fields;
  for (const char *column : kTableColumns)
    if (!fields.AddField(column)) {
      SetError(error, GetLanguageText("Memory not enough."));
      return write.Fail();
    }
  if (!fields.BuildInsertSql(query, kMappingsTable, error)) return write.Fail();
  // Parameters left from the port check and GetNextId on the same query are dropped before the
  // insert's own are bound.
  query->ClearParams();
  if (!query->SetParamLargeInt("id", id, error) || !query->SetParamDateTime("last_update_time", now, error) ||
      !BindMapping(query, *mapping, true, error) || !query->ExecuteSql(nullptr, error))
    return write.Fail();
  if (!write.Finish(error)) return false;
  // The record takes the new id, time and stored attributes only after Finish succeeds, so a
  // failed add leaves m_Id unchanged.
  mapping->m_Id = id;
  mapping->m_LastUpdateTime = now;
  mapping->m_Attributes = StoredAttributes(*mapping);
  return true;
}

bool CJexXBrannockDb::UpdateMapping(bool ownTransaction, CJexXMappingItem *mapping, std::string *error) {
  CJexXTSql *sql = GetSql();
  CJexXSqlDbWrite write(sql, ownTransaction);
  if (!write.Begin(error)) return false;
  CJexXTSqlQuery *query = write.Query();
  // The row must exist; its creation time stays when the record gives none.
  query->ClearSql();
  // Reading created both proves that the row exists and supplies the value to return when the
  // record gives none.
  query->AddSql(std::string("SELECT created FROM ") + kMappingsTable + " WHERE id=:id");
  if (!query->SetParamInt64("id", mapping->m_Id, error) || !query->OpenSql(error)) return write.Fail();
  if (query->IsEof()) {
    SetError(error, FormatLanguageText(kSqlDbRecordMissingFormat, mapping->m_Id));
    return write.Fail();
  }
  double storedCreated = 0;
  if (!query->GetFieldDateTime("created", &storedCreated, error)) return write.Fail();
  bool taken = false;
  // Excluding the record's own id lets an update keep its current listen port.
  if (!FindListenPortTaken(sql, query, mapping->m_ListenPort, mapping->m_Id, &taken, error) || taken)
    return write.Fail();
  // An m_Created of zero leaves created out of the SET list and unbound, and after success the
  // record takes storedCreated. Any other value overwrites the column.
  const bool keepCreated = mapping->m_Created == 0;
  const double now = GetNowDateTime();
  CJexXSqlFields fields;
  for (const char *column : kTableColumns) {
    const std::string name = column;
    if (name == "id" || (keepCreated && name == "created")) continue;
    if (!fields.AddField(name)) {
      SetError(error, GetLanguageText("Memory not enough."));
      return write.Fail();
    }
  }
  // The query still holds the SELECT and the port check, so both are cleared before the UPDATE.
  query->ClearSql();
  query->ClearParams();
  query->AddSql(std::string("UPDATE ") + kMappingsTable + " SET " + fields.GetSetList() + " WHERE id=:id");
  if (!query->SetParamLargeInt("id", mapping->m_Id, error) ||
      !query->SetParamDateTime("last_update_time", now, error) ||
      !BindMapping(query, *mapping, !keepCreated, error) || !query->ExecuteSql(nullptr, error))
    return write.Fail();
  if (!write.Finish(error)) return false;
  mapping->m_LastUpdateTime = now;
  if (keepCreated) mapping->m_Created = storedCreated;
  mapping->m_Attributes = StoredAttributes(*mapping);
  return true;
}

// Reads outside any write, on a query of its own that is released on return; an unknown id fails
// with kSqlDbRecordMissingFormat.
bool CJexXBrannockDb::ReadMapping(CJexXMappingItem *mapping, int64_t id, std::string *error) {
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query) return false;
  query->ClearSql();
  // kMappingColumns has to name every column that ReadMappingRow reads.
  query->AddSql(std::string("SELECT ") + kMappingColumns + " FROM " + kMappingsTable + " WHERE id=:id");
  if (!query->SetParamInt64("id", id, error) || !query->OpenSql(error)) return false;
  if (query->IsEof()) {
    SetError(error, FormatLanguageText(kSqlDbRecordMissingFormat, id));
    return false;
  }
  return ReadMappingRow(query.get(), mapping, error);
}

// Works on the current row of any query that selects these names. It stops at the first field that
// fails, so earlier fields of the record may already be overwritten.
bool CJexXBrannockDb::ReadMappingRow(CJexXTSqlQuery *query, CJexXMappingItem *mapping, std::string *error) {
  int64_t attributes = 0;
  if (!query->GetFieldInt64("id", &mapping->m_Id, error) || !query->GetFieldText("title", &mapping->m_Title, error) ||
      !query->GetFieldInt("net_protocol", &mapping->m_NetProtocol, error) ||
      !query->GetFieldInt("net_type", &mapping->m_NetType, error) ||
      !query->GetFieldInt("listen_port", &mapping->m_ListenPort, error) ||
      !query->GetFieldText("host_addr", &mapping->m_HostAddr, error) ||
      !query->GetFieldInt("port", &mapping->m_Port, error) ||
      !query->GetFieldInt("destination_net_type", &mapping->m_DestinationNetType, error) ||
      !query->GetFieldInt("destination_net_protocol", &mapping->m_DestinationNetProtocol, error) ||
      !query->GetFieldInt("max_connections", &mapping->m_MaxConnections, error) ||
      !query->GetFieldInt("timeout_seconds", &mapping->m_TimeoutSeconds, error) ||
      !query->GetFieldDateTime("last_update_time", &mapping->m_LastUpdateTime, error) ||
      !query->GetFieldDateTime("created", &mapping->m_Created, error) ||
      !query->GetFieldInt64("attributes", &attributes, error))
    return false;
  mapping->m_Attributes = static_cast<uint64_t>(attributes);
  return query->GetFieldText("remark", &mapping->m_Remark, error);
}

bool CJexXBrannockDb::GetMappings(CJexXSearchCondition *condition, CJexXArray<CJexXMappingItem *> *list,
                                  std::string *error) {
  // The list is emptied first, so earlier items are gone even when opening fails.
  list->DeleteAll();
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  std::unique_ptr<CJexXTPagerQuery> query(sql->NewPagerQuery(&condition->m_Pager, error));
  if (!query) return false;
  if (!BuildSearchQuery(query.get(), kMappingsTable, kMappingOrderColumns, kMappingKeywordColumns, kMappingColumns,
                        std::string(), *condition, error) ||
      !query->OpenSql(error))
    return false;
  return ReadRowsIntoList(
      query.get(), list, [] { return new (std::nothrow) CJexXMappingItem(); }, ReadMappingRow, error);
}

bool CJexXBrannockDb::DeleteMappings(bool ownTransaction, const CJexXArray<int64_t> &ids, std::string *error) {
  CJexXTSql *sql = GetOpenSql(error);
  if (sql == nullptr) return false;
  return sql->DeleteRowsByIds(ownTransaction, kMappingsTable, "id", ids, error);
}

// Built on first call, with the thread-safe initialization C++ gives function-local statics, and
// destroyed at program exit; every caller shares it.
CJexXBrannockDb &GetBrannockDb() {
  static CJexXBrannockDb database;
  return database;
}
