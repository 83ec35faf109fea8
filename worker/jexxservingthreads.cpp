#include "worker/jexxservingthreads.h"

#include <poll.h>

#include <algorithm>
#include <new>

#include "foundation/jexxthread.h"

CJexXServingThreads::CJexXServingThreads(CJexXServer *server, CJexXIntLock *threadCount)
    : m_Server(server), m_ThreadCount(threadCount) {}

bool CJexXServingThreads::Start() {
  m_ThreadCount->Increment();
  if (StartThread(&CJexXServingThreads::ThreadMain, this)) return true;
  m_ThreadCount->Decrement();
  return false;
}

void CJexXServingThreads::ThreadMain(void *context, CJexXThread *) {
  auto *pool = static_cast<CJexXServingThreads *>(context);
  CJexXRunner runner;
  {
    CJexXConnectionLoop loop;
    loop.Bind();
    for (bool leading = true; leading;) {
      const int handle = pool->m_Server->AcceptNext();
      if (handle < 0) break;
      // The thread that accepted serves the connection at once; another one takes over accepting.
      const bool handedOver = pool->HandOverAccepting();
      pool->m_Server->Serve(handle, loop);
      leading = !handedOver || pool->WaitToLead(&runner, &loop);
    }
  }
  {
    // A hand-over may still be signalling this thread's event: the runner must outlive it.
    CJexXLockGuard guard(pool->m_RunnerLock);
  }
  pool->m_ThreadCount->Decrement();
}

bool CJexXServingThreads::HandOverAccepting() {
  {
    CJexXLockGuard guard(m_RunnerLock);
    if (!m_IdleRunners.empty()) {
      CJexXRunner *runner = m_IdleRunners.back();
      m_IdleRunners.pop_back();
      runner->leads.store(true);
      // Signalled under the lock: the runner's thread takes the lock before it ends.
      runner->wake.Signal();
      return true;
    }
  }
  return Start();
}

bool CJexXServingThreads::WaitToLead(CJexXRunner *runner, CJexXConnectionLoop *loop) {
  {
    CJexXLockGuard guard(m_RunnerLock);
    if (m_Server->IsStopping() || !runner->wake.IsValid()) return false;
    // Hand-overs signal under this lock, so none of an earlier one is left once it is cleared.
    runner->wake.Clear();
    runner->leads.store(false);
    try {
      m_IdleRunners.push_back(runner);
    } catch (const std::bad_alloc &) {
      return false;
    }
  }
  pollfd entries[2] = {{runner->wake.GetFd(), POLLIN, 0}, {m_Server->GetStopFd(), POLLIN, 0}};
  // A thread that waits longer than a moment gives its read buffer back first.
  if (poll(entries, 2, static_cast<int>(kReadBufferKeepMillis)) == 0) {
    loop->ReleaseReadBuffer();
    poll(entries, 2, static_cast<int>(kRunnerIdleMillis - kReadBufferKeepMillis));
  }
  if (runner->leads.load()) return true;
  CJexXLockGuard guard(m_RunnerLock);
  if (runner->leads.load()) return true;
  m_IdleRunners.erase(std::find(m_IdleRunners.begin(), m_IdleRunners.end(), runner));
  return false;
}
