/*
 * Carries out the versioned open and keeps the layer's own tables, on top of the pooled
 * connections and queries. OpenVersioned takes a new or older database to the application's
 * version through CreateBaseTables, the version row and the upgrade procedure. It runs these in an
 * outer transaction with a savepoint nested inside it. The version is a single name/value row, so
 * GetDbVersion and SetDbVersion pass through the Int helpers to ReadUserConfig and
 * WriteUserConfig, which each make a query of their own. GetNextId instead runs on the caller's
 * query and transaction, and draws an id with a compare-and-set update.
 */
#include "storage/jexxtsql.h"

#include <memory>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxstrings.h"

namespace {

// Both helpers accept a null error pointer, so a caller that does not want the reason can pass
// nullptr.
void SetError(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
}

void ClearError(std::string *error) {
  if (error != nullptr) error->clear();
}

// A log line that cannot be written is lost; the operation that reports it goes on.
void WriteLog(const std::string &line) { (void)GetJexXLog().Write(line); }

}  // namespace

CJexXTSql::~CJexXTSql() = default;

// The object and the callback are stored as a pair; OpenVersioned passes the object back as the
// callback's first argument.
void CJexXTSql::SetOnCreated(void *object, JexXOnCreatedCallback callback) {
  m_OnCreatedObject = object;
  m_OnCreated = callback;
}

bool CJexXTSql::OpenVersioned(void *context, int32_t appVersion, std::string *error) {
  // A null connection ends the open before any transaction has begun, so there is nothing to undo.
  if (AcquireConnection(true, error) == nullptr) return false;
  if (!BeginTransaction(error)) return false;
  // Set only once this open has created the base tables. It decides whether a later failure
  // commits them with version 1 or rolls everything back.
  bool tablesMade = false;
  // Ends the open after a failure: what this open created stays, anything else is undone.
  auto finishFailed = [&] {
    if (tablesMade)
      (void)Commit(nullptr);  // the open fails with its own reason either way
    else
      Rollback();
  };
  int32_t version = 0;
  std::string readError;
  // A failed read is taken to mean that the name/value table does not exist yet. Its reason goes
  // to readError, so this expected failure never reaches the caller's error.
  const bool read = GetDbVersion(&version, &readError);
  if (!read) {
    // No version table yet: a new database, begun in a fresh transaction.
    Rollback();
    if (!BeginTransaction(error)) return false;
  }
  // Both a failed read and version 0 (ReadUserConfigInt's default for a missing row) lead to
  // creating the base tables.
  if (!read || version == 0) {
    if (!CreateBaseTables(error)) {
      // Nothing is kept at this point, so rolling back also removes the first table if the second
      // one failed.
      Rollback();
      return false;
    }
    tablesMade = true;
    if (!SetDbVersion(1, error)) {
      Rollback();
      return false;
    }
    // The version is read back from the row instead of being assumed to be 1. From here on, a
    // failure keeps the new tables through finishFailed.
    if (!GetDbVersion(&version, error)) {
      finishFailed();
      return false;
    }
  }
  // A new database at version 1 is committed. An existing database wrote nothing, so it is rolled
  // back, which leaves no transaction open on the connection.
  if (appVersion == version) {
    if (tablesMade) return Commit(error);
    Rollback();
    return true;
  }
  // Example: the row holds 3 and appVersion is 2, so the open is refused. On an existing database
  // finishFailed rolls back, and the file stays as it was.
  if (appVersion < version) {
    SetError(error, FormatLanguageText("CJexXTSql->Application can't open the high version database which is "
                                       "V%d,this application can open the largest database version is V%d.",
                                       version, appVersion));
    finishFailed();
    return false;
  }
  if (m_UpgradeProcedure == nullptr) {
    SetError(error, GetLanguageText("CJexXTSql->No upgrade procedure assigned."));
    finishFailed();
    return false;
  }
  // Saved because the procedure moves version; both numbers go into the failure and success
  // messages.
  const int32_t oldVersion = version;
  // The upgrade and what follows it run in a savepoint, so that a failure leaves nothing
  // half-built behind and the next open can try again.
  if (!BeginTransaction(error)) {
    finishFailed();
    return false;
  }
  std::string upgradeError;
  // The procedure may raise version even when it fails, so the message shows the version it
  // reached, for example "from V1 to V2 fail".
  if (!m_UpgradeProcedure(context, this, &version, &upgradeError)) {
    // Rolling back ends the savepoint and undoes the procedure's work. finishFailed then ends the
    // outer transaction and keeps any base tables this open created.
    Rollback();
    SetError(error, FormatLanguageText("CJexXTSql->Upgrade database %s from V%d to V%d fail,the error message is "
                                       "\"%s\".",
                                       GetDatabaseDisplayName(), oldVersion, version, upgradeError));
    finishFailed();
    return false;
  }
  // oldVersion 1 holds both for a database created in this open and for an existing one still at
  // version 1. A failing callback undoes the upgrade as well, so the next open runs both again;
  // error then holds the callback's text.
  if (oldVersion == 1 && m_OnCreated != nullptr && !m_OnCreated(m_OnCreatedObject, true, error)) {
    Rollback();
    finishFailed();
    return false;
  }
  // This Commit ends the savepoint and the next one ends the outer transaction. Only after the
  // second does the upgrade stay in the database.
  if (!Commit(error)) {
    finishFailed();
    return false;
  }
  if (!Commit(error)) return false;
  // The log line is written only when the procedure actually changed the version number.
  if (oldVersion != version)
    WriteLog(FormatLanguageText("CJexXTSql->Upgrade database %s from V%d to V%d success.", GetDatabaseDisplayName(),
                                oldVersion, version));
  return true;
}

