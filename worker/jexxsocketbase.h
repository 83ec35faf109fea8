// The worker's blocking wrapper around one POSIX socket (TCP or UDP, IPv4 or IPv6).
//
// Linux mechanics. Every descriptor is non-blocking and close-on-exec; the blocking operations
// wait in poll() on the descriptor and on the socket's wake event, not in 5 ms socket time-outs
// that are retried: an idle socket then costs nothing, and a stop still takes effect at once
// because whoever stops or closes a socket from another thread signals its wake event. The
// limits in milliseconds that callers pass stay exactly as they are.
//
// Descriptor ownership. A descriptor is closed only when no thread is inside an operation on
// it: Close from another thread takes the handle away at once (GetHandle is -1, new operations
// fail), wakes the threads inside and leaves the close(2) to the last of them. So a descriptor
// number is never reused while a thread of this socket may still use it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/jexxlock.h"
#include "foundation/jexxstrings.h"
#include "platform/threadsafety.h"
#include "platform/wakeevent.h"
#include "worker/jexxsockettimeout.h"

inline constexpr int32_t kTransportTcp = 0;
inline constexpr int32_t kTransportUdp = 1;
inline constexpr int32_t kFamilyIPv4 = 0;
inline constexpr int32_t kFamilyIPv6 = 1;

// Exact receives wait at most this long between two arrivals once some bytes came.
inline constexpr uint32_t kReceiveGapLimitMillis = 30000;
// Deep enough for a burst of simultaneous connects (the kernel caps it at net.core.somaxconn).
inline constexpr int kListenBacklog = 4096;
// A transfer given a stop cell other than its socket's own stop flag looks at it this often.
inline constexpr uint32_t kStopCellPollMillis = 5;
// A connect fails when the destination has not answered within this long, and a host name's
// lookup when the resolver has not.
inline constexpr uint32_t kConnectLimitMillis = 15000;
inline constexpr uint32_t kLookupLimitMillis = 10000;

// Why a wait ended.
enum class JexXWaitResult { kReady, kTimeout, kWoken };

// One socket. The handle, ports, addresses, family and transport are each behind their own lock
// and the activity clock behind the inherited one, so any thread may call any operation; sends
// and receives themselves are not serialised (the owner lets one thread receive while others
// send, see jexxsocket.h). No operation throws; failures are results with an error text.
class CJexXSocketBase : public CJexXThreadSafeTimeout {
 public:
  CJexXSocketBase();
  // Closes the handle (abortively). No other thread may use the object any more.
  ~CJexXSocketBase() override;
  CJexXSocketBase(const CJexXSocketBase &) = delete;
  CJexXSocketBase &operator=(const CJexXSocketBase &) = delete;

