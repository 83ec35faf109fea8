// Helpers for tests of the pipes and of the processes that serve them.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/unixpipe.h"
#include "platform/wakeevent.h"
#include "tests/support/testutil.h"

namespace pipetest {

// The time every wait of these helpers allows at most: generous, since other test programs may
// load the machine.
inline constexpr int kWaitMillis = 20000;

// The path of the test child program (tests/support/test_child_main.cpp).
std::string TestChildPath();
// The full name of the status pipe of the worker (or test child) with that process id.
std::string WorkerPipeName(int pid);
// True once a server takes connections under the full name, false when none does within
// timeoutMillis.
bool WaitForPipe(const std::string &fullName, int timeoutMillis = kWaitMillis);
// True once nothing serves the full name and no socket file of it is left, false when that
// does not happen within timeoutMillis.
bool WaitForPipeGone(const std::string &fullName, int timeoutMillis = kWaitMillis);

// A fresh run-time folder (BRANNOCK_RUN_DIR) for the lifetime of the object; the variable's
// former value comes back on destruction. Children started meanwhile inherit it. Set it while
// no other thread reads the environment (a test's start).
class RunFolder {
 public:
  RunFolder();
  ~RunFolder();
  RunFolder(const RunFolder &) = delete;
  RunFolder &operator=(const RunFolder &) = delete;

  const std::string &Path() const { return m_Folder.Path(); }

 private:
  testutil::TempDir m_Folder;
  bool m_HadValue = false;
  std::string m_OldValue;
};

// A client that speaks raw bytes to a pipe, for tests of the framing itself.
class RawPipeClient {
 public:
  // Connects to the pipe of that full name; false when it does not answer.
  bool Connect(const std::string &fullName);
  // Sends all the bytes (at most kWaitMillis); false when the peer refuses them.
  bool Send(const std::string &bytes);
  // Reads up to the next zero byte into *message (without it). False when the peer ends the
  // connection or nothing completes within timeoutMillis.
  bool ReadMessage(std::string *message, int timeoutMillis = kWaitMillis);
  // True once bytes wait to be read (or the peer has ended), within timeoutMillis; reads none
  // of them.
  bool WaitForBytes(int timeoutMillis = kWaitMillis);
  // True when the peer ends the connection (or resets it) within timeoutMillis; any bytes that
  // come before the end are dropped.
  bool WaitForEnd(int timeoutMillis = kWaitMillis);
  void Close() { (void)m_Socket.Close(); }

 private:
  platform::PipeSocket m_Socket;
  std::string m_Received;
};

// A raw peer serving a pipe from a thread of its own: takes one connection at a time and
// records what arrives; answers each message with the next of replies (none left: silence);
// with hangUp, closes every connection at once instead. Stops with its destruction.
class RawPipeServer {
 public:
  RawPipeServer(const std::string &fullName, std::vector<std::string> replies, bool hangUp = false);
  ~RawPipeServer();
  RawPipeServer(const RawPipeServer &) = delete;
  RawPipeServer &operator=(const RawPipeServer &) = delete;

  // Every byte received so far.
  std::string Received();
  // The connections taken so far.
  int Accepted() { return m_Accepted; }

 private:
  void Serve();

  platform::PipeListener m_Listener;
  platform::WakeEvent m_Wake;
  const bool m_HangUp;
  std::atomic<bool> m_Stop{false};
  std::atomic<int> m_Accepted{0};
  platform::Mutex m_Mutex;
  std::string m_Received GUARDED_BY(m_Mutex);
  std::vector<std::string> m_Replies;  // the server thread's
  std::thread m_Thread;
};

// What a client running as another user met on a pipe.
enum class ForeignClientResult {
  kReply,       // a whole reply came back
  kNoAccess,    // the socket file (or its folder) kept the user out
  kClosed,      // the server ended the connection without a reply
  kFailed,      // anything else (the user could not be taken, the time passed, ...)
};

// Forks a child that drops to the user and group given (no supplementary groups), connects to
// the socket at path, sends the bytes and waits at most kWaitMillis for a reply. Needs root.
ForeignClientResult ExchangeAsUser(const std::string &path, uint32_t uid, uint32_t gid, const std::string &bytes);

// A raw pipe server running as another user, in a child process: binds the socket at path
// (replacing a socket file there) with that mode and owner, drops to the user and group (no
// supplementary groups) before it listens, and answers every message with reply until it is
// destroyed. Needs root.
class ForeignPipeServer {
 public:
  ForeignPipeServer(const std::string &path, uint32_t uid, uint32_t gid, uint32_t mode, const std::string &reply);
  ~ForeignPipeServer();
  ForeignPipeServer(const ForeignPipeServer &) = delete;
  ForeignPipeServer &operator=(const ForeignPipeServer &) = delete;

  // True once the child listens; false when it failed or did not within kWaitMillis.
  bool WaitUntilListening();
  // The number of messages the child has received so far.
  int Messages();

 private:
  int m_Pid = -1;
  int m_Report = -1;  // the child writes 'L' once it listens and 'M' per message
  bool m_Listening = false;
  int m_Messages = 0;
  void ReadReports(int timeoutMillis);
};

// The whole printed document of a request with the given command and attributes: a UTF-8
// declaration and one root "result".
std::string Request(const std::string &command, const std::string &attributes = "");

// Requests that cost a pipe server the most of their kind, each with the given command, as
// whole messages (their zero byte included), all under kNamedPipeMaxMessageBytes.
enum class CostlyRequest {
  kManyElements,      // 4,000,000 empty elements (16 MB)
  kManyAttributes,    // 200,000 attributes on one element (2 MB)
  kLargestValue,      // one attribute of 16 MB
  kWorstWithinBounds, // at the request bounds: 65,536 nodes, 262,081 attributes, 64 in most elements
  kLongList,          // 10,000 mapping records and a list of 20,000 ids, as a mapping list carries
};
inline constexpr CostlyRequest kCostlyRequests[] = {CostlyRequest::kManyElements, CostlyRequest::kManyAttributes,
                                                    CostlyRequest::kLargestValue, CostlyRequest::kWorstWithinBounds,
                                                    CostlyRequest::kLongList};
const char *CostlyRequestName(CostlyRequest kind);
std::string MakeCostlyRequest(CostlyRequest kind, const std::string &command);
// The reason of the server's refusal of the request, "" for one within the bounds.
std::string CostlyRequestRefusal(CostlyRequest kind);

}  // namespace pipetest
