// Connections that run themselves: the socket with a partner, a busy count and a stop flag; the
// outgoing client socket with its own connection thread; the listening server socket with an
// accept thread and one connection thread per accepted connection.
//
// Linux mechanics (nothing a peer or a caller can tell apart, except that idle connections cost
// no processor time): a connection thread waits in one poll() on its socket and its wake event
// instead of peeking every few milliseconds; the two sockets of a relay pair can share one thread
// (CJexXClientSocket::StartBesidePartner), which then waits on both at once, sends without
// blocking and keeps what a slow peer cannot take yet until it can, reading no more from the
// other side meanwhile. The accept thread serves the connection it accepted itself and hands
// accepting on to a server thread whose connection ended (a new one only when none waits), which
// spares a thread start and a hand-over per connection. Every callback, count and limit stays as
// the classes below describe.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/jexxlock.h"
#include "platform/wakeevent.h"
#include "worker/jexxpointermap.h"
#include "worker/jexxsocketbase.h"
#include "worker/jexxsockettimeout.h"

class CJexXSocket;
class CJexXConnectionLoop;

// A code pointer with a context pointer; set when the code pointer is set; calling an unset
// callback does nothing.
template <typename... Args>
struct CJexXSocketCallback {
  void (*code)(void *context, Args...) = nullptr;
  void *context = nullptr;

  bool IsSet() const { return code != nullptr; }
  void operator()(Args... args) const {
    if (code != nullptr) code(context, args...);
  }
};
// Once, on the connection's thread, before the first receive.
using CJexXSocketConnectCallback = CJexXSocketCallback<CJexXSocket *>;
// For every chunk received, on the connection's thread. The bytes are valid only during the call.
using CJexXSocketDataCallback = CJexXSocketCallback<CJexXSocket *, const char *, int32_t>;
// Once, after the last receive, before the socket is closed, on the connection's thread.
using CJexXSocketCloseCallback = CJexXSocketCallback<CJexXSocket *>;

// How a connection ended: only a normal end (the peers closed their ends and everything was
// delivered) closes the socket in order; the others reset it.
enum class JexXConnectionEnd { kNormal, kStop, kIdle, kError };

// A socket with a busy count, a partner and a stop flag.
//
// Exactly one thread receives on a connection and runs its callbacks. Another thread may send
// through a socket only between AddBusy and ReleaseBusy; the destructor waits until the busy
// count is 0, so a socket is never freed while another thread sends through it.
class CJexXSocket : public CJexXSocketBase {
 public:
  CJexXSocket();
  // Takes ownership of an open descriptor.
  explicit CJexXSocket(int handle);
  // Waits in kBusyWaitMillis sleeps until the busy count is 0.
  ~CJexXSocket() override;

  // Called when nothing arrived for GetIdleCallDelay milliseconds; false ends the connection.
  // Default: true (keep the connection).
  virtual bool OnIdle();
  // Returns when the socket's threads have ended. Default: at once.
  virtual void WaitThreads();
  virtual void AddBusy();
  virtual void ReleaseBusy();

  // Sends as CJexXSocketBase::Send, except on the connection thread of a relay pair that shares
  // one thread (StartBesidePartner): there the bytes that the peer cannot take at once are kept
  // and sent as it reads, and the call returns `length` at once. If they then make no progress
  // for limitMillis, or the connection fails, the connection ends with a reset: no byte is dropped
  // while the pair goes on. Returns fewer than length (0 included) when the socket cannot send.
  int32_t Send(const void *data, int32_t length, CJexXIntLock *stop, uint32_t limitMillis) override;

  // The partner (not owned), read or written under the partner lock.
  CJexXSocket *GetPartner();
  void SetPartner(CJexXSocket *partner);

  int32_t GetStopFlag() { return m_StopFlag.GetValue(); }
  // A non-zero value asks the socket's thread to end and ends every wait on the socket at once;
  // 0 re-arms the socket (only while no thread serves it). Any thread, as long as the socket
  // cannot be deleted before the call starts (its thread deletes it soon after seeing the flag).
  void SetStopFlag(int32_t value);
  // The stop flag as a stop cell for Send, ReceiveExact and ReceiveLine. Change it only through
  // SetStopFlag, which also wakes the waits.
  CJexXIntLock *GetStopCell() { return &m_StopFlag; }

 protected:
  // Milliseconds from now until OnIdle wants to run; kNoIdleCall (the default) never calls it.
  // Called by the socket's thread between waits; once OnIdle has run it must no longer answer 0
  // (typically because OnIdle restarted the activity clock), or OnIdle is called again at once.
  virtual uint32_t GetIdleCallDelay();
  bool IsStopRequested() override;
  bool IsWakingCell(const CJexXIntLock *cell) override { return cell == &m_StopFlag; }

