// The manager's worker processes: one process item per running job, tied to the job's record and
// to the worker's status pipe, in one container for mappings and one for forwardings.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "foundation/jexxforwardingitem.h"
#include "ipc/jexxprocesscontainer.h"
#include "ipc/jexxprocessitem.h"
#include "platform/processrecord.h"
#include "storage/jexxmappingitem.h"

// The record, in the run folder, of the workers this life of the service runs
// (<run dir>/service.<name>.workers), through which its next life ends those it leaves behind
// when it is killed without its stop. A failure to write it is logged once, until a write
// succeeds again. Any thread.
class CBrannockWorkerRecord {
 public:
  // Ends the workers of the service's record that still run the worker program (never another
  // process, also where its id was given to another one), logs how many when there were any,
  // and keeps this life's record from now on. What cannot be read or kept is logged; nothing is
  // recorded then. Before any worker of this life starts.
  void TakeOver(const std::string &serviceName, const std::string &workerPath);
  // The worker's process starts or ends; nothing before TakeOver.
  void Add(uint64_t pid);
  void Remove(uint64_t pid);

 private:
  void Note(bool written, const std::string &error);

  platform::ProcessRecord m_Record;
  std::atomic<bool> m_Open{false};
  std::atomic<bool> m_FailureLogged{false};
};

// A worker of the manager: its pipe is named after its process id.
class CBrannockWorkerProcessItem : public CJexXXmlNamedPipeProcessItem {
 public:
  // Records the new process (SetWorkerRecord), names the pipe client after it
  // (MakeWorkerPipeName), then waits for the worker's pipe and state as the base does. A worker
  // that answers with a state below serving is logged with its reason.
  void OnProcessStarted() override;
  // Takes the process out of the record, then as the base does.
  void OnProcessStopped() override;

  // The record that the item's processes go into; none by default. Not while the item is busy.
  void SetWorkerRecord(CBrannockWorkerRecord *record) { m_Record = record; }
  // The item has a process whose worker reported that its job serves. Any thread.
  bool IsServing();
  // Why the worker does not serve: its own reason, or why it did not answer. Any thread.
  std::string GetNotServingReason();

  // A reply attribute of the worker's status and the sum it is added to.
  using StatusSum = std::pair<const char *, int32_t *>;
  // The two halves of a status query, so that every worker of a container works on its reply at
  // once: AskStatus sends the command; AddStatus reads the reply and adds each named attribute
  // (0 when absent) to its sum. False, nothing added, when the worker does not answer or answers
  // false; that is logged once, until the worker answers again. REQUIRES: the container lock.
  void AskStatus(const char *command);
  bool AddStatus(std::initializer_list<StatusSum> sums);

 private:
  CBrannockWorkerRecord *m_Record = nullptr;
  // The container lock guards these.
  bool m_SilenceLogged = false;
  bool m_Asked = false;
  std::string m_AskError;
};

// The worker of one mapping; the record part is the configuration it was started with.
class CBrannockServerXmlNamedPipeProcessItem : public CBrannockWorkerProcessItem, public CJexXMappingItem {};

// The worker of one forwarding; the record part is the forwarding it was started with.
class CTcpForwardingClientXmlNamedPipeProcessItem : public CBrannockWorkerProcessItem, public CJexXForwardingItem {};

// The mapping workers.
class CJexXBrannockProcessContainer : public CJexXProcessContainer {
 public:
  ~CJexXBrannockProcessContainer() override;
  // A new CBrannockServerXmlNamedPipeProcessItem; null when memory runs out.
  CJexXProcessItem *NewItem() override;
  // *processes: the number of items with a process (a worker that ended and was reaped counts
  // no more); *servers and *clients: the sums of the status replies of every item with a process. A worker that does not answer is skipped (and logged once);
  // false then, with the sums of the others. Takes the container lock.
  bool GetMappingServerStatus(int32_t *processes, int32_t *servers, int32_t *clients);
};

// The forwarding workers.
class CJexXTcpForwardingClientProcessContainer : public CJexXProcessContainer {
 public:
  ~CJexXTcpForwardingClientProcessContainer() override;
  // A new CTcpForwardingClientXmlNamedPipeProcessItem; null when memory runs out.
  CJexXProcessItem *NewItem() override;
  // As GetMappingServerStatus, with the five sums of the forwarding status.
  bool GetForwardingServerStatus(int32_t *processes, int32_t *clients, int32_t *clientsClients,
                                 int32_t *serverSideClients, int32_t *mappingSideClients, int32_t *readyClients);
};
