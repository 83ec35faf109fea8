#include "manager/brannockworkersupervisor.h"

#include <memory>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxsearchcondition.h"
#include "ipc/apppubdefs.h"
#include "ipc/jexxworkerlaunch.h"
#include "manager/jexxtcpforwardingclient.h"
#include "platform/errortext.h"
#include "storage/jexxbrannockdb.h"

namespace {

constexpr const char *kMemoryNotEnough = "Memory not enough.";

// Stops every worker of the set at once, waiting for each, and deletes them.
void StopAndDeleteAll(CJexXProcessContainer &set) {
  CJexXLockGuard guard(set.GetLock());
  std::string error;
  (void)set.StopAll(true, true, &error);  // failures are logged by the stops
  set.DeleteAll();
}

// A new item of the set for the record: the record's copy, the record of this life's workers and
// the worker's command line, which build makes. Null with "Memory not enough.".
template <typename Item, typename Record, typename Build>
std::unique_ptr<Item> NewWorkerItem(CJexXProcessContainer &set, CBrannockWorkerRecord &workers, Record &record,
                                    Build build, std::string *error) {
  std::unique_ptr<CJexXProcessItem> made(set.NewItem());
  auto *item = dynamic_cast<Item *>(made.get());
  if (item == nullptr) {
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return nullptr;
  }
  std::unique_ptr<Item> owned(static_cast<Item *>(made.release()));
  (void)owned->CopyFrom(&record);  // true
  owned->SetWorkerRecord(&workers);
  // A job the worker would refuse leaves the item without parameters: its start then fails
  // with the reason.
  std::string buildError;
  (void)build(record, owned.get(), &buildError);
  return owned;
}

// Fills the empty set with one item per record that take accepts, all or nothing: when an item
// cannot be made or added, the set is emptied again and the result is false with "Memory not
// enough.". Nothing starts here.
template <typename Item, typename Record, typename Take, typename Build>
bool FillSet(CJexXProcessContainer &set, CBrannockWorkerRecord &workers, CJexXArray<Record *> &records, Take take,
             Build build, std::string *error) {
  CJexXLockGuard guard(set.GetLock());
  for (int i = 0; i < records.GetCount(); ++i) {
    Record &record = *records.Get(i);
    if (!take(record)) continue;
    std::unique_ptr<Item> item = NewWorkerItem<Item>(set, workers, record, build, error);
    if (item == nullptr || !set.Add(item.get())) {
      set.DeleteAll();
      platform::SetError(error, GetLanguageText(kMemoryNotEnough));
      return false;
    }
    (void)item.release();  // the set owns it now
  }
  return true;
}

// The condition of a search for the records whose bit is set. False with "Memory not enough.".
bool SelectBit(int32_t bit, CJexXSearchCondition *condition, std::string *error) {
  if (condition->m_AttributeIndexSets.AddCondition(bit, true)) return true;
  platform::SetError(error, GetLanguageText(kMemoryNotEnough));
  return false;
}

bool BuildMapping(const CJexXMappingItem &mapping, CJexXProcessItem *item, std::string *error) {
  return BuildMappingServerLaunchParameters(mapping, item, GetWorkerExecutablePath(), error);
}

}  // namespace

void CBrannockWorkerSupervisor::TakeOverRecord(const std::string &serviceName) {
  m_Record.TakeOver(serviceName, GetWorkerExecutablePath());
}

void CBrannockWorkerSupervisor::WatcherMain(void *context, CJexXThread *) {
  auto *supervisor = static_cast<CBrannockWorkerSupervisor *>(context);
  do {
    (void)supervisor->m_MappingWorkers.ReapEndedProcesses();
    (void)supervisor->m_ForwardingWorkers.ReapEndedProcesses();
  } while (supervisor->m_Watcher.Wait(kWorkerWatchMillis));
}

