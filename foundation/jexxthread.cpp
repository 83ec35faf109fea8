/*
 * Implements library threads that count themselves in a process-wide counter and run Execute on a
 * system thread through ThreadMain, where anything thrown is caught and logged. A
 * free-on-terminate thread is detached and deletes itself after Execute; any other thread keeps
 * its std::thread for the owner to join. The starter functions check the live count against the
 * limit, then make and start a standard thread. The helper class pairs an owned thread with stop
 * and wake flags behind a mutex and a condition variable, so its callback sleeps in Wait.
 */
#include "foundation/jexxthread.h"

#include <exception>
#include <memory>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxlog.h"
#include "platform/clock.h"
#include "platform/errortext.h"
#include "platform/thread.h"

namespace {

// Never destroyed: threads may still leave the counter while static objects are torn down.
CJexXIntLock &LiveThreadCounter() {
  static CJexXIntLock *counter = new CJexXIntLock;
  return *counter;
}

void ReportThreadException(const std::string &threadName, const std::string &what) noexcept {
  try {
    // A named thread gives "relay->boom"; an unnamed one gives the bare text.
    const std::string message = threadName.empty() ? what : threadName + "->" + what;
    GetJexXLog().Write(FormatLanguageText("CJexXThread->Execute thread %d catched exception \"%s\".",
                                          GetCallingThreadId(), message));
  } catch (const std::exception &) {
    // Out of memory while reporting: the thread still ends quietly.
  }
}

}  // namespace

CJexXThread::CJexXThread(bool freeOnTerminate) : m_FreeOnTerminate(freeOnTerminate) {
  // The object counts from here until its destructor, even when Start fails, so a caller-owned
  // object that never ran stays counted until it is deleted.
  LiveThreadCounter().Increment();
}

CJexXThread::~CJexXThread() {
  // A class derived from this one has waited already; this covers a thread that deletes
  // itself, which never waits for itself.
  if (m_Thread.joinable()) {
    // Joining its own thread would throw inside a destructor, so a thread deleting itself detaches
    // instead.
    if (m_Thread.get_id() == std::this_thread::get_id())
      m_Thread.detach();
    else
      m_Thread.join();
  }
  LiveThreadCounter().Decrement();
}

bool CJexXThread::Start(std::string *error) {
  if (m_Started) {
    platform::SetError(error, GetLanguageText("CJexXThread->The thread is started already."));
    return false;
  }
  // A free-on-terminate thread may delete this object as soon as it runs: decide everything
  // that touches the object before the thread exists.
  const bool detach = m_FreeOnTerminate;
  // Set before the thread exists so a second Start is refused; each failure case resets it.
  m_Started = true;
  std::thread thread;
  std::string reason;
  switch (platform::StartSystemThread(&CJexXThread::ThreadMain, this, &thread, &reason)) {
    case platform::ThreadStartResult::kStarted:
      break;
    case platform::ThreadStartResult::kRefused:
      m_Started = false;
      platform::SetError(error, FormatLanguageText("CJexXThread->Start thread failed: %s", reason));
      return false;
    case platform::ThreadStartResult::kNoMemory:
      m_Started = false;
      platform::SetError(error, GetLanguageText("Memory not enough."));
      return false;
  }
  // A detached thread leaves m_Thread empty and not joinable, so WaitFor and the destructor never
  // wait on it.
  if (detach)
    thread.detach();
  else
    m_Thread = std::move(thread);
  return true;
}

void CJexXThread::WaitFor() {
  if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
}

void CJexXThread::ThreadMain(void *argument) {
  auto *thread = static_cast<CJexXThread *>(argument);
  thread->ExecuteGuarded();
  // The flag is read only after Execute returns, and nothing touches the object after the delete.
  if (thread->m_FreeOnTerminate) delete thread;
}

void CJexXThread::ExecuteGuarded() noexcept {
  try {
    Execute();
  } catch (const std::exception &e) {
    ReportThreadException(m_Name, e.what());
  } catch (...) {
    // Anything that is not a std::exception is logged with an empty text, for example
    // "listener->".
    ReportThreadException(m_Name, std::string());
  }
}

CJexXStandardThread::CJexXStandardThread(void *context, JexXThreadCallback callback, bool freeOnTerminate)
    : CJexXThread(freeOnTerminate), m_Context(context), m_Callback(callback) {}

// Waits here, before m_Context and m_Callback are destroyed, while the callback may still be using
// this object.
CJexXStandardThread::~CJexXStandardThread() { WaitFor(); }

void CJexXStandardThread::Execute() {
  if (m_Callback == nullptr) return;
  m_Callback(m_Context, this);
}

