/*
 * Keeps process items in a locked list and starts, stops, lists, reaps and deletes them. StartAll
 * and StopAll hand each item to a thread of its own through a heap record, count those threads in
 * an int lock and poll until the count is back to 0, all while holding the container lock.
 * StopByIds stops in list order and deletes only once its pass has reached the end. FindById and
 * DeleteAll rely on the caller's lock.
 */
#include "ipc/jexxprocesscontainer.h"

#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxthread.h"
#include "platform/thread.h"

namespace {

constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kEndedByItself = "CJexXProcess->The process %s (%d) ended by itself with exit code %d.";

}  // namespace

CJexXProcessContainer::~CJexXProcessContainer() {
  // DeleteAll requires the lock, so the destructor takes it too.
  CJexXLockGuard guard(m_Lock);
  DeleteAll();
}

// nothrow makes a failed allocation return null instead of throwing, as the header promises.
CJexXProcessItem *CJexXProcessContainer::NewItem() { return new (std::nothrow) CJexXProcessItem(); }

bool CJexXProcessContainer::Add(CJexXProcessItem *item) {
  CJexXLockGuard guard(m_Lock);
  return m_Items.Add(item);
}

CJexXProcessItem *CJexXProcessContainer::FindById(int64_t id) {
  for (int i = 0; i < m_Items.GetCount(); ++i)
    if (m_Items.Get(i)->m_Id == id) return m_Items.Get(i);
  return nullptr;
}

void CJexXProcessContainer::RemoveById(int64_t id) {
  CJexXLockGuard guard(m_Lock);
  // Walking backwards keeps each removal from shifting an index still to be visited, so every
  // duplicate of the id goes.
  for (int i = m_Items.GetCount() - 1; i >= 0; --i)
    if (m_Items.Get(i)->m_Id == id) (void)m_Items.Remove(i);  // i is inside the list
}

bool CJexXProcessContainer::GetIdsByStatus(CJexXIdMap &ids, bool refresh, int32_t status, bool filter) {
  CJexXLockGuard guard(m_Lock);
  ids.clear();
  for (int i = 0; i < m_Items.GetCount(); ++i) {
    CJexXProcessItem *item = m_Items.Get(i);
    // A refresh is only worth its pipe round trip when the status is then compared; without filter
    // every id is added unrefreshed.
    if (refresh && filter) {
      std::string error;
      bool alive = false;
      // A worker that does not answer is recorded as state 1 by the refresh itself.
      (void)item->RefreshProcessStatus(&alive, &error);
    }
    if (filter && item->GetStatusCell().GetValue() != status) continue;
    // On a failed insert the partial result is thrown away, so a false return always leaves ids
    // empty.
    if (!ids.Add(item->m_Id)) {
      ids.clear();
      return false;
    }
  }
  return true;
}

bool CJexXProcessContainer::StopByIds(const CJexXArray<int64_t> &ids, bool log, bool wait, bool goOn,
                                      std::string *error) {
  // The wanted set is built before the lock is taken; it is local and needs none.
  CJexXIdMap wanted;
  if (!wanted.AddIds(ids)) {
    if (error != nullptr) *error = GetLanguageText(kMemoryNotEnough);
    return false;
  }
  CJexXLockGuard guard(m_Lock);
  CJexXArray<CJexXProcessItem *> stopped;
  bool result = true;
  bool passEnded = true;
  for (int i = 0; i < m_Items.GetCount(); ++i) {
    CJexXProcessItem *item = m_Items.Get(i);
    if (wanted.find(item->m_Id) == wanted.end()) continue;
    std::string reason;
    if (item->Stop(wait, &reason)) {
      // Stopped items are only collected here. Deleting them waits until the pass is known to have
      // reached the end.
      if (!stopped.Add(item)) {
        // Without room to remember it, the stopped item stays in the list as an idle item.
        if (error != nullptr) *error = GetLanguageText(kMemoryNotEnough);
        result = false;
      }
      continue;
    }
    if (log) GetJexXLog().Write(reason);
    if (error != nullptr) *error = reason;
    result = false;
    // Example: ids {5,1,3,4}, and item 3 refuses to stop. With goOn, items 1, 4 and 5 are still
    // stopped. Without it the pass ends at 3, and item 1 stays in the list, stopped.
    if (!goOn) {
      passEnded = false;
      break;
    }
  }
  if (!passEnded) return false;
  for (int i = 0; i < stopped.GetCount(); ++i) {
    CJexXProcessItem *item = stopped.Get(i);
    // Every list entry holding this pointer is removed before the single delete, so no freed
    // pointer stays listed.
    for (int j = m_Items.GetCount() - 1; j >= 0; --j)
      if (m_Items.Get(j) == item) (void)m_Items.Remove(j);  // j is inside the list
    delete item;
  }
  // With goOn the result is true even after a refused stop; the reason is then only in *error and,
  // with log, the log.
  return result || goOn;
}