  // Create, set SO_REUSEADDR (TCP), bind the family's wildcard address and port, listen with
  // kListenBacklog (TCP only: datagram sockets are only bound), then UpdateAddresses.
  // A failing bind or listen gives false with the system's text and leaves the handle open.
  [[nodiscard]] virtual bool Listen(int32_t transport, int32_t family, int32_t port, std::string *error);
  // Create, then connect to a numeric address (never resolves names); the addresses are read
  // when asked for (UpdateAddressesWhenAsked). Waits for the connection at most
  // kConnectLimitMillis (then false with the text of ETIMEDOUT); a stop of the socket, or of the
  // socket named by StopWith, ends the wait with false (the text of ECANCELED).
  // A failure gives false with the system's text and leaves the handle open.
  [[nodiscard]] virtual bool Connect(int32_t transport, int32_t family, int32_t port, const std::string &address,
                                     std::string *error);
  // Closes any previous handle, then makes a new socket: TCP_NODELAY on TCP, IPV6_V6ONLY on
  // IPv6. Family and transport cells are not changed.
  [[nodiscard]] virtual bool Create(int32_t transport, int32_t family, std::string *error);
  // Closes the handle abortively; true.
  virtual bool Shutdown();
  // Closes the handle: abortive (SO_LINGER 0, the peer gets a reset) or orderly (a FIN after
  // the data already sent). True; with no handle there is nothing to do.
  virtual bool Close(bool abortive = true);
  virtual int GetHandle();
  // Takes ownership of an open descriptor (a previous handle is closed abortively); asks the
  // kernel whether it is a datagram socket.
  virtual void SetHandle(int handle);
  // SetHandle for a descriptor whose kind the caller knows (spares the question to the kernel).
  void AdoptHandle(int handle, bool datagram);
  // The handle is not -1 and is still an open socket.
  virtual bool IsValid();
  // One receive of what is there, without waiting; Restart when bytes arrived. False when the
  // peer closed or the connection failed; true with *count 0 when nothing was pending.
  virtual bool Receive(char *buffer, int32_t size, int32_t *count);
  // Sends all `length` bytes (a datagram socket sends them as one datagram). Stops early when
  // more than `limitMillis` pass without progress, on a fatal error, when `stop` turns non-zero,
  // or when the socket is asked to stop. Returns the bytes sent, which may be fewer than length:
  // callers must treat a short result as a failed send. Restart when any byte went out.
  virtual int32_t Send(const void *data, int32_t length, CJexXIntLock *stop, uint32_t limitMillis);
  // Receives exactly `count` bytes unless `timeoutMillis` pass before the first byte or
  // min(timeoutMillis, kReceiveGapLimitMillis) between two arrivals, `stop` turns non-zero or the
  // socket is asked to stop. A peer close or a fatal error closes the socket. Returns the bytes
  // received (callers compare with count); Restart when any arrived.
  virtual int32_t ReceiveExact(void *buffer, int32_t count, CJexXIntLock *stop, uint32_t timeoutMillis);
  // Reads one line, a byte at a time, with the limits of ReceiveExact, at most size-1 bytes.
  // A CR LF ending keeps the CR and puts the zero byte where the LF was; a bare LF is kept and
  // followed by the zero byte. The buffer is always zero-terminated. Returns the bytes received.
  virtual int32_t ReceiveLine(char *buffer, int32_t size, CJexXIntLock *stop, uint32_t timeoutMillis);
  // Waits for and accepts one connection: its handle (non-blocking, close-on-exec, and with
  // TCP_NODELAY when this listener was made by Listen),
  // or -1 when there is no handle, the socket is asked to stop or accept fails.
  virtual int Accept(int32_t family);
  // Makes Accept calls of this listening socket wait in the kernel (AcceptWaiting) for at most
  // timeoutMillis each. False with the system's text.
  [[nodiscard]] bool WaitInAccept(uint32_t timeoutMillis, std::string *error);
  // After WaitInAccept: waits in the kernel's accept, which hands each connection to exactly one
  // of the threads waiting there. The handle (non-blocking, close-on-exec, TCP_NODELAY), or -1
  // when the time-out passed (*timedOut), accept failed, or InterruptAccepts was called.
  int AcceptWaiting(bool *timedOut);
  // Ends every AcceptWaiting of a listening socket for good (the socket stops listening).
  void InterruptAccepts();
  virtual int32_t GetFamily();
  virtual void SetFamily(int32_t family);
  virtual int32_t GetTransport();
  virtual void SetTransport(int32_t transport);
  virtual int32_t GetRemotePort();
  virtual int32_t GetLocalPort();
  virtual std::string GetLocalAddress();
  virtual std::string GetRemoteAddress();

  // Local and peer address and port from the kernel; a failing call leaves that end's text
  // empty and its port 0.
  void UpdateAddresses();
  // UpdateAddresses, but only when an address or port is first asked for (most connections never
  // are, and the two calls cost a connection's set-up time). Asked for after the socket was
  // closed, they are empty and 0. Connect and accepted connections record their addresses so.
  void UpdateAddressesWhenAsked();

  // socket(2) for the codes: AF_INET6 for family 1, else AF_INET; SOCK_DGRAM for transport 1,
  // else SOCK_STREAM; always non-blocking and close-on-exec. -1 on failure (errno set).
  static int CreateSocketHandle(int32_t transport, int32_t family);
  // TCP only: TCP_NODELAY. False with the system's text when it fails.
  [[nodiscard]] static bool SetSocketOptions(int32_t transport, int handle, std::string *error);
  // Closes a descriptor; abortive sets SO_LINGER to 0 first. True (also for -1).
  static bool CloseSocket(int handle, bool abortive = true);
  // The first numeric address of host for the family that is not the unspecified address. The
  // lookup runs on the C library's threads; the caller waits at most limitMillis, and, with a
  // waiter, only until the waiter (or the socket named by its StopWith) is asked to stop. False
  // with "CJexXSocket->The platform doesn't support IPV6." (family 1 on a machine without IPv6),
  // the resolver's text, "getaddrinfo(<host>): no answer within <limit> ms", the text of
  // ECANCELED after a stop, or "CJexXSocket->Can't resolve ip address from host %s.".
  [[nodiscard]] static bool ResolveHost(int32_t family, const std::string &host, uint32_t limitMillis,
                                        CJexXSocketBase *waiter, std::string *address, std::string *error);
  // True once the socket, or the socket named by StopWith, is asked to stop or is closed from
  // another thread: what makes its waits end early. Any thread.
  bool IsWaitInterrupted();
  // True for errors after which the connection cannot go on; false only for those that mean
  // "no progress this time" (EAGAIN, EWOULDBLOCK, EINTR, ENOBUFS).
  static bool IsFatalError(int error);
  // One non-blocking recv (MSG_PEEK with peek). False for handle -1, a peer close (0 bytes) or a
  // fatal error; true with *count 0 when nothing is pending, else with the bytes read.
  [[nodiscard]] static bool RecvOnce(int handle, char *buffer, int32_t size, bool peek, int32_t *count);
  // True when the machine can make IPv6 sockets (probed once). Any thread.
  static bool IsIPv6Supported();

