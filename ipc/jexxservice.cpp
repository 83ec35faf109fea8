/*
 * Runs the process as a named service. A process-wide object takes a state file for the name and
 * writes each state change into it. It also turns stop signals into a shutdown.
 * StartDispatcherThread registers through ServiceMain and RegisterHeld, then starts a thread whose
 * Dispatch loop waits for a stop signal or a wake and passes stops to ControlHandler. GetState and
 * Stop read the state file of whatever process holds the name, not this object's own state.
 */
#include "ipc/jexxservice.h"

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxmainthread.h"
#include "foundation/jexxthread.h"
#include "foundation/jexxtimeout.h"
#include "ipc/jexxprocess.h"
#include "platform/errortext.h"
#include "platform/messagequeue.h"
#include "platform/thread.h"

namespace {

// RegisterHeld also gives this text for names that are not empty but invalid.
constexpr const char *kNameEmpty = "CJexXService->Service name can't be empty.";
constexpr const char *kDispatcherThreadName = "ServiceDispatcher";
constexpr const char *kLogReport = "CJexXService.Report:";
constexpr const char *kLogDispatch = "CJexXService.Dispatch:";
constexpr const char *kNotifyReady = "READY=1";
constexpr const char *kNotifyStopping = "STOPPING=1";

// Only ASCII letters, digits and the four signs pass; every byte of a multi-byte UTF-8 character
// is 0x80 or above and fails each test.
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '@' || c == '-';
}

}  // namespace

// Joins the dispatcher and gives up the state file, so a destroyed host leaves its name free for
// another start.
CJexXService::~CJexXService() { EndService(); }

bool CJexXService::IsValidServiceName(const std::string &name) {
  // 64 characters pass and 65 fail; "." and ".." would pass the character loop, so they are turned
  // away here.
  if (name.empty() || name.size() > kServiceNameMaxLength || name == "." || name == "..") return false;
  for (const char c : name)
    if (!IsNameCharacter(c)) return false;
  return true;
}

std::string CJexXService::GetServiceName() {
  CJexXLockGuard guard(m_Lock);
  return m_Name;
}

void CJexXService::SetServiceName(const std::string &name) {
  CJexXLockGuard guard(m_Lock);
  m_Name = name;
}

void CJexXService::SetApplicationWindow(uintptr_t window) {
  CJexXLockGuard guard(m_Lock);
  m_ApplicationWindow = window;
}

void CJexXService::SetStopCallback(JexXServiceStopCallback callback, void *context) {
  CJexXLockGuard guard(m_Lock);
  m_StopCallback = callback;
  m_StopContext = context;
}

int32_t CJexXService::GetState() {
  const std::string name = GetServiceName();
  if (!IsValidServiceName(name)) return -1;
  int32_t pid = 0;
  int32_t state = 0;
  std::string error;
  switch (platform::ReadServiceState(name, &pid, &state, &error)) {
    case platform::ServiceStateRead::kHeld:
      // A holder that has written state 0 has not reported yet, so it counts as starting.
      return state != 0 ? state : kServiceStartPending;
    case platform::ServiceStateRead::kNotHeld:
      return kServiceStopped;
    // Both kMissing and kFailed land here; an invalid name has already returned -1 before any
    // read.
    default:
      return -1;
  }
}

bool CJexXService::IsRunning() {
  CJexXLockGuard guard(m_Lock);
  // GetState takes m_Lock again through GetServiceName, which works only because the lock is
  // re-entrant.
  return GetState() == kServiceRunning;
}

bool CJexXService::Stop(std::string *error) {
  const std::string name = GetServiceName();
  // Only emptiness is checked here, not IsValidServiceName.
  if (name.empty()) {
    platform::SetError(error, GetLanguageText(kNameEmpty));
    return false;
  }
  int32_t pid = 0;
  int32_t state = 0;
  switch (platform::ReadServiceState(name, &pid, &state, error)) {
    // No state file means the service never ran here, so error keeps the system's text while the
    // result is true.
    case platform::ServiceStateRead::kMissing:
      return true;
    case platform::ServiceStateRead::kFailed:
      return false;
    case platform::ServiceStateRead::kNotHeld:
      return true;
    case platform::ServiceStateRead::kHeld:
      break;
  }
  // A service that is starting, paused or stopped gets no signal; for example, state 7 returns
  // true at once.
  if (state != kServiceRunning) return true;
  if (!platform::SendStopSignal(pid, error)) return false;
  CJexXTimeout timeout;
  // Polls every 100 ms for at most 5000 ms, and the result is true whether the service stopped or
  // the wait ran out.
  while (!timeout.IsExpired(kServiceStopWaitMillis)) {
    const platform::ServiceStateRead read = platform::ReadServiceState(name, &pid, &state, error);
    if (read != platform::ServiceStateRead::kHeld || state == kServiceStopped) break;
    platform::SleepMillis(kServiceStopPollMillis);
  }
  return true;
}

bool CJexXService::StartDispatcherThread(std::string *error) {
  if (m_Dispatcher != nullptr) {
    platform::SetError(error, GetLanguageText("CJexXThread->The thread is started already."));
    return false;
  }
  // Registering first means a start that loses the state file to another process returns before
  // the signals or any thread change.
  if (!ServiceMain(error)) return false;
  if (!m_Wake.IsValid()) {
    platform::SetError(error, m_Wake.GetError());
    return false;
  }
  // Drops any earlier wake so the new dispatcher does not end at once.
  m_Wake.Clear();
  // From here on a stop signal runs the stop callback before the main loop hears of it.
  platform::HandOverStopSignals();
  m_Dispatcher = StartOwnedThread(kDispatcherThreadName, &CJexXService::DispatcherMain, this, error);
  return m_Dispatcher != nullptr;
}

