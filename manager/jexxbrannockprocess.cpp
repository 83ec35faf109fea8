#include "manager/jexxbrannockprocess.h"

#include <new>
#include <vector>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/apppubdefs.h"
#include "ipc/jexxxmlnamedpipe.h"

namespace {

constexpr const char *kWorkerSilent = "Brannock->The worker process %d does not answer its status query: %s";

// Adds up the status of every item with a process; processes counts every item.
bool GatherStatus(CJexXProcessContainer &container, const char *command, int32_t *processes,
                  std::initializer_list<CBrannockWorkerProcessItem::StatusSum> sums) {
  *processes = 0;
  for (const auto &[attribute, sum] : sums) *sum = 0;
  CJexXLockGuard guard(container.GetLock());
  *processes = 0;
  std::vector<CBrannockWorkerProcessItem *> asked;
  for (int i = 0; i < container.GetCount(); ++i) {
    auto *item = dynamic_cast<CBrannockWorkerProcessItem *>(container.GetItem(i));
    // A worker that ended (reaped by the watcher) keeps its item but runs no more.
    if (item == nullptr || item->GetProcessId() == 0) continue;
    ++*processes;
    item->AskStatus(command);
    asked.push_back(item);
  }
  // Every worker has its request: their replies are made at the same time.
  bool everyAnswered = true;
  for (CBrannockWorkerProcessItem *item : asked)
    if (!item->AddStatus(sums)) everyAnswered = false;
  return everyAnswered;
}

}  // namespace

void CBrannockWorkerProcessItem::OnProcessStarted() {
  GetPipeClient().SetName(MakeWorkerPipeName(GetProcessId()));
  CJexXXmlNamedPipeProcessItem::OnProcessStarted();
}

void CBrannockWorkerProcessItem::AskStatus(const char *command) {
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false);
  m_AskError.clear();
  m_Asked =
      CJexXTinyXmlDoc::SetAttributeText(request.CreateRootElement(kPipeRootElement), kPipeCommandAttribute, command) &&
      BeginRequest(request, &m_AskError);
}

bool CBrannockWorkerProcessItem::AddStatus(std::initializer_list<StatusSum> sums) {
  CJexXTinyXmlDoc reply(kXmlCharsetUtf8, false);
  std::string error = m_AskError;
  // A request that failed has closed its connection already.
  bool answered = m_Asked && EndRequest(reply, &error);
  const tinyxml2::XMLElement *root = reply.GetRootElement();
  if (answered && !CJexXTinyXmlDoc::GetAttributeBool(root, kPipeReturnValueAttribute)) {
    error = CJexXTinyXmlDoc::GetAttributeText(root, kPipeReturnMessageAttribute);
    answered = false;
  }
  if (!answered) {
    if (!m_SilenceLogged)
      GetJexXLog().Write(FormatLanguageText(kWorkerSilent, static_cast<int64_t>(GetProcessId()), error));
    m_SilenceLogged = true;
    return false;
  }
  m_SilenceLogged = false;
  for (const auto &[attribute, sum] : sums) *sum += CJexXTinyXmlDoc::GetAttributeInt(root, attribute, 0);
  return true;
}

CJexXBrannockProcessContainer::~CJexXBrannockProcessContainer() = default;

CJexXProcessItem *CJexXBrannockProcessContainer::NewItem() {
  return new (std::nothrow) CBrannockServerXmlNamedPipeProcessItem();
}

bool CJexXBrannockProcessContainer::GetMappingServerStatus(int32_t *processes, int32_t *servers, int32_t *clients) {
  return GatherStatus(*this, kMappingServerStatusCommand, processes,
                      {{kMappingServersCountAttribute, servers}, {kMappingServerClientsCountAttribute, clients}});
}

CJexXTcpForwardingClientProcessContainer::~CJexXTcpForwardingClientProcessContainer() = default;

CJexXProcessItem *CJexXTcpForwardingClientProcessContainer::NewItem() {
  return new (std::nothrow) CTcpForwardingClientXmlNamedPipeProcessItem();
}

bool CJexXTcpForwardingClientProcessContainer::GetForwardingServerStatus(int32_t *processes, int32_t *clients,
                                                                         int32_t *clientsClients,
                                                                         int32_t *serverSideClients,
                                                                         int32_t *mappingSideClients,
                                                                         int32_t *readyClients) {
  return GatherStatus(*this, kForwardingServerStatusCommand, processes,
                      {{kForwardingClientsCountAttribute, clients},
                       {kForwardingLiveCountAttribute, clientsClients},
                       {kForwardingServerSideCountAttribute, serverSideClients},
                       {kForwardingMappingSideCountAttribute, mappingSideClients},
                       {kForwardingReadyCountAttribute, readyClients}});
}
