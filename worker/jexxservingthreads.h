// The threads that serve the connections of a stream server.
#pragma once

#include <atomic>
#include <cstdint>

#include "worker/jexxconnectionloop.h"
#include "worker/jexxthreadcount.h"

class CJexXThread;

// A pool of threads each of which serves one connection at a time. Every thread that has no
// connection waits in the kernel's accept, which hands each new connection to exactly one of
// them; the thread serves it and then waits again. When the last waiting thread takes a
// connection, a new thread is started to wait in its place, so one always waits; a thread that
// waited the server's idle limit without a connection ends unless it is the last one waiting.
// Each thread keeps one connection loop for all the connections it serves.
class CJexXServingThreads {
 public:
  // AcceptNext's answers besides a handle.
  static constexpr int kStopped = -1;
  static constexpr int kNoConnection = -2;

  // What the pool asks of its server; called on the pool's threads.
  class CJexXServer {
   public:
    virtual ~CJexXServer() = default;
    // Waits for the next connection and records it: its handle; kNoConnection when the wait
    // ended without one (idle limit, a failed accept); kStopped once the server stops.
    virtual int AcceptNext() = 0;
    // Serves a connection that AcceptNext gave with the thread's loop until it ended.
    virtual void Serve(int handle, CJexXConnectionLoop &loop) = 0;
  };

  // threadCount: the server's count of its threads, raised and lowered for every thread of the
  // pool. Both must outlive every thread of the pool (the server waits for the count to be 0).
  CJexXServingThreads(CJexXServer *server, CJexXThreadCount *threadCount);
  CJexXServingThreads(const CJexXServingThreads &) = delete;
  CJexXServingThreads &operator=(const CJexXServingThreads &) = delete;

  // Starts a thread. False when no thread could be started (the count is as before).
  [[nodiscard]] bool Start();

 private:
  static void ThreadMain(void *context, CJexXThread *thread);

  CJexXServer *const m_Server;
  CJexXThreadCount *const m_ThreadCount;
  std::atomic<int> m_Waiting{0};  // threads inside AcceptNext
};