bool CBrannockWorkerSupervisor::StartMappingWorker(const CJexXMappingItem &mapping, std::string *error) {
  std::unique_ptr<CBrannockServerXmlNamedPipeProcessItem> item =
      NewWorkerItem<CBrannockServerXmlNamedPipeProcessItem>(m_MappingWorkers, m_Record, mapping, &BuildMapping, error);
  if (item == nullptr) return false;
  if (!item->Start(false, true, kWorkerIdleWaitMillis, error)) return false;
  std::string stopError;
  if (!item->IsServing()) {
    platform::SetError(error, item->GetNotServingReason());
    (void)item->Stop(true, &stopError);  // refused only for a busy item, which this is not
    return false;
  }
  if (!m_MappingWorkers.Add(item.get())) {
    (void)item->Stop(true, &stopError);
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  (void)item.release();  // the set owns it now
  return true;
}

bool CBrannockWorkerSupervisor::StartAllMappingWorkers(std::string *error) {
  StopAndDeleteAll(m_MappingWorkers);
  CJexXSearchCondition condition;
  if (!SelectBit(kMappingEnabledBit, &condition, error)) return false;
  CJexXArray<CJexXMappingItem *> mappings;
  CJexXBrannockDb &database = GetBrannockDb();
  const bool read = database.GetMappings(&condition, &mappings, error);
  database.ReleaseConnection();
  if (!read) return false;
  const bool filled = FillSet<CBrannockServerXmlNamedPipeProcessItem>(
      m_MappingWorkers, m_Record, mappings, [](const CJexXMappingItem &) { return true; }, &BuildMapping, error);
  mappings.DeleteAll();
  if (!filled) return false;
  std::string startError;
  (void)m_MappingWorkers.StartAll(false, true, &startError);  // a worker that fails shows in the log
  return true;
}

bool CBrannockWorkerSupervisor::ApplyMappingUpdate(const CJexXMappingItem &mapping, std::string *error) {
  const int64_t id = mapping.CJexXBaseIdItem::m_Id;
  const bool enabled = CJexXBaseAttributesItem::IsAttributeSet(kMappingEnabledBit, mapping.m_Attributes);
  bool changed = true;
  {
    CJexXLockGuard guard(m_MappingWorkers.GetLock());
    auto *item = dynamic_cast<CBrannockServerXmlNamedPipeProcessItem *>(m_MappingWorkers.FindById(id));
    // A worker that is left running is one that serves the mapping with these settings.
    if (item != nullptr) changed = !item->IsServing() || !IsSameMappingRunConfig(*item, mapping);
  }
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

void CBrannockWorkerSupervisor::StopMappingWorkers(const CJexXArray<int64_t> &ids) {
  std::string error;
  (void)m_MappingWorkers.StopByIds(ids, true, true, true, &error);  // failures are logged
}

bool CBrannockWorkerSupervisor::StartForwardingWorkers(std::string *error) {
  CJexXLoginSettings login;
  (void)ReadLoginSettings(GetBrannockDb(), GetAppSettings(), &login);
  if (login.host.empty() || login.userName.empty()) return true;
  CJexXTcpForwardingClient client;
  client.SetLoginHost(login.host);
  client.GetHttpClient().SetStopCell(m_StopCell);
  if (!client.Login(std::string(), login.userName, login.password, error)) return false;
  StopAndDeleteAll(m_ForwardingWorkers);

  CJexXSearchCondition condition;
  if (!SelectBit(kForwardingEnabledBit, &condition, error)) return false;
  CJexXArray<CJexXForwardingItem *> forwardings;
  if (!client.GetForwardings(&condition, &forwardings, error)) return false;
  const bool filled = FillSet<CTcpForwardingClientXmlNamedPipeProcessItem>(
      m_ForwardingWorkers, m_Record, forwardings, [](CJexXForwardingItem &forwarding) { return !forwarding.IsExpired(); },
      [&login](CJexXForwardingItem &forwarding, CJexXProcessItem *item, std::string *buildError) {
        return BuildForwardingClientLaunchParameters(forwarding, item, GetWorkerExecutablePath(), login.host,
                                                     buildError);
      },
      error);
  forwardings.DeleteAll();
  if (!filled) return false;
  std::string startError;
  (void)m_ForwardingWorkers.StartAll(false, true, &startError);  // a worker that fails shows in the log
  return true;
}

void CBrannockWorkerSupervisor::StopAll() {
  StopAndDeleteAll(m_MappingWorkers);
  StopAndDeleteAll(m_ForwardingWorkers);
}
