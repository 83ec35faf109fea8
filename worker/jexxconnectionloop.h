// The wait-and-dispatch loop of a connection thread (part of the socket layer; only
// jexxsocket.cpp uses it).
//
// A loop runs on one thread and serves one or more endpoints: a socket with the callbacks and
// end steps of its kind. It waits in one poll() on their descriptors and wake events, calls
// on-data for what arrives, and ends an endpoint when its socket is asked to stop, is closed from
// another thread, fails, refuses in OnIdle, stays idle beyond its time-out, or its peer ends the
// stream. An endpoint may host others (the destination socket of a relay pair is hosted by the
// accepted one): those end first, so the host's on-close may delete their sockets.
//
// Sends on a loop with several endpoints never block the thread: what a socket cannot take at
// once waits in that socket's queue, and the loop reads nothing from the queue's source (the
// socket's partner) until the queue has drained. An end of stream on one socket of a stream pair
// becomes, after everything before it went out, a shutdown of the partner's sending side; the
// pair ends in order once both directions are finished.
//
// A verbatim pair (CJexXClientSocket::SetVerbatimRelay) moves its bytes from socket to socket
// through a kernel pipe instead of through on-data and Send, once a direction carries bulk (a
// read of kBulkReadBytes or more); the pipe is then that direction's queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/splicepipe.h"
#include "worker/jexxsocket.h"

// Reads go into buffers of this size, borrowed from a process-wide cache for each read, so that
// idle connections hold none; the cache keeps at most kMaxCachedBuffers.
inline constexpr size_t kLoopBufferSize = 128 * 1024;
inline constexpr size_t kMaxCachedBuffers = 64;
// A socket whose unsent bytes would grow beyond this refuses further sends.
inline constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// A read at least this large makes a direction of a verbatim pair take the pipe.
inline constexpr size_t kBulkReadBytes = 16 * 1024;
// Room asked for in the pipe of each direction of a verbatim pair.
inline constexpr size_t kSplicePipeBytes = 1024 * 1024;
// Pipe loads a verbatim pair moves in one turn while neither side makes it wait.
inline constexpr int kSpliceBurst = 8;

class CJexXConnectionLoop;

// One socket served by a loop. Created by the socket layer; owned by the loop from Add on.
class CJexXLoopEndpoint {
 public:
  // polled: the loop waits on the socket's descriptor (a client of a datagram server is fed by
  // the server's endpoint instead).
  CJexXLoopEndpoint(CJexXSocket *socket, bool polled) : m_Socket(socket), m_Polled(polled) {}
  virtual ~CJexXLoopEndpoint() = default;
  CJexXLoopEndpoint(const CJexXLoopEndpoint &) = delete;
  CJexXLoopEndpoint &operator=(const CJexXLoopEndpoint &) = delete;

  CJexXSocket *GetSocket() const { return m_Socket; }
  // The socket's handle, held in use while the endpoint is in a loop (-1 before).
  int GetHandle() const { return m_Handle; }

  // The idle time-out in milliseconds, 0 = none.
  virtual uint32_t GetIdleMillis() = 0;
  // True when the endpoint's owner (the server) is stopping.
  virtual bool IsOwnerStopping() { return false; }
  // The on-data callback.
  virtual void OnData(const char *bytes, int32_t count) = 0;
  // Reads what the descriptor reported. Default: one receive, then on-data, the end of stream or
  // the failure (CJexXConnectionLoop::ReadEndpoint).
  virtual void OnReadable(CJexXConnectionLoop &loop);
  // After the endpoint left the loop and gave its handle back: on-close and the end steps of its
  // kind (closing, counts, deleting). The endpoint is deleted afterwards.
  virtual void Finish(JexXConnectionEnd end) = 0;

 private:
  friend class CJexXConnectionLoop;

  size_t Pending() const { return m_Queue.size() - m_QueueOffset + (m_Pipe ? m_Pipe->GetPending() : 0); }

  CJexXSocket *const m_Socket;
  const bool m_Polled;
  int m_Handle = -1;  // held in use while the endpoint is in the loop
  bool m_Stream = true;
  CJexXLoopEndpoint *m_Host = nullptr;
  bool m_ReadFinished = false;  // the peer ended its stream
  bool m_WriteShut = false;     // our sending side is shut down
  std::optional<JexXConnectionEnd> m_PendingEnd;
  // Bytes on their way out of this socket: first the pipe (verbatim pairs), then what Send
  // accepted from m_QueueOffset on.
  std::unique_ptr<platform::SplicePipe> m_Pipe;
  uint32_t m_VerbatimLimitMillis = 0;  // above 0: bytes for this socket may come through m_Pipe
  std::vector<char> m_Queue;
  size_t m_QueueOffset = 0;
  uint32_t m_QueueProgressTick = 0;
  uint32_t m_QueueLimitMillis = 0;
};