// The column types come from the dialect. Because of the &&, the second table is only tried once
// the first exists.
bool CJexXTSql::CreateBaseTables(std::string *error) {
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  return query->ExecuteSqlText(std::string("CREATE TABLE ") + kUserConfigTable + "(name " + GetShortTextType() +
                                   " PRIMARY KEY NOT NULL,value " + GetLongTextType() + ")",
                               error) &&
         query->ExecuteSqlText(std::string("CREATE TABLE ") + kIdsTable + "(name " + GetShortTextType() +
                                   " PRIMARY KEY NOT NULL,nextid " + GetInt64Type() + ")",
                               error);
}

// A missing row gives 0 and true. A failing read, for example on a missing table, gives false.
bool CJexXTSql::GetDbVersion(int32_t *version, std::string *error) {
  return ReadUserConfigInt(kDbVersionName, version, 0, error);
}

bool CJexXTSql::SetDbVersion(int32_t version, std::string *error) {
  return WriteUserConfigInt(kDbVersionName, version, error);
}

bool CJexXTSql::ReadUserConfig(const std::string &name, std::string *value, const std::string &defaultValue,
                               std::string *error) {
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  query->ClearSql();
  query->ClearParams();
  // The name is bound as a parameter, not spliced into the text. GetNoCaseSuffix is appended right
  // after the comparison (empty in the base dialect).
  query->AddSql(std::string("SELECT value FROM ") + kUserConfigTable + " WHERE name=:name" + GetNoCaseSuffix());
  if (!query->SetParamText("name", name, error) || !query->OpenSql(error)) {
    value->clear();
    return false;
  }
  // No row: the default is returned and the read still counts as a success.
  if (query->IsEof()) {
    *value = defaultValue;
    return true;
  }
  if (!query->GetFieldText("value", value, error)) {
    value->clear();
    return false;
  }
  return true;
}

