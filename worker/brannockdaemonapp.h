// The worker's application object: it reads its one job from its command line, runs it, answers
// status queries on its own pipe and ends when its main thread takes the quit message.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxapp.h"
#include "foundation/jexxkeyvalue.h"
#include "foundation/jexxtinyxmldoc.h"

class CJexXBrannockManager;
class CJexXTcpForwardingClientManager;
class CJexXXmlNamedPipeServer;

// The product texts of the worker.
inline constexpr const char *kDaemonProductName = "Brannock Daemon";
inline constexpr const char *kDaemonTitle = "Brannock Daemon";

// The worker program. Exactly one job runs, chosen by the parameter block's "cmd": a mapping
// server ("start_mapping_server") or a forwarding client ("start_forwarding_client").
//
// Bad parameters (no block, one that cannot be deciphered, an unknown command, a value that fails
// its check) end the program with exit code 1 and their messages in the log, before the pipe
// serves. The process status is 2 from the start of Main and 3 once the job serves; a job that
// cannot start (its listen port held elsewhere) leaves the worker in state 2, answering its pipe,
// whose status reply then carries the reason (the bind error with the port) in "return_msg".
//
// The managers and the pipe server are owned; the manager pointers are set before the pipe
// starts and cleared only after it is shut down, so the pipe's handler (on the pipe's listener
// thread) reads them without a lock of its own.
class CBrannockDaemonApp : public CJexXApp {
 public:
  // No job yet; the pipe server is made at once, owned, with this application as its owner.
  CBrannockDaemonApp();
  // Deletes the managers and the pipe server that still exist.
  ~CBrannockDaemonApp() override;

  // The whole run (see the class). 0 after the quit message, 1 after any start-up failure.
  int32_t Main() override;
  // Frees the application's main form when there is one (the worker opens no form settings).
  void BeforeCleanup() override;

  // ReadLaunchParameterBlock of the first and second command-line parameters.
  [[nodiscard]] bool ReadLaunchParameters(CJexXKeyValueContainer &container, std::string *error);
  // The pipe's handler for everything but its built-in commands: the status of the mapping job
  // (kMappingServerStatusCommand) or of the forwarding job (kForwardingServerStatusCommand); a
  // job that does not run here answers false with "Null pointer assigned.", another command
  // false with "Brannock->Invalid command.". context is the application. Pipe listener thread.
  static void OnDaemonPipeCommand(void *context, CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply);

 private:
  int32_t RunMappingJob(const CJexXKeyValueContainer &parameters);
  int32_t RunForwardingJob(const CJexXKeyValueContainer &parameters);
  // Starts the pipe, runs the message loop (unless checkStopped and the pipe was told to stop
  // already) and shuts the pipe down. False, with the reason logged, when the pipe cannot start.
  bool ServePipeUntilQuit(bool checkStopped);

  CJexXBrannockManager *m_BrannockManager = nullptr;
  CJexXTcpForwardingClientManager *m_ForwardingManager = nullptr;
  CJexXXmlNamedPipeServer *m_PipeServer = nullptr;
};
