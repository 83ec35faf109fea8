// The XML command server and client on a named pipe.
//
// A request is a document whose root element "result" names the command in its attribute
// "command", followed by the command's own attributes and child elements. A reply is a document
// (declaration version 1.0, encoding "UTF-8") with the root "result" whose "return_value" is
// "true" or "false", "return_msg" the message of a failure, and the command's own attributes.
// One request, then one reply, on one connection; a client may send any number of requests on
// the same connection. Every server answers two commands itself before its handler sees one:
// kShutdownNamedPipeServer and kGetProcessStatus. A request that is no XML document gets
// "return_value" false with the parser's message.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxlock.h"
#include "foundation/jexxsecurity.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxnamedpipe.h"
#include "platform/wakeevent.h"

class CJexXApp;
class CJexXThread;

// The built-in commands and the attributes of the protocol.
inline constexpr const char *kShutdownNamedPipeServer = "__shutdown_named_pipe_server";
inline constexpr const char *kGetProcessStatus = "__get_named_pipe_server_process_status";
inline constexpr const char *kPipeRootElement = "result";
inline constexpr const char *kPipeCommandAttribute = "command";
inline constexpr const char *kPipeReturnValueAttribute = "return_value";
inline constexpr const char *kPipeReturnMessageAttribute = "return_msg";
inline constexpr const char *kPipeProcessStatusAttribute = "process_status";
// What the status command answers for a server without an owner, and what a client records
// for a process it cannot ask.
inline constexpr int32_t kProcessStatusUnknown = 1;

// The application's command handler: reads the request and builds the whole reply (it empties
// the reply document, sets the declaration for "UTF-8" and creates the root "result"). Runs on
// the server's listener thread, one request at a time. context is the one given to Start.
using JexXPipeCommandHandler = void (*)(void *context, CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply);

// A command server on one pipe. One listener thread takes one client connection at a time and
// runs the handler itself, so the requests on a pipe are handled one after the other; clients
// that connect meanwhile wait in the listen backlog. Only the accounts that
// InitNullDaclSecurityAttributes names may connect: the socket file's mode and group keep the
// others out, and the listener serves no client whose credentials the rule refuses.
//
// The listener thread owns the connection and the listening socket while it runs. Start,
// Shutdown, Cancel and the destructor are for the owner's thread (one at a time); they talk to
// the listener through the stop flag, the listener count and a wake descriptor.
//
// A connection is dropped (with a log line) when its client sends a message longer than
// kNamedPipeMaxMessageBytes, leaves a message unfinished for the stall limit, or takes nothing
// of a reply for the stall limit, so no client can hold the listener for ever.
class CJexXXmlNamedPipeServer : public CJexXNamedPipe {
 public:
  // owner's process-status cell is what the status command reports; owner may be null.
  explicit CJexXXmlNamedPipeServer(CJexXApp *owner);
  // Shutdown, then waits (10 ms sleeps) until the listener has ended.
  ~CJexXXmlNamedPipeServer() override;

  // Starts serving the pipe "\\.\pipe\" + name with the handler (null: every other command gets
  // an emptied reply; a request without a root element goes to the handler too). Stops an
  // earlier listener of this object first and waits for it to end; waits, at most the gone
  // limit, while another server still serves the name, then takes the name over. The socket is
  // listening when Start returns. False with the reason in *error when the socket cannot be
  // made or "CJexXThread->Start thread failed.".
  [[nodiscard]] bool Start(const std::string &name, JexXPipeCommandHandler handler, void *context,
                           std::string *error);
  // The stop flag. Any thread.
  bool IsStopped() override;
  // Drops the current client and closes the listening socket (removing its file). From another
  // thread while the listener runs it only wakes the listener, which then drops its client and
  // goes on serving unless stopped.
  [[nodiscard]] bool Close() override;
  // Sets the stop flag and wakes the listener.
  void Cancel() override;
  // Close, then makes the listening socket for the full name with the access of
  // InitNullDaclSecurityAttributes, and clears the connected flag. Listener thread, or before the
  // listener starts.
  [[nodiscard]] bool Open(const std::string &fullName, std::string *error) override;
  // Sets the stop flag, then Close.
  [[nodiscard]] bool Shutdown() override;