// A read buffer borrowed from the process-wide cache for one read.
class CJexXLoopBuffer {
 public:
  CJexXLoopBuffer();
  ~CJexXLoopBuffer();
  CJexXLoopBuffer(const CJexXLoopBuffer &) = delete;
  CJexXLoopBuffer &operator=(const CJexXLoopBuffer &) = delete;
  char *Get() { return m_Buffer != nullptr ? m_Buffer : m_Small; }
  size_t GetSize() const { return m_Buffer != nullptr ? kLoopBufferSize : sizeof m_Small; }

 private:
  char *m_Buffer;     // from the cache, or null when no memory was left
  char m_Small[4096];  // then this
};

class CJexXConnectionLoop {
 public:
  CJexXConnectionLoop() = default;
  ~CJexXConnectionLoop();
  CJexXConnectionLoop(const CJexXConnectionLoop &) = delete;
  CJexXConnectionLoop &operator=(const CJexXConnectionLoop &) = delete;

  // The loop running on the calling thread, or nullptr.
  static CJexXConnectionLoop *GetCurrent();
  // Makes this the calling thread's loop; threadWakeFd (the wake event of the connection the
  // thread serves) also ends waits of other sockets on this thread (CJexXSocketBase).
  void Enter(int threadWakeFd);
  void Leave();

  // Takes the endpoint over and serves it from now on, holding its socket's handle in use.
  // host: the endpoint whose end ends this one first, or nullptr. verbatimLimitMillis above 0
  // makes the endpoint and its host a verbatim pair whose bytes may not move for that long.
  // Loop thread only.
  void Add(CJexXLoopEndpoint *endpoint, CJexXLoopEndpoint *host, uint32_t verbatimLimitMillis = 0);
  // The endpoint of a socket in this loop, or nullptr.
  CJexXLoopEndpoint *Find(const CJexXSocket *socket) const;
  // Serves until no endpoint is left.
  void Run();
  // Ends an endpoint now: first those it hosts, then it (see CJexXLoopEndpoint::Finish).
  void End(CJexXLoopEndpoint *endpoint, JexXConnectionEnd end);

  // True when sends to sockets of this loop must not block (it serves more than one endpoint).
  bool QueuesSends() const { return m_Endpoints.size() > 1; }
  // Send on a stream socket of this loop from the loop's thread: what cannot go out at once is
  // queued (see the file comment). Returns length, or the bytes sent when the socket cannot
  // send (failed, shut, or the queue would exceed kMaxQueuedBytes).
  int32_t QueueSend(CJexXSocket *socket, const char *bytes, int32_t length, uint32_t limitMillis);

  // The default read of an endpoint (CJexXLoopEndpoint::OnReadable).
  void ReadEndpoint(CJexXLoopEndpoint *endpoint);
  // Asks the loop to end an endpoint before its next wait.
  static void RequestEnd(CJexXLoopEndpoint *endpoint, JexXConnectionEnd end);

 private:
  // Why the endpoint must end now, if it must.
  std::optional<JexXConnectionEnd> DueEnd(CJexXLoopEndpoint *endpoint);
  // Ends the first endpoint that is due; false when none is.
  bool EndDueEndpoint();
  CJexXLoopEndpoint *FindPartner(const CJexXLoopEndpoint *endpoint) const;
  bool CanRead(const CJexXLoopEndpoint *endpoint) const;
  int NextTimeout(uint32_t now);
  // Gives the endpoint of a verbatim pair the pipe that its partner's bytes take from now on.
  void OpenPipe(CJexXLoopEndpoint *destination);
  // Moves the source's bytes into the partner's pipe and on (verbatim pairs).
  void SpliceEndpoint(CJexXLoopEndpoint *source, CJexXLoopEndpoint *destination);
  void Flush(CJexXLoopEndpoint *endpoint);
  // Notes that bytes now wait on the endpoint (starting its no-progress clock when they are the first).
  void NoteQueued(CJexXLoopEndpoint *endpoint, size_t before, uint32_t limitMillis);
  void OnEndOfStream(CJexXLoopEndpoint *endpoint);
  // Shuts the sending side of the endpoint once its partner ended its stream and nothing waits.
  void PassOnEndOfStream(CJexXLoopEndpoint *endpoint);

  std::vector<CJexXLoopEndpoint *> m_Endpoints;  // owned; in the order they were added
  std::map<const CJexXSocket *, CJexXLoopEndpoint *> m_BySocket;
};
