#include "manager/brannockserviceapp.h"

#include <memory>
#include <new>

#include "forms/jexxappwindow.h"
#include "forms/jexxbaseform.h"
#include "forms/jexxmsgbox.h"
#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxsearchcondition.h"
#include "foundation/jexxthread.h"
#include "ipc/apppubdefs.h"
#include "ipc/jexxhttpclient.h"
#include "ipc/jexxprocess.h"
#include "ipc/jexxservice.h"
#include "ipc/jexxworkerlaunch.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "manager/jexxforwardingkeeper.h"
#include "manager/jexxinidbformstore.h"
#include "manager/jexxtcpforwardingclient.h"
#include "platform/errortext.h"
#include "platform/thread.h"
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
constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kWorkerWatcherThreadName = "WorkerWatcher";
constexpr const char *kForwardingKeeperThreadName = "ForwardingKeeper";

void Log(const std::string &message) { GetJexXLog().Write(message); }

// The text with its ASCII letters upper-cased: enough to find "/SERVICE" in any letter case.
std::string UpperAscii(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Stops every worker of the container at once, waiting for each, and deletes them.
void StopAndDeleteAll(CJexXProcessContainer &container) {
  CJexXLockGuard guard(container.GetLock());
  std::string error;
  (void)container.StopAll(true, true, &error);  // failures are logged by the stops
  container.DeleteAll();
}

}  // namespace

CBrannockServiceApp::CBrannockServiceApp() : m_PipeServer(new CJexXXmlNamedPipeServer(this)) {
  // The front end may not end the command server; only the service's stop does.
  m_PipeServer->SetClientShutdownAllowed(false);
}

CBrannockServiceApp::~CBrannockServiceApp() {
  CJexXLockGuard guard(m_TeardownLock);
  delete m_PipeServer;
  m_PipeServer = nullptr;
}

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
  if (IsAnotherInstanceRunning() || service.IsRunning()) return 0;
  return RunService();
}

int32_t CBrannockServiceApp::RunService() {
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
  // The stop ends a relayed command's request at once, whatever the web service's pace.
  GetForwardingClient().GetHttpClient().SetStopCell(&m_StopFlag);
  if (!StartAllMappingWorkers(&error)) {
    Log(error);
    return 1;
  }
  if (!StartWorkerWatcher() || !StartForwardingKeeper()) {
    Log(GetLanguageText(kThreadStartFailed));
    StopHelperThreads();
    StopAndDeleteAll(m_MappingWorkers);
    return 1;
  }
  CJexXService &service = GetJexXService();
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
  StopHelperThreads();
  StopAndDeleteAll(m_MappingWorkers);
  StopAndDeleteAll(m_ForwardingWorkers);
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
  while (m_HelperThreads.GetValue() > 0) platform::SleepMillis(kHelperPollMillis);
}

void CBrannockServiceApp::StopPipeServer() {
  CJexXLockGuard guard(m_TeardownLock);
  if (m_PipeServer == nullptr) return;
  (void)m_PipeServer->Shutdown();  // the listener closes what it owns whatever this reports
  delete m_PipeServer;
  m_PipeServer = nullptr;
}

bool CBrannockServiceApp::OnServiceStop(void *context) {
  static_cast<CBrannockServiceApp *>(context)->Shutdown();
  return true;
}

void CBrannockServiceApp::Shutdown() {
  CJexXLockGuard guard(m_TeardownLock);
  StopHelperThreads();
  StopPipeServer();
  StopAndDeleteAll(m_MappingWorkers);
  StopAndDeleteAll(m_ForwardingWorkers);
}

std::string CBrannockServiceApp::GetDaemonExePath() { return GetWorkerExecutablePath(); }

