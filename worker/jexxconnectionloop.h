// The wait-and-dispatch loop of a connection thread.
//
// A loop runs on one thread and serves one or more endpoints: a socket with the callbacks and
// end steps of its kind (jexxloopendpoints.h). It waits in one poll() on their descriptors, their
// wake events and its own wake-up, calls on-data for what arrives, and ends an endpoint when its
// socket is asked to stop, is closed from another thread, fails, refuses in OnIdle, stays idle
// beyond its time-out, or the relay it belongs to is finished. An endpoint may host others (the
// destination socket of a relay pair is hosted by the accepted one): those end first, so the
// host's on-close may delete their sockets.
//
// The loop is the only writer of a served stream socket: it attaches a CJexXLoopOutput to the
// socket, and every CJexXSocket::Send goes through it (see jexxsocket.h for the contract). Sends
// on a loop with several endpoints never block the thread: what a socket cannot take at once
// waits in that socket's queue. What a socket reads goes to its partner: the loop reads no more
// from a socket while its partner in the same loop still has bytes waiting, or while its partner
// served by another loop has kPartnerBacklogBytes or more waiting (that loop wakes this one when
// it drained below), or while the socket holds input that on-data could not pass on yet
// (CJexXSocket::HasHeldInput; the loop resumes it once the partner has room). A receiver that
// does not read thus holds its sender back, without a limit of its own: the idle time-out, the
// half-closed limit, a stop or a failure ends such a pair. An end of stream on one socket of a stream pair becomes, after everything
// before it went out, a shutdown of the partner's sending side; the pair ends in order once both
// directions are finished.
//
// A verbatim pair (CJexXClientSocket::SetVerbatimRelay) moves its bytes from socket to socket
// through a kernel pipe instead of through on-data and Send, once a direction carries bulk (a
// read of kBulkReadBytes or more); the pipe is then that direction's queue.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/jexxlock.h"
#include "platform/splicepipe.h"
#include "platform/threadsafety.h"
#include "platform/wakeevent.h"
#include "worker/jexxsocket.h"

// Reads go into one buffer of this size per loop, given back after kReadBufferKeepMillis
// without a read, so that idle connections hold none. Queues that took bytes are given back as
// well after that long without use, once drained, and the heap then gives the memory of the
// burst back to the system.
inline constexpr size_t kLoopBufferSize = 128 * 1024;
inline constexpr uint32_t kReadBufferKeepMillis = 1000;
// A socket whose unsent bytes would grow beyond this refuses further sends from its loop's
// thread; a sender on another thread waits until its bytes fit (or, when they are more than
// this, until nothing waits).
inline constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// A queue that drained keeps at most this much of the memory it grew to.
inline constexpr size_t kKeptQueueCapacity = 128 * 1024;
// A loop reads from a socket whose partner another loop serves only while fewer than this many
// bytes wait to go out of the partner.
inline constexpr size_t kPartnerBacklogBytes = 512 * 1024;
// A read at least this large makes a direction of a verbatim pair take the pipe.
inline constexpr size_t kBulkReadBytes = 16 * 1024;
// Room asked for in the pipe of each direction of a verbatim pair.
inline constexpr size_t kSplicePipeBytes = 1024 * 1024;
// Pipe loads a verbatim pair moves in one turn while neither side makes it wait.
inline constexpr int kSpliceBurst = 8;

class CJexXConnectionLoop;
class CJexXLoopOutput;

// The wake-up of one loop, shared with the outputs of its sockets so that it outlives the loop
// for senders that still hold an output. Wake from any thread; Take on the loop's thread.
class CJexXLoopWake {
 public:
  bool IsValid() const { return m_Event.IsValid(); }
  int GetFd() const { return m_Event.GetFd(); }
  // Makes the descriptor readable; only the first Wake after a Take writes to it.
  void Wake();
  // Consumes the wake-up; call before looking at what was posted.
  void Take();
  // Records the calling thread as the loop's; IsOnThread answers for it from then on.
  void Bind() { m_Thread.store(std::this_thread::get_id()); }
  bool IsOnThread() const { return m_Thread.load() == std::this_thread::get_id(); }

 private:
  platform::WakeEvent m_Event;
  std::atomic<bool> m_Signalled{false};
  std::atomic<std::thread::id> m_Thread{};
};

