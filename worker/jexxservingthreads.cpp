#include "worker/jexxservingthreads.h"

#include "foundation/jexxthread.h"

CJexXServingThreads::CJexXServingThreads(CJexXServer *server, CJexXThreadCount *threadCount)
    : m_Server(server), m_ThreadCount(threadCount) {}

bool CJexXServingThreads::Start() {
  m_ThreadCount->Increment();
  // The server reports a failed start with its own message.
  if (StartThread(&CJexXServingThreads::ThreadMain, this, nullptr)) return true;
  m_ThreadCount->Decrement();
  return false;
}

void CJexXServingThreads::ThreadMain(void *context, CJexXThread *) {
  auto *pool = static_cast<CJexXServingThreads *>(context);
  {
    CJexXConnectionLoop loop;
    loop.Bind();
    for (;;) {
      pool->m_Waiting.fetch_add(1);
      const int handle = pool->m_Server->AcceptNext();
      const int waitingBefore = pool->m_Waiting.fetch_sub(1);
      if (handle == kStopped) break;
      if (handle == kNoConnection) {
        // Idle: the thread ends while another one still waits.
        if (waitingBefore > 1) break;
        loop.ReleaseReadBuffer();
        continue;
      }
      // The last waiting thread took this connection: another one waits in its place. When none
      // can be started, this one waits again after its connection.
      if (waitingBefore == 1) (void)pool->Start();
      pool->m_Server->Serve(handle, loop);
    }
  }
  pool->m_ThreadCount->Decrement();
}
