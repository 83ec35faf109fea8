// Named pipes: the pipe handle that the command server and client share, and the framing of
// one message.
//
// A pipe's full name is "\\.\pipe\" followed by its name; on this system it is a Unix stream
// socket in the run-time folder (platform/unixpipe.h). A message is an XML document's bytes
// followed by exactly one zero byte: no length field, no compression, no encipherment. The zero
// byte is the only end mark, wherever it falls in a read; bytes after it begin the next message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/jexxstream.h"
#include "foundation/jexxstrings.h"
#include "platform/unixpipe.h"

// "\\.\pipe\", the prefix of every full pipe name.
inline constexpr const char *kNamedPipePrefix = platform::kPipeNamePrefix;
// The most bytes taken from the pipe at a time.
inline constexpr uint32_t kNamedPipeReadBytes = 16384;
// The longest message a reader takes; a longer one ends the connection.
inline constexpr uint32_t kNamedPipeMaxMessageBytes = 16 * 1024 * 1024;
// A server drops a connection whose client leaves a message unfinished, or takes nothing of a
// reply, for this long.
inline constexpr uint32_t kNamedPipeStallLimitMillis = 30000;
// How long WaitUntilGone waits at most for a name to stop answering.
inline constexpr uint32_t kNamedPipeGoneWaitMillis = 30000;
// WaitForNamedPipe probes every 10 ms (every 1 ms when its whole wait is 10 ms or less).
inline constexpr uint32_t kNamedPipeProbeMillis = 10;
inline constexpr uint32_t kNamedPipeShortProbeMillis = 1;
// The pause of a polling wait.
inline constexpr uint32_t kNamedPipeSleepMillis = 10;

// The texts of a message over kNamedPipeMaxMessageBytes and of a connection without progress.
inline constexpr const char *kNamedPipeMessageTooLong = "CJexXNamedPipe->The message is longer than %u bytes.";
inline constexpr const char *kNamedPipeNoProgress = "CJexXNamedPipe->No progress on the named pipe within %u ms.";

// Cuts the bytes received on one connection into messages. Bytes are appended as they arrive;
// each zero byte ends one message. Holds what was appended and not yet taken; an owner that
// takes each message before it appends more holds at most one unfinished message of up to the
// limit plus what one read brought. Memory is given back once nothing, or much less than before,
// is held. One thread uses an object at a time; nothing throws.
class CJexXPipeMessageReader {
 public:
  enum class Result {
    kMessage,     // a message was taken
    kIncomplete,  // no zero byte yet; append more
    kTooLong,     // the next message passes the limit; the connection must end
    kNoMemory,    // the message could not be stored
  };

  explicit CJexXPipeMessageReader(uint32_t maxMessageBytes = kNamedPipeMaxMessageBytes);

  // Appends received bytes. False when memory runs out (nothing appended).
  [[nodiscard]] bool Append(const void *bytes, size_t count);
  // Tells, without taking anything, whether the next message is whole (kMessage), unfinished
  // (kIncomplete) or past the limit (kTooLong). Looks at each byte once however often it runs.
  Result Peek();
  // Takes the next message, without its zero byte, into stream (emptied first, position 0).
  Result TakeMessage(CJexXStream *stream);
  // True when bytes of a message without its zero byte are held.
  bool HasPartial() const { return m_Start < m_Bytes.size(); }
  // The bytes held: whole and unfinished messages not yet taken.
  size_t GetHeldBytes() const { return m_Bytes.size() - m_Start; }
  // Forgets every byte held (a new connection begins) and gives its memory back.
  void Clear();

 private:
  uint32_t m_MaxMessageBytes;
  std::string m_Bytes;
  size_t m_Start = 0;    // where the next message begins in m_Bytes
  size_t m_Scanned = 0;  // m_Bytes before this offset holds no zero byte after m_Start
  size_t m_End = std::string::npos;  // the next message's zero byte, once found
};

// The pipe handle: one connected stream, the pipe's full name, and the reading and writing of
// whole messages on it. Failures are a false result with a text in *error (may be null);
// nothing throws. One thread uses an object at a time, except where a derived class says.
class CJexXNamedPipe {
 public:
  CJexXNamedPipe() = default;
  // Shutdown.
  virtual ~CJexXNamedPipe();
  CJexXNamedPipe(const CJexXNamedPipe &) = delete;
  CJexXNamedPipe &operator=(const CJexXNamedPipe &) = delete;

