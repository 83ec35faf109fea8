/*
 * Holds the worker record, the worker's pipe item and the two containers. TakeOver ends the
 * workers an earlier life left behind, then opens this life's record; from then on each item adds
 * its process id when the process starts and removes it when it stops. Status queries go in two
 * phases under the container lock: every live worker is sent its request first, then each reply is
 * read and its attributes are added to the caller's sums. Repeated write failures and repeated
 * silence are each logged only once, until a success re-arms the log.
 */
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
constexpr const char *kWorkerNotServing = "Brannock->The worker process %d does not serve: %s";
constexpr const char *kWorkerNoAnswer = "Brannock->The worker process %d does not answer.";
constexpr const char *kLeftWorkersEnded = "Brannock->Ended %d worker processes that an earlier run of the service left.";
constexpr const char *kRecordFailed = "Brannock->The record of the worker processes cannot be kept: %s";
constexpr const char *kRecordPrefix = "service.";
constexpr const char *kRecordExtension = ".workers";

// Adds up the status of every item with a process; processes counts those items (a worker that
// ended and was reaped counts no more).
bool GatherStatus(CJexXProcessContainer &container, const char *command, int32_t *processes,
                  std::initializer_list<CBrannockWorkerProcessItem::StatusSum> sums) {
  *processes = 0;
  // Zeroing first means a container with no live worker reports 0 for every count and true.
  for (const auto &[attribute, sum] : sums) *sum = 0;
  // The lock is held across both phases, as AskStatus and AddStatus require, and it keeps items
  // from being added or deleted between them.
  CJexXLockGuard guard(container.GetLock());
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
  // Every asked item is read even after one fails, so the sums hold all the workers that answer.
  // For example, two answering workers and one mute one give *processes 3, the sums of the two,
  // and false.
  for (CBrannockWorkerProcessItem *item : asked)
    if (!item->AddStatus(sums)) everyAnswered = false;
  return everyAnswered;
}

}  // namespace

void CBrannockWorkerRecord::TakeOver(const std::string &serviceName, const std::string &workerPath) {
  const std::string fileName = kRecordPrefix + serviceName + kRecordExtension;
  int ended = 0;
  std::string error;
  // A failure here is logged, but the ended count is still reported and the record is still
  // opened.
  if (!platform::EndRecordedProcesses(fileName, workerPath, kProcessStopLimitMillis, platform::kKilledProcessWaitMillis,
                                      &ended, &error))
    GetJexXLog().Write(FormatLanguageText(kRecordFailed, error));
  if (ended > 0) GetJexXLog().Write(FormatLanguageText(kLeftWorkersEnded, ended));
  // If the record cannot be opened, m_Open stays false, so Add and Remove do nothing for this
  // life.
  if (!m_Record.Open(fileName, &error)) {
    GetJexXLog().Write(FormatLanguageText(kRecordFailed, error));
    return;
  }
  m_Open = true;
}

void CBrannockWorkerRecord::Add(uint64_t pid) {
  if (!m_Open) return;
  std::string error;
  // The record takes an int32_t id, so the pid is narrowed here.
  Note(m_Record.Add(static_cast<int32_t>(pid), &error), error);
}

void CBrannockWorkerRecord::Remove(uint64_t pid) {
  if (!m_Open) return;
  std::string error;
  Note(m_Record.Remove(static_cast<int32_t>(pid), &error), error);
}

// exchange lets only one of several threads that fail at once log the failure; any successful
// write re-arms the log.
void CBrannockWorkerRecord::Note(bool written, const std::string &error) {
  if (written) {
    m_FailureLogged = false;
  } else if (!m_FailureLogged.exchange(true)) {
    GetJexXLog().Write(FormatLanguageText(kRecordFailed, error));
  }
}

void CBrannockWorkerProcessItem::OnProcessStarted() {
  const uint64_t pid = GetProcessId();
  // The pipe name must be set before the base call, because the base waits on that pipe.
  if (m_Record != nullptr && pid != 0) m_Record->Add(pid);
  GetPipeClient().SetName(MakeWorkerPipeName(pid));
  CJexXXmlNamedPipeProcessItem::OnProcessStarted();
  // A worker that did not answer at all is logged by the wait for its pipe already.
  const int32_t status = GetStatusCell().GetValue();
  if (pid != 0 && status != kProcessStatusServing && status != kProcessStatusUnknown)
    GetJexXLog().Write(FormatLanguageText(kWorkerNotServing, static_cast<int64_t>(pid), GetNotServingReason()));
}

void CBrannockWorkerProcessItem::OnProcessStopped() {
  // The id is removed before the base's own stop handling runs.
  if (m_Record != nullptr && GetProcessId() != 0) m_Record->Remove(GetProcessId());
  CJexXXmlNamedPipeProcessItem::OnProcessStopped();
}

bool CBrannockWorkerProcessItem::IsServing() {
  return GetProcessId() != 0 && GetStatusCell().GetValue() == kProcessStatusServing;
}

std::string CBrannockWorkerProcessItem::GetNotServingReason() {
  const std::string reason = GetStatusMessage();
  // A worker that sent no message of its own gets the generic no-answer text, which carries its
  // pid.
  return reason.empty() ? FormatLanguageText(kWorkerNoAnswer, static_cast<int64_t>(GetProcessId())) : reason;
}

void CBrannockWorkerProcessItem::AskStatus(const char *command) {
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false);
  m_AskError.clear();
  // m_Asked is false when either building or sending the request fails; AddStatus then reports the
  // error kept in m_AskError.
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
  // A reply whose return value is false counts as silence, and its return message becomes the
  // logged reason.
  if (answered && !CJexXTinyXmlDoc::GetAttributeBool(root, kPipeReturnValueAttribute)) {
    error = CJexXTinyXmlDoc::GetAttributeText(root, kPipeReturnMessageAttribute);
    answered = false;
  }
  if (!answered) {
    // Only the first failure of a silent streak is logged; the next answer resets m_SilenceLogged.
    if (!m_SilenceLogged)
      GetJexXLog().Write(FormatLanguageText(kWorkerSilent, static_cast<int64_t>(GetProcessId()), error));
    m_SilenceLogged = true;
    return false;
  }
  m_SilenceLogged = false;
  // An absent attribute adds 0; the sums were zeroed by GatherStatus.
  for (const auto &[attribute, sum] : sums) *sum += CJexXTinyXmlDoc::GetAttributeInt(root, attribute, 0);
  return true;
}

CJexXBrannockProcessContainer::~CJexXBrannockProcessContainer() = default;

CJexXProcessItem *CJexXBrannockProcessContainer::NewItem() {
  // With nothrow, a failed allocation yields null instead of throwing, which callers report as
  // "Memory not enough.".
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
