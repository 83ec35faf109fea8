/*
 * The worker program's application. Main reads a launch parameter block named by the first two
 * program parameters and picks the mapping or the forwarding job by its command. It then builds
 * that job's manager, starts it and serves the worker's own named pipe until the message loop
 * quits. The pipe callback reads whichever manager pointer is set to answer the status commands,
 * so a manager is created before the pipe starts and is deleted and cleared only after serving
 * ends. A job that fails to start still serves the pipe, with its error set as the process status
 * text.
 */
#include "worker/brannockdaemonapp.h"

#include <new>
#include <vector>

#include "forms/jexxappwindow.h"
#include "forms/jexxmsgbox.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "ipc/apppubdefs.h"
#include "ipc/jexxprocess.h"
#include "ipc/jexxprocessitem.h"
#include "ipc/jexxworkerlaunch.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "worker/jexxbrannock.h"
#include "worker/jexxforwardingclient.h"
#include "worker/jexxhostport.h"
#include "worker/jexxsocketbase.h"
#include "worker/jexxworkeradditions.h"

namespace {

constexpr const char *kMustRunWithParameter = "CJexXProcess->The process must run with parameter.";
constexpr const char *kInvalidParametersPassed = "Brannock->Invalid parameters passed.";
constexpr const char *kMemoryNotEnough = "Memory not enough.";
// FormatLanguageText fills the %d with the listen port and the %s values with the host:port texts.
constexpr const char *kMappingStarted =
    "Brannock->Mapping daemon started successful,listen port is %d,mapping host is %s.";
constexpr const char *kForwardingStarted =
    "Brannock->Forwarding daemon started successful,forwarding server listen port is %d,forwarding server is "
    "%s,mapping host is %s.";
constexpr const char *kInvalidCommand = "Brannock->Invalid command.";
constexpr const char *kNullPointer = "Null pointer assigned.";

// A mapping takes as many connections as the mapping server allows.
constexpr int32_t kNoConnectionLimit = -1;

// The net values a job names are the socket layer's.
static_assert(kJobNetTypeTcp == kTransportTcp && kJobNetTypeUdp == kTransportUdp);
static_assert(kJobNetProtocolIPv4 == kFamilyIPv4 && kJobNetProtocolIPv6 == kFamilyIPv6);

void Log(const std::string &message) { GetJexXLog().Write(message); }

// The reply's root: "return_value" false with the message.
void FailReply(tinyxml2::XMLElement *root, const char *message) {
  // Attributes fail only without an element, and the caller has one.
  (void)CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, false);
  (void)CJexXTinyXmlDoc::SetAttributeText(root, kPipeReturnMessageAttribute, GetLanguageText(message));
}

}  // namespace

// ServePipeUntilQuit deletes and clears the pipe server after serving, and the destructor's delete
// of a null pointer then does nothing.
CBrannockDaemonApp::CBrannockDaemonApp() : m_PipeServer(new CJexXXmlNamedPipeServer(this)) {}

CBrannockDaemonApp::~CBrannockDaemonApp() {
  delete m_BrannockManager;
  delete m_ForwardingManager;
  delete m_PipeServer;
}

int32_t CBrannockDaemonApp::Main() {
  // The status moves to serving only when StartAll succeeds.
  GetProcessStatusCell().SetValue(kProcessStatusStarting);
  if (!OpenProgramLogAndLanguage(kDaemonProductName)) return 1;
  SetTitle(kDaemonTitle);
  // The parameter block is named by parameters 1 and 2, so a worker started without any parameter
  // shows an error box and ends with 1.
  if (GetParamCount() == 0) {
    OpenErrorBoxOnMainForm(GetLanguageText(kMustRunWithParameter), 0, nullptr);
    return 1;
  }
  CJexXKeyValueContainer parameters;
  std::string error;
  if (!ReadLaunchParameters(parameters, &error)) {
    Log(error);
    return 1;
  }
  // Commands are compared exactly, letter case included.
  const std::string command = parameters.GetText(kLaunchCommandKey);
  if (command == kStartMappingServerCommand) return RunMappingJob(parameters);
  if (command == kStartForwardingClientCommand) return RunForwardingJob(parameters);
  Log(GetLanguageText(kInvalidParametersPassed));
  return 1;
}