  // Always false here; a server answers its stop flag.
  virtual bool IsStopped();
  // Closes the connection (nothing when closed) and forgets its unread bytes. False when the
  // system reported an error on closing; the connection is gone either way.
  [[nodiscard]] virtual bool Close();
  // Nothing to cancel here: every wait of this object runs on its caller's thread.
  virtual void Cancel();
  // Client side: Close, then connects to the pipe of that full name; stores the name on
  // success. Fails at once when the name is malformed, nothing serves it, or its server has
  // as many clients waiting as it lets wait (the error is the system's reason); when the
  // run-time folder may be written by others than its owner (platform::FindPipePath); and when
  // the server runs neither as the service's user (the run-time folder's owner) nor as root:
  // "CJexXNamedPipe->The named pipe %s is served by user %u, neither the service's user %u nor
  // root.", before anything is sent.
  [[nodiscard]] virtual bool Open(const std::string &fullName, std::string *error);
  // Close.
  [[nodiscard]] virtual bool Shutdown();

  // Reads the next message into stream (without its zero byte; position 0). False:
  // - the peer ended the connection: no error text;
  // - a read failed: the system's reason;
  // - the message passes kNamedPipeMaxMessageBytes: "CJexXNamedPipe->The message is longer
  //   than %u bytes.";
  // - an exchange limit is set and has passed: "CJexXNamedPipe->No progress on the named pipe
  //   within %u ms.";
  // - IsStopped became true: no error text;
  // - "Null pointer assigned." without a connection, "Memory not enough." when the message
  //   cannot be stored.
  // After any failure the connection must be closed: its stream position is lost.
  [[nodiscard]] bool ReadMessage(CJexXStream *stream, std::string *error);
  // Writes all the bytes. False: "Null pointer assigned." without a connection; "CJexXNamedPipe->
  // Named pipe server is shutdown." when IsStopped became true first; the system's reason when
  // a write fails (a peer that is gone included); the no-progress text when the exchange limit
  // passes.
  [[nodiscard]] bool WriteAll(const void *bytes, size_t length, std::string *error);

  // Waits at most totalMillis for a server to take connections under the full name, probing
  // every 10 ms (every 1 ms when totalMillis is 10 or less). False with "CJexXNamedPipe->
  // Waiting for named pipe tiemout." when the time passes, at once with the reason for a
  // malformed name. Any thread.
  [[nodiscard]] static bool WaitForNamedPipe(const std::string &fullName, uint32_t totalMillis,
                                             std::string *error);
  // Waits, at most limitMillis, as long as a server still takes connections under the full
  // name (a probe every 10 ms), then removes a socket file that nobody serves any more.
  // Returns at once for a name that nobody serves. Reports nothing. Any thread.
  static void WaitUntilGone(const std::string &fullName, uint32_t limitMillis = kNamedPipeGoneWaitMillis);
  // The same for the socket at path.
  static void WaitUntilPathGone(const std::string &path, uint32_t limitMillis);

  // The pipe's full name: set by a successful Open, by a server's Start, or by the owner of a
  // client before its first request. Any thread.
  std::string GetName();
  void SetName(const std::string &fullName);
  bool IsOpen() const { return m_Socket.IsOpen(); }

 protected:
  enum class ReadOutcome { kMessage, kEnded, kFailed, kOverLimit, kStopped };

  // ReadMessage, telling the kinds of failure apart.
  ReadOutcome ReadMessageOutcome(CJexXStream *stream, std::string *error);
  // Reads and writes from now on fail once the milliseconds have passed; 0 ends the limit.
  void BeginExchangeLimit(uint32_t milliseconds);

  platform::PipeSocket m_Socket;
  CJexXPipeMessageReader m_Reader;

 private:
  // The milliseconds a wait may last before the exchange limit passes (-1: none); false when
  // it has passed.
  bool RemainingWait(int *waitMillis, std::string *error);

  CJexXSyncWideString m_Name;
  uint32_t m_ExchangeMillis = 0;  // 0: no exchange limit
  uint32_t m_ExchangeStart = 0;
};