 private:
  friend class CJexXConnectionLoop;

  CJexXIntLock m_Busy;
  CJexXLock m_PartnerLock;
  CJexXSocket *m_Partner = nullptr;  // guarded by m_PartnerLock
  CJexXIntLock m_StopFlag;
  CJexXLock m_StopLock;  // held by SetStopFlag
  // The loop that serves the socket, or null. Written only by that loop's thread; other threads
  // only compare it with their own loop.
  std::atomic<CJexXConnectionLoop *> m_ServingLoop{nullptr};
};

inline constexpr uint32_t kNoIdleCall = 0xFFFFFFFFu;
inline constexpr uint32_t kBusyWaitMillis = 10;
inline constexpr uint32_t kThreadWaitMillis = 100;
// Pause after a failed thread start, and between accept passes that started nothing.
inline constexpr uint32_t kThreadStartRetryMillis = 10;
inline constexpr uint32_t kAcceptRetryMillis = 10;
// A connection thread whose connection ended waits this long to become the accept thread again
// (the accept thread serves the connection it accepted and hands accepting on), then it ends.
inline constexpr uint32_t kRunnerIdleMillis = 10000;

// An outgoing connection with its own connection thread.
class CJexXClientSocket : public CJexXSocket, public CJexXTimeoutMillis {
 public:
  CJexXClientSocket() = default;
  // Shutdown, WaitThreads, then the busy wait of CJexXSocket.
  ~CJexXClientSocket() override;

  // Connects to host (a dotted IPv4 address is used as it is, any other name goes through the
  // DNS cache for the family). Shuts the socket down first, clears the callbacks and the stop
  // flag. False with the resolver's or the system's text.
  bool ConnectByName(int32_t transport, int32_t family, const std::string &host, int32_t port, std::string *error);
  // ConnectByName with the parts of a host-and-port text (SplitHostPort); an empty host fails
  // with an empty error text.
  bool ConnectTo(int32_t transport, int32_t family, const std::string &hostAndPort, int32_t defaultPort,
                 std::string *error);
  // Starts the connection thread: on-connect, then on-data for every chunk until the peer
  // closes, the connection fails, the stop flag is set, the idle time-out (GetTimeoutMillis, 0 =
  // none) passes or OnIdle refuses; then on-close, Close, and `delete this` with deleteWhenDone.
  // With no callback set nothing runs (a delete-when-done socket deletes itself) and the result
  // is true. False with "CJexXThread->Start thread failed." when no thread could be started (the
  // socket is then closed and, even with deleteWhenDone, still the caller's).
  bool Start(bool deleteWhenDone, std::string *error, CJexXSocketCloseCallback onClose,
             CJexXSocketDataCallback onData, CJexXSocketConnectCallback onConnect);
  // Start, but served on the calling thread together with the partner, when called from a
  // callback of the partner on the partner's connection thread (elsewhere it is Start). The two
  // directions then wait in one poll(); an end of stream from one peer is passed on as a half
  // close to the other once everything before it was delivered, and the pair ends in order when
  // both directions are done. This socket's service ends before the partner's on-close runs, so
  // that on-close may delete it.
  bool StartBesidePartner(bool deleteWhenDone, std::string *error, CJexXSocketCloseCallback onClose,
                          CJexXSocketDataCallback onData, CJexXSocketConnectCallback onConnect);
  // Declares, before StartBesidePartner, that the on-data callbacks of this socket and its
  // partner only send each chunk unchanged to the other, with sends that may make no progress for
  // sendLimitMillis. The shared thread may then move the bytes from socket to socket inside the
  // kernel instead of calling them; everything else (ends, half closes, idle time-outs, counts,
  // the no-progress limit) stays as it is. 0 (the default): every chunk goes through on-data.
  void SetVerbatimRelay(uint32_t sendLimitMillis);
  // Stop flag := 1, then Close.
  bool Shutdown() override;
  // Sleeps in kThreadWaitMillis steps while the connection thread runs.
  void WaitThreads() override;

  bool IsDeleteWhenDone() const { return m_DeleteWhenDone; }

 private:
  friend class CJexXClientEndpoint;
  static void ThreadMain(void *context, class CJexXThread *thread);
  bool StoreCallbacks(bool deleteWhenDone, CJexXSocketCloseCallback onClose, CJexXSocketDataCallback onData,
                      CJexXSocketConnectCallback onConnect);