// One socket served by a loop. Created by the socket layer; owned by the loop from Add on.
class CJexXLoopEndpoint {
 public:
  // polled: the loop waits on the socket's descriptor (a client of a datagram server is fed by
  // the server's endpoint instead).
  CJexXLoopEndpoint(CJexXSocket *socket, bool polled) : m_Socket(socket), m_Polled(polled) {}
  virtual ~CJexXLoopEndpoint();
  CJexXLoopEndpoint(const CJexXLoopEndpoint &) = delete;
  CJexXLoopEndpoint &operator=(const CJexXLoopEndpoint &) = delete;

  CJexXSocket *GetSocket() const { return m_Socket; }
  // The socket's handle, held in use while the endpoint is in a loop (-1 before).
  int GetHandle() const { return m_Handle; }

  // The idle time-out in milliseconds, 0 = none.
  virtual uint32_t GetIdleMillis() = 0;
  // How long the remaining direction of a relay pair may move no byte once the other ended
  // (the idle time-out when there is one, else kHalfClosedLimitMillis or what a test set).
  virtual uint32_t GetHalfClosedLimitMillis() = 0;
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

  CJexXSocket *const m_Socket;
  const bool m_Polled;
  int m_Handle = -1;  // held in use while the endpoint is in the loop
  bool m_Stream = true;
  CJexXLoopEndpoint *m_Host = nullptr;
  bool m_ReadFinished = false;  // the peer ended its stream
  bool m_EndRequested = false;  // the partner's peer ended: shut our sending side once drained
  bool m_WriteShut = false;     // our sending side is shut down
  uint32_t m_LastReadTick = 0;  // the last read, or when the other direction ended
  std::optional<JexXConnectionEnd> m_PendingEnd;
  // The stream socket's output: what waits to go out, and what other threads see of it.
  std::shared_ptr<CJexXLoopOutput> m_Output;
  // The partner's output when another loop serves the partner.
  CJexXSocket *m_RemotePartner = nullptr;
  std::shared_ptr<CJexXLoopOutput> m_RemoteOutput;
  // Bytes on their way out of this socket: first the pipe (verbatim pairs), then m_Queue from
  // m_QueueOffset on, then what other threads posted to m_Output.
  std::unique_ptr<platform::SplicePipe> m_Pipe;
  uint32_t m_VerbatimLimitMillis = 0;  // above 0: bytes for this socket may come through m_Pipe
  std::vector<char> m_Queue;
  size_t m_QueueOffset = 0;
  uint32_t m_QueueProgressTick = 0;
  uint32_t m_QueueLimitMillis = 0;
};

// The output that a loop attaches to each stream socket it serves (CJexXSocket::GetOutput).
// The loop's thread sends through the loop; other threads post. The counts and flags are read by
// other loops (the partner's) without a lock.
class CJexXLoopOutput : public CJexXSocketOutput {
 public:
  CJexXLoopOutput(CJexXConnectionLoop *loop, CJexXLoopEndpoint *endpoint, std::shared_ptr<CJexXLoopWake> wake)
      : m_Loop(loop), m_Endpoint(endpoint), m_Wake(std::move(wake)) {}

  int32_t Send(const char *bytes, int32_t length, CJexXIntLock *stop, uint32_t limitMillis) override;
  CJexXConnectionLoop *GetLoopOnThisThread() override;
  // Fewer than kPartnerBacklogBytes wait, or the output closed (a send fails at once then).
  bool HasRoom() const override { return m_Closed.load() || m_Pending.load() < kPartnerBacklogBytes; }

  // Any thread.
  // Bytes not yet written to the socket.
  size_t GetPending() const { return m_Pending.load(); }
  bool IsReadFinished() const { return m_ReadFinished.load(); }
  bool IsWriteShut() const { return m_WriteShut.load(); }
  // When bytes last left the socket.
  uint32_t GetProgressTick() const { return m_ProgressTick.load(); }
  // Both directions of the pair ended in order: the socket ends normally whatever else happens.
  bool IsPairDone() const { return m_PairDone.load(); }
  void MarkPairDone();
  // The partner's peer ended its stream: shut the sending side after what was posted before.
  void PostEndOfStream();
  // Wakes `waiter` once fewer than kPartnerBacklogBytes wait, or the output closes.
  void AddRoomWaiter(const std::shared_ptr<CJexXLoopWake> &waiter);
  // Wakes the serving loop.
  void Wake() { m_Wake->Wake(); }

 private:
  friend class CJexXConnectionLoop;

