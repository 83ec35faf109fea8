#include "storage/jexxtsql.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxsearchengine.h"
#include "foundation/jexxtimeout.h"
#include "foundation/jexxutf16.h"
#include "platform/errortext.h"
#include "platform/thread.h"
#include "storage/sqldatetime.h"

namespace {

constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kNullPointer = "Null pointer assigned.";
constexpr const char *kPausedMessage = "CJexXTSql->Database connect paused,please try later.";
constexpr const char *kMaxConnectionsFormat = "CJexXTSql->Database max connections %d reached.";
constexpr const char *kNotPlainNameFormat = "CJexXTSql->The name %s is not a plain SQL name.";

using platform::SetError;

void ClearError(std::string *error) {
  if (error != nullptr) error->clear();
}

// A log line that cannot be written is lost; the operation that reports it goes on.
void WriteLog(const std::string &line) { (void)GetJexXLog().Write(line); }

bool CheckName(const std::string &name, std::string *error) {
  if (IsPlainSqlName(name)) return true;
  SetError(error, FormatLanguageText(kNotPlainNameFormat, name));
  return false;
}

// Pool owners tell threads apart by an id drawn once per thread from a counter, never
// reused: a thread that ends while it holds a connection cannot hand it, with its open
// transaction, to a later thread that the kernel gives the same id.
std::atomic<uint64_t> g_NextPoolThreadId{1};

uint64_t GetPoolThreadId() {
  thread_local const uint64_t id = g_NextPoolThreadId.fetch_add(1);
  return id;
}

// Keeps the connections that threads still held when their pool closed after its time-out:
// those threads may still use them, so they are never deleted (and stay reachable).
void AbandonConnection(CJexXTSqlConnection *connection) {
  static std::mutex lock;
  static auto *abandoned = new std::vector<CJexXTSqlConnection *>();
  std::lock_guard<std::mutex> guard(lock);
  try {
    abandoned->push_back(connection);
  } catch (const std::bad_alloc &) {
  }
}

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

// An item of an order list: a plain name, optionally followed by " ASC" or " DESC".
std::string JoinLines(const std::vector<std::string> &parts, const std::string &separator) {
  std::string joined;
  for (const std::string &part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

// instr(start, text, word, mode) of the SQLite dialect.
void InstrFunction(std::span<const sqldriver::FunctionArg> args, sqldriver::FunctionResult *result) {
  for (const auto &arg : args)
    if (arg.GetKind() == sqldriver::ValueKind::kNull) return;
  const int64_t start = args[0].AsInteger();
  const std::string_view text = args[1].AsText();
  const std::string_view word = args[2].AsText();
  const bool ignoreCase = args[3].AsInteger() != 0;
  // The byte where UTF-16 position start (1-based) begins.
  size_t from = 0;
  for (int64_t position = 1; position < start;) {
    if (from >= text.size()) {
      result->SetInteger(0);
      return;
    }
    position += NextUtf8CodePoint(text, from) > 0xFFFF ? 2 : 1;
  }
  size_t found;
  if (ignoreCase) {
    std::string loweredText(text), loweredWord(word);
    for (char &c : loweredText)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (char &c : loweredWord)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    found = loweredText.find(loweredWord, from);
  } else {
    found = text.find(word, from);
  }
  result->SetInteger(found == std::string_view::npos ? 0
                                                     : static_cast<int64_t>(GetUtf16Length(text.substr(0, found))) + 1);
}

}  // namespace

bool IsPlainSqlName(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return IsPlainIdentifier(name);
  return IsPlainIdentifier(name.substr(0, dot)) && IsPlainIdentifier(name.substr(dot + 1));
}

// Queries.

CJexXTSqlQuery::CJexXTSqlQuery(CJexXTSql *owner, CJexXTSqlConnection *connection) : m_Owner(owner) {
  SetConnection(connection);
}

CJexXTSqlQuery::~CJexXTSqlQuery() = default;

bool CJexXTSqlQuery::SetParamText(std::string_view name, const std::string &text, std::string *error) {
  return SetParam(name, sqldriver::Value::Text(text), error);
}

bool CJexXTSqlQuery::SetParamMemo(std::string_view name, const std::string &text, std::string *error) {
  return SetParam(name, sqldriver::Value::Text(text), error);
}

bool CJexXTSqlQuery::SetParamInt(std::string_view name, int32_t value, std::string *error) {
  return SetParam(name, sqldriver::Value::Integer(value), error);
}

bool CJexXTSqlQuery::SetParamInt64(std::string_view name, int64_t value, std::string *error) {
  return SetParam(name, sqldriver::Value::Integer(value), error);
}

bool CJexXTSqlQuery::SetParamLargeInt(std::string_view name, int64_t value, std::string *error) {
  return SetParam(name, sqldriver::Value::Integer(value), error);
}

bool CJexXTSqlQuery::SetParamDateTime(std::string_view name, double value, std::string *error) {
  std::string text;
  if (!DateTimeToSqlText(value, &text)) {
    SetError(error, "Parameter [" + std::string(name) + "] holds no date-time between the years 1 and 9999.");
    return false;
  }
  return SetParam(name, sqldriver::Value::Text(std::move(text)), error);
}

bool CJexXTSqlQuery::SetParamDate(std::string_view name, double value, std::string *error) {
  std::string text;
  if (!DateToSqlText(value, &text)) {
    SetError(error, "Parameter [" + std::string(name) + "] holds no date between the years 1 and 9999.");
    return false;
  }
  return SetParam(name, sqldriver::Value::Text(std::move(text)), error);
}

bool CJexXTSqlQuery::SetParamBlob(std::string_view name, const CJexXSerializationStream *stream,
                                  std::string *error) {
  std::string bytes;
  if (stream != nullptr && stream->GetSize() > 0) {
    try {
      bytes.assign(reinterpret_cast<const char *>(stream->GetBuffer()), stream->GetSize());
    } catch (const std::bad_alloc &) {
      SetError(error, GetLanguageText(kMemoryNotEnough));
      return false;
    }
  }
  return SetParam(name, sqldriver::Value::Blob(std::move(bytes)), error);
}

bool CJexXTSqlQuery::GetFieldByName(std::string_view name, sqldriver::Field *field, std::string *error) {
  return FieldByName(name, field, error);
}

bool CJexXTSqlQuery::GetFieldInt64(std::string_view name, int64_t *value, std::string *error) {
  sqldriver::Field field;
  if (!FieldByName(name, &field, error)) return false;
  *value = field.AsInt64();
  return true;
}

bool CJexXTSqlQuery::GetFieldInt(std::string_view name, int32_t *value, std::string *error) {
  sqldriver::Field field;
  return FieldByName(name, &field, error) && field.AsInt32(value, error);
}

bool CJexXTSqlQuery::GetFieldDateTime(std::string_view name, double *value, std::string *error) {
  sqldriver::Field field;
  return FieldByName(name, &field, error) && field.AsDateTime(value, error);
}

bool CJexXTSqlQuery::GetFieldDate(std::string_view name, double *value, std::string *error) {
  if (!GetFieldDateTime(name, value, error)) return false;
  *value = std::trunc(*value);
  return true;
}

bool CJexXTSqlQuery::GetFieldText(std::string_view name, std::string *value, std::string *error) {
  sqldriver::Field field;
  if (!FieldByName(name, &field, error)) return false;
  *value = field.AsText();
  return true;
}

bool CJexXTSqlQuery::ExecuteSql(int64_t *rowsAffected, std::string *error) { return Execute(rowsAffected, error); }

bool CJexXTSqlQuery::ExecuteSqlText(const std::string &text, std::string *error) {
  ClearSql();
  AddSql(text);
  return ExecuteSql(nullptr, error);
}

bool CJexXTSqlQuery::OpenRows(std::string *error) {
  std::string message;
  if (!Open(&message)) {
    SetError(error, GetLanguageString("FireDAC->" + message));
    return false;
  }
  return true;
}

bool CJexXTSqlQuery::OpenAndMoveFirst(std::string *error) {
  if (!OpenRows(error)) return false;
  if (sqldriver::Query::IsEof()) return true;
  return MoveFirst(error);
}

bool CJexXTSqlQuery::OpenSql(std::string *error) { return OpenAndMoveFirst(error); }

bool CJexXTSqlQuery::MoveNext(std::string *error) { return Next(error); }

bool CJexXTSqlQuery::IsEof() { return sqldriver::Query::IsEof(); }

bool CJexXTSqlQuery::MoveFirst(std::string *error) { return First(error); }

CJexXTPagerQuery::CJexXTPagerQuery(CJexXTSql *owner, CJexXTSqlConnection *connection, CJexXPager *pager)
    : CJexXTSqlQuery(owner, connection), m_Pager(pager) {}

CJexXTPagerQuery::~CJexXTPagerQuery() = default;

bool CJexXTPagerQuery::IsPagedInSql() const { return m_Pager->IsPagingOff() || GetOwner()->SupportsLimitPaging(); }

bool CJexXTPagerQuery::OpenSql(std::string *error) {
  if (m_Pager == nullptr) {
    SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  std::string statement = GetSql();
  SetSql("SELECT COUNT(*) AS sum_count FROM(" + statement + ") TMP_CURSOR");
  int64_t count = 0;
  if (!OpenRows(error) || !GetFieldInt64("sum_count", &count, error)) {
    SetSql(std::move(statement));
    return false;
  }
  m_Pager->SetSumCount(count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count));
  if (!m_OrderClause.empty()) statement += " " + m_OrderClause;
  statement += " " + GetOwner()->GetPagingSql(*m_Pager);
  SetSql(std::move(statement));
  return OpenAndMoveFirst(error);
}

bool CJexXTPagerQuery::MoveFirst(std::string *error) {
  if (!HasConnection() || m_Pager == nullptr) {
    SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  if (IsPagedInSql()) return First(error);
  // A dialect that cannot page in SQL returns every row: skip to the page's first one.
  return MoveToRecNo(m_Pager->GetFirstRow() + 1, error);
}

bool CJexXTPagerQuery::IsEof() {
  if (sqldriver::Query::IsEof() || !HasConnection() || m_Pager == nullptr) return true;
  return !IsPagedInSql() && GetRecNo() > m_Pager->GetEndRow();
}

bool CJexXTPagerQuery::MoveNext(std::string *error) {
  if (!HasConnection() || m_Pager == nullptr) {
    SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  return Next(error);
}

// Column lists.

std::string CJexXSqlFields::GetColumnList() const {
  std::string list;
  for (int i = 0; i < m_Fields.GetCount(); ++i) list += (i == 0 ? "" : ",") + m_Fields.Get(i);
  return list;
}

std::string CJexXSqlFields::GetParamList() const {
  std::string list;
  for (int i = 0; i < m_Fields.GetCount(); ++i) list += (i == 0 ? ":" : ",:") + m_Fields.Get(i);
  return list;
}

std::string CJexXSqlFields::GetSetList() const {
  std::string list;
  for (int i = 0; i < m_Fields.GetCount(); ++i) {
    const std::string name = m_Fields.Get(i);
    list += (i == 0 ? "" : ",") + name + "=:" + name;
  }
  return list;
}

bool CJexXSqlFields::BuildInsertSql(CJexXTSqlQuery *query, const std::string &table, std::string *error) const {
  if (query == nullptr) {
    SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  query->ClearSql();
  query->AddSql("INSERT INTO " + table + "(" + GetColumnList() + ") VALUES(" + GetParamList() + ")");
  return true;
}

bool CJexXDeleteRelativeTableRowsContainer::Add(const std::string &table, const std::string &keyColumn,
                                                std::string *error) {
  auto *item = new (std::nothrow) CJexXDeleteRelativeTableRowsItem();
  if (item == nullptr || !m_Items.Add(item)) {
    delete item;
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  try {
    item->m_Table = table;
    item->m_KeyColumn = keyColumn;
  } catch (const std::bad_alloc &) {
    (void)m_Items.Remove(m_Items.GetCount() - 1);  // the item just appended is the last one
    delete item;
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  return true;
}

// The database object and its pool.

CJexXTSql::CJexXTSql() {
  m_MaxConnections.SetValue(kSqlMaxConnections);
  m_CloseTimeoutMillis.SetValue(static_cast<int32_t>(kSqlPoolCloseTimeoutMillis));
}

CJexXTSql::~CJexXTSql() {
  SetSearchEngine(nullptr);
  ClosePool();
}

CJexXTSql *CJexXTSql::CreateSql(int32_t driverType, std::string *error) {
  if (driverType != kSqlDriverSqlite) {
    SetError(error, GetLanguageText("CJexXTSql->Database driver type is not assigned."));
    return nullptr;
  }
  CJexXTSql *sql = new (std::nothrow) CJexXTSqlSqlite();
  if (sql == nullptr) SetError(error, GetLanguageText(kMemoryNotEnough));
  return sql;
}

std::string CJexXTSql::GetDriverName(int32_t driverType) {
  switch (driverType) {
    case kSqlDriverSqlite:
      return GetLanguageText("CJexXTSqlDriverName->SQLite");
    case kSqlDriverMySql:
      return GetLanguageText("CJexXTSqlDriverName->MySQL(InnoDB)/MariaDB");
    case kSqlDriverMsSql:
      return GetLanguageText("CJexXTSqlDriverName->MS SQL Server");
    case kSqlDriverPostgreSql:
      return GetLanguageText("CJexXTSqlDriverName->PostgreSQL");
    case kSqlDriverMiddleServer:
      return GetLanguageText("CJexXTSqlDriverName->Middle Server");
    default:
      return std::string();
  }
}

std::string CJexXTSql::GetDatabaseDisplayName() { return GetDriverName(GetDriverType()) + "(" + GetDatabase() + ")"; }

void CJexXTSql::SetOnCreated(void *object, JexXOnCreatedCallback callback) {
  m_OnCreatedObject = object;
  m_OnCreated = callback;
}

void CJexXTSql::SetSearchEngine(CJexXSearchEngine *engine) {
  if (engine != m_SearchEngine) delete m_SearchEngine;
  m_SearchEngine = engine;
}

int32_t CJexXTSql::CountConnections() { return m_Idle.GetCount() + static_cast<int32_t>(m_InUse.size()); }

int32_t CJexXTSql::GetConnectionCount() {
  CJexXLockGuard guard(m_PoolLock);
  return CountConnections();
}

void CJexXTSql::DeleteIdleConnections() {
  m_Idle.DeleteAll();
}

CJexXTSqlConnection *CJexXTSql::BindIdleConnection(uint64_t threadId) {
  const auto key = static_cast<int64_t>(threadId);
  for (;;) {
    CJexXTSqlConnection *connection = nullptr;
    {
      CJexXLockGuard guard(m_PoolLock);
      auto bound = m_InUse.find(key);
      if (bound != m_InUse.end()) return bound->second;
      if (m_Idle.GetCount() == 0 || m_Paused.GetValue() != 0) return nullptr;
      connection = m_Idle.Get(0);
      (void)m_Idle.Remove(0);  // index 0 exists: the list is not empty
    }
    // Connecting runs outside the pool lock; a failure only means the connection is dropped.
    if (!connection->IsConnected()) (void)connection->Connect(nullptr);
    if (connection->IsConnected() && connection->GetDataSetCount() == 0) {
      CJexXLockGuard guard(m_PoolLock);
      try {
        m_InUse.emplace(key, connection);
        return connection;
      } catch (const std::bad_alloc &) {
        delete connection;
        return nullptr;
      }
    }
    // A connection that a thread handed back with queries still attached: deleting it
    // detaches them.
    delete connection;
  }
}

CJexXTSqlConnection *CJexXTSql::CreateConnection(std::string *error) {
  auto *connection = new (std::nothrow) CJexXTSqlConnection(this);
  if (connection == nullptr) {
    SetError(error, GetLanguageString(std::string("FireDAC->") + kMemoryNotEnough));
    return nullptr;
  }
  std::unique_ptr<CJexXTSqlConnection> guard(connection);
  const CJexXWideString cached = m_CachedParams.Get();
  if (cached.GetLength() > 0) {
    connection->SetParamsText(cached.c_str());
  } else {
    connection->ClearParams();
    if (!SetConnectionParams(connection, error)) return nullptr;
    (void)m_CachedParams.Set(connection->GetParamsText().c_str());  // without the cache, the next one asks again
  }
  if (!InitConnection(connection, error)) return nullptr;
  std::string message;
  if (!connection->Connect(&message)) {
    SetError(error, GetLanguageString("FireDAC->" + message));
    return nullptr;
  }
  return guard.release();
}

CJexXTSqlConnection *CJexXTSql::AcquireConnection(bool createAllowed, std::string *error) {
  if (m_Paused.GetValue() != 0) {
    SetError(error, GetLanguageText(kPausedMessage));
    return nullptr;
  }
  const uint64_t threadId = GetPoolThreadId();
  if (CJexXTSqlConnection *connection = BindIdleConnection(threadId)) return connection;
  if (!createAllowed) {
    SetError(error, GetLanguageText("CJexXTSql->No connection in pool."));
    return nullptr;
  }
  const int32_t maximum = m_MaxConnections.GetValue();
  if (GetConnectionCount() >= maximum) {
    // Only a connection that another thread hands back meanwhile can serve.
    for (int round = 0; round < kSqlPoolWaitRounds; ++round) {
      platform::SleepMillis(kSqlPoolWaitMillis);
      if (CJexXTSqlConnection *connection = BindIdleConnection(threadId)) return connection;
    }
    SetError(error, FormatLanguageText(kMaxConnectionsFormat, maximum));
    return nullptr;
  }
  CJexXTSqlConnection *connection = CreateConnection(error);
  if (connection == nullptr) return nullptr;
  CJexXLockGuard guard(m_PoolLock);
  if (CountConnections() >= maximum) {
    delete connection;
    SetError(error, FormatLanguageText(kMaxConnectionsFormat, maximum));
    return nullptr;
  }
  try {
    m_InUse.emplace(static_cast<int64_t>(threadId), connection);
  } catch (const std::bad_alloc &) {
    delete connection;
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return nullptr;
  }
  return connection;
}

void CJexXTSql::ReleaseConnection() {
  const auto key = static_cast<int64_t>(GetPoolThreadId());
  CJexXTSqlConnection *connection = nullptr;
  {
    CJexXLockGuard guard(m_PoolLock);
    auto bound = m_InUse.find(key);
    if (bound == m_InUse.end()) return;
    connection = bound->second;
  }
  // A transaction left open would otherwise pass, with its locks and its uncommitted work,
  // to the next thread that takes the connection.
  bool clean = !connection->InTransaction();
  if (!clean) {
    std::string ignored;
    while (connection->InTransaction() && connection->Rollback(&ignored)) {
    }
    clean = !connection->InTransaction();
    WriteLog(GetLanguageText(
        "CJexXTSql->A connection was handed back with its transaction open; the transaction was rolled back."));
  }
  CJexXLockGuard guard(m_PoolLock);
  auto bound = m_InUse.find(key);
  if (bound == m_InUse.end() || bound->second != connection) return;  // the pool's close gave it up meanwhile
  m_InUse.erase(bound);
  if (!clean || !m_Idle.Add(connection)) delete connection;
}

void CJexXTSql::ClosePool() {
  m_Paused.SetValue(1);
  m_CachedParams.Clear();
  ReleaseConnection();
  {
    CJexXLockGuard guard(m_PoolLock);
    DeleteIdleConnections();
  }
  CJexXTimeout timeout;
  const auto limit = static_cast<uint32_t>(m_CloseTimeoutMillis.GetValue());
  while (!timeout.IsExpired(limit)) {
    {
      CJexXLockGuard guard(m_PoolLock);
      if (m_InUse.empty()) {
        DeleteIdleConnections();
        return;
      }
    }
    platform::SleepMillis(1);
  }
  WriteLog(GetLanguageText("CJexXTSql->Close database pool timeout,please check program."));
  CJexXLockGuard guard(m_PoolLock);
  DeleteIdleConnections();
  const auto held = static_cast<int32_t>(m_InUse.size());
  for (auto &entry : m_InUse) AbandonConnection(entry.second);
  m_InUse.clear();
  WriteLog(
      FormatLanguageText("CJexXTSql->%d database connection(s) still in use by other threads were left open.", held));
}

bool CJexXTSql::BeginTransaction(std::string *error) {
  CJexXTSqlConnection *connection = AcquireConnection(true, error);
  if (connection == nullptr) return false;
  if (!connection->IsConnected()) return false;
  return connection->StartTransaction(error);
}

bool CJexXTSql::Commit(std::string *error) {
  CJexXTSqlConnection *connection = AcquireConnection(false, error);
  if (connection == nullptr || !connection->IsConnected()) return false;
  if (connection->Commit(error)) return true;
  // The transaction must not stay open after a failed commit.
  (void)connection->Rollback(nullptr);
  return false;
}

void CJexXTSql::Rollback() {
  CJexXTSqlConnection *connection = AcquireConnection(false, nullptr);
  // Every failure is ignored: there is nothing left to undo.
  if (connection != nullptr && connection->IsConnected()) (void)connection->Rollback(nullptr);
}

CJexXTSqlQuery *CJexXTSql::NewQuery(std::string *error) {
  if (m_Paused.GetValue() != 0) {
    SetError(error, GetLanguageText(kPausedMessage));
    return nullptr;
  }
  CJexXTSqlConnection *connection = AcquireConnection(true, error);
  if (connection == nullptr) return nullptr;
  auto *query = new (std::nothrow) CJexXTSqlQuery(this, connection);
  if (query == nullptr) SetError(error, GetLanguageText(kMemoryNotEnough));
  return query;
}

CJexXTPagerQuery *CJexXTSql::NewPagerQuery(CJexXPager *pager, std::string *error) {
  if (m_Paused.GetValue() != 0) {
    SetError(error, GetLanguageText(kPausedMessage));
    return nullptr;
  }
  CJexXTSqlConnection *connection = AcquireConnection(true, error);
  if (connection == nullptr) return nullptr;
  auto *query = new (std::nothrow) CJexXTPagerQuery(this, connection, pager);
  if (query == nullptr) SetError(error, GetLanguageText(kMemoryNotEnough));
  return query;
}

bool CJexXTSql::InitConnection(CJexXTSqlConnection *, std::string *) { return true; }

// Schema versions and the layer's tables.

bool CJexXTSql::OpenVersioned(void *context, int32_t appVersion, std::string *error) {
  if (AcquireConnection(true, error) == nullptr) return false;
  if (!BeginTransaction(error)) return false;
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
  const bool read = GetDbVersion(&version, &readError);
  if (!read) {
    // No version table yet: a new database, begun in a fresh transaction.
    Rollback();
    if (!BeginTransaction(error)) return false;
  }
  if (!read || version == 0) {
    if (!CreateBaseTables(error)) {
      Rollback();
      return false;
    }
    tablesMade = true;
    if (!SetDbVersion(1, error)) {
      Rollback();
      return false;
    }
    if (!GetDbVersion(&version, error)) {
      finishFailed();
      return false;
    }
  }
  if (appVersion == version) {
    if (tablesMade) return Commit(error);
    Rollback();
    return true;
  }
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
  const int32_t oldVersion = version;
  // The upgrade and what follows it run in a savepoint, so that a failure leaves nothing
  // half-built behind and the next open can try again.
  if (!BeginTransaction(error)) {
    finishFailed();
    return false;
  }
  std::string upgradeError;
  if (!m_UpgradeProcedure(context, this, &version, &upgradeError)) {
    Rollback();
    SetError(error, FormatLanguageText("CJexXTSql->Upgrade database %s from V%d to V%d fail,the error message is "
                                       "\"%s\".",
                                       GetDatabaseDisplayName(), oldVersion, version, upgradeError));
    finishFailed();
    return false;
  }
  if (oldVersion == 1 && m_OnCreated != nullptr && !m_OnCreated(m_OnCreatedObject, true, error)) {
    Rollback();
    finishFailed();
    return false;
  }
  if (!Commit(error)) {
    finishFailed();
    return false;
  }
  if (!Commit(error)) return false;
  if (oldVersion != version)
    WriteLog(FormatLanguageText("CJexXTSql->Upgrade database %s from V%d to V%d success.", GetDatabaseDisplayName(),
                                oldVersion, version));
  return true;
}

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
  query->AddSql(std::string("SELECT value FROM ") + kUserConfigTable + " WHERE name=:name" + GetNoCaseSuffix());
  if (!query->SetParamText("name", name, error) || !query->OpenSql(error)) {
    value->clear();
    return false;
  }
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
  const bool exists = !query->IsEof();
  if (exists) {
    std::string stored;
    if (!query->GetFieldText("value", &stored, error)) return false;
    if (stored == value) return true;
  }
  query->ClearSql();
  query->ClearParams();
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
  if (query == nullptr) {
    ClearError(error);
    return false;
  }
  query->ClearSql();
  query->ClearParams();
  query->AddSql(std::string("SELECT nextid FROM ") + kIdsTable + " WHERE name=:name" + GetNoCaseSuffix());
  if (!query->SetParamText("name", name, error) || !query->OpenSql(error)) return false;
  const bool exists = !query->IsEof();
  int64_t next = 1;
  if (exists && !query->GetFieldInt64("nextid", &next, error)) return false;
  if (next == INT64_MAX) {
    SetError(error, FormatLanguageText("CJexXTSql->The id counter %s was changed by another writer.", name));
    return false;
  }
  query->ClearSql();
  query->ClearParams();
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
  if (rows != 1) {
    SetError(error, FormatLanguageText("CJexXTSql->The id counter %s was changed by another writer.", name));
    return false;
  }
  *id = next;
  return true;
}

bool CJexXTSql::DeleteRowsByIds(bool ownTransaction, const std::string &table, const std::string &column,
                                const CJexXArray<int64_t> &ids, std::string *error) {
  if (!CheckName(table, error) || !CheckName(column, error)) return false;
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  ClearError(error);
  if (ids.GetCount() == 0) return true;
  std::string joined;
  if (!JoinIds(ids, joined)) {
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  if (ownTransaction && !BeginTransaction(error)) return false;
  query->ClearSql();
  query->AddSql("DELETE FROM " + table + " WHERE " + column + " IN(" + joined + ")");
  if (!query->ExecuteSql(nullptr, error)) {
    if (ownTransaction) Rollback();
    return false;
  }
  return !ownTransaction || Commit(error);
}

bool CJexXTSql::DeleteRowsByField(bool ownTransaction, const std::string &table, const std::string &column,
                                  int64_t value, std::string *error) {
  if (!CheckName(table, error) || !CheckName(column, error)) return false;
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  query->ClearSql();
  query->AddSql("DELETE FROM " + table);
  if (value != -1) query->AddSql(" WHERE " + column + "=" + std::to_string(value));
  if (ownTransaction && !BeginTransaction(error)) return false;
  if (!query->ExecuteSql(nullptr, error)) {
    if (ownTransaction) Rollback();
    return false;
  }
  return !ownTransaction || Commit(error);
}

bool CJexXTSql::DeleteRowsWithRelatives(bool ownTransaction, const std::string &table, const std::string &keyColumn,
                                        const CJexXArray<int64_t> &ids,
                                        const CJexXDeleteRelativeTableRowsContainer &relatives, std::string *error) {
  if (!CheckName(table, error) || !CheckName(keyColumn, error)) return false;
  for (int i = 0; i < relatives.GetCount(); ++i)
    if (!CheckName(relatives.Get(i)->m_Table, error) || !CheckName(relatives.Get(i)->m_KeyColumn, error))
      return false;
  if (ids.GetCount() == 0) return true;
  std::string joined;
  if (!JoinIds(ids, joined)) {
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  if (ownTransaction && !BeginTransaction(error)) return false;
  for (int i = 0; i < relatives.GetCount(); ++i) {
    const CJexXDeleteRelativeTableRowsItem *item = relatives.Get(i);
    if (!query->ExecuteSqlText("DELETE FROM " + item->m_Table + " WHERE " + item->m_KeyColumn + " IN(" + joined + ")",
                               error)) {
      if (ownTransaction) Rollback();
      return false;
    }
  }
  if (!query->ExecuteSqlText("DELETE FROM " + table + " WHERE " + keyColumn + " IN(" + joined + ")", error)) {
    if (ownTransaction) Rollback();
    return false;
  }
  return !ownTransaction || Commit(error);
}

bool CJexXTSql::ValueExists(const std::string &table, const std::string &column, const std::string &value,
                            int64_t excludedId, bool caseInsensitive, bool *found, std::string *error) {
  *found = false;
  if (!CheckName(table, error) || !CheckName(column, error)) return false;
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  query->ClearSql();
  // The case-insensitive suffix follows the value test directly, so that it governs it.
  query->AddSql("SELECT " + column + " FROM " + table + " WHERE " + column + "=:field_value" +
                (caseInsensitive ? GetNoCaseSuffix() : std::string()));
  if (excludedId != -1) query->AddSql(" AND id<>:exclusive_id");
  if (!query->SetParamText("field_value", value, error)) return false;
  if (excludedId != -1 && !query->SetParamInt64("exclusive_id", excludedId, error)) return false;
  if (!query->OpenSql(error)) return false;
  *found = !query->IsEof();
  return true;
}

bool CJexXTSql::ChangePassword(bool ownTransaction, const std::string &table, const std::string &userColumn,
                               const std::string &userValue, const std::string &passwordColumn,
                               const std::string &oldPassword, const std::string &newPassword, bool caseInsensitive,
                               std::string *error) {
  ClearError(error);
  if (!CheckName(table, error) || !CheckName(userColumn, error) || !CheckName(passwordColumn, error)) return false;
  std::unique_ptr<CJexXTSqlQuery> query(NewQuery(error));
  if (!query) return false;
  if (ownTransaction && !BeginTransaction(error)) return false;
  auto fail = [&] {
    if (ownTransaction) Rollback();
    return false;
  };
  const std::string suffix = caseInsensitive ? GetNoCaseSuffix() : std::string();
  query->ClearSql();
  query->AddSql("SELECT " + passwordColumn + " FROM " + table + " WHERE " + userColumn + "=:username");
  if (caseInsensitive) query->AddSql(suffix);
  if (!query->SetParamText("username", userValue, error) || !query->OpenSql(error)) return fail();
  if (query->IsEof()) {
    SetError(error, GetLanguageText("CJexXTSql->The user name not exist,change password failed."));
    return fail();
  }
  std::string stored;
  if (!query->GetFieldText(passwordColumn, &stored, error)) return fail();
  if (stored != oldPassword) {
    SetError(error, GetLanguageText("CJexXTSql->The old password incorrect,change password failed."));
    return fail();
  }
  query->ClearSql();
  query->ClearParams();
  query->AddSql("UPDATE " + table + " SET " + passwordColumn + "=:password WHERE " + userColumn + "=:username");
  if (caseInsensitive) query->AddSql(suffix);
  if (!query->SetParamText("password", newPassword, error) || !query->SetParamText("username", userValue, error) ||
      !query->ExecuteSql(nullptr, error))
    return fail();
  query.reset();
  return !ownTransaction || Commit(error);
}

bool CJexXTSql::ExecuteWithOwnTransaction(bool ownTransaction, CJexXTSqlQuery *query, std::string *error) {
  if (query == nullptr) {
    SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  if (ownTransaction && !BeginTransaction(error)) return false;
  if (!query->ExecuteSql(nullptr, error)) {
    if (ownTransaction) Rollback();
    return false;
  }
  return !ownTransaction || Commit(error);
}

// The base dialect.

std::string CJexXTSql::GetSelectValueSql(int64_t value, const std::string &alias) {
  return "SELECT " + std::to_string(value) + (alias.empty() ? std::string() : " AS " + alias);
}

std::string CJexXTSql::GetCreateUniqueIndexSql(const std::string &name, const std::string &table,
                                               const std::string &columns) {
  return "CREATE UNIQUE INDEX " + name + " ON " + table + "(" + columns + ")";
}

std::string CJexXTSql::GetCreateIndexSql(const std::string &name, const std::string &table,
                                         const std::string &columns) {
  return "CREATE INDEX " + name + " ON " + table + "(" + columns + ")";
}

std::string CJexXTSql::GetCreateFullTextIndexSql(const std::string &name, const std::string &table,
                                                 const std::string &columns) {
  return GetCreateIndexSql(name, table, columns);
}

bool CJexXTSql::CheckFullTextSupport(std::string *) { return true; }

std::string CJexXTSql::GetSetAttributeBitSql(const std::string &column, int32_t bit, bool set) {
  const std::string n = std::to_string(bit);
  return set ? "(" + column + " | (1<<" + n + "))" : "(" + column + " & (~(1<<" + n + ")))";
}

std::string CJexXTSql::GetTestAttributeBitSql(const std::string &column, int32_t bit, bool value) {
  const std::string n = std::to_string(bit);
  return value ? "((" + column + " & (1<<" + n + "))=(1<<" + n + "))" : "((" + column + " & (1<<" + n + "))=0)";
}

bool CJexXTSql::GetAttributeIndexSetsSql(const std::string &column, const CJexXAttributeIndexSets &sets,
                                         std::string *sql, std::string *error) {
  sql->clear();
  const int count = sets.m_Conditions.GetCount();
  if (count == 0) return true;
  if (!CheckName(column, error)) return false;
  const std::string separator = sets.m_CombineType == kCombineAny ? " OR " : " AND ";
  std::string joined;
  for (int i = 0; i < count; ++i) {
    const CJexXAttributeIndexSet *condition = sets.m_Conditions.Get(i);
    if (condition->m_Index < 0 || condition->m_Index > kSqlMaxAttributeBit) {
      SetError(error, FormatLanguageText("CJexXTSql->The attribute bit index %d is out of range.", condition->m_Index));
      return false;
    }
    if (i > 0) joined += separator;
    joined += GetTestAttributeBitSql(column, condition->m_Index, condition->m_Value);
  }
  *sql = count >= 2 ? "(" + joined + ")" : joined;
  return true;
}

std::string CJexXTSql::GetCastSql(const std::string &x) { return "CAST(" + x + " AS " + GetInt64Type() + ")"; }
std::string CJexXTSql::GetIntegerType() { return "INTEGER"; }
std::string CJexXTSql::GetInt64Type() { return "BIGINT"; }
std::string CJexXTSql::GetDateType() { return "DATE"; }
std::string CJexXTSql::GetDateTimeType() { return "DATETIME"; }
std::string CJexXTSql::GetMoneyType() { return "MONEY"; }
std::string CJexXTSql::GetShortTextType() { return "NVARCHAR(255)"; }
std::string CJexXTSql::GetIndexedTextType() { return "LONGTEXT"; }
std::string CJexXTSql::GetLongTextType() { return "LONGTEXT"; }
std::string CJexXTSql::GetBlobType() { return "LONGBLOB"; }
std::string CJexXTSql::GetVarcharType() { return "VARCHAR"; }
std::string CJexXTSql::GetFloatType() { return "DOUBLE"; }
std::string CJexXTSql::GetNowSql() { return "NOW()"; }
std::string CJexXTSql::GetDatabaseNameColumn() { return std::string(); }
std::string CJexXTSql::GetDatabaseListSql() { return std::string(); }
bool CJexXTSql::SupportsLimitPaging() { return true; }
int32_t CJexXTSql::GetDefaultPort() { return 0; }

std::string CJexXTSql::QuoteText(const std::string &text, bool escapeWildcards) {
  std::string quoted;
  ReplaceText(true, text, "'", quoted, "''");
  if (escapeWildcards) {
    ReplaceText(true, quoted, "%", quoted, "[%]");
    ReplaceText(true, quoted, "_", quoted, "[_]");
  }
  return quoted;
}

std::string CJexXTSql::GetIsEmptySql(const std::string &x) {
  return "(isnull(" + x + ")=-1 or len(trim(" + x + "))=0)";
}

std::string CJexXTSql::GetLowerSql(const std::string &x) { return "lower(" + x + ")"; }
std::string CJexXTSql::GetTrimSql(const std::string &x) { return "trim(" + x + ")"; }

std::string CJexXTSql::GetIifSql(const std::string &condition, const std::string &a, const std::string &b) {
  return "iif(" + condition + "," + a + "," + b + ")";
}

std::string CJexXTSql::GetLengthSql(const std::string &x) { return "len(" + x + ")"; }

std::string CJexXTSql::GetContainsSql(const std::string &a, const std::string &b) {
  return "(instr(1,lower(" + a + "),lower(" + b + "),0)<>0)";
}

std::string CJexXTSql::GetDayNumberSql(const std::string &x) { return "int(" + x + ")"; }

std::string CJexXTSql::GetSelectHeadSql(const std::string &rest, bool distinct, int32_t count) {
  const std::string distinctPart = distinct ? "DISTINCT " : "";
  if (SupportsLimitPaging()) {
    CJexXPager pager;
    pager.SetCountPerPage(count);
    return "SELECT " + distinctPart + rest + GetPagingSql(pager);
  }
  return "SELECT " + distinctPart + "TOP " + std::to_string(count) + " " + rest;
}

bool CJexXTSql::SupportsOSAuthentication() { return false; }
bool CJexXTSql::SetServer(const std::string &) { return true; }
std::string CJexXTSql::GetServer() { return std::string(); }
std::string CJexXTSql::GetNoCaseSuffix() { return std::string(); }
std::string CJexXTSql::ConvertDdl(const std::string &statement) { return statement; }
int32_t CJexXTSql::GetDriverType() { return 0; }

std::string CJexXTSql::GetPagingSql(const CJexXPager &pager) {
  const int32_t count = pager.GetCountPerPage();
  if (count <= 0) return std::string();
  return " LIMIT " + std::to_string(pager.GetFirstRow()) + "," + std::to_string(count);
}

std::string CJexXTSql::QuoteKeyword(const std::string &text, bool escapeWildcards) {
  return QuoteText(text, escapeWildcards);
}

bool CJexXTSql::BuildKeywordColumnCondition(const std::string &column, size_t wordIndex, std::string *condition,
                                            bool *numeric, std::string *error) {
  condition->clear();
  *numeric = false;
  if (column.empty()) return true;
  if (column.size() >= 2 && column.front() == '<' && column.back() == '>') {
    const std::string name = column.substr(1, column.size() - 2);
    if (!CheckName(name, error)) return false;
    *numeric = true;
    *condition = name + "=:" + kKeywordNumberParamPrefix + std::to_string(wordIndex);
    return true;
  }
  if (!CheckName(column, error)) return false;
  *condition = GetContainsSql(column, std::string(":") + kKeywordParamPrefix + std::to_string(wordIndex));
  return true;
}

bool CJexXTSql::BuildKeywordCondition(const CJexXStringList &columns, const std::string &keywords,
                                      std::string *condition, std::vector<CJexXSqlParam> *params,
                                      std::string *error) {
  params->clear();
  try {
    CJexXStringList pieces;
    SplitText(keywords, " ", pieces);
    std::vector<std::string> words;
    for (int i = 0; i < pieces.GetCount(); ++i)
      if (!pieces.Get(i).empty()) words.push_back(pieces.Get(i));
    std::vector<std::string> groups;
    for (size_t w = 0; w < words.size() && columns.GetCount() > 0; ++w) {
      std::vector<std::string> parts;
      bool textUsed = false, numberUsed = false;
      for (int c = 0; c < columns.GetCount(); ++c) {
        std::string part;
        bool numeric = false;
        if (!BuildKeywordColumnCondition(columns.Get(c), w, &part, &numeric, error)) {
          params->clear();
          return false;
        }
        if (part.empty()) continue;
        parts.push_back(part);
        (numeric ? numberUsed : textUsed) = true;
      }
      if (parts.empty()) continue;
      groups.push_back("(" + JoinLines(parts, " or ") + ")");
      if (textUsed)
        params->push_back({kKeywordParamPrefix + std::to_string(w), sqldriver::Value::Text(words[w])});
      if (numberUsed) {
        // A word that is no number reads as 0. Whole numbers compare as integers.
        const double number = ParseFloat(words[w], 0);
        params->push_back({kKeywordNumberParamPrefix + std::to_string(w),
                           std::trunc(number) == number && std::fabs(number) < 9.2e18
                               ? sqldriver::Value::Integer(static_cast<int64_t>(number))
                               : sqldriver::Value::Float(number)});
      }
    }
    *condition = groups.empty() ? " (1=1)" : " (" + JoinLines(groups, " and ") + ")";
  } catch (const std::bad_alloc &) {
    params->clear();
    SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  return true;
}

// The SQLite dialect.

CJexXTSqlSqlite::~CJexXTSqlSqlite() = default;

bool CJexXTSqlSqlite::SetConnectionParams(CJexXTSqlConnection *connection, std::string *) {
  connection->SetDriverName(sqldriver::kSqliteDriverName);
  connection->SetParam("FailIfMissing", "True");
  connection->SetParam("Database", GetDatabase());
  connection->SetParam("CharacterSet", "utf8");
  connection->SetParam("User_Name", GetUserName());
  connection->SetParam("Password", GetPassword());
  connection->SetParam("LockingMode", "Normal");
  return true;
}

bool CJexXTSqlSqlite::InitConnection(CJexXTSqlConnection *connection, std::string *error) {
  // The base contains test calls instr with four arguments; SQLite's own takes two.
  return connection->AddFunction("instr", 4, InstrFunction, error);
}

std::string CJexXTSqlSqlite::GetNowSql() { return "DATETIME()"; }
std::string CJexXTSqlSqlite::GetNoCaseSuffix() { return " COLLATE NOCASE"; }
int32_t CJexXTSqlSqlite::GetDriverType() { return kSqlDriverSqlite; }

std::string CJexXTSqlSqlite::GetPagingSql(const CJexXPager &pager) {
  const int32_t count = pager.GetCountPerPage();
  if (count <= 0) return std::string();
  return " LIMIT " + std::to_string(count) + " OFFSET " + std::to_string(pager.GetFirstRow());
}
