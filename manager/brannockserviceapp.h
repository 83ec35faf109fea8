// The manager's application object: it runs as the named service, keeps the workers of the stored
// mappings running, answers the commands of its pipe and tears everything down at the stop.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxapp.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxstrings.h"
#include "platform/threadsafety.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxprocessitem.h"
#include "foundation/jexxforwardingitem.h"
#include "manager/jexxbrannockprocess.h"
#include "storage/jexxmappingitem.h"

class CJexXThread;
class CJexXXmlNamedPipeServer;

// The product texts of the manager.
inline constexpr const char *kServiceProductName = "Brannock Sevice";
inline constexpr const char *kServiceTitle = "Brannock Sevice";
// The command-line word that the service is started with; the service name follows it.
inline constexpr const char *kServiceParameter = "/SERVICE";
// How often the watcher looks for workers that ended by themselves, and how often a helper
// thread looks at the stop flag.
inline constexpr uint32_t kWorkerWatchMillis = 250;
inline constexpr uint32_t kHelperPollMillis = 10;
// How long a worker's start waits for the process to become idle (then the item waits for its
// pipe, CJexXProcessTimeLimits).
inline constexpr uint32_t kWorkerIdleWaitMillis = 10000;

// The manager program (one global instance).
//
// Main, on the main thread: the log and the language strings, the command line ("/SERVICE"
// name), the single-instance and running-service tests (exit code 0 at once), the settings
// database (a failure only logged), the mapping database, the login options (the global
// forwarding-server client gets their host), the workers of the enabled mappings, the worker
// watcher and the forwarding keeper, the service registration, the command server on
// "BrannockService_Pipe", then the main loop until the stop; then the shutdown sequence and
// "CJexXProcess->The server is stopped.". Exit code 0 after a stop or when another instance
// serves, 1 after any start-up failure (a missing or wrong parameter is shown on standard error).
//
// The stop: the service host's dispatcher thread takes SIGTERM (or SIGINT, SIGHUP) and runs
// OnServiceStop, the shutdown sequence, which the end of Main runs again on what is left:
// helper threads stopped, the command server shut down, every worker stopped in parallel and
// deleted. The teardown lock keeps the two runs, and the start of the command server, apart.
class CBrannockServiceApp : public CJexXApp {
 public:
  // The command server is made at once, with this application as its owner.
  CBrannockServiceApp();
  // Deletes the command server when it still exists; the containers delete their items.
  ~CBrannockServiceApp() override;

  int32_t Main() override;
  // Closes the mapping database and the settings database, frees the main form.
  void BeforeCleanup() override;
  // Ends the service registration of this process; never stops another running service.
  void AfterCleanup() override;

  // Stop flag := 1, then waits (kHelperPollMillis per look) until no helper thread runs.
  void StopHelperThreads();
  // Shuts the command server down and deletes it, when one exists.
  void StopPipeServer();
  // The stop callback of the service host: the shutdown sequence. True. context is the app.
  static bool OnServiceStop(void *context);
  // The shutdown sequence: helper threads (the watcher and the forwarding keeper, which ends its
  // rebuild first), command server, then every mapping worker and every forwarding worker
  // stopped (in parallel, waiting) and deleted. Any thread.
  void Shutdown();

  // The worker program beside the manager's.
  static std::string GetDaemonExePath();
  // Starts a worker for the mapping (a copy of it goes into the new item) and adds it to the
  // mapping workers once its pipe answered (or the wait for it passed). False, nothing added,
  // with "Memory not enough." or the start's error.
  [[nodiscard]] bool StartMappingWorker(const CJexXMappingItem &mapping, std::string *error);
  // Stops and deletes every mapping worker, then starts one for each enabled mapping of the
  // database, all at once; a worker that fails shows only in the log. False with the database's
  // error or "Memory not enough.".
  [[nodiscard]] bool StartAllMappingWorkers(std::string *error);
  // After the database accepted the update of the mapping: a disabled mapping's worker is
  // stopped and none is started; an enabled one's worker is restarted when none runs or it was
  // started with another run configuration (IsSameMappingRunConfig). False when the old worker
  // could not be stopped or the new one not started.
  [[nodiscard]] bool ApplyMappingUpdate(const CJexXMappingItem &mapping, std::string *error);
  // The forwarding rebuild, on the keeper's thread. With no stored host or user name: true,
  // nothing changed. Otherwise a client of its own logs in with the stored options (false with
  // the login's error; the running workers stay), every forwarding worker is stopped, the
  // account's enabled forwardings are fetched (false with the fetch's error; no worker runs
  // then) and one worker is started, all at once, for each that has not expired. False with
  // "Memory not enough." when the new set cannot be built (none of it runs).
  [[nodiscard]] bool StartForwardingWorkers(std::string *error);

  // The handler of the command server (in brannockservicecommands.cpp, beside the command table):
  // the row of the request's root "command"; "return_value" false with "Brannock->Invalid
  // command." for any other. After every command the thread's pooled database connection is
  // handed back. Listener thread. context is the app.
  static void OnServicePipeCommand(void *context, CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply);

  CJexXBrannockProcessContainer &GetMappingWorkers() { return m_MappingWorkers; }
  CJexXTcpForwardingClientProcessContainer &GetForwardingWorkers() { return m_ForwardingWorkers; }
  // The forwarding keeper's last status text, reported by the status command.
  CJexXSyncWideString &GetForwardingStatusText() { return m_ForwardingStatusText; }
  // Set when the forwarding workers must be rebuilt; the keeper clears it after a rebuild.
  CJexXIntLock &GetRestartForwardingWorkers() { return m_RestartForwardingWorkers; }
  // The time limits every new worker item gets (the programs keep the defaults).
  void SetWorkerTimeLimits(const CJexXProcessTimeLimits &limits) { m_WorkerTimeLimits = limits; }

 private:
  // The start-up steps after the parameters; the exit code.
  int32_t RunService();
  // The failure teardown of a start that registered: helper threads stopped, every worker
  // stopped and deleted. 1.
  int32_t FailStart();
  // Starts the worker watcher, counted as a helper thread. False when it cannot start.
  bool StartWorkerWatcher();
  static void WorkerWatcherMain(void *context, CJexXThread *thread);
  // Starts the forwarding keeper, counted as a helper thread. False when it cannot start.
  bool StartForwardingKeeper();
  static void ForwardingKeeperThread(void *context, CJexXThread *thread);
  static bool RebuildForwardingWorkers(void *context, std::string *error);
  // A new item of the container with the mapping's copy and command line; null when memory
  // runs out or the command line cannot be made (*error says which).
  CBrannockServerXmlNamedPipeProcessItem *NewMappingItem(const CJexXMappingItem &mapping, std::string *error);
  // The same for a forwarding, whose worker runs against the login host; null when memory runs out.
  CTcpForwardingClientXmlNamedPipeProcessItem *NewForwardingItem(CJexXForwardingItem &forwarding,
                                                                 const std::string &loginHost);

  CJexXIntLock m_StopFlag;
  CJexXIntLock m_HelperThreads;
  CJexXIntLock m_RestartForwardingWorkers;
  CJexXBrannockProcessContainer m_MappingWorkers;
  CJexXTcpForwardingClientProcessContainer m_ForwardingWorkers;
  CJexXLock m_TeardownLock;
  CJexXXmlNamedPipeServer *m_PipeServer GUARDED_BY(m_TeardownLock);  // owned
  CJexXSyncWideString m_ForwardingStatusText;
  CJexXProcessTimeLimits m_WorkerTimeLimits;
};