  // A Send from another thread.
  int32_t Post(const char *bytes, int32_t length, CJexXIntLock *stop, uint32_t limitMillis);
  // Loop thread: moves what was posted behind the endpoint's queue; true when there was anything.
  bool TakePosted(std::vector<char> *queue, size_t *offset, uint32_t *limitMillis, bool *endOfStream);
  // Loop thread: frees the buffer of posts when nothing waits in it.
  void ReleasePostBuffer();
  bool HasPosted() const { return m_HasPosted.load(); }
  void AddPending(size_t bytes) { m_Pending.fetch_add(bytes); }
  // Bytes left the socket: counts them, notes the progress and wakes senders waiting for room.
  void NoteSent(size_t bytes);
  void SetReadFinished() { m_ReadFinished.store(true); }
  void SetWriteShut() { m_WriteShut.store(true); }
  // The endpoint ended: no more posts; waiting senders give up.
  void Close();

  CJexXConnectionLoop *const m_Loop;
  CJexXLoopEndpoint *const m_Endpoint;  // loop thread only, until Close
  const std::shared_ptr<CJexXLoopWake> m_Wake;
  std::atomic<size_t> m_Pending{0};
  std::atomic<uint32_t> m_ProgressTick{0};
  std::atomic<bool> m_ReadFinished{false};
  std::atomic<bool> m_WriteShut{false};
  std::atomic<bool> m_PairDone{false};
  std::atomic<bool> m_HasPosted{false};
  std::atomic<bool> m_Closed{false};
  CJexXLock m_Lock;
  std::vector<char> m_Posted GUARDED_BY(m_Lock);
  uint32_t m_PostedLimitMillis GUARDED_BY(m_Lock) = 0;
  bool m_PostedEnd GUARDED_BY(m_Lock) = false;
  std::vector<std::shared_ptr<CJexXLoopWake>> m_RoomWaiters GUARDED_BY(m_Lock);
};

class CJexXConnectionLoop {
 public:
  CJexXConnectionLoop();
  // Ends every endpoint that is still served (as a stop).
  ~CJexXConnectionLoop();
  CJexXConnectionLoop(const CJexXConnectionLoop &) = delete;
  CJexXConnectionLoop &operator=(const CJexXConnectionLoop &) = delete;

  // False when the loop has no wake-up (no descriptors left): it can serve nothing.
  bool IsValid() const { return m_Wake->IsValid(); }
  // Makes the calling thread the loop's: call on it before Run and before the first callback.
  void Bind() { m_Wake->Bind(); }
  bool IsOnLoopThread() const { return m_Wake->IsOnThread(); }

  // Takes the endpoint over and serves it from now on, holding its socket's handle in use and
  // attaching an output to a stream socket. host: the endpoint whose end ends this one first, or
  // nullptr. verbatimLimitMillis above 0 makes the endpoint and its host a verbatim pair whose
  // bytes may not move for that long. The loop's thread, or before Run on the thread that
  // hands the loop to a new thread.
  void Add(CJexXLoopEndpoint *endpoint, CJexXLoopEndpoint *host, uint32_t verbatimLimitMillis = 0);
  // Takes an endpoint that Add took back out, before Run, without running its end steps: its
  // socket gets its handle back and loses its output. The endpoint is deleted.
  void Discard(CJexXLoopEndpoint *endpoint);
  // The endpoint of a socket in this loop, or nullptr.
  CJexXLoopEndpoint *Find(const CJexXSocket *socket) const;
  // Serves until no endpoint is left. Loop thread.
  void Run();
  // Ends an endpoint now: first those it hosts, then it (see CJexXLoopEndpoint::Finish).
  void End(CJexXLoopEndpoint *endpoint, JexXConnectionEnd end);

  // The default read of an endpoint (CJexXLoopEndpoint::OnReadable).
  void ReadEndpoint(CJexXLoopEndpoint *endpoint);
  // Asks the loop to end an endpoint before its next wait.
  static void RequestEnd(CJexXLoopEndpoint *endpoint, JexXConnectionEnd end);
  // The loop's read buffer (kLoopBufferSize, or a small one when no memory is left).
  char *GetReadBuffer();
  size_t GetReadBufferSize() const;
  // Gives the read buffer back (it is kept between connections of one thread otherwise).
  void ReleaseReadBuffer();

 private:
  friend class CJexXLoopOutput;