void CBrannockDaemonApp::BeforeCleanup() { FreeApplicationMainForm(); }

bool CBrannockDaemonApp::ReadLaunchParameters(CJexXKeyValueContainer &container, std::string *error) {
  // The launch parameter block is named by the first two program parameters.
  return ReadLaunchParameterBlock(GetParam(1), GetParam(2), container, error);
}

int32_t CBrannockDaemonApp::RunMappingJob(const CJexXKeyValueContainer &parameters) {
  CJexXMappingJob job;
  std::vector<std::string> errors;
  // The reader may return several errors, and each one is logged before the worker ends with 1.
  if (!ReadMappingJob(parameters, &job, &errors)) {
    for (const std::string &message : errors) Log(message);
    return 1;
  }
  // The nothrow form returns null instead of throwing, so a failed allocation is logged and the
  // worker ends with 1.
  m_BrannockManager = new (std::nothrow) CJexXBrannockManager;
  if (m_BrannockManager == nullptr) {
    Log(GetLanguageText(kMemoryNotEnough));
    return 1;
  }
  // One host:port text serves both the Add call and the started message.
  const std::string destination = JoinHostPort(job.mappingHost, job.mappingPort);
  std::string error;
  // The reader has checked that the time-out fits 32 bits.
  if (!m_BrannockManager->Add(job.netType, job.netProtocol, job.listenPort, static_cast<uint32_t>(job.timeoutMillis),
                              destination, job.destinationNetType, job.destinationNetProtocol, kNoConnectionLimit,
                              &error)) {
    Log(error);
    // The manager is deleted and cleared before returning, so the destructor does not delete it a
    // second time.
    delete m_BrannockManager;
    m_BrannockManager = nullptr;
    return 1;
  }
  // A port that cannot be taken leaves the worker in state 2, answering its pipe: the manager
  // sees that its job does not run.
  if (m_BrannockManager->StartAll(true, &error)) {
    GetProcessStatusCell().SetValue(kProcessStatusServing);
    Log(FormatLanguageText(kMappingStarted, job.listenPort, destination));
  } else {
    Log(error);
    SetProcessStatusText(error);  // the manager tells whoever asked for the mapping
  }
  // With true, a pipe server that has already stopped skips the message loop, so the worker ends
  // at once.
  const bool served = ServePipeUntilQuit(true);
  delete m_BrannockManager;
  m_BrannockManager = nullptr;
  return served ? 0 : 1;
}

int32_t CBrannockDaemonApp::RunForwardingJob(const CJexXKeyValueContainer &parameters) {
  CJexXForwardingJob job;
  std::vector<std::string> errors;
  if (!ReadForwardingJob(parameters, &job, &errors)) {
    for (const std::string &message : errors) Log(message);
    return 1;
  }
  m_ForwardingManager = new (std::nothrow) CJexXTcpForwardingClientManager;
  if (m_ForwardingManager == nullptr) {
    Log(GetLanguageText(kMemoryNotEnough));
    return 1;
  }
  std::string error;
  // The job's time-out in milliseconds goes first, narrowed to 32 bits.
  if (!m_ForwardingManager->Add(static_cast<int32_t>(job.timeoutMillis), job.forwardingHost, job.forwardingPort, job.netType,
                                job.netProtocol, job.mappingHost, job.mappingPort, job.destinationNetType,
                                job.destinationNetProtocol, &error)) {
    Log(error);
    delete m_ForwardingManager;
    m_ForwardingManager = nullptr;
    return 1;
  }
  if (m_ForwardingManager->StartAll(&error)) {
    GetProcessStatusCell().SetValue(kProcessStatusServing);
    // The arguments follow the message's order: listen port, forwarding server, then mapping host.
    Log(FormatLanguageText(kForwardingStarted, job.listenPort, JoinHostPort(job.forwardingHost, job.forwardingPort),
                           JoinHostPort(job.mappingHost, job.mappingPort)));
  } else {
    Log(error);
    SetProcessStatusText(error);
  }
  // With false, the message loop runs whatever the pipe server's state.
  const bool served = ServePipeUntilQuit(false);
  delete m_ForwardingManager;
  m_ForwardingManager = nullptr;
  return served ? 0 : 1;
}