platform::ServiceLockResult CJexXService::Register(std::string *error) {
  CJexXLockGuard guard(m_Lock);
  return RegisterHeld(error);
}

platform::ServiceLockResult CJexXService::RegisterHeld(std::string *error) {
  // Registering twice does no harm: a held file answers kAcquired and nothing is written.
  if (m_StateFile.IsHeld()) return platform::ServiceLockResult::kAcquired;
  if (!IsValidServiceName(m_Name)) {
    platform::SetError(error, GetLanguageText(kNameEmpty));
    return platform::ServiceLockResult::kFailed;
  }
  const platform::ServiceLockResult result = m_StateFile.Acquire(m_Name, error);
  // Replaces Acquire's text with the translated running-already text, e.g. "The service unit is
  // running already." for the name unit.
  if (result == platform::ServiceLockResult::kHeldElsewhere)
    platform::SetError(error, FormatLanguageText(kServiceRunningAlready, m_Name));
  if (result != platform::ServiceLockResult::kAcquired) return result;
  m_State = kServiceStartPending;
  m_ReportFailureLogged = false;
  // Writes the start-pending state, so the file reads "<pid> 2" until ServiceMain writes 4.
  Report();
  return result;
}

bool CJexXService::ServiceMain(std::string *error) {
  CJexXLockGuard guard(m_Lock);
  if (RegisterHeld(error) != platform::ServiceLockResult::kAcquired) return false;
  m_State = kServiceRunning;
  Report();
  return true;
}

void CJexXService::ControlHandler(uint32_t control) {
  CJexXLockGuard guard(m_Lock);
  // Before registration, or after EndService, a control changes nothing and writes nothing.
  if (!m_StateFile.IsHeld()) return;
  switch (control) {
    case kServiceControlStop:
    case kServiceControlShutdown: {
      std::string error;
      (void)platform::NotifyServiceManager(kNotifyStopping, &error);  // nothing to tell without systemd
      // A callback that answers false leaves m_State as it was, so the report below rewrites the
      // unchanged state and Dispatch keeps waiting.
      if (m_StopCallback == nullptr || m_StopCallback(m_StopContext)) {
        // The application window belongs to the main thread, whose loop takes WM_CLOSE as well.
        if (m_ApplicationWindow != 0)
          (void)platform::PostThreadMessage(GetMainThreadId(), platform::ThreadMessage{platform::WM_CLOSE, 0, 0});
        (void)PostQuitToMainThread();  // a main thread that has ended needs no quit
        m_State = kServiceStopped;
      }
      break;
    }
    case kServiceControlPause:
      m_State = kServicePaused;
      break;
    case kServiceControlContinue:
      m_State = kServiceRunning;
      break;
    default:
      break;
  }
  // Every control on a held file rewrites the state, including interrogate and unknown controls,
  // which change nothing else.
  Report();
}

int32_t CJexXService::GetReportedState() {
  CJexXLockGuard guard(m_Lock);
  return m_State;
}

void CJexXService::ReportReady() {
  CJexXLockGuard guard(m_Lock);
  // A stop that came first has said STOPPING already.
  if (!m_StateFile.IsHeld() || m_State != kServiceRunning) return;
  std::string error;
  (void)platform::NotifyServiceManager(kNotifyReady, &error);  // nothing to tell without systemd
}

void CJexXService::EndService() {
  // The thread is joined before m_Lock is taken. The dispatcher may be waiting for m_Lock inside
  // ControlHandler, so joining while holding the lock would never return.
  if (m_Dispatcher != nullptr) {
    m_Wake.Signal();
    m_Dispatcher.reset();  // waits for the thread
  }
  CJexXLockGuard guard(m_Lock);
  if (!m_StateFile.IsHeld()) return;
  // A stop through ControlHandler has already written kServiceStopped, so it is not written a
  // second time.
  if (m_State != kServiceStopped) {
    m_State = kServiceStopped;
    Report();
  }
  m_StateFile.Release();
}

void CJexXService::DispatcherMain(void *context, CJexXThread *) { static_cast<CJexXService *>(context)->Dispatch(); }

void CJexXService::Dispatch() {
  for (;;) {
    int signalNumber = 0;
    std::string error;
    switch (platform::WaitStopSignal(m_Wake.GetFd(), &signalNumber, &error)) {
      case platform::StopSignalWait::kSignal:
        ControlHandler(kServiceControlStop);
        // A refused stop leaves the state running, so the loop goes on to wait for the next
        // signal.
        if (GetReportedState() == kServiceStopped) return;
        break;
      case platform::StopSignalWait::kWoken:
        return;
      case platform::StopSignalWait::kFailed:
        GetJexXLog().Write(kLogDispatch + error);
        return;
    }
  }
}

void CJexXService::Report() {
  std::string error;
  if (m_StateFile.Write(m_State, &error)) return;
  // Only the first failed write after each registration reaches the log.
  if (m_ReportFailureLogged) return;
  m_ReportFailureLogged = true;
  GetJexXLog().Write(kLogReport + error);
}

CJexXService &GetJexXService() {
  // Never destroyed: the dispatcher may run until the program's end, which ends it first.
  static CJexXService *service = new CJexXService();
  return *service;
}
