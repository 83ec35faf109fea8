#include "manager/jexxbrannockprocess.h"

#include <new>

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
  *processes = container.GetCount();
  bool everyAnswered = true;
  for (int i = 0; i < container.GetCount(); ++i) {
    auto *item = dynamic_cast<CBrannockWorkerProcessItem *>(container.GetItem(i));
    if (item == nullptr || item->GetProcessId() == 0) continue;
    if (!item->AddStatus(command, sums)) everyAnswered = false;
  }
  return everyAnswered;
}

}  // namespace

void CBrannockWorkerProcessItem::OnProcessStarted() {
  GetPipeClient().SetName(MakeWorkerPipeName(GetProcessId()));
  CJexXXmlNamedPipeProcessItem::OnProcessStarted();
}

bool CBrannockWorkerProcessItem::AddStatus(const char *command, std::initializer_list<StatusSum> sums) {
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false);
  CJexXTinyXmlDoc reply(kXmlCharsetUtf8, false);
  std::string error;
  bool answered =
      CJexXTinyXmlDoc::SetAttributeText(request.CreateRootElement(kPipeRootElement), kPipeCommandAttribute, command) &&
      SendRequest(request, reply, &error);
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
