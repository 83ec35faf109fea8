// The per-thread connection pool.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "storage/jexxtsqlsqlite.h"
#include "tests/support/logcapture.h"
#include "tests/support/sqltest.h"
#include "tests/support/testutil.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class SqlPool : public testing::Test {
 protected:
  SqlPool() {
    m_Sql->SetDatabase(m_Dir.File("pool.db"));
    std::string error;
    // Opening leaves a connection bound to the test thread; later tests count it (three
    // connections in the ended-thread test) or hand it back first (the full-pool test).
    EXPECT_TRUE(m_Sql->OpenVersioned(nullptr, 1, &error)) << error;
  }

  testutil::TempDir m_Dir;
  // Declared after m_Dir, so it is destroyed first and the pool closes before the temporary
  // directory goes.
  std::unique_ptr<CJexXTSql> m_Sql = std::make_unique<CJexXTSqlSqlite>();
};

// A thread that takes a connection, holds it until told to go on, then hands it back
// (or not) and ends.
class Holder {
 public:
  // The thread acquires, signals, waits for Go, then hands back only when release is set. It then
  // ends, and its id is never reused, so an unreleased connection stays bound.
  Holder(CJexXTSql *sql, bool release) : m_Thread([this, sql, release] {
      std::string error;
      m_Connection = sql->AcquireConnection(true, &error);
      m_Acquired.set_value();
      m_Go.get_future().wait();
      if (release) sql->ReleaseConnection();
    }) {}
  // Go comes before join, so destruction never blocks on a thread that is still waiting; once join
  // returns, a releasing holder has handed its connection back.
  ~Holder() {
    Go();
    m_Thread.join();
  }
  CJexXTSqlConnection *WaitAcquired() {
    m_AcquiredFuture.wait();
    return m_Connection;
  }
  void Go() {
    // m_Gone stops a second set_value, which would throw.
    if (!m_Gone) m_Go.set_value();
    m_Gone = true;
  }

 private:
  CJexXTSqlConnection *m_Connection = nullptr;
  std::promise<void> m_Acquired, m_Go;
  // Shared so that WaitAcquired can be called again later, as the full-pool test does.
  std::shared_future<void> m_AcquiredFuture = m_Acquired.get_future().share();
  bool m_Gone = false;
  // Declared last, so the thread starts only after the promises and futures exist.
  std::thread m_Thread;
};

TEST_F(SqlPool, AThreadKeepsItsConnectionAndOtherThreadsGetTheirOwn) {
  std::string error;
  // Both queries sit on the test thread's single connection, hence two data sets and one
  // connection.
  std::unique_ptr<CJexXTSqlQuery> first(m_Sql->NewQuery(&error)), second(m_Sql->NewQuery(&error));
  CJexXTSqlConnection *mine = m_Sql->AcquireConnection(false, &error);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->GetDataSetCount(), 2);
  EXPECT_EQ(m_Sql->GetConnectionCount(), 1);
  // Mine stays bound to this thread, so the other thread needs a second connection.
  Holder other(m_Sql.get(), true);
  CJexXTSqlConnection *theirs = other.WaitAcquired();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(m_Sql->GetConnectionCount(), 2);
}

TEST_F(SqlPool, AConnectionHandedBackServesTheNextThreadStillConnected) {
  // After release, the connection waits idle and is bound unchanged to the next thread.
  CJexXTSqlConnection *mine = m_Sql->AcquireConnection(true, nullptr);
  m_Sql->ReleaseConnection();
  Holder other(m_Sql.get(), true);
  EXPECT_EQ(other.WaitAcquired(), mine);
  EXPECT_TRUE(mine->IsConnected());
  EXPECT_EQ(m_Sql->GetConnectionCount(), 1);
}

TEST_F(SqlPool, CommitNeedsAConnectionAndRollbackDoesNot) {
  CJexXTSqlSqlite fresh;
  fresh.SetDatabase(m_Dir.File("fresh.db"));
  std::string error;
  // Commit acquires without creating, so a pool with no connection fails, and Rollback creates
  // none either.
  EXPECT_FALSE(fresh.Commit(&error));
  EXPECT_EQ(error, "No connection in pool.");
  fresh.Rollback();
  EXPECT_EQ(fresh.GetConnectionCount(), 0);
}

