#include "storage/jexxtsqlpool.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxsearchengine.h"
#include "foundation/jexxtimeout.h"
#include "platform/thread.h"

namespace {

constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kPausedMessage = "CJexXTSql->Database connect paused,please try later.";
constexpr const char *kMaxConnectionsFormat = "CJexXTSql->Database max connections %d reached.";

void SetError(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
}

// A log line that cannot be written is lost; the operation that reports it goes on.
void WriteLog(const std::string &line) { (void)GetJexXLog().Write(line); }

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

}  // namespace

CJexXTSqlPool::CJexXTSqlPool() {
  m_MaxConnections.SetValue(kSqlMaxConnections);
  m_CloseTimeoutMillis.SetValue(static_cast<int32_t>(kSqlPoolCloseTimeoutMillis));
}

CJexXTSqlPool::~CJexXTSqlPool() {
  SetSearchEngine(nullptr);
  ClosePool();
}

std::string CJexXTSqlPool::GetDatabaseDisplayName() { return GetDriverName(GetDriverType()) + "(" + GetDatabase() + ")"; }

bool CJexXTSqlPool::CheckFullTextSupport(std::string *) { return true; }

void CJexXTSqlPool::SetSearchEngine(CJexXSearchEngine *engine) {
  if (engine != m_SearchEngine) delete m_SearchEngine;
  m_SearchEngine = engine;
}

int32_t CJexXTSqlPool::CountConnections() { return m_Idle.GetCount() + static_cast<int32_t>(m_InUse.size()); }

int32_t CJexXTSqlPool::GetConnectionCount() {
  CJexXLockGuard guard(m_PoolLock);
  return CountConnections();
}

void CJexXTSqlPool::DeleteIdleConnections() {
  m_Idle.DeleteAll();
}

CJexXTSqlConnection *CJexXTSqlPool::BindIdleConnection(uint64_t threadId) {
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

CJexXTSqlConnection *CJexXTSqlPool::CreateConnection(std::string *error) {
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

CJexXTSqlConnection *CJexXTSqlPool::AcquireConnection(bool createAllowed, std::string *error) {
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

void CJexXTSqlPool::ReleaseConnection() {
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

void CJexXTSqlPool::ClosePool() {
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

bool CJexXTSqlPool::BeginTransaction(std::string *error) {
  CJexXTSqlConnection *connection = AcquireConnection(true, error);
  if (connection == nullptr) return false;
  if (!connection->IsConnected()) return false;
  return connection->StartTransaction(error);
}

bool CJexXTSqlPool::Commit(std::string *error) {
  CJexXTSqlConnection *connection = AcquireConnection(false, error);
  if (connection == nullptr || !connection->IsConnected()) return false;
  if (connection->Commit(error)) return true;
  // The transaction must not stay open after a failed commit.
  (void)connection->Rollback(nullptr);
  return false;
}

void CJexXTSqlPool::Rollback() {
  CJexXTSqlConnection *connection = AcquireConnection(false, nullptr);
  // Every failure is ignored: there is nothing left to undo.
  if (connection != nullptr && connection->IsConnected()) (void)connection->Rollback(nullptr);
}

CJexXTSqlQuery *CJexXTSqlPool::NewQuery(std::string *error) {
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

CJexXTPagerQuery *CJexXTSqlPool::NewPagerQuery(CJexXPager *pager, std::string *error) {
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

bool CJexXTSqlPool::InitConnection(CJexXTSqlConnection *, std::string *) { return true; }
