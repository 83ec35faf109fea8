/*
 * Runs the program's one application object through its life and provides process helpers around
 * it. The constructor registers the object globally. ProgramMain copies argv into it and calls
 * Run, which sets up the process, calls the overridable hooks in a fixed order and waits for
 * library threads. The single-instance test keeps a named lock for the process's life and caches
 * its answer. The remaining helpers turn errno values into text and give today's date as a day
 * count.
 */
#include "foundation/jexxapp.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "foundation/jexxemergencylog.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxproduct.h"
#include "foundation/jexxthread.h"
#include "platform/errortext.h"
#include "platform/executable.h"
#include "platform/instancelock.h"
#include "platform/processinit.h"

namespace {

// The object most recently constructed wins; the destructor clears the pointer only when it still
// points at itself.
CJexXApp *g_App = nullptr;

// The day that date-time value 0 stands for.
constexpr std::chrono::sys_days kDateTimeEpoch = std::chrono::year{1899} / std::chrono::December / 30;

// The process-wide settings of step "initialise the platform application".
void InitPlatformApplication() {
  std::string error;
  if (!platform::BlockStopSignals(&error)) WriteEmergencyLog("CJexXApp::Run()->" + error);
  // The error text is emptied between the calls, so the second log line never repeats the first
  // message.
  error.clear();
  if (!platform::InitProcess(&error)) WriteEmergencyLog("CJexXApp::Run()->" + error);
}

}  // namespace

CJexXApp::CJexXApp() { g_App = this; }

CJexXApp::~CJexXApp() {
  if (g_App == this) g_App = nullptr;
}

int32_t CJexXApp::Main() { return 0; }

bool CJexXApp::Init() { return true; }

void CJexXApp::BeforeCleanup() {}

void CJexXApp::AfterCleanup() {}

void CJexXApp::OnAnotherInstance() {}

void CJexXApp::Run() {
  m_ExitCode = 0;
  try {
    InitPlatformApplication();
    SetLibraryStarted();
    // The C random generator is seeded with the start time, so each run gets a different sequence.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    RecordMainThread();
    if (Init()) {
      // The instance test runs only after Init succeeds. Main still runs when another instance is
      // found; OnAnotherInstance only gets the chance to act first.
      if (IsAnotherInstanceRunning()) {
        m_AnotherInstance = true;
        OnAnotherInstance();
      }
      m_ExitCode = Main();
    }
    // These steps sit inside the try, so an exception from Init or Main skips them and the
    // clean-up hooks.
    BeforeCleanup();
    FreeLanguages();
    GetJexXLog().Close();
    AfterCleanup();
  } catch (const std::exception &e) {
    ShowException(e.what());
    m_ExitCode = 1;
  } catch (...) {
    ShowException("");
    m_ExitCode = 1;
  }
  // Outside the try, so library threads are joined even after an escaped exception.
  WaitForAllThreads();
}

void CJexXApp::ShowException(const char *message) noexcept {
  try {
    // GetTitle may throw, for example on allocation. The fallback then prints the message without
    // the title.
    std::fprintf(stderr, "%s: %s\n", GetTitle().c_str(), message);
  } catch (const std::exception &) {
    std::fprintf(stderr, "%s\n", message);
  }
}

void CJexXApp::SetProcessStatusText(const std::string &text) {
  CJexXLockGuard guard(m_StatusTextLock);
  m_ProcessStatusText = text;
}

std::string CJexXApp::GetProcessStatusText() {
  CJexXLockGuard guard(m_StatusTextLock);
  return m_ProcessStatusText;
}

int32_t CJexXApp::GetParamCount() const { return static_cast<int32_t>(m_Params.size()); }

std::string CJexXApp::GetParam(int32_t index) const {
  if (index == 0) return platform::GetExecutablePath();
  if (index < 0 || index > GetParamCount()) return std::string();
  // Index 1 maps to m_Params[0]. The index equal to the count is the last parameter.
  return m_Params[static_cast<size_t>(index) - 1];
}

void CJexXApp::SetTitle(const std::string &title) {
  (void)SetAppTitle(title);  // out of memory leaves no title: the executable's name stands in
}

std::string CJexXApp::GetTitle() { return GetAppTitle(); }

CJexXApp *GetJexXApp() { return g_App; }

int ProgramMain(int argc, char **argv) {
  CJexXApp *app = GetJexXApp();
  if (app == nullptr) {
    std::fputs("The program has no application object.\n", stderr);
    return 1;
  }
  // With argc 0 both ends are argv, so the parameter list is empty instead of reaching past the
  // array.
  app->m_Params.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  app->Run();
  return app->GetExitCode();
}

std::string GetInstanceMutexName(const std::string &executablePath) {
  std::string name = executablePath;
  // Only ASCII capitals are lowered; other bytes pass through. For example, "C:\Prog\App.exe"
  // becomes "c__prog_app_exe".
  for (char &c : name) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    else if (c == '.' || c == ':' || c == '\\' || c == '/')
      c = '_';
  }
  return name;
}

bool CreateInstanceMutex(const std::string &name) {
  std::string error;
  // The answer is inverted: acquiring the lock means no other instance (false). The lock is not
  // released here.
  switch (platform::TakeInstanceLock(name, &error)) {
    case platform::InstanceLockResult::kAcquired:
      return false;
    case platform::InstanceLockResult::kHeldElsewhere:
      return true;
    case platform::InstanceLockResult::kFailed:
      WriteEmergencyLog("CreateInstanceMutex()->" + error);
      return false;
  }
  return false;
}

bool IsAnotherInstanceRunning() {
  // A function-local static is initialised once, even with concurrent first calls. The lock is
  // therefore taken only on the first call.
  static const bool answer = CreateInstanceMutex(GetInstanceMutexName(platform::GetExecutablePath()));
  return answer;
}

std::string GetSystemErrorText(int32_t code) {
  try {
    return platform::SystemErrorMessage(code);
  } catch (const std::exception &) {
    return std::string();
  }
}

std::string GetLastErrorText() {
  // errno is read before any call can overwrite it, then restored, so callers can still inspect
  // it.
  const int code = errno;
  std::string text = GetSystemErrorText(code);
  errno = code;
  return text;
}

double GetToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r is the reentrant form, so concurrent callers do not share a result buffer.
  localtime_r(&now, &local);
  const std::chrono::year_month_day date{std::chrono::year{local.tm_year + 1900},
                                         std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                         std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  // The difference is in whole days. For example, 1970-01-01 gives 25569.
  return static_cast<double>((std::chrono::sys_days{date} - kDateTimeEpoch).count());
}
