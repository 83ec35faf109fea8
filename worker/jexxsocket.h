// The connection socket: a socket with a busy count, a partner and a stop flag, served by a
// connection loop (jexxconnectionloop.h) that runs its callbacks. The client and server sockets
// (jexxclientsocket.h, jexxserversocket.h) make connections of this kind.
//
// The contract of a served connection:
// - One thread receives: the loop's. It runs on-connect, on-data for every chunk and on-close.
// - One writer: the loop is the only writer of the descriptor. Send from the loop's own thread
//   writes (or queues) there; Send from any other thread posts the bytes to the loop (a queue
//   plus a wake-up) and they leave after everything sent before them. Each Send's bytes leave
//   together, never interleaved with another Send's. Send returns how many bytes it took: all of
//   them, or fewer (often 0) when the connection cannot take them; a short result is a failed send.
// - Back-pressure: a relay hands a socket more only while it HasRoom, and a relay's send given
//   kNoSendLimit waits for a receiver that does not read for as long as the connection lasts.
// - Partners: two sockets linked as partners form a relay pair, served by one loop
//   (CJexXClientSocket::StartBesidePartner) or by two loops on separate threads
//   (CJexXClientSocket::Start). Either way an end of stream from one peer is passed on to the
//   other peer as a half close after everything sent before it went out, and the pair closes in
//   order once both directions ended. Once one direction ended, the other must move a byte
//   within the half-closed limit (the owner's idle time-out, else its half-closed limit) or the
//   pair is reset; a byte moves when the relay reads it or when the partner's socket takes it
//   (bytes the kernel holds for a slow reader count as moved). A stop, an error or a time-out
//   of either side resets both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/jexxlock.h"
#include "platform/tcpkeepalive.h"
#include "platform/threadsafety.h"
#include "worker/jexxsocketbase.h"
#include "worker/jexxsocketoutput.h"

class CJexXSocket;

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

inline constexpr uint32_t kNoIdleCall = 0xFFFFFFFFu;
inline constexpr uint32_t kBusyWaitMillis = 10;
// Pause after a failed thread start.
inline constexpr uint32_t kThreadStartRetryMillis = 10;
// Once one direction of a relay pair ended, the other must move a byte within this long when
// the pair's owner has no idle time-out.
inline constexpr uint32_t kHalfClosedLimitMillis = 60000;
// TCP keep-alive of both sides of a relayed pair: a peer that vanished without a FIN or a reset
// (a crashed host, a NAT that forgot the connection) fails its connection, and the pair ends, two
// minutes (60 s + 6 probes 10 s apart) after the connection's last traffic, with or without an
// idle time-out. A live peer answers the probes.
inline constexpr platform::TcpKeepAlive kRelayKeepAlive{60, 10, 6};

// A socket with a busy count, a partner and a stop flag.
//
// Another thread may use a socket (send through it, stop it) only between AddBusy and
// ReleaseBusy; the destructor waits until the busy count is 0, so a socket is never freed while
// another thread uses it. A partner is read under the partner lock and its busy count raised
// before that lock is released (GetPartnerBusy); whoever deletes a socket first unlinks it from
// its partner under the partner's lock.
class CJexXSocket : public CJexXSocketBase {
 public:
  CJexXSocket();
  // Takes ownership of an open descriptor.
  explicit CJexXSocket(int handle);
  // Takes ownership of an open descriptor of a known kind.
  CJexXSocket(int handle, bool datagram);
  // Waits in kBusyWaitMillis sleeps until the busy count is 0.
  ~CJexXSocket() override;

  // Called by the serving loop when nothing arrived for GetIdleCallDelay milliseconds; false
  // ends the connection. Default: true (keep the connection).
  virtual bool OnIdle();
  // Called by the serving loop when the peer ended its stream, before the end is passed on to
  // the partner; false makes the end a failure (the connection and its partner are reset), for a
  // stream that must not end where it did. Default: true.
  virtual bool OnEndOfStream();
  // Returns when the socket's threads have ended. Default: at once.
  virtual void WaitThreads();
  // True while on-data kept bytes that it could not pass on, because the partner had no room for
  // them: the serving loop then reads nothing more from the socket and calls ResumeHeldInput
  // whenever the partner has room again. Default: never. The serving loop's thread.
  virtual bool HasHeldInput();
  // Passes on what on-data kept, as far as the partner takes it. Default: nothing. The serving
  // loop's thread.
  virtual void ResumeHeldInput();
  virtual void AddBusy();
  virtual void ReleaseBusy();