TEST_F(SqlPool, AConnectionHandedBackWithAnOpenTransactionIsRolledBackAndLogged) {
  testutil::LogCapture log;
  std::string error;
  ASSERT_TRUE(m_Sql->BeginTransaction(&error)) << error;
  // The nested begin is a savepoint; release rolls back level by level until no transaction is
  // left, yet logs only once.
  ASSERT_TRUE(m_Sql->BeginTransaction(&error)) << error;
  ASSERT_TRUE(m_Sql->WriteUserConfig("k", "uncommitted", &error)) << error;
  CJexXTSqlConnection *connection = m_Sql->AcquireConnection(false, &error);
  m_Sql->ReleaseConnection();
  EXPECT_FALSE(connection->InTransaction());
  EXPECT_EQ(testutil::CountOccurrences(
                log.Text(), "A connection was handed back with its transaction open; the transaction was rolled back."),
            1u);
  // Another thread takes it without the write lock or the work of the first.
  Holder other(m_Sql.get(), true);
  EXPECT_EQ(other.WaitAcquired(), connection);
  // The uncommitted row is gone and a separate connection can write, so no lock survived.
  EXPECT_TRUE(sqltest::Rows(m_Dir.File("pool.db"), "SELECT value FROM tbl_user_config WHERE name='k'").empty());
  EXPECT_TRUE(sqltest::Exec(m_Dir.File("pool.db"), "INSERT INTO tbl_user_config(name,value) VALUES('x','y')", &error))
      << error;
}

TEST_F(SqlPool, AThreadThatEndsHoldingAConnectionNeverPassesItOn) {
  // This shortens teardown: the ended thread's connection is abandoned after 100 ms.
  m_Sql->SetPoolCloseTimeout(100);
  CJexXTSqlConnection *abandoned = nullptr;
  std::thread ended([&] {
    std::string error;
    abandoned = m_Sql->AcquireConnection(true, &error);
    // The thread ends without releasing, so the connection stays bound under an id that no later
    // thread gets.
    ASSERT_TRUE(m_Sql->BeginTransaction(&error)) << error;
  });
  ended.join();
  // Threads that come later, however many, never get it with its transaction.
  for (int i = 0; i < 20; ++i) {
    // Each holder releases, so all twenty reuse one idle connection.
    Holder later(m_Sql.get(), true);
    CJexXTSqlConnection *connection = later.WaitAcquired();
    ASSERT_NE(connection, abandoned);
    EXPECT_FALSE(connection->InTransaction());
  }
  EXPECT_TRUE(abandoned->InTransaction());
  EXPECT_EQ(m_Sql->GetConnectionCount(), 3);  // the fixture's, the ended thread's, one idle
}

TEST_F(SqlPool, AFullPoolGivesAThreadOnlyWhatAnotherHandsBack) {
  m_Sql->SetPoolCloseTimeout(1000);
  // The handed-back fixture connection becomes idle, and the first holder takes it, keeping the
  // total at 256.
  m_Sql->ReleaseConnection();
  std::vector<std::unique_ptr<Holder>> holders;
  for (int i = 0; i < kSqlMaxConnections; ++i) {
    holders.push_back(std::make_unique<Holder>(m_Sql.get(), true));
    ASSERT_NE(holders.back()->WaitAcquired(), nullptr) << i;
  }
  EXPECT_EQ(m_Sql->GetConnectionCount(), kSqlMaxConnections);

  std::string error;
  auto start = steady_clock::now();
  std::thread late([&] { EXPECT_EQ(m_Sql->AcquireConnection(true, &error), nullptr); });
  late.join();
  // The late thread waits 10 rounds of 300 ms, about 3000 ms; the 50 ms allows for timer slack.
  EXPECT_GE(steady_clock::now() - start, milliseconds(kSqlPoolWaitRounds * kSqlPoolWaitMillis - 50));
  EXPECT_EQ(error, "Database max connections 256 reached.");

  // One hands its connection back while the late thread waits: the late thread gets it.
  CJexXTSqlConnection *handedBack = holders.front()->WaitAcquired();
  CJexXTSqlConnection *got = nullptr;
  std::thread waiting([&] {
    got = m_Sql->AcquireConnection(true, nullptr);
    m_Sql->ReleaseConnection();
  });
  // At 400 ms the waiting thread is inside its wait rounds, well before the 3000 ms limit, when
  // the holder hands back.
  std::this_thread::sleep_for(milliseconds(400));
  holders.front()->Go();
  waiting.join();
  EXPECT_EQ(got, handedBack);
  EXPECT_EQ(m_Sql->GetConnectionCount(), kSqlMaxConnections);
  holders.clear();
  // Each destroyed holder releases its connection, so all 256 go idle and none are deleted.
  EXPECT_EQ(m_Sql->GetConnectionCount(), kSqlMaxConnections);  // all idle now
}

