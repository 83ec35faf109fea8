// The connections of the SQL layer's database object: its connection settings, the pool
// that gives each thread its own connection, transactions on the calling thread's
// connection, and new queries on it.
//
// Threads: any thread may use a database object. A thread's first query binds a pooled
// connection to it; its queries and its open transaction live on that connection until it
// hands it back with ReleaseConnection. A thread deletes its queries before it hands its
// connection back, and every thread has handed its connection back before the database
// object is deleted.
//
// Texts: every message passes through the language table (jexxlocale.h). Only the failures
// to create or connect a connection and to open a query carry the "FireDAC->" prefix before
// the driver's message; other driver failures give its message alone.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxlist.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxmap.h"
#include "foundation/jexxpager.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxthreadsafety.h"
#include "storage/jexxtsqldialect.h"
#include "storage/jexxtsqlquery.h"

class CJexXSearchEngine;

// The pool: at most this many connections per database; a thread that finds it full looks
// for a released connection this many times, this far apart; the close waits this long for
// the threads that still hold connections.
inline constexpr int32_t kSqlMaxConnections = 256;
inline constexpr int kSqlPoolWaitRounds = 10;
inline constexpr uint32_t kSqlPoolWaitMillis = 300;
inline constexpr uint32_t kSqlPoolCloseTimeoutMillis = 180000;

class CJexXTSqlPool : public CJexXTSqlDialect {
 public:
  CJexXTSqlPool();
  // Deletes the search engine, then closes the pool: refuses every later acquire, hands the
  // calling thread's connection back and waits up to the close time-out for the other
  // threads to hand theirs back. Connections still held after that are logged and left
  // open for their threads (never deleted under them); idle ones are deleted.
  ~CJexXTSqlPool() override;

  // "<driver name>(<database>)".
  std::string GetDatabaseDisplayName();

  // Set by the owner before the first connection.
  void SetUserName(const std::string &name) { (void)m_UserName.Set(name.c_str()); }
  void SetPassword(const std::string &password) { (void)m_Password.Set(password.c_str()); }
  void SetDatabase(const std::string &database) { (void)m_Database.Set(database.c_str()); }
  std::string GetUserName() { return m_UserName.Get().c_str(); }
  std::string GetPassword() { return m_Password.Get().c_str(); }
  std::string GetDatabase() { return m_Database.Get().c_str(); }
  // The MS SQL Server dialect's operating-system authentication flag; nothing sets it.
  CJexXIntLock &GetOSAuthenticationCell() { return m_OSAuthentication; }
  // Takes the engine over, deleting the one held before; null only deletes.
  void SetSearchEngine(CJexXSearchEngine *engine);
  CJexXSearchEngine *GetSearchEngine() const { return m_SearchEngine; }
  // The close time-out, kSqlPoolCloseTimeoutMillis unless a test shortens it.
  void SetPoolCloseTimeout(uint32_t millis) { m_CloseTimeoutMillis.SetValue(static_cast<int32_t>(millis)); }

  // Sets the driver and the connection parameters of a new connection.
  [[nodiscard]] virtual bool SetConnectionParams(CJexXTSqlConnection *connection, std::string *error) = 0;
  // Whether the server can serve the full-text indexes of the dialect. True here.
  [[nodiscard]] virtual bool CheckFullTextSupport(std::string *error);

  // The calling thread's connection: the one bound to it, else an idle one, else (when
  // creation is allowed) a new one; null with the reason. A full pool is looked at again
  // kSqlPoolWaitRounds times, kSqlPoolWaitMillis apart, for a connection that another
  // thread handed back. Threads are told apart by ids that the process never reuses.
  CJexXTSqlConnection *AcquireConnection(bool createAllowed, std::string *error);
  // Hands the calling thread's connection back to the idle list; nothing when it holds none.
  // A transaction still open on it is rolled back, and the log says so.
  void ReleaseConnection();
  // Idle plus bound connections.
  int32_t GetConnectionCount();

  // Transactions on the calling thread's connection (nested ones are savepoints).
  // Begin creates the connection when the thread has none; Commit and Rollback do not.
  // A failed commit is rolled back. Rollback ignores every failure.
  [[nodiscard]] bool BeginTransaction(std::string *error);
  [[nodiscard]] bool Commit(std::string *error);
  void Rollback();

  // A new query on the calling thread's connection (the caller owns it); null with the reason.
  CJexXTSqlQuery *NewQuery(std::string *error);
  // The same for a paged list over the pager.
  CJexXTPagerQuery *NewPagerQuery(CJexXPager *pager, std::string *error);

 protected:
  // Prepares a new connection before it connects: the dialect adds what its SQL needs.
  [[nodiscard]] virtual bool InitConnection(CJexXTSqlConnection *connection, std::string *error);

 private:
  // The calling thread's bound connection, else the first idle one that is connected and
  // has no query attached (the others are deleted on the way); null when none.
  CJexXTSqlConnection *BindIdleConnection(uint64_t threadId) EXCLUDES(m_PoolLock);
  // A new, connected connection, not yet in the pool.
  CJexXTSqlConnection *CreateConnection(std::string *error);
  int32_t CountConnections() REQUIRES(m_PoolLock);
  void DeleteIdleConnections() REQUIRES(m_PoolLock);
  void ClosePool();

  CJexXSyncWideString m_CachedParams;
  CJexXIntLock m_OSAuthentication;
  CJexXSyncWideString m_UserName;
  CJexXSyncWideString m_Password;
  CJexXSyncWideString m_Database;
  CJexXLock m_PoolLock;
  CJexXIdObjectMap<CJexXTSqlConnection *> m_InUse GUARDED_BY(m_PoolLock);  // by thread id; owned
  CJexXArray<CJexXTSqlConnection *> m_Idle GUARDED_BY(m_PoolLock);         // owned
  CJexXIntLock m_MaxConnections;  // kSqlMaxConnections
  CJexXIntLock m_Paused;          // 1 once the pool closes
  CJexXIntLock m_CloseTimeoutMillis;
  CJexXSearchEngine *m_SearchEngine = nullptr;  // owned
};
