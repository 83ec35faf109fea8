// The manager's worker supervision: the two sets of workers (one per enabled mapping, one per
// forwarding of the account that has not expired), how a set is filled from its records and
// started, the restart rule of a mapping update, the forwarding rebuild, the watcher that reaps
// workers that ended by themselves, and the record in the run folder through which the next
// life of the service ends the workers that this one leaves behind when it is killed.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxlist.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxthread.h"
#include "manager/jexxbrannockprocess.h"
#include "storage/jexxmappingitem.h"

// How often the watcher looks for workers that ended by themselves.
inline constexpr uint32_t kWorkerWatchMillis = 250;
// How long a worker's start waits for the process to become idle (then the item waits for its
// pipe, CJexXProcessTimeLimits).
inline constexpr uint32_t kWorkerIdleWaitMillis = 10000;

// Owns both sets and the watcher thread. Every operation takes the locks it needs; callers on
// any thread (the pipe's listener, the forwarding keeper, the main thread), except where a
// function says otherwise.
class CBrannockWorkerSupervisor {
 public:
  CBrannockWorkerSupervisor() = default;
  // Stops the watcher; the sets delete their items (processes still held are let go, not
  // stopped: the owner stops them first, StopAll).
  ~CBrannockWorkerSupervisor() = default;
  CBrannockWorkerSupervisor(const CBrannockWorkerSupervisor &) = delete;
  CBrannockWorkerSupervisor &operator=(const CBrannockWorkerSupervisor &) = delete;

  // The cell that ends a forwarding rebuild's requests to the server (its HTTP stop cell); null:
  // none. Before the first rebuild.
  void SetStopCell(CJexXIntLock *stop) { m_StopCell = stop; }

  // At the start of the service, with its state file held and before any worker starts: ends
  // the workers that an earlier life of the service left running (those of its record that
  // still run the worker program; never another process), logs how many when there were any,
  // and records this life's workers from now on. A record that cannot be read or kept is
  // logged; the start goes on. Main thread.
  void TakeOverRecord(const std::string &serviceName);

  // Starts the watcher thread, which reaps the workers of both sets that ended by themselves
  // every kWorkerWatchMillis. False with the reason. StopWatcher wakes it and waits for its
  // end. The owner's thread.
  [[nodiscard]] bool StartWatcher(std::string *error) {
    return m_Watcher.Start(kWatcherThreadName, &WatcherMain, this, error);
  }
  void StopWatcher() { m_Watcher.Stop(); }

  // Starts a worker for the mapping (a copy of it goes into the new item) and adds it to the
  // mapping set once it serves. False, nothing added, with "Memory not enough.", the start's
  // error, or the worker's own reason when its job does not serve (its listen port held
  // elsewhere, say); such a worker is stopped again.
  [[nodiscard]] bool StartMappingWorker(const CJexXMappingItem &mapping, std::string *error);
  // Stops and deletes every mapping worker, then starts one for each enabled mapping of the
  // database, all at once; a worker that fails shows only in the log. False with the database's
  // error or "Memory not enough." (no worker of the set runs then).
  [[nodiscard]] bool StartAllMappingWorkers(std::string *error);
  // After the database accepted the update of the mapping: a disabled mapping's worker is
  // stopped and none is started; an enabled one's worker is restarted when none serves or it
  // was started with another run configuration (IsSameMappingRunConfig). False when the old
  // worker could not be stopped or the new one does not serve (StartMappingWorker).
  [[nodiscard]] bool ApplyMappingUpdate(const CJexXMappingItem &mapping, std::string *error);
  // Stops and deletes the workers of those mappings (failures are logged).
  void StopMappingWorkers(const CJexXArray<int64_t> &ids);
  // The forwarding rebuild, on the keeper's thread. With no stored host or user name: true,
  // nothing changed. Otherwise a client of its own logs in with the stored options (false with
  // the login's error; the running workers stay), every forwarding worker is stopped, the
  // account's enabled forwardings are fetched (false with the fetch's error; no worker runs
  // then) and one worker is started, all at once, for each that has not expired. False with
  // "Memory not enough." when the new set cannot be built (none of it runs).
  [[nodiscard]] bool StartForwardingWorkers(std::string *error);
  // Stops every worker of both sets, in parallel within a set, mapping workers first, waiting
  // for each, and deletes them.
  void StopAll();

  CJexXBrannockProcessContainer &GetMappingWorkers() { return m_MappingWorkers; }
  CJexXTcpForwardingClientProcessContainer &GetForwardingWorkers() { return m_ForwardingWorkers; }

 private:
  static constexpr const char *kWatcherThreadName = "WorkerWatcher";

  static void WatcherMain(void *context, CJexXThread *thread);

  CJexXBrannockProcessContainer m_MappingWorkers;
  CJexXTcpForwardingClientProcessContainer m_ForwardingWorkers;
  CBrannockWorkerRecord m_Record;
  CJexXIntLock *m_StopCell = nullptr;
  // Last: it is joined before the sets go.
  CJexXHelperThread m_Watcher;
};