namespace {

// A named thread, not started yet; null with the reason where the live-thread limit or memory
// refuses it.
std::unique_ptr<CJexXStandardThread> MakeStandardThread(const std::string &name, JexXThreadCallback callback,
                                                        void *context, bool freeOnTerminate, std::string *error) {
  // With 1023 alive, one more passes; with 1024 alive, this refuses.
  if (LiveThreadCounter().GetValue() >= GetMaxThreadCount()) {
    platform::SetError(error, FormatLanguageText("CJexXThread->Start thread failed: %d threads are alive.",
                                                 GetMaxThreadCount()));
    return nullptr;
  }
  try {
    // If the constructor throws, nothing was counted. If SetName throws, the unique_ptr deletes
    // the object and its destructor takes it off the counter again.
    auto thread = std::make_unique<CJexXStandardThread>(context, callback, freeOnTerminate);
    thread->SetName(name);
    return thread;
  } catch (const std::exception &) {
    platform::SetError(error, GetLanguageText("Memory not enough."));
    return nullptr;
  }
}

}  // namespace

bool StartNamedThread(const std::string &name, JexXThreadCallback callback, void *context, std::string *error) {
  std::unique_ptr<CJexXStandardThread> thread = MakeStandardThread(name, callback, context, true, error);
  // On a failed Start the unique_ptr deletes the object, which restores the counter.
  if (thread == nullptr || !thread->Start(error)) return false;
  (void)thread.release();  // it deletes itself when its callback returns
  return true;
}

std::unique_ptr<CJexXThread> StartOwnedThread(const std::string &name, JexXThreadCallback callback, void *context,
                                              std::string *error) {
  std::unique_ptr<CJexXStandardThread> thread = MakeStandardThread(name, callback, context, false, error);
  if (thread == nullptr || !thread->Start(error)) return nullptr;
  return thread;
}

CJexXHelperThread::~CJexXHelperThread() { Stop(); }

bool CJexXHelperThread::Start(const std::string &name, JexXThreadCallback callback, void *context,
                              std::string *error) {
  if (m_Thread != nullptr) {
    platform::SetError(error, GetLanguageText("CJexXThread->The thread is started already."));
    return false;
  }
  {
    // Clears a stop left by an earlier Stop and any stale wake, so a restarted helper waits again.
    platform::MutexLock lock(m_Mutex);
    m_Stop = false;
    m_Woken = false;
  }
  m_Thread = StartOwnedThread(name, callback, context, error);
  return m_Thread != nullptr;
}

void CJexXHelperThread::Stop() {
  if (m_Thread == nullptr) return;
  {
    platform::MutexLock lock(m_Mutex);
    // Set under the mutex, so a Wait between its flag test and its sleep cannot miss the signal.
    m_Stop = true;
  }
  m_Changed.SignalAll();
  m_Thread.reset();  // waits for the thread
}

void CJexXHelperThread::Wake() {
  {
    platform::MutexLock lock(m_Mutex);
    // The flag stays set until a Wait consumes it, so a wake that comes before the wait is not
    // lost.
    m_Woken = true;
  }
  m_Changed.SignalAll();
}

bool CJexXHelperThread::Wait(uint32_t milliseconds) {
  platform::MutexLock lock(m_Mutex);
  // The timeout counts from entry. Each pass waits only for the remainder: Wait(100) woken early
  // at 30 ms sleeps 70 ms more.
  const uint64_t start = platform::GetMonotonicMillis();
  while (!m_Stop && !m_Woken) {
    if (milliseconds == kHelperWaitForever) {
      m_Changed.Wait();
      continue;
    }
    const uint64_t passed = platform::GetMonotonicMillis() - start;
    if (passed >= milliseconds) break;
    (void)m_Changed.WaitFor(static_cast<uint32_t>(milliseconds - passed));
  }
  // Consumes the wake so each wake brings one round. A timeout also returns true.
  m_Woken = false;
  return !m_Stop;
}

bool CJexXHelperThread::IsStopped() {
  platform::MutexLock lock(m_Mutex);
  return m_Stop;
}

bool StartThread(JexXThreadCallback callback, void *context, std::string *error) {
  return StartNamedThread(std::string(), callback, context, error);
}

int32_t GetMaxThreadCount() { return kMaxThreadCount; }

int32_t GetLiveThreadCount() { return LiveThreadCounter().GetValue(); }

// Polling ends only when every thread object, owned or self-deleting, has been destroyed.
void WaitForAllThreads() {
  while (LiveThreadCounter().GetValue() > 0) platform::SleepMillis(kThreadWaitPollMillis);
}