bool CJexXTSql::WriteUserConfig(const std::string &name, const std::string &value, std::string *error) {
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  query->ClearSql();
  query->ClearParams();
  query->AddSql(std::string("SELECT value FROM ") + kUserConfigTable + " WHERE name=:name" + GetNoCaseSuffix());
  if (!query->SetParamText("name", name, error) || !query->OpenSql(error)) return false;
  // The stored value is compared first so that an unchanged write touches nothing. The comparison
  // is exact, so a value that differs only in case is written.
  const bool exists = !query->IsEof();
  if (exists) {
    std::string stored;
    if (!query->GetFieldText("value", &stored, error)) return false;
    if (stored == value) return true;
  }
  query->ClearSql();
  query->ClearParams();
  // The UPDATE matches names by the same rule as the SELECT, so the row keeps the spelling under
  // which its name was first written.
  if (exists) {
    query->AddSql(std::string("UPDATE ") + kUserConfigTable + " SET value=:value WHERE name=:name" +
                  GetNoCaseSuffix());
    if (!query->SetParamMemo("value", value, error) || !query->SetParamText("name", name, error)) return false;
  } else {
    query->AddSql(std::string("INSERT INTO ") + kUserConfigTable + "(name,value) VALUES(:name,:value)");
    if (!query->SetParamText("name", name, error) || !query->SetParamText("value", value, error)) return false;
  }
  return query->ExecuteSql(nullptr, error);
}

bool CJexXTSql::ReadUserConfigInt(const std::string &name, int32_t *value, int32_t defaultValue, std::string *error) {
  std::string text;
  // The default is passed as text so that a missing row parses back to it. Example: default 5
  // gives "5", then 5; stored text that is not a number also yields the default.
  if (!ReadUserConfig(name, &text, IntToText(defaultValue), error)) {
    *value = defaultValue;
    return false;
  }
  *value = ParseInt(text, defaultValue);
  return true;
}

bool CJexXTSql::WriteUserConfigInt(const std::string &name, int32_t value, std::string *error) {
  return WriteUserConfig(name, IntToText(value), error);
}

bool CJexXTSql::GetNextId(CJexXTSqlQuery *query, const std::string &name, int64_t *id, std::string *error) {
  *id = -1;
  // A null query fails with the error cleared, not set.
  if (query == nullptr) {
    ClearError(error);
    return false;
  }
  query->ClearSql();
  query->ClearParams();
  query->AddSql(std::string("SELECT nextid FROM ") + kIdsTable + " WHERE name=:name" + GetNoCaseSuffix());
  if (!query->SetParamText("name", name, error) || !query->OpenSql(error)) return false;
  const bool exists = !query->IsEof();
  // Stays 1 when the counter has no row yet, so the first id drawn is 1 and the row is inserted
  // holding 2.
  int64_t next = 1;
  if (exists && !query->GetFieldInt64("nextid", &next, error)) return false;
  // A counter at INT64_MAX cannot be advanced without overflowing next + 1. It is refused with the
  // same text as a lost race.
  if (next == INT64_MAX) {
    SetError(error, FormatLanguageText("CJexXTSql->The id counter %s was changed by another writer.", name));
    return false;
  }
  query->ClearSql();
  query->ClearParams();
  // Compare-and-set. Example: this writer read 5, another writer has since moved the row to 6, so
  // WHERE nextid=5 matches no row, rows is 0 and the draw fails. Otherwise the row now holds 6 and
  // id is 5.
  if (exists) {
    query->AddSql(std::string("UPDATE ") + kIdsTable + " SET nextid=:nextid WHERE name=:name" + GetNoCaseSuffix() +
                  " AND nextid=:current_id");
    if (!query->SetParamInt64("current_id", next, error)) return false;
  } else {
    query->AddSql(std::string("INSERT INTO ") + kIdsTable + "(name,nextid) VALUES(:name,:nextid)");
  }
  int64_t rows = 0;
  if (!query->SetParamLargeInt("nextid", next + 1, error) || !query->SetParamText("name", name, error) ||
      !query->ExecuteSql(&rows, error))
    return false;
  // Both the UPDATE and the INSERT must report exactly one row; any other count counts as a lost
  // race.
  if (rows != 1) {
    SetError(error, FormatLanguageText("CJexXTSql->The id counter %s was changed by another writer.", name));
    return false;
  }
  *id = next;
  return true;
}
