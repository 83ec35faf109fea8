// The manager's application object: it runs as the named service, has its workers supervised,
// answers the commands of its pipe and tears everything down at the stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/jexxapp.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxtinyxmldoc.h"
#include "manager/brannockworkersupervisor.h"
#include "manager/jexxforwardingkeeper.h"
#include "platform/threadsafety.h"

class CJexXXmlNamedPipeServer;

// The product texts of the manager.
inline constexpr const char *kServiceProductName = "Brannock Sevice";
inline constexpr const char *kServiceTitle = "Brannock Sevice";
// The command-line word that the service is started with; the service name follows it.
inline constexpr const char *kServiceParameter = "/SERVICE";

// The manager program (one global instance).
//
// Main, on the main thread: the log and the language strings, the command line ("/SERVICE"
// name), the single-instance test, the service's state file taken for this process (a start
// that finds the service running ends at once with exit code 0 and one line on standard error
// saying so; one that cannot take the file fails), the settings database (a failure only
// logged), the mapping database, the login options (the global forwarding-server client gets
// their host), the workers that an earlier life of the service left ended, the workers of the
// enabled mappings, the worker watcher and the forwarding keeper, the service registration, the
// command server on "BrannockService_Pipe" (one that another process serves fails the start),
// then the main loop until the stop; then the shutdown sequence and "CJexXProcess->The server is
// stopped.". Exit code 0 after a stop or when another instance serves, 1 after any start-up
// failure (a missing or wrong parameter is shown on standard error).
//
// The stop: the service host's dispatcher thread takes SIGTERM (or SIGINT, SIGHUP) and runs
// OnServiceStop, the shutdown sequence, which the end of Main runs again on what is left:
// helper threads stopped and joined, the command server shut down, every worker stopped in
// parallel and deleted. The teardown lock keeps the two runs, and the start of the command
// server, apart.
class CBrannockServiceApp : public CJexXApp {
 public:
  // The command server is made at once, with this application as its owner.
  CBrannockServiceApp();
  // The members end what is left: the command server, the keeper and the watcher are stopped;
  // the worker sets let go of processes still held (Shutdown has stopped them).
  ~CBrannockServiceApp() override;

  int32_t Main() override;
  // Closes the mapping database and the settings database, frees the main form.
  void BeforeCleanup() override;
  // Ends the service registration of this process; never stops another running service.
  void AfterCleanup() override;

  // The stop callback of the service host: the shutdown sequence. True. context is the app.
  static bool OnServiceStop(void *context);
  // The shutdown sequence: the forwarding keeper (which ends its rebuild first) and the worker
  // watcher stopped and joined, the command server shut down and deleted, then every mapping
  // worker and every forwarding worker stopped (in parallel, waiting) and deleted. Any thread.
  void Shutdown();

  // The handler of the command server (in brannockservicecommands.cpp, beside the command table):
  // the row of the request's root "command"; "return_value" false with "Brannock->Invalid
  // command." for any other. After every command the thread's pooled database connection is
  // handed back. Listener thread. context is the app.
  static void OnServicePipeCommand(void *context, CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply);

  CBrannockWorkerSupervisor &GetWorkers() { return m_Workers; }
  // The forwarding keeper's last status text, reported by the status command.
  std::string GetForwardingStatusText() { return m_Keeper.GetStatusText(); }
  // The forwarding workers must be rebuilt: the keeper does so within its retry time.
  void RequestForwardingRebuild() { m_Keeper.RequestRebuild(); }

 private:
  // The start-up steps after the service's state file is held; the exit code.
  int32_t RunService();
  // The failure teardown of a start whose workers may run: helper threads stopped, every
  // worker stopped and deleted. 1.
  int32_t FailStart();
  // Stops and joins the forwarding keeper and the worker watcher.
  void StopHelperThreads();
  static bool RebuildForwardingWorkers(void *context, std::string *error);

  // The HTTP clients' stop cell: 1 ends a request to the forwarding server under way.
  CJexXIntLock m_StopFlag;
  CBrannockWorkerSupervisor m_Workers;
  CJexXForwardingKeeper m_Keeper;
  CJexXLock m_TeardownLock;
  std::unique_ptr<CJexXXmlNamedPipeServer> m_PipeServer GUARDED_BY(m_TeardownLock);
};