CBrannockServerXmlNamedPipeProcessItem *CBrannockServiceApp::NewMappingItem(const CJexXMappingItem &mapping,
                                                                            std::string *error) {
  std::unique_ptr<CJexXProcessItem> made(m_MappingWorkers.NewItem());
  auto *item = dynamic_cast<CBrannockServerXmlNamedPipeProcessItem *>(made.get());
  if (item == nullptr) {
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return nullptr;
  }
  (void)item->CopyFrom(&mapping);  // true
  item->SetTimeLimits(m_WorkerTimeLimits);
  // A job the worker would refuse leaves the item without parameters: its start then fails
  // with the reason.
  (void)BuildMappingServerLaunchParameters(mapping, item, GetDaemonExePath(), error);
  (void)made.release();
  return item;
}

bool CBrannockServiceApp::StartMappingWorker(const CJexXMappingItem &mapping, std::string *error) {
  std::unique_ptr<CBrannockServerXmlNamedPipeProcessItem> item(NewMappingItem(mapping, error));
  if (!item) return false;
  if (!item->Start(false, true, kWorkerIdleWaitMillis, error)) return false;
  if (!m_MappingWorkers.Add(item.get())) {
    std::string stopError;
    (void)item->Stop(true, &stopError);  // refused only for a busy item, which this is not
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  (void)item.release();  // the container owns it now
  return true;
}

bool CBrannockServiceApp::StartAllMappingWorkers(std::string *error) {
  StopAndDeleteAll(m_MappingWorkers);
  CJexXSearchCondition condition;
  if (!condition.m_AttributeIndexSets.AddCondition(kMappingEnabledBit, true)) {
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  CJexXArray<CJexXMappingItem *> mappings;
  CJexXBrannockDb &database = GetBrannockDb();
  const bool read = database.GetMappings(&condition, &mappings, error);
  database.ReleaseConnection();
  if (!read) return false;
  bool added = true;
  for (int i = 0; i < mappings.GetCount() && added; ++i) {
    std::string buildError;
    CBrannockServerXmlNamedPipeProcessItem *item = NewMappingItem(*mappings.Get(i), &buildError);
    if (item == nullptr) {
      added = false;
    } else if (!m_MappingWorkers.Add(item)) {
      delete item;
      added = false;
    }
  }
  mappings.DeleteAll();
  if (!added) {
    CJexXLockGuard guard(m_MappingWorkers.GetLock());
    m_MappingWorkers.DeleteAll();
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  std::string startError;
  (void)m_MappingWorkers.StartAll(false, true, &startError);  // a worker that fails shows in the log
  return true;
}

bool CBrannockServiceApp::ApplyMappingUpdate(const CJexXMappingItem &mapping, std::string *error) {
  const int64_t id = mapping.CJexXBaseIdItem::m_Id;
  const bool enabled = CJexXBaseAttributesItem::IsAttributeSet(kMappingEnabledBit, mapping.m_Attributes);
  bool running = false;
  bool changed = true;
  {
    CJexXLockGuard guard(m_MappingWorkers.GetLock());
    auto *item = dynamic_cast<CBrannockServerXmlNamedPipeProcessItem *>(m_MappingWorkers.FindById(id));
    if (item != nullptr) {
      running = item->GetProcessId() != 0;
      changed = !running || !IsSameMappingRunConfig(*item, mapping);
    }
  }
  // A worker that is left running is one whose mapping still runs it with these settings.
  if (enabled && !changed) return true;
  CJexXArray<int64_t> ids;
  if (!ids.Add(id)) {
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  if (!m_MappingWorkers.StopByIds(ids, true, true, true, error)) return false;
  if (!enabled) return true;
  return StartMappingWorker(mapping, error);
}

CTcpForwardingClientXmlNamedPipeProcessItem *CBrannockServiceApp::NewForwardingItem(CJexXForwardingItem &forwarding,
                                                                                   const std::string &loginHost) {
  std::unique_ptr<CJexXProcessItem> made(m_ForwardingWorkers.NewItem());
  auto *item = dynamic_cast<CTcpForwardingClientXmlNamedPipeProcessItem *>(made.get());
  if (item == nullptr) return nullptr;
  (void)item->CopyFrom(&forwarding);  // true
  item->SetTimeLimits(m_WorkerTimeLimits);
  // A forwarding the worker would refuse leaves the item without parameters: its start then
  // fails, and the log says why.
  std::string buildError;
  (void)BuildForwardingClientLaunchParameters(forwarding, item, GetDaemonExePath(), loginHost, &buildError);
  (void)made.release();
  return item;
}

bool CBrannockServiceApp::StartForwardingWorkers(std::string *error) {
  CJexXLoginSettings login;
  (void)ReadLoginSettings(GetBrannockDb(), GetAppSettings(), &login);
  if (login.host.empty() || login.userName.empty()) return true;
  CJexXTcpForwardingClient client;
  client.SetLoginHost(login.host);
  client.GetHttpClient().SetStopCell(&m_StopFlag);
  if (!client.Login(std::string(), login.userName, login.password, error)) return false;
  StopAndDeleteAll(m_ForwardingWorkers);

  CJexXSearchCondition condition;
  if (!condition.m_AttributeIndexSets.AddCondition(kForwardingEnabledBit, true)) {
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  CJexXArray<CJexXForwardingItem *> forwardings;
  if (!client.GetForwardings(&condition, &forwardings, error)) return false;

  bool added = true;
  {
    CJexXLockGuard guard(m_ForwardingWorkers.GetLock());
    for (int i = 0; i < forwardings.GetCount() && added; ++i) {
      CJexXForwardingItem *forwarding = forwardings.Get(i);
      if (forwarding->IsExpired()) continue;
      CTcpForwardingClientXmlNamedPipeProcessItem *item = NewForwardingItem(*forwarding, login.host);
      if (item == nullptr) {
        added = false;
      } else if (!m_ForwardingWorkers.Add(item)) {
        delete item;
        added = false;
      }
    }
    if (!added) m_ForwardingWorkers.DeleteAll();
  }
  forwardings.DeleteAll();
  if (!added) {
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  std::string startError;
  (void)m_ForwardingWorkers.StartAll(false, true, &startError);  // a worker that fails shows in the log
  return true;
}

bool CBrannockServiceApp::StartForwardingKeeper() {
  m_HelperThreads.Increment();
  std::string error;
  if (StartNamedThread(kForwardingKeeperThreadName, &CBrannockServiceApp::ForwardingKeeperThread, this, &error))
    return true;
  m_HelperThreads.Decrement();
  return false;
}

void CBrannockServiceApp::ForwardingKeeperThread(void *context, CJexXThread *) {
  auto *app = static_cast<CBrannockServiceApp *>(context);
  RunForwardingKeeper({app->m_StopFlag, app->m_RestartForwardingWorkers, app->m_ForwardingStatusText},
                      &CBrannockServiceApp::RebuildForwardingWorkers, app);
  // The last step: the shutdown may go on as soon as the count is 0.
  app->m_HelperThreads.Decrement();
}

bool CBrannockServiceApp::RebuildForwardingWorkers(void *context, std::string *error) {
  return static_cast<CBrannockServiceApp *>(context)->StartForwardingWorkers(error);
}

bool CBrannockServiceApp::StartWorkerWatcher() {
  m_HelperThreads.Increment();
  std::string error;
  if (StartNamedThread(kWorkerWatcherThreadName, &CBrannockServiceApp::WorkerWatcherMain, this, &error)) return true;
  m_HelperThreads.Decrement();
  return false;
}

void CBrannockServiceApp::WorkerWatcherMain(void *context, CJexXThread *) {
  auto *app = static_cast<CBrannockServiceApp *>(context);
  while (app->m_StopFlag.GetValue() == 0) {
    (void)app->m_MappingWorkers.ReapEndedProcesses();
    (void)app->m_ForwardingWorkers.ReapEndedProcesses();
    for (uint32_t waited = 0; waited < kWorkerWatchMillis && app->m_StopFlag.GetValue() == 0;
         waited += kHelperPollMillis)
      platform::SleepMillis(kHelperPollMillis);
  }
  // The last step: the shutdown may go on as soon as the count is 0.
  app->m_HelperThreads.Decrement();
}
