/*
 * Runs one child process per item and stops it within time limits. A start raises the busy cell,
 * builds the argument words, spawns the file and records its pid and start time before
 * OnProcessStarted runs. A stop posts the quit, waits in steps, kills on timeout, then clears the
 * ids. Start, stop and reap each pass TryRaiseBusy first and lower the cell through a BusyRelease
 * on every return, so only one runs on an item at a time. The pipe item overrides the hooks: it
 * waits for the worker's pipe after a start, sends the shutdown command before the quit, and waits
 * for the pipe to go after the end.
 */
#include "ipc/jexxprocessitem.h"

#include <chrono>
#include <ctime>
#include <vector>

#include "foundation/jexxapp.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxtimeout.h"
#include "platform/thread.h"
#include "platform/errortext.h"

namespace {

// Texts with %s take the item's file name through FormatLanguageText; kPipeStartFailed is a prefix
// to which the last error is appended.
constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kStartInProgress = "CJexXProcess->Start process in progress.";
constexpr const char *kAlreadyRunning = "CJexXProcess->The process %s is running already.";
constexpr const char *kWaitTimeout = "CJexXProcess->Wait process %s finishing timeout.";
constexpr const char *kForceTerminateSuccess = "CJexXProcess->Force terminate process %s success.";
constexpr const char *kForceTerminateFailed = "CJexXProcess->Force terminate process %s failed.";
constexpr const char *kPipeStartFailed = "NamedPipeProcess.OnStartProcess.RefreshProcessStatus:";
// The first word of every non-empty command line, which GetArgumentWords then replaces with the
// file name.
constexpr const char *kProgramNamePlaceholder = ".";
constexpr double kSecondsPerDay = 86400.0;

// The local date and time as a date-time: days since 1899-12-30, the time of day as the fraction.
double LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The time of day becomes a fraction of a day; 18:00:00 gives 64800 / 86400 = 0.75, added to
  // GetToday's whole days.
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
  return GetToday() + seconds / kSecondsPerDay;
}

// Lowers the busy cell when a start or stop leaves, whichever way.
class BusyRelease {
 public:
  explicit BusyRelease(CJexXIntLock &busy) : m_Busy(busy) {}
  // Runs on every return path, the early refusals included, so no start, stop or reap leaves the
  // item busy.
  ~BusyRelease() { m_Busy.Decrement(); }
  BusyRelease(const BusyRelease &) = delete;
  BusyRelease &operator=(const BusyRelease &) = delete;

 private:
  CJexXIntLock &m_Busy;
};

}  // namespace

CJexXProcessItem::CJexXProcessItem() = default;

CJexXProcessItem::~CJexXProcessItem() = default;

void CJexXProcessItem::OnProcessStarted() {}

void CJexXProcessItem::OnProcessStopping() {}

void CJexXProcessItem::OnProcessStopped() {}

// Base: nothing to ask, so it reports success and leaves *alive and the status cell untouched.
bool CJexXProcessItem::RefreshProcessStatus(bool *, std::string *) { return true; }

bool CJexXProcessItem::TryRaiseBusy(std::string *error) {
  // Test and increment under one lock; two threads that both saw 0 would otherwise both raise busy
  // and both spawn.
  CJexXLockGuard guard(m_BusyLock);
  if (m_Busy.GetValue() > 0) {
    platform::SetError(error, GetLanguageText(kStartInProgress));
    return false;
  }
  m_Busy.Increment();
  return true;
}

std::string CJexXProcessItem::BuildCommandLine(const std::string &parameters, const std::string &extraArguments) {
  // Example: ("P D", "x y") gives ". P D x y"; both empty gives "", which GetArgumentWords turns
  // into the file name alone.
  if (parameters.empty() && extraArguments.empty()) return std::string();
  std::string line = kProgramNamePlaceholder;
  if (!parameters.empty()) line += " " + parameters;
  if (!extraArguments.empty()) line += " " + extraArguments;
  return line;
}

std::vector<std::string> CJexXProcessItem::GetArgumentWords(const std::string &extraArguments) const {
  // The first word stands for the program's name; the program gets its own path there instead.
  std::vector<std::string> words = platform::SplitCommandLine(BuildCommandLine(m_Parameters, extraArguments));
  // An empty line splits to no words, so the file name is the only word; ". serve m" gives {file,
  // "serve", "m"}.
  if (words.empty())
    words.push_back(m_FileName);
  else
    words[0] = m_FileName;
  return words;
}