TEST_F(SqlPool, AnIdleConnectionThatStillHasAQueryIsDroppedAndTheQueryDetached) {
  std::string error;
  CJexXTSqlConnection *first = m_Sql->AcquireConnection(true, &error);
  std::unique_ptr<CJexXTSqlQuery> leftOver(m_Sql->NewQuery(&error));
  // Handed back too early: the query is still attached.
  m_Sql->ReleaseConnection();
  // The idle connection still has leftOver attached, so it is deleted and a new one is created;
  // the count stays 1.
  CJexXTSqlConnection *next = m_Sql->AcquireConnection(true, &error);
  ASSERT_NE(next, nullptr) << error;
  EXPECT_EQ(m_Sql->GetConnectionCount(), 1);
  EXPECT_FALSE(leftOver->ExecuteSqlText("SELECT 1", &error));
  EXPECT_EQ(error, "The query has no connection.");
  leftOver.reset();
  (void)first;
}

TEST_F(SqlPool, ClosingRefusesNewWorkAndWaitsForTheThreadsThatHoldConnections) {
  std::promise<void> acquired;
  std::string refusal;
  CJexXTSql *sql = m_Sql.get();
  // The worker keeps opening queries until the close sets the pause, so the refusal comes from
  // NewQuery's pause check.
  std::thread worker([&] {
    std::string error;
    std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(&error));
    acquired.set_value();
    const auto limit = steady_clock::now() + std::chrono::seconds(30);
    while (steady_clock::now() < limit) {
      std::unique_ptr<CJexXTSqlQuery> more(sql->NewQuery(&refusal));
      if (!more) break;
      std::this_thread::sleep_for(milliseconds(1));
    }
    query.reset();
    sql->ReleaseConnection();
  });
  acquired.get_future().wait();
  // The loop bound of 30 s only guards against a hang.
  delete m_Sql.release();  // returns once the worker has handed its connection back
  worker.join();
  EXPECT_EQ(refusal, "Database connect paused,please try later.");
}

TEST_F(SqlPool, ConnectionsStillHeldAfterTheCloseTimeOutAreLeftToTheirThreads) {
  testutil::LogCapture log;
  std::promise<void> acquired, closed;
  std::string runError;
  bool ranAfterClose = false;
  std::thread worker([&] {
    std::string error;
    std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
    acquired.set_value();
    closed.get_future().wait();
    // Succeeds because the timed-out close abandons the connection instead of deleting it.
    ranAfterClose = query->ExecuteSqlText("SELECT 1", &runError);
  });
  acquired.get_future().wait();
  m_Sql->SetPoolCloseTimeout(200);
  m_Sql.reset();
  closed.set_value();
  worker.join();
  EXPECT_TRUE(ranAfterClose) << runError;
  const std::string text = log.Text();
  EXPECT_EQ(testutil::CountOccurrences(text, "Close database pool timeout,please check program."), 1u);
  EXPECT_EQ(testutil::CountOccurrences(text, "1 database connection(s) still in use by other threads were left open."),
            1u);
}

}  // namespace
