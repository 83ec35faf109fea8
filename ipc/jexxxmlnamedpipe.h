// The XML command server and client on a named pipe.
//
// A request is a document whose root element "result" names the command in its attribute
// "command", followed by the command's own attributes and child elements. A reply is a document
// (declaration version 1.0, encoding "UTF-8") with the root "result" whose "return_value" is
// "true" or "false", "return_msg" the message of a failure, and the command's own attributes.
// One request, then one reply, on one connection; a client may send any number of requests on
// the same connection. Every server answers two commands itself before its handler sees one:
// kShutdownNamedPipeServer and kGetProcessStatus (whose reply carries, in "return_msg", the
// owner's reason for a run state below serving when it has one). A request that is no XML
// document gets "return_value" false with the parser's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/jexxlock.h"
#include "foundation/jexxlogthrottle.h"
#include "foundation/jexxsecurity.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxnamedpipe.h"
#include "ipc/jexxpipeconnection.h"
#include "platform/unixpipe.h"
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

// The clients a server holds connected at once; more wait in the listen backlog.
inline constexpr uint32_t kNamedPipeMaxClients = 64;
// The bytes that the messages a server has received and not yet answered may hold, over all its
// clients: room for two messages of the longest kind.
inline constexpr size_t kNamedPipeMaxHeldBytes = 2 * static_cast<size_t>(kNamedPipeMaxMessageBytes);
// What parsing one request may cost, checked before it is parsed. The largest real requests and
// replies hold a record of about 30 attributes per element, id lists in one attribute, and one
// element per record of a list (a list of 10,000 mappings: 10,000 elements, 150,000 attributes,
// depth 2); each bound leaves room above that. Parsed at its bounds, a request takes well under a
// second.
inline constexpr uint32_t kPipeRequestMaxNodes = 65536;
inline constexpr uint32_t kPipeRequestMaxAttributes = 262144;
inline constexpr uint32_t kPipeRequestMaxElementAttributes = 64;
inline constexpr uint32_t kPipeRequestMaxDepth = 32;
// After a message of this size or more, the server gives the heap's free memory back.
inline constexpr size_t kNamedPipeReleaseBytes = 1024 * 1024;

// The request bounds above as parse limits.
CJexXXmlLimits GetPipeRequestLimits();

// Parses one request message into request within the limits, as a server does before it answers
// it. True when it parsed. Otherwise reply holds what the server answers: "return_value" false
// and "return_msg" the reason, which *refusal receives too for a request over the limits (the
// server logs those), not for one that does not parse.
bool LoadPipeRequest(CJexXStream &message, const CJexXXmlLimits &limits, CJexXTinyXmlDoc &request,
                     CJexXTinyXmlDoc &reply, std::string *refusal);

// A command server on one pipe. One listener thread serves every connected client in turn: it
// waits on the listening socket and on every connection at once, reads and writes without
// blocking, and runs the handler itself, so the requests on a pipe are handled one after the
// other, each connection's replies go out in the order of its requests, and no client that
// sends nothing, leaves a message unfinished or takes its reply slowly holds up the others. At
// most kNamedPipeMaxClients clients are connected at once; further clients wait in the listen
// backlog (platform::kPipeListenBacklog; a connect beyond that fails at once) until a connected
// client leaves or is dropped. A client that sends several requests without reading the
// replies has one request read and answered at a time.
//
// Only the accounts that InitNullDaclSecurityAttributes names may connect: the socket file's
// mode and group keep the others out, and the listener serves no client whose credentials the
// rule refuses.
//
// A request is answered with "return_value" false and the reason in "return_msg", unparsed, when
// it passes the request bounds above (kPipeRequestMax...). A connection is dropped when its
// client sends a message longer than kNamedPipeMaxMessageBytes, leaves a message unfinished for
// the stall limit, or takes nothing of a reply for the stall limit; and the connection holding
// the most bytes is dropped when all clients' unanswered messages together would pass
// kNamedPipeMaxHeldBytes. The log lines that clients can cause (refused clients, dropped
// connections, failed replies, refused requests) are written at most once per
// kLogThrottleMillis, with the count of those left out.
//
// The listener thread owns the connections and the listening socket while it runs. Start,
// Shutdown, Cancel and the destructor are for the owner's thread (one at a time); they talk to
// the listener through the stop flag, the listener count and a wake descriptor. A stop takes
// effect between two requests; no request's parse or handler is cut short.
class CJexXXmlNamedPipeServer : public CJexXNamedPipe {
 public:
  // owner's process-status cell is what the status command reports; owner may be null.
  explicit CJexXXmlNamedPipeServer(CJexXApp *owner);
  // Shutdown, then waits (10 ms sleeps) until the listener has ended.
  ~CJexXXmlNamedPipeServer() override;