  CJexXSocketConnectCallback m_OnConnect;
  CJexXSocketDataCallback m_OnData;
  CJexXSocketCloseCallback m_OnClose;
  bool m_DeleteWhenDone = false;
  uint32_t m_VerbatimLimitMillis = 0;
  CJexXIntLock m_ThreadCount;
};

// One accepted connection in the server's table.
class CJexXSocketConnectInfoItem {
 public:
  CJexXSocketConnectInfoItem(int handle, std::time_t acceptTime) : m_Handle(handle), m_AcceptTime(acceptTime) {}
  virtual ~CJexXSocketConnectInfoItem() = default;

  int m_Handle;
  std::time_t m_AcceptTime;         // when the connection was recorded
  CJexXSocket *m_Socket = nullptr;  // its socket once its thread runs; guarded by the table lock
};

// A listening socket with an accept thread and one connection thread per accepted connection
// (the thread count covers the accept thread and every connection thread, also one waiting for
// its next connection). A datagram server has no accept thread: one thread reads the bound port and serves every
// client address as a connection of its own (a table entry with on-connect, on-data, on-close
// and the idle time-out), whose sends go back to that address.
class CJexXServerSocket : public CJexXSocket, public CJexXTimeoutMillis {
 public:
  CJexXServerSocket();
  // Shutdown, WaitThreads, then the busy wait; empties the table.
  ~CJexXServerSocket() override;

  // Stops a previous run, listens and starts serving. maxConnections -1 means no limit; while
  // the table is full further clients wait in the listen backlog (TCP) or their datagrams are
  // dropped (UDP). False with the system's text, or "CJexXThread->Start thread failed.".
  virtual bool Start(int32_t transport, int32_t family, int32_t port, int32_t maxConnections,
                     CJexXSocketConnectCallback onConnect, CJexXSocketDataCallback onData,
                     CJexXSocketCloseCallback onClose, std::string *error);
  // Stop flag := 1, stops every connection, closes the listening socket and returns when every
  // connection thread ran its on-close and the table is empty. True.
  bool Shutdown() override;
  // Sleeps in kThreadWaitMillis steps until the table is empty and no thread runs.
  void WaitThreads() override;

  // Records an accepted handle (replacing a record of the same handle). False without memory.
  bool AddConnection(int handle);
  // Forgets a handle; always before the handle is closed, so that a new connection that gets
  // the same descriptor number is never taken for the old one.
  void RemoveConnection(int handle);
  // Asks every recorded connection to end (each closes and removes itself). Records are kept.
  void CloseAllConnections();
  // The number of recorded connections, read under the table lock.
  int32_t GetConnectionCount();
  int32_t GetMaxConnections() { return m_MaxConnections.GetValue(); }

 private:
  friend class CJexXServerEndpoint;
  friend class CJexXDatagramListenerEndpoint;
  // A server thread between two connections.
  struct CJexXConnectionRunner;
  static void StreamThreadMain(void *context, class CJexXThread *thread);
  static void DatagramThreadMain(void *context, class CJexXThread *thread);
  // Links a connection's socket to its record; false when it has none. A stopping server stops it.
  bool RegisterSocket(int handle, CJexXSocket *socket);
  // The accept thread's work: waits for room in the table and a connection, records it and
  // returns its handle; -1 once the server stops.
  int AcceptNext();
  // Runs one accepted connection on the calling thread: on-connect, the loop, the end steps.
  void ServeConnection(int handle);
  // Makes a waiting server thread (or else a new one) the accept thread; false when neither can
  // be had (the caller then goes on accepting after its connection).
  bool HandOverAccepting();
  // Waits up to kRunnerIdleMillis to become the accept thread again: true when made so, false
  // when the time passed or the server stopped (the thread then ends).
  bool WaitToLead(CJexXConnectionRunner *runner);

  CJexXSocketConnectCallback m_OnConnect;
  CJexXSocketDataCallback m_OnData;
  CJexXSocketCloseCallback m_OnClose;
  CJexXIntLock m_ThreadCount;
  CJexXIntLock m_MaxConnections;
  CJexXLock m_TableLock;
  CJexXObjectPointerObjectPointerMap<int, CJexXSocketConnectInfoItem> m_Connections;  // guarded by m_TableLock
  CJexXLock m_RunnerLock;
  std::vector<CJexXConnectionRunner *> m_IdleRunners;  // guarded by m_RunnerLock
  platform::WakeEvent m_SlotFreed;  // signalled when a connection leaves the table
  std::atomic<bool> m_WaitingForSlot{false};  // the accept thread waits for m_SlotFreed
};