void CJexXProcessContainer::WaitForZero(CJexXIntLock &counter) {
  while (counter.GetValue() > 0) platform::SleepMillis(kProcessContainerPollMillis);
}

void CJexXProcessContainer::StopItemThread(void *context, CJexXThread *) {
  auto *data = static_cast<CJexXTerminateThreadData *>(context);
  std::string error;
  if (!data->item->Stop(data->wait, &error) && data->log) GetJexXLog().Write(error);
  // The counter is reached through the record, so its reference is taken before the record is
  // deleted.
  CJexXIntLock &counter = data->container->m_StopThreadCount;
  delete data;
  // Decrementing last matters: once the count is 0, WaitForZero returns and the caller may go on,
  // so nothing here may touch the record afterwards.
  counter.Decrement();
}

void CJexXProcessContainer::StartItemThread(void *context, CJexXThread *) {
  auto *data = static_cast<CJexXStartProcessThreadData *>(context);
  std::string error;
  if (!data->item->Start(data->hide, data->waitForIdle, 0, &error) && data->log) GetJexXLog().Write(error);
  CJexXIntLock &counter = data->container->m_StartThreadCount;
  delete data;
  counter.Decrement();
}

template <typename ThreadData>
void CJexXProcessContainer::RunOnThreads(CJexXIntLock &counter, JexXThreadCallback callback,
                                         ThreadData (*makeData)(CJexXProcessContainer *, CJexXProcessItem *, bool, bool),
                                         bool flag, bool log, std::string *error) {
  // *error is emptied first, so it stays "" unless a record could not be allocated.
  if (error != nullptr) error->clear();
  for (int i = 0; i < m_Items.GetCount(); ++i) {
    auto *data = new (std::nothrow) ThreadData(makeData(this, m_Items.Get(i), flag, log));
    if (data == nullptr) {
      const std::string text = GetLanguageText(kMemoryNotEnough);
      if (error != nullptr) *error = text;
      GetJexXLog().Write(text);
      continue;
    }
    // Counting before the thread starts keeps WaitForZero from seeing 0 while a started thread is
    // still running.
    counter.Increment();
    std::string reason;
    if (!::StartThread(callback, data, &reason)) {
      // That item's start or stop does not run; it stays as it is.
      delete data;
      counter.Decrement();
      if (log) GetJexXLog().Write(reason);
    }
  }
  // Polling here holds the container lock the whole time, so the item threads must not take it.
  WaitForZero(counter);
}

bool CJexXProcessContainer::StopAll(bool log, bool wait, std::string *error) {
  CJexXLockGuard guard(m_Lock);
  RunOnThreads<CJexXTerminateThreadData>(
      m_StopThreadCount, &CJexXProcessContainer::StopItemThread,
      [](CJexXProcessContainer *container, CJexXProcessItem *item, bool waitFlag, bool logFlag) {
        // RunOnThreads passes (flag, log) as the third and fourth arguments, so flag is wait here;
        // the braces put them in the record's log, wait order.
        return CJexXTerminateThreadData{container, item, logFlag, waitFlag};
      },
      wait, log, error);
  return true;
}

bool CJexXProcessContainer::StartAll(bool hide, bool log, std::string *error) {
  CJexXLockGuard guard(m_Lock);
  RunOnThreads<CJexXStartProcessThreadData>(
      m_StartThreadCount, &CJexXProcessContainer::StartItemThread,
      [](CJexXProcessContainer *container, CJexXProcessItem *item, bool hideFlag, bool logFlag) {
        // waitForIdle is always false for these starts, and StartItemThread passes 0 as Start's
        // third argument.
        return CJexXStartProcessThreadData{container, item, logFlag, false, hideFlag};
      },
      hide, log, error);
  return true;
}

int CJexXProcessContainer::ReapEndedProcesses() {
  CJexXLockGuard guard(m_Lock);
  int reaped = 0;
  for (int i = 0; i < m_Items.GetCount(); ++i) {
    CJexXProcessItem *item = m_Items.Get(i);
    // The process id is read before ReapIfEnded, because after a reap the item no longer holds a
    // process and the log line needs the old id.
    const auto pid = static_cast<int64_t>(item->GetProcessId());
    int exitCode = 0;
    if (!item->ReapIfEnded(&exitCode)) continue;
    GetJexXLog().Write(FormatLanguageText(kEndedByItself, item->m_FileName, pid, exitCode));
    ++reaped;
  }
  return reaped;
}

void CJexXProcessContainer::DeleteAll() { m_Items.DeleteAll(); }