  // Starts serving the pipe "\\.\pipe\" + name with the handler (null: every other command gets
  // an emptied reply; a request without a root element goes to the handler too). Stops an
  // earlier listener of this object first and waits for it to end; waits, at most the gone
  // limit, while another server still serves the name. The socket is listening when Start
  // returns. False with the reason in *error when the socket cannot be made ("The pipe PATH is
  // served by another process" when another server still serves the name: its socket is never
  // taken from it) or "CJexXThread->Start thread failed.".
  [[nodiscard]] bool Start(const std::string &name, JexXPipeCommandHandler handler, void *context,
                           std::string *error);
  // The stop flag. Any thread.
  bool IsStopped() override;
  // Drops every client and closes the listening socket (removing its file). From another
  // thread while the listener runs it only wakes the listener, which then drops its clients and
  // goes on serving unless stopped.
  [[nodiscard]] bool Close() override;
  // Sets the stop flag and wakes the listener.
  void Cancel() override;
  // Close, then makes the listening socket for the full name with the access of
  // InitNullDaclSecurityAttributes, and sets the connected count to 0. Listener thread, or before
  // the listener starts.
  [[nodiscard]] bool Open(const std::string &fullName, std::string *error) override;
  // Sets the stop flag, then Close.
  [[nodiscard]] bool Shutdown() override;

  // With false, kShutdownNamedPipeServer from a client goes to the handler like any other
  // command, and only the owner's Shutdown ends the server. Default true. Before Start.
  void SetClientShutdownAllowed(bool allowed) { m_ClientShutdownAllowed = allowed; }

  // Time limits: a stalled connection (kNamedPipeStallLimitMillis), the wait of Start for
  // another server of the name to go (kNamedPipeGoneWaitMillis) and the interval of the log
  // lines that clients cause (kLogThrottleMillis). Before Start.
  void SetStallLimitMillis(uint32_t milliseconds) { m_StallLimit = milliseconds; }
  void SetGoneWaitMillis(uint32_t milliseconds) { m_GoneWait = milliseconds; }
  void SetLogIntervalMillis(uint32_t milliseconds) { m_ClientLog.SetInterval(milliseconds); }

  // The number of clients connected. Any thread.
  int32_t GetConnected() { return m_Connected.GetValue(); }
  // The number of listener threads running (0 or 1). Any thread.
  int32_t GetListenerCount() { return m_ListenerCount.GetValue(); }

 private:
  static void ListenerMain(void *context, CJexXThread *thread);
  void Listen();
  // One wait on the listening socket and every connection, and all that became due; false when
  // the listener must leave (a stop, or the shutdown command).
  bool ServeRound(CJexXTinyXmlDoc &reply);
  // Reads or writes what a connection's wait found ready; false when it is to be dropped.
  bool MoveBytes(CJexXPipeConnection &client, const platform::PipePollItem &ready);
  // Takes every client that waits to be taken.
  void AcceptClients();
  // Answers the next message of the client; false when the listener must leave.
  bool ServeMessage(CJexXPipeConnection &client, CJexXTinyXmlDoc &reply, bool *drop);
  // The milliseconds the next wait may last: until a connection would stall or a count of left
  // out log lines is due; -1 for no limit.
  int NextWaitMillis();
  // Drops the clients that stalled and closes those that ended with nothing left to answer.
  void EndIdleClients();
  // When all clients' unanswered bytes would pass kNamedPipeMaxHeldBytes, drops the one that
  // holds the most; the bytes the reading client may still take.
  size_t HeldBytesAllowance();
  // The connected clients, for a walk that may drop some of them.
  std::vector<CJexXPipeConnection *> Clients() const;
  bool HasClient(const CJexXPipeConnection *client) const;
  void DropClient(const CJexXPipeConnection *client);
  void DropClients();
  // True on the listener thread, or when no listener runs: the caller may touch the sockets.
  bool OwnsSockets();
  // Logs the failure unless it is the one logged last (a failure that repeats is logged once
  // until the listener gets a client again).
  void LogFailure(const char *prefix, const std::string &error);
  // Notes that a block of that many bytes was freed, giving the heap's free memory back after
  // large ones.
  void NoteReleased(size_t bytes);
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
  // The rest is the listener thread's while it runs.
  std::vector<std::unique_ptr<CJexXPipeConnection>> m_Clients;
  size_t m_NextServed = 0;  // where the next round begins to answer, so that every client gets its turn
  std::string m_LastFailure;
  CJexXLogThrottle m_ClientLog;
  bool m_ReleaseDue = false;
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
