#include "manager/brannockserviceapp.h"

#include "forms/jexxappwindow.h"
#include "forms/jexxbaseform.h"
#include "forms/jexxmsgbox.h"
#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "ipc/apppubdefs.h"
#include "ipc/jexxhttpclient.h"
#include "ipc/jexxprocess.h"
#include "ipc/jexxservice.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "manager/jexxinidbformstore.h"
#include "manager/jexxtcpforwardingclient.h"
#include "platform/errortext.h"
#include "storage/jexxbrannockdb.h"

namespace {

constexpr const char *kMustRunWithParameter = "CJexXProcess->The process must run with parameter.";
constexpr const char *kMustRunAsService = "CJexXService->The execute file must be run as service.";
constexpr const char *kInvalidServiceName =
    "CJexXService->The service name \"%s\" is not valid: it is 1 to 64 letters, digits and \"_.@-\".";
constexpr const char *kThreadStartFailed = "CJexXThread->Start thread failed.";
constexpr const char *kRegisterFailed = "CJexXService->Register service %s failed.";
constexpr const char *kServiceStarted = "CJexXService->The service %s started success.";
constexpr const char *kServerStopped = "CJexXProcess->The server is stopped.";

void Log(const std::string &message) { GetJexXLog().Write(message); }

// The text with its ASCII letters upper-cased: enough to find "/SERVICE" in any letter case.
std::string UpperAscii(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// One line on standard error for whoever started the program by hand; the exit code stays 0.
void ShowRunningAlready(const std::string &text) {
  ShowMessageBox(platform::ui::GetApplication().GetMainForm(), text, kMsgBoxOk, kMsgResultOk, nullptr, 0);
}

}  // namespace

CBrannockServiceApp::CBrannockServiceApp()
    : m_Keeper(&CBrannockServiceApp::RebuildForwardingWorkers, this),
      m_PipeServer(std::make_unique<CJexXXmlNamedPipeServer>(this)) {
  // The front end may not end the command server; only the service's stop does.
  m_PipeServer->SetClientShutdownAllowed(false);
}

CBrannockServiceApp::~CBrannockServiceApp() = default;

int32_t CBrannockServiceApp::Main() {
  (void)HideApplicationWindow();  // nothing shows it: the manager creates no form
  if (!OpenProgramLogAndLanguage(kServiceProductName)) return 1;
  SetTitle(kServiceTitle);
  const std::string mode = UpperAscii(GetParam(1));
  const std::string name = GetParam(2);
  if (GetParamCount() == 0) {
    OpenErrorBoxOnMainForm(GetLanguageText(kMustRunWithParameter), 0, nullptr);
    return 1;
  }
  CJexXService &service = GetJexXService();
  {
    CJexXLockGuard guard(service.GetServiceLock());
    service.SetServiceName(name);
    service.SetApplicationWindow(GetApplicationHandle());
    service.SetStopCallback(&CBrannockServiceApp::OnServiceStop, this);
    service.GetRunAsServiceCell().SetValue(mode.find(kServiceParameter) != std::string::npos ? 1 : 0);
  }
  if (service.GetRunAsServiceCell().GetValue() == 0) {
    OpenErrorBoxOnMainForm(GetLanguageText(kMustRunAsService), 0, nullptr);
    return 1;
  }
  // The name becomes a file name in the run folder.
  if (!CJexXService::IsValidServiceName(name)) {
    OpenErrorBoxOnMainForm(FormatLanguageText(kInvalidServiceName, name), 0, nullptr);
    return 1;
  }
  if (IsAnotherInstanceRunning()) {
    const int32_t state = service.GetState();
    if (state != -1 && state != kServiceStopped) ShowRunningAlready(FormatLanguageText(kServiceRunningAlready, name));
    return 0;
  }
  // The state file is held from here on: a second start of the name stops here, before it has
  // started a worker, and so does a start that may not take the file.
  std::string error;
  switch (service.Register(&error)) {
    case platform::ServiceLockResult::kAcquired:
      return RunService();
    case platform::ServiceLockResult::kHeldElsewhere:
      ShowRunningAlready(error);
      return 0;
    case platform::ServiceLockResult::kFailed:
      break;
  }
  Log(error);
  return 1;
}

int32_t CBrannockServiceApp::RunService() {
  CJexXService &service = GetJexXService();
  // Before any worker of this life starts, what an earlier one left behind goes.
  m_Workers.TakeOverRecord(service.GetServiceName());
  RegisterFormSettingsStore();
  std::string error;
  // The windows can live without saved placements: only logged.
  if (!OpenFormSettingsDb(true, GetDatabaseFolder() + kFormSettingsDbFileName, &error)) Log(error);
  if (!GetBrannockDb().Open(&error)) {
    Log(error);
    return 1;
  }
  // Settings that do not read keep their defaults; the log says which (never their values).
  CJexXHttpSettings httpSettings;
  if (!ReadHttpSettings(&httpSettings, &error)) Log(error);
  if (!CheckLoginKeySetting(&error)) Log(error);
  CJexXLoginSettings login;
  (void)ReadLoginSettings(GetBrannockDb(), GetAppSettings(), &login);
  GetForwardingClient().SetLoginHost(login.host);
  // The stop ends a relayed command's request at once, whatever the web service's pace; the
  // same for the keeper's rebuild.
  GetForwardingClient().GetHttpClient().SetStopCell(&m_StopFlag);
  m_Workers.SetStopCell(&m_StopFlag);
  if (!m_Workers.StartAllMappingWorkers(&error)) {
    Log(error);
    return 1;
  }
  if (!m_Workers.StartWatcher(&error) || !m_Keeper.Start(&error)) {
    Log(GetLanguageText(kThreadStartFailed));
    return FailStart();
  }
  if (!service.StartDispatcherThread(&error)) {
    Log(error);
    Log(FormatLanguageText(kRegisterFailed, service.GetServiceName()));
    return FailStart();
  }
  Log(FormatLanguageText(kServiceStarted, service.GetServiceName()));
  bool serving = false;
  {
    CJexXLockGuard guard(m_TeardownLock);
    // A stop that came first has deleted the server already.
    if (m_PipeServer != nullptr) {
      if (!m_PipeServer->Start(kManagerPipeName, &CBrannockServiceApp::OnServicePipeCommand, this, &error)) {
        Log(error);
      } else {
        serving = !m_PipeServer->IsStopped();
      }
    }
  }
  if (!serving && !m_StopFlag.GetValue()) return FailStart();
  if (serving) {
    service.ReportReady();
    RunMessageLoop();
  }
  Shutdown();
  Log(GetLanguageText(kServerStopped));
  return 0;
}

int32_t CBrannockServiceApp::FailStart() {
  CJexXLockGuard guard(m_TeardownLock);
  StopHelperThreads();
  m_Workers.StopAll();
  return 1;
}

void CBrannockServiceApp::BeforeCleanup() {
  GetForwardingClient().GetHttpClient().SetStopCell(nullptr);
  GetBrannockDb().Close();
  CloseFormSettingsDb();
  FreeApplicationMainForm();
}

void CBrannockServiceApp::AfterCleanup() { GetJexXService().EndService(); }

void CBrannockServiceApp::StopHelperThreads() {
  m_StopFlag.SetValue(1);
  m_Keeper.Stop();
  m_Workers.StopWatcher();
}

bool CBrannockServiceApp::OnServiceStop(void *context) {
  static_cast<CBrannockServiceApp *>(context)->Shutdown();
  return true;
}

void CBrannockServiceApp::Shutdown() {
  CJexXLockGuard guard(m_TeardownLock);
  StopHelperThreads();
  if (m_PipeServer != nullptr) {
    (void)m_PipeServer->Shutdown();  // the listener closes what it owns whatever this reports
    m_PipeServer.reset();
  }
  m_Workers.StopAll();
}

bool CBrannockServiceApp::RebuildForwardingWorkers(void *context, std::string *error) {
  return static_cast<CBrannockServiceApp *>(context)->m_Workers.StartForwardingWorkers(error);
}