bool CJexXProcessItem::StartProcess(bool, bool, const std::string &extraArguments, uint32_t, std::string *error) {
  if (!TryRaiseBusy(error)) return false;
  BusyRelease release(m_Busy);
  // Checked before the held process, so a parameters error is reported even while a process runs,
  // and nothing is spawned.
  if (!m_ParametersError.empty()) {
    platform::SetError(error, m_ParametersError);
    return false;
  }
  if (m_Process.IsHeld()) {
    platform::SetError(error, FormatLanguageText(kAlreadyRunning, m_FileName));
    return false;
  }
  std::string reason;
  if (!m_Process.Spawn(m_FileName, GetArgumentWords(extraArguments), &reason)) {
    platform::SetError(error, reason);
    return false;
  }
  // The quit is sent to the process itself, so the main-thread id is the pid too; after any
  // failure above both stay 0.
  m_ProcessId.SetValue(m_Process.GetPid());
  m_MainThreadId.SetValue(m_Process.GetPid());
  m_StartTime = LocalNow();
  // Runs while busy is still raised, since release fires only at return, so a concurrent start or
  // stop is refused until the hook's pipe wait ends.
  OnProcessStarted();
  return true;
}

bool CJexXProcessItem::Start(bool hide, bool waitForIdle, uint32_t waitMillis, std::string *error) {
  // A nonzero pid means a process is held: true with no spawn and no hook.
  if (GetProcessId() != 0) return true;
  return StartProcess(hide, waitForIdle, std::string(), waitMillis, error);
}

void CJexXProcessItem::ForceTerminate() {
  std::string reason;
  // After a failed kill the bounded wait is skipped; either way the log records the outcome.
  if (m_Process.Kill(&reason) == platform::SignalResult::kFailed) {
    GetJexXLog().Write(FormatLanguageText(kForceTerminateFailed, m_FileName));
    return;
  }
  GetJexXLog().Write(FormatLanguageText(kForceTerminateSuccess, m_FileName));
  // A killed process ends at once unless the kernel holds it; its release reaps it later then.
  (void)m_Process.WaitForExit(m_TimeLimits.killWaitMillis, &reason);
}

bool CJexXProcessItem::Stop(bool wait, std::string *error) {
  if (!TryRaiseBusy(error)) return false;
  BusyRelease release(m_Busy);
  // Never started, already stopped or reaped: true at once, with no hook called.
  if (GetMainThreadId() == 0) return true;
  OnProcessStopping();
  CJexXTimeout timeout;
  bool posted = false;
  bool stillRunning = false;
  while (!timeout.IsExpired(m_TimeLimits.stopMillis)) {
    std::string reason;
    const platform::SignalResult sent = m_Process.PostQuit(&reason);
    // A failed post is retried every postRetryMillis; if none succeeds before the limit, posted
    // stays false and the process is killed below.
    if (sent == platform::SignalResult::kFailed) {
      platform::SleepMillis(m_TimeLimits.postRetryMillis);
      continue;
    }
    posted = true;
    // A gone process counts as told; without wait, or with no process held, nothing is waited for.
    if (sent == platform::SignalResult::kGone || !wait || !m_Process.IsHeld()) break;
    for (;;) {
      // Each step waits at most waitStepMillis, then the limit is checked and a 10 ms pause
      // follows; with 1500 and 100, about thirteen steps fit.
      if (m_Process.WaitForExit(m_TimeLimits.waitStepMillis, &reason) == platform::ProcessWaitResult::kExited) break;
      if (timeout.IsExpired(m_TimeLimits.stopMillis)) {
        GetJexXLog().Write(FormatLanguageText(kWaitTimeout, m_FileName));
        stillRunning = true;
        break;
      }
      platform::SleepMillis(kProcessWaitPauseMillis);
    }
    // One successful post ends the loop; only failed posts repeat.
    break;
  }
  // A worker left running would keep its port open after its job was deleted.
  if ((!posted || stillRunning) && m_Process.IsHeld()) ForceTerminate();
  // Runs after a kill too; the ids and start time are cleared after it, but the status cell keeps
  // its value.
  OnProcessStopped();
  m_Process.Release();
  m_ProcessId.SetValue(0);
  m_MainThreadId.SetValue(0);
  m_StartTime = 0;
  return true;
}

bool CJexXProcessItem::ReapIfEnded(int *exitCode) {
  // No error text is wanted: a busy item is simply not reaped now, and the caller may try again.
  if (!TryRaiseBusy(nullptr)) return false;
  BusyRelease release(m_Busy);
  if (!m_Process.IsHeld()) return false;
  std::string reason;
  // A zero wait only polls, so a running process is left alone and false returns with nothing
  // changed.
  if (m_Process.WaitForExit(0, &reason) != platform::ProcessWaitResult::kExited) return false;
  *exitCode = m_Process.GetExitCode();
  OnProcessStopped();
  m_Process.Release();
  m_ProcessId.SetValue(0);
  m_MainThreadId.SetValue(0);
  m_StartTime = 0;
  // Unlike Stop, a reap marks the state unknown, since the worker ended unasked.
  m_Status.SetValue(kProcessStatusUnknown);
  return true;
}

CJexXXmlNamedPipeProcessItem::~CJexXXmlNamedPipeProcessItem() = default;

