// The threads that serve the connections of a stream server.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/jexxlock.h"
#include "foundation/jexxthreadsafety.h"
#include "platform/wakeevent.h"
#include "worker/jexxconnectionloop.h"

// A server thread whose connection ended waits this long to accept again, then it ends.
inline constexpr uint32_t kRunnerIdleMillis = 10000;

class CJexXThread;

// A pool of threads each of which serves one connection at a time. The thread that accepts a
// connection serves it itself and hands accepting on to a thread whose connection ended (a new
// thread only when none waits), which spares a thread start and a hand-over of the connection.
// Each thread keeps one connection loop for all the connections it serves.
class CJexXServingThreads {
 public:
  // What the pool asks of its server; called on the pool's threads.
  class CJexXServer {
   public:
    virtual ~CJexXServer() = default;
    // Waits for the next connection: its handle, or -1 once the server stops.
    virtual int AcceptNext() = 0;
    // Serves an accepted connection with the thread's loop until it ended.
    virtual void Serve(int handle, CJexXConnectionLoop &loop) = 0;
    // True once the server stops.
    virtual bool IsStopping() = 0;
    // Readable once the server stops: ends the waits of idle threads.
    virtual int GetStopFd() = 0;
  };

  // threadCount: the server's count of its threads, raised and lowered for every thread of the
  // pool. Both must outlive every thread of the pool (the server waits for the count to be 0).
  CJexXServingThreads(CJexXServer *server, CJexXIntLock *threadCount);
  CJexXServingThreads(const CJexXServingThreads &) = delete;
  CJexXServingThreads &operator=(const CJexXServingThreads &) = delete;

  // Starts the accept thread. False when no thread could be started (the count is as before).
  [[nodiscard]] bool Start();

 private:
  // A thread between two connections.
  struct CJexXRunner {
    platform::WakeEvent wake;  // signalled when the thread is to take over accepting
    // Set under m_RunnerLock; the woken thread reads it without the lock, so that it does not
    // queue on the lock that the thread handing over still holds while it signals.
    std::atomic<bool> leads{false};
  };

  static void ThreadMain(void *context, CJexXThread *thread);
  // Makes a waiting thread (or else a new one) the accept thread; false when neither can be had
  // (the caller then goes on accepting after its connection).
  bool HandOverAccepting();
  // Waits up to kRunnerIdleMillis to become the accept thread again: true when made so, false
  // when the time passed or the server stopped (the thread then ends).
  bool WaitToLead(CJexXRunner *runner, CJexXConnectionLoop *loop);

  CJexXServer *const m_Server;
  CJexXIntLock *const m_ThreadCount;
  CJexXLock m_RunnerLock;
  std::vector<CJexXRunner *> m_IdleRunners GUARDED_BY(m_RunnerLock);
};