  // Sends the bytes. Not served by a loop: CJexXSocketBase::Send (blocking up to limitMillis
  // without progress). Served (see the file comment): on the loop's thread the bytes go out at
  // once or wait in the socket's queue (a loop that serves one socket instead waits up to
  // limitMillis without progress, as unserved); from another thread they are posted to the
  // loop, after waiting (up to limitMillis without progress) until they fit under
  // kMaxQueuedBytes with what waits already (more than that: until nothing waits). Queued bytes
  // that then make no progress for limitMillis end the connection with a reset; kNoSendLimit
  // waits without an end. Returns the bytes taken: `length`, or fewer when the socket is
  // stopped, closed, shut for sending, `stop` turned non-zero, or the limit passed; no byte taken
  // is ever dropped while the connection goes on. Any thread (another thread between AddBusy and
  // ReleaseBusy).
  int32_t Send(const void *data, int32_t length, CJexXIntLock *stop, uint32_t limitMillis) override;
  // Turns TCP keep-alive on with the figures; a datagram socket, or one without a handle, has
  // none to keep (true). False with the system's text. Any thread (another thread between AddBusy
  // and ReleaseBusy).
  [[nodiscard]] bool UseKeepAlive(const platform::TcpKeepAlive &figures, std::string *error);
  // True while fewer than kPartnerBacklogBytes sent through the socket wait to go out (always
  // for a socket that no loop serves): a relay passes it more only then, as a serving loop reads
  // from a partner only then. Any thread (another thread between AddBusy and ReleaseBusy).
  bool HasRoom();

  // The partner (not owned), read or written under the partner lock.
  CJexXSocket *GetPartner();
  void SetPartner(CJexXSocket *partner);
  // The partner with its busy count raised (the caller then calls its ReleaseBusy), or nullptr.
  CJexXSocket *GetPartnerBusy();
  // Sets the partner's stop flag (under the busy protocol); nothing without a partner.
  void StopPartner();

  int32_t GetStopFlag() { return m_StopFlag.GetValue(); }
  // A non-zero value asks the socket's thread to end and ends every wait on the socket at once;
  // 0 re-arms the socket (only while no thread serves it). Any thread, as long as the socket
  // cannot be deleted before the call starts (its thread deletes it soon after seeing the flag).
  void SetStopFlag(int32_t value);
  // The stop flag as a stop cell for Send, ReceiveExact and ReceiveLine. Change it only through
  // SetStopFlag, which also wakes the waits.
  CJexXIntLock *GetStopCell() { return &m_StopFlag; }

  // Milliseconds from now until OnIdle wants to run; kNoIdleCall (the default) never calls it.
  // Called by the serving loop between waits; once OnIdle has run it must no longer answer 0
  // (typically because OnIdle restarted the activity clock), or OnIdle is called again at once.
  virtual uint32_t GetIdleCallDelay();

  // The output of the serving loop, or nullptr while no loop serves the socket. Attached and
  // detached by the serving loop only.
  std::shared_ptr<CJexXSocketOutput> GetOutput();
  void SetOutput(std::shared_ptr<CJexXSocketOutput> output);

 protected:
  bool IsStopRequested() override;
  bool IsWakingCell(const CJexXIntLock *cell) override { return cell == &m_StopFlag; }

 private:
  CJexXIntLock m_Busy;
  CJexXLock m_PartnerLock;
  CJexXSocket *m_Partner GUARDED_BY(m_PartnerLock) = nullptr;
  CJexXIntLock m_StopFlag;
  CJexXLock m_StopLock;  // held by SetStopFlag
  CJexXLock m_OutputLock;
  std::shared_ptr<CJexXSocketOutput> m_Output GUARDED_BY(m_OutputLock);
};