  // Waits for the next client the access lets in and takes it as the connection; clients it
  // refuses are logged ("NamedPipeServer.Connect:") and closed. False without an error text
  // when the stop flag is set, with "Null pointer assigned." without a listening socket, with
  // the system's reason when accepting fails. Listener thread.
  [[nodiscard]] bool Connect(std::string *error);
  // Closes the current connection (nothing when there is none) and clears the connected flag.
  // cancel has no meaning here: every wait is the listener's own. Listener thread.
  [[nodiscard]] bool Disconnect(bool cancel);
  // Prints the document, appends one zero byte and writes it all. Printing errors come from
  // the document; "Memory not enough." when the zero byte cannot be appended. Listener thread.
  [[nodiscard]] bool WriteReply(CJexXTinyXmlDoc &reply, std::string *error);

  // With false, kShutdownNamedPipeServer from a client goes to the handler like any other
  // command, and only the owner's Shutdown ends the server. Default true. Before Start.
  void SetClientShutdownAllowed(bool allowed) { m_ClientShutdownAllowed = allowed; }

  // Time limits: a stalled connection (kNamedPipeStallLimitMillis) and the wait of Start for
  // another server of the name to go (kNamedPipeGoneWaitMillis). Before Start.
  void SetStallLimitMillis(uint32_t milliseconds) { m_StallLimit = milliseconds; }
  void SetGoneWaitMillis(uint32_t milliseconds) { m_GoneWait = milliseconds; }

  // 1 while a client is connected. Any thread.
  int32_t GetConnected() { return m_Connected.GetValue(); }
  // The number of listener threads running (0 or 1). Any thread.
  int32_t GetListenerCount() { return m_ListenerCount.GetValue(); }

 protected:
  int GetWakeFd() override;

 private:
  static void ListenerMain(void *context, CJexXThread *thread);
  void Listen();
  // Answers one request; false when the listener must leave (the shutdown command).
  bool Serve(CJexXSerializationStream &stream, CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply, bool *reconnect);
  // True on the listener thread, or when no listener runs: the caller may touch the sockets.
  bool OwnsSockets();
  // Logs the failure unless it is the one logged last (a failure that repeats is logged once
  // until the listener gets a client again).
  void LogFailure(const char *prefix, const std::string &error);
  void CloseSockets();

  CJexXIntLock m_Connected;
  CJexXIntLock m_Stop;
  CJexXIntLock m_ListenerCount;
  CJexXIntLock m_ListenerThreadId;
  CJexXApp *const m_Owner;
  JexXPipeCommandHandler m_Handler = nullptr;  // set by Start before the listener starts
  void *m_HandlerContext = nullptr;
  platform::PipeListener m_Listener;  // the listener thread's while it runs
  platform::WakeEvent m_Wake;
  CJexXSecurityAttributes m_Access;
  bool m_ClientShutdownAllowed = true;
  uint32_t m_StallLimit = kNamedPipeStallLimitMillis;
  uint32_t m_GoneWait = kNamedPipeGoneWaitMillis;
  std::string m_LastFailure;  // the listener thread's
};

// A command client on one pipe. Its connection opens with the first request and stays open
// after each exchange that succeeds; any failure closes it, and the next request opens a new
// one. No lock of its own: one thread at a time uses an object.
class CJexXXmlNamedPipeClient : public CJexXNamedPipe {
 public:
  CJexXXmlNamedPipeClient() = default;
  ~CJexXXmlNamedPipeClient() override;

  // Each request (connecting, writing and reading the reply) fails once this much time has
  // passed; 0 (the default) waits as long as the server takes.
  void SetRequestTimeLimit(uint32_t milliseconds) { m_RequestLimit = milliseconds; }

  // Opens the connection to the stored name when closed, writes the request as one message and
  // reads the reply into reply. False with the error of the failing step (a connection the
  // server ended: "CJexXNamedPipe->The named pipe was closed by the other side."; a reply that
  // does not parse: the document's error); the connection is then closed.
  [[nodiscard]] bool SendRequest(CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply, std::string *error);
  // The two halves of SendRequest, for a caller that asks several servers at once and reads their
  // replies afterwards: the connection and the request, then the reply. Each half has the request
  // time limit of its own and fails as SendRequest fails, closing the connection.
  [[nodiscard]] bool WriteRequest(CJexXTinyXmlDoc &request, std::string *error);
  [[nodiscard]] bool ReadReply(CJexXTinyXmlDoc &reply, std::string *error);
  // Sends kShutdownNamedPipeServer (a root "result" with the command only). True when the
  // reply's "return_value" is true; false with its "return_msg" when not, or with the error of
  // a failed exchange.
  [[nodiscard]] bool ShutdownServer(std::string *error);

 private:
  uint32_t m_RequestLimit = 0;
};