void CJexXXmlNamedPipeProcessItem::OnProcessStarted() {
  if (GetProcessId() == 0) return;
  const std::string name = m_PipeClient.GetName();
  std::string lastError;
  CJexXTimeout timeout;
  // Ends on the first status reply read; RefreshProcessStatus returns true for any reply, so a
  // worker that answers it is not serving also ends the wait.
  while (!timeout.IsExpired(GetTimeLimits().pipeStartMillis)) {
    bool alive = false;
    if (CJexXNamedPipe::WaitForNamedPipe(name, kProcessPipeProbeMillis, &lastError) &&
        RefreshProcessStatus(&alive, &lastError))
      return;
    platform::SleepMillis(kProcessPipePauseMillis);
  }
  // Reached only when the time passed; lastError holds the failure of the last probe or request.
  GetJexXLog().Write(kPipeStartFailed + lastError);
}

void CJexXXmlNamedPipeProcessItem::OnProcessStopping() {
  if (GetProcessId() == 0) return;
  // Bounds the shutdown command, so a mute worker costs the stop at most pipeRequestMillis before
  // the quit follows.
  m_PipeClient.SetRequestTimeLimit(GetTimeLimits().pipeRequestMillis);
  std::string error;
  // The quit message follows whether or not the pipe took the command.
  (void)m_PipeClient.ShutdownServer(&error);
  (void)m_PipeClient.Close();  // the connection is gone whatever close reports
}

void CJexXXmlNamedPipeProcessItem::OnProcessStopped() {
  if (GetProcessId() == 0) return;
  (void)m_PipeClient.Close();  // the connection is gone whatever close reports
  // The stop or reap returns only once the pipe stops answering or pipeGoneMillis passed.
  CJexXNamedPipe::WaitUntilGone(m_PipeClient.GetName(), GetTimeLimits().pipeGoneMillis);
}

bool CJexXXmlNamedPipeProcessItem::SendRequest(CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply,
                                               std::string *error) {
  // Short-circuits: after a failed write EndRequest is not called; the write's failure already
  // closed the connection.
  return BeginRequest(request, error) && EndRequest(reply, error);
}

bool CJexXXmlNamedPipeProcessItem::BeginRequest(CJexXTinyXmlDoc &request, std::string *error) {
  m_PipeClient.SetRequestTimeLimit(GetTimeLimits().pipeRequestMillis);
  return m_PipeClient.WriteRequest(request, error);  // a failure closes the connection
}

bool CJexXXmlNamedPipeProcessItem::EndRequest(CJexXTinyXmlDoc &reply, std::string *error) {
  // After a failed BeginRequest the connection is closed, so no reply is read and false returns.
  const bool read = m_PipeClient.IsOpen() && m_PipeClient.ReadReply(reply, error);
  (void)m_PipeClient.Close();  // the connection is gone whatever close reports
  return read;
}

bool CJexXXmlNamedPipeProcessItem::RefreshProcessStatus(bool *alive, std::string *error) {
  // Cleared first, so every failure path leaves *alive false.
  if (alive != nullptr) *alive = false;
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false);
  CJexXTinyXmlDoc reply(kXmlCharsetUtf8, false);
  std::string failure;
  bool answered = false;
  if (!CJexXTinyXmlDoc::SetAttributeText(request.CreateRootElement(kPipeRootElement), kPipeCommandAttribute,
                                         kGetProcessStatus)) {
    failure = GetLanguageText(kMemoryNotEnough);
  } else {
    answered = SendRequest(request, reply, &failure);
  }
  if (!answered) {
    // A failed exchange makes the state unknown and keeps its error as the status message, so
    // GetStatusMessage says why.
    GetStatusCell().SetValue(kProcessStatusUnknown);
    SetStatusMessage(failure);
    platform::SetError(error, failure);
    return false;
  }
  const tinyxml2::XMLElement *root = reply.GetRootElement();
  const std::string message = CJexXTinyXmlDoc::GetAttributeText(root, kPipeReturnMessageAttribute);
  SetStatusMessage(message);
  // An answered request returns true even when return_value is false; then the worker's message
  // goes to *error and the state becomes unknown.
  if (CJexXTinyXmlDoc::GetAttributeBool(root, kPipeReturnValueAttribute)) {
    if (alive != nullptr) *alive = true;
    GetStatusCell().SetValue(
        CJexXTinyXmlDoc::GetAttributeInt(root, kPipeProcessStatusAttribute, kProcessStatusUnknown));
  } else {
    GetStatusCell().SetValue(kProcessStatusUnknown);
    platform::SetError(error, message);
  }
  return true;
}

std::string CJexXXmlNamedPipeProcessItem::GetStatusMessage() {
  // Written by whichever thread refreshes and read from any thread, so both sides take this lock.
  CJexXLockGuard guard(m_StatusMessageLock);
  return m_StatusMessage;
}

void CJexXXmlNamedPipeProcessItem::SetStatusMessage(const std::string &message) {
  CJexXLockGuard guard(m_StatusMessageLock);
  m_StatusMessage = message;
}