bool CBrannockDaemonApp::ServePipeUntilQuit(bool checkStopped) {
  // Each worker gets its own pipe. For example, process id 1234 gives kWorkerPipeName followed by
  // "_1234".
  const std::string name = std::string(kWorkerPipeName) + "_" + std::to_string(GetCurrentProcessId());
  std::string error;
  if (!m_PipeServer->Start(name, &CBrannockDaemonApp::OnDaemonPipeCommand, this, &error)) {
    Log(error);
    return false;
  }
  // The loop returns when the application is told to quit, and pipe commands are answered while it
  // runs.
  if (!checkStopped || !m_PipeServer->IsStopped()) RunMessageLoop();
  // The listener has closed the socket or closes it now; a failed close changes nothing.
  (void)m_PipeServer->Shutdown();
  // The server is gone after this, so serving happens once per app object.
  delete m_PipeServer;
  m_PipeServer = nullptr;
  return true;
}

// Registered in ServePipeUntilQuit with the app as context. The reply is rebuilt from scratch each
// time, and any command other than the two status commands is answered false.
void CBrannockDaemonApp::OnDaemonPipeCommand(void *context, CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply) {
  auto *app = static_cast<CBrannockDaemonApp *>(context);
  const std::string command = CJexXTinyXmlDoc::GetAttributeText(request.GetRootElement(), kPipeCommandAttribute);
  reply.Clear();
  // Fails only for a document without storage, which prints nothing: the client sees no reply.
  (void)reply.SetDeclaration(kXmlCharsetUtf8);
  tinyxml2::XMLElement *root = reply.CreateRootElement(kPipeRootElement);
  // Without a root element the reply is left with only its declaration.
  if (root == nullptr) return;
  if (command == kMappingServerStatusCommand) {
    CJexXBrannockManager *manager = app->m_BrannockManager;
    // A worker running the other job has no manager of this kind, so it answers false with the
    // null-pointer message.
    if (manager == nullptr) return FailReply(root, kNullPointer);
    // Attributes fail only without an element.
    (void)CJexXTinyXmlDoc::SetAttributeInt(root, kMappingServersCountAttribute, manager->GetCount());
    (void)CJexXTinyXmlDoc::SetAttributeInt(root, kMappingServerClientsCountAttribute, manager->GetClientsCount());
    (void)CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, true);
    return;
  }
  if (command == kForwardingServerStatusCommand) {
    CJexXTcpForwardingClientManager *manager = app->m_ForwardingManager;
    if (manager == nullptr) return FailReply(root, kNullPointer);
    // Attributes fail only without an element.
    (void)CJexXTinyXmlDoc::SetAttributeInt(root, kForwardingClientsCountAttribute, manager->GetCount());
    (void)CJexXTinyXmlDoc::SetAttributeInt(root, kForwardingLiveCountAttribute, manager->GetLiveSocketsCount());
    (void)CJexXTinyXmlDoc::SetAttributeInt(root, kForwardingServerSideCountAttribute,
                                           manager->GetServerSideClientsCount());
    (void)CJexXTinyXmlDoc::SetAttributeInt(root, kForwardingMappingSideCountAttribute,
                                           manager->GetMappingSideClientsCount());
    (void)CJexXTinyXmlDoc::SetAttributeInt(root, kForwardingReadyCountAttribute, manager->GetReadyClientsCount());
    (void)CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, true);
    return;
  }
  // Unknown and empty commands both end here.
  FailReply(root, kInvalidCommand);
}
