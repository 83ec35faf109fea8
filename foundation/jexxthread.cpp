#include "foundation/jexxthread.h"

#include <exception>
#include <system_error>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxlog.h"
#include "platform/thread.h"

namespace {

// Never destroyed: threads may still leave the counter while static objects are torn down.
CJexXIntLock &LiveThreadCounter() {
  static CJexXIntLock *counter = new CJexXIntLock;
  return *counter;
}

void ReportThreadException(const std::string &threadName, const std::string &what) noexcept {
  try {
    const std::string message = threadName.empty() ? what : threadName + "->" + what;
    GetJexXLog().Write(FormatLanguageText("CJexXThread->Execute thread %d catched exception \"%s\".",
                                          GetCallingThreadId(), message));
  } catch (const std::exception &) {
    // Out of memory while reporting: the thread still ends quietly.
  }
}

}  // namespace

CJexXThread::CJexXThread(bool freeOnTerminate) : m_FreeOnTerminate(freeOnTerminate) {
  LiveThreadCounter().Increment();
}

CJexXThread::~CJexXThread() {
  if (m_Thread.joinable()) {
    if (m_Thread.get_id() == std::this_thread::get_id())
      m_Thread.detach();
    else
      m_Thread.join();
  }
  LiveThreadCounter().Decrement();
}

bool CJexXThread::Start() {
  if (m_Started) return false;
  // A free-on-terminate thread may delete this object as soon as it runs: decide everything
  // that touches the object before the thread exists.
  const bool detach = m_FreeOnTerminate;
  m_Started = true;
  try {
    std::thread thread(&CJexXThread::ThreadMain, this);
    if (detach)
      thread.detach();
    else
      m_Thread = std::move(thread);
  } catch (const std::system_error &) {
    m_Started = false;
    return false;
  }
  return true;
}

void CJexXThread::WaitFor() {
  if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
}

void CJexXThread::ThreadMain(CJexXThread *thread) {
  thread->ExecuteGuarded();
  if (thread->m_FreeOnTerminate) delete thread;
}

void CJexXThread::ExecuteGuarded() noexcept {
  try {
    Execute();
  } catch (const std::exception &e) {
    ReportThreadException(m_Name, e.what());
  } catch (...) {
    ReportThreadException(m_Name, std::string());
  }
}

CJexXStandardThread::CJexXStandardThread(void *context, JexXThreadCallback callback, bool freeOnTerminate)
    : CJexXThread(freeOnTerminate), m_Context(context), m_Callback(callback) {}

void CJexXStandardThread::Execute() {
  if (m_Callback == nullptr) return;
  m_Callback(m_Context, this);
}

bool StartNamedThread(const std::string &name, JexXThreadCallback callback, void *context) {
  if (LiveThreadCounter().GetValue() >= GetMaxThreadCount()) return false;
  CJexXStandardThread *thread = nullptr;
  try {
    thread = new CJexXStandardThread(context, callback, true);
    thread->SetName(name);
  } catch (const std::exception &) {
    delete thread;
    return false;
  }
  if (thread->Start()) return true;
  delete thread;
  return false;
}

bool StartThread(JexXThreadCallback callback, void *context) { return StartNamedThread(std::string(), callback, context); }

int32_t GetMaxThreadCount() { return kMaxThreadCount; }

int32_t GetLiveThreadCount() { return LiveThreadCounter().GetValue(); }

void WaitForAllThreads() {
  while (LiveThreadCounter().GetValue() > 0) platform::SleepMillis(kThreadWaitPollMillis);
}
