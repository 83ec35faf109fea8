// A lock-guarded list of process items with parallel start and stop.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxlist.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxmap.h"
#include "foundation/jexxthread.h"
#include "ipc/jexxprocessitem.h"
#include "platform/threadsafety.h"

// How often StartAll and StopAll look whether their threads have ended.
inline constexpr uint32_t kProcessContainerPollMillis = 10;

// Owns its items from Add until DeleteAll, StopByIds or its destructor deletes them. Every
// operation but FindById and DeleteAll takes the container lock itself; those two expect the
// caller to hold it (GetLock). StartAll, StopAll and StopByIds hold the lock for their whole run
// (a stop may take about a minute), so other container operations wait meanwhile. Callers on
// any thread.
class CJexXProcessContainer {
 public:
  CJexXProcessContainer() = default;
  // Under the lock, deletes every item (processes still held are let go, not stopped).
  virtual ~CJexXProcessContainer();
  CJexXProcessContainer(const CJexXProcessContainer &) = delete;
  CJexXProcessContainer &operator=(const CJexXProcessContainer &) = delete;

  // A new item of the container's kind (the caller owns it); base: a plain CJexXProcessItem.
  // Null when memory runs out.
  virtual CJexXProcessItem *NewItem();

  // Appends the item and takes it over; false (the caller keeps it) when the list cannot grow.
  [[nodiscard]] bool Add(CJexXProcessItem *item);
  // The first item with that id, or null. REQUIRES: the container lock is held.
  CJexXProcessItem *FindById(int64_t id) REQUIRES(m_Lock);
  // Takes every item with that id out of the list without deleting it (the caller owns them).
  void RemoveById(int64_t id);
  // Empties ids, then adds the id of each item in list order: with filter, only the items whose
  // status equals status, each refreshed over its pipe first when refresh is set too. False,
  // ids empty, only when memory runs out.
  [[nodiscard]] bool GetIdsByStatus(CJexXIdMap &ids, bool refresh, int32_t status, bool filter);
  // Stops, in list order, the items whose ids are given (Stop with wait). A failed stop is
  // logged with log, makes the result false and, without goOn, ends the pass: the items stopped
  // so far then stay in the list. When the pass reaches the end, every stopped item is taken out
  // and deleted and the result is true (an item that could not be stopped stays).
  [[nodiscard]] bool StopByIds(const CJexXArray<int64_t> &ids, bool log, bool wait, bool goOn, std::string *error);
  // Stops every item at once, each on a thread of its own (Stop with wait; a failure logged
  // with log), and returns when all those threads have ended. The items stay in the list
  // (DeleteAll under the same lock removes them). *error is emptied, or "Memory not enough."
  // (also logged) when a thread's record cannot be had; that item then keeps running. True.
  bool StopAll(bool log, bool wait, std::string *error);
  // The same shape for starts: Start (no wait for idle, 0 ms) of every item, each on a thread
  // of its own; a failure shows only in the log (with log). True.
  bool StartAll(bool hide, bool log, std::string *error);
  // Reaps the process of every item whose worker has ended by itself (ReapIfEnded), logging
  // "CJexXProcess->The process %s (%d) ended by itself with exit code %d." for each; the items
  // stay in the list without a process. Returns how many it reaped.
  int ReapEndedProcesses();
  // Deletes every item and empties the list. REQUIRES: the container lock is held.
  void DeleteAll() REQUIRES(m_Lock);

  // The container lock, for FindById, DeleteAll and walks of the items.
  CJexXLock &GetLock() RETURN_CAPABILITY(m_Lock) { return m_Lock; }
  // The number of items, and the item at index (null outside the list). REQUIRES: the lock.
  int GetCount() REQUIRES(m_Lock) { return m_Items.GetCount(); }
  CJexXProcessItem *GetItem(int index) REQUIRES(m_Lock) { return m_Items.Get(index); }

  // The record of one stop thread: the container, the item, and the stop's log and wait flags.
  struct CJexXTerminateThreadData {
    CJexXProcessContainer *container;
    CJexXProcessItem *item;
    bool log;
    bool wait;
  };
  // The record of one start thread.
  struct CJexXStartProcessThreadData {
    CJexXProcessContainer *container;
    CJexXProcessItem *item;
    bool log;
    bool waitForIdle;
    bool hide;
  };

 protected:
  CJexXIntLock m_StopThreadCount;
  CJexXIntLock m_StartThreadCount;

 private:
  static void StopItemThread(void *context, CJexXThread *thread);
  static void StartItemThread(void *context, CJexXThread *thread);
  // Waits, kProcessContainerPollMillis per look, until the counter is 0.
  static void WaitForZero(CJexXIntLock &counter);
  // Starts one thread per item running callback with the record makeData gives (flag and log
  // passed on), counted in counter, and waits until all have ended. A record that cannot be
  // had is logged and put in *error; that item's thread does not run. REQUIRES: m_Lock is held.
  template <typename ThreadData>
  void RunOnThreads(CJexXIntLock &counter, JexXThreadCallback callback,
                    ThreadData (*makeData)(CJexXProcessContainer *, CJexXProcessItem *, bool, bool), bool flag,
                    bool log, std::string *error) REQUIRES(m_Lock);

  CJexXLock m_Lock;
  CJexXArray<CJexXProcessItem *> m_Items GUARDED_BY(m_Lock);
};