  // Takes the endpoint out of the loop: its output detached and closed, its handle given back.
  void Detach(CJexXLoopEndpoint *endpoint);
  // A Send on the loop's thread (CJexXLoopOutput::Send).
  int32_t SendOnLoop(CJexXLoopEndpoint *endpoint, const char *bytes, int32_t length, CJexXIntLock *stop,
                     uint32_t limitMillis);
  // Loop with several endpoints: what cannot go out at once is queued.
  int32_t QueueSend(CJexXLoopEndpoint *endpoint, const char *bytes, int32_t length, uint32_t limitMillis);
  // Loop with one endpoint: waits, as an unserved socket would, for what was queued before and
  // then for the bytes themselves.
  int32_t SendWaiting(CJexXLoopEndpoint *endpoint, const char *bytes, int32_t length, CJexXIntLock *stop,
                      uint32_t limitMillis);
  bool QueuesSends() const { return m_Endpoints.size() > 1; }

  // Why the endpoint must end now, if it must.
  std::optional<JexXConnectionEnd> DueEnd(CJexXLoopEndpoint *endpoint);
  // Ends the first endpoint that is due; false when none is.
  bool EndDueEndpoint();
  // The partner when this loop serves it, else nullptr (its output, when another loop serves
  // it, is then in endpoint->m_RemoteOutput).
  CJexXLoopEndpoint *ResolvePartner(CJexXLoopEndpoint *endpoint);
  // The last tick at which the direction from the endpoint to its partner moved: a read, or
  // bytes leaving the partner.
  uint32_t LastMove(CJexXLoopEndpoint *endpoint);
  // Both directions of the endpoint's pair ended in order.
  bool IsPairFinished(CJexXLoopEndpoint *endpoint);
  bool CanRead(CJexXLoopEndpoint *endpoint);
  // True when the endpoint's partner takes more of what the endpoint reads: its queue is empty (a
  // pipe has room) in this loop, or fewer than kPartnerBacklogBytes wait in another loop, which
  // then wakes this one once it drained below.
  bool PartnerHasRoom(CJexXLoopEndpoint *endpoint);
  // Lets sockets that hold input pass it on where their partner has room; true when one of them
  // still holds some and its partner has room again (the loop then only looks at its descriptors
  // before it goes on), else every holder waits for its partner's wake-up.
  bool ResumeHeldInputs();
  // True when the source of a verbatim pair may move more into the destination's pipe.
  bool CanSplice(const CJexXLoopEndpoint *destination) const;
  int NextTimeout(uint32_t now);
  // The read buffer and what drained queues hold go back after kReadBufferKeepMillis unused.
  void ReleaseIdleBuffers();
  // Bytes not yet written to the endpoint's socket, also those posted and not yet taken.
  size_t Pending(const CJexXLoopEndpoint *endpoint) const;
  // Of those, what the loop took over (its queue and pipe): they count for the no-progress limit.
  size_t HeldByLoop(const CJexXLoopEndpoint *endpoint) const;
  // Gives the endpoint of a verbatim pair the pipe that its partner's bytes take from now on.
  void OpenPipe(CJexXLoopEndpoint *destination);
  // Moves the source's bytes into the partner's pipe and on (verbatim pairs).
  void SpliceEndpoint(CJexXLoopEndpoint *source, CJexXLoopEndpoint *destination);
  void Flush(CJexXLoopEndpoint *endpoint);
  // Notes that bytes now wait on the endpoint (starting its no-progress clock when they are the first).
  void NoteQueued(CJexXLoopEndpoint *endpoint, size_t before, uint32_t limitMillis);
  // A queue took bytes into memory of the heap.
  void NoteQueueUse();
  void OnEndOfStream(CJexXLoopEndpoint *endpoint);
  // The partner's peer ended: our sending side is shut once drained.
  void RequestEndOfStream(CJexXLoopEndpoint *endpoint);
  // Shuts the sending side of the endpoint once its partner ended its stream and nothing waits.
  void PassOnEndOfStream(CJexXLoopEndpoint *endpoint);
  // Takes what other threads posted and sends what it can.
  void ServePosted();

  const std::shared_ptr<CJexXLoopWake> m_Wake;
  std::vector<CJexXLoopEndpoint *> m_Endpoints;  // owned; in the order they were added
  std::map<const CJexXSocket *, CJexXLoopEndpoint *> m_BySocket;
  std::unique_ptr<char[]> m_ReadBuffer;  // null while given back
  uint32_t m_LastBufferUse = 0;
  bool m_QueuesUsed = false;  // a queue took bytes since the buffers last went back
  char m_SmallBuffer[4096];
};