  // From now on every wait of this socket (connect, send, receive, accept) also ends when
  // `other` is asked to stop or is closed from another thread, as for a stop of this socket;
  // nullptr undoes it. Used for the two sockets of a relay pair, so that a stop of the accepted
  // side interrupts the connect of its destination. `other` must outlive every later wait of
  // this socket. Set by the socket's owner before the waits begin; any thread may wait after.
  void StopWith(CJexXSocketBase *other);

  // The socket's wake event: readable once the socket is asked to stop or closed from another
  // thread, until it gets a new handle while no stop is asked.
  int GetWakeFd() const { return m_Wake.GetFd(); }

  // Makes every wait on this socket end (see GetWakeFd). Any thread.
  void SignalWake() { m_Wake.Signal(); }

  // The handle, counted as in use until ReleaseHandle; -1 (nothing counted) when there is none.
  // While counted, a Close from another thread leaves the close(2) to the last ReleaseHandle.
  // The loop that serves a socket holds its handle so for as long as it serves it.
  int AcquireHandle();
  void ReleaseHandle(int handle);
  // True for a datagram socket (known from Create or SetHandle).
  bool IsDatagram();

 protected:
  // Undoes SignalWake; only while no other thread waits on the socket.
  void ClearWake() { m_Wake.Clear(); }
  // True while the socket is asked to stop; the derived socket answers from its stop flag.
  virtual bool IsStopRequested() { return false; }
  // True when turning `cell` non-zero signals this socket's wake event, so that a transfer given
  // it as stop cell needs no polling.
  virtual bool IsWakingCell(const CJexXIntLock *) { return false; }
  // Moves bytes of one send call without waiting: what send(2) with MSG_DONTWAIT returns.
  // A datagram socket that serves one client of a datagram server sends to that client instead.
  virtual ssize_t SendOnce(int handle, const char *bytes, size_t length);

  // Holds the handle counted as in use for a scope.
  class HandleUse {
   public:
    explicit HandleUse(CJexXSocketBase &socket) : m_Socket(socket), m_Handle(socket.AcquireHandle()) {}
    ~HandleUse() {
      if (m_Handle >= 0) m_Socket.ReleaseHandle(m_Handle);
    }
    HandleUse(const HandleUse &) = delete;
    HandleUse &operator=(const HandleUse &) = delete;
    int Get() const { return m_Handle; }

   private:
    CJexXSocketBase &m_Socket;
    const int m_Handle;
  };
  // Waits until the descriptor reports one of `events`, the wake event of this socket or of the
  // socket named by StopWith becomes readable, or timeoutMillis pass (-1: no limit).
  JexXWaitResult WaitHandle(int handle, short events, int timeoutMillis);
  // One accept (retried after EINTR and connections reset in the backlog); -1 with errno (EAGAIN:
  // none now, or the wait's time-out passed).
  static int AcceptOnce(int handle);

 private:
  // A descriptor closed from another thread while threads were inside operations on it.
  struct PendingClose {
    int handle;
    int users;
    bool abortive;
  };

  void SetAddressFields(bool local, const std::string &address, int32_t port);
  // Stores a new handle; the previous one is closed.
  void ReplaceHandleLocked(int handle, bool datagram) REQUIRES(m_HandleLock);
  int32_t ReceiveWithLimits(char *buffer, int32_t count, CJexXIntLock *stop, uint32_t timeoutMillis,
                            bool oneLine);

  CJexXLock m_HandleLock;
  int m_Handle GUARDED_BY(m_HandleLock) = -1;
  // Threads inside an operation on m_Handle.
  int m_HandleUsers GUARDED_BY(m_HandleLock) = 0;
  // The kind of m_Handle.
  bool m_Datagram GUARDED_BY(m_HandleLock) = false;
  // A Close signalled the wake event.
  bool m_CloseSignalled GUARDED_BY(m_HandleLock) = false;
  std::vector<PendingClose> m_PendingCloses GUARDED_BY(m_HandleLock);
  CJexXIntLock m_LocalPort;
  CJexXIntLock m_RemotePort;
  CJexXSyncAnsiString m_LocalAddress;
  CJexXSyncAnsiString m_RemoteAddress;
  CJexXIntLock m_Family;
  CJexXIntLock m_Transport;
  platform::WakeEvent m_Wake;
  std::atomic<int> m_LinkedWakeFd{-1};  // the wake event of the socket named by StopWith
  std::atomic<bool> m_AddressesDue{false};  // UpdateAddressesWhenAsked was called

  // Runs a pending UpdateAddressesWhenAsked.
  void ReadDueAddresses();
};
