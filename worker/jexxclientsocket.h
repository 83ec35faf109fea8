// The outgoing connection with its own connection thread (or sharing its partner's).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/jexxlock.h"
#include "platform/mutex.h"
#include "platform/threadsafety.h"
#include "worker/jexxloopendpoints.h"
#include "worker/jexxsocket.h"
#include "worker/jexxsockettimeout.h"
#include "worker/jexxthreadcount.h"

class CJexXThread;

// What a socket that connects on its own thread holds of the sends made before it connected.
inline constexpr int32_t kConnectHoldBytes = 256 * 1024;

// An outgoing connection. Its connection thread runs a loop that serves it alone, or, started
// beside its partner, the partner's loop serves both (see jexxsocket.h for the contract).
class CJexXClientSocket : public CJexXSocket, public CJexXTimeoutMillis, private CJexXConnectionOwner {
 public:
  CJexXClientSocket();
  // Shutdown, WaitThreads, then the busy wait of CJexXSocket.
  ~CJexXClientSocket() override;

  // Connects to host (a dotted IPv4 address is used as it is, any other name goes through the
  // DNS cache for the family). Shuts the socket down first, clears the callbacks and the stop
  // flag. The lookup and the connect each have their time limit (kLookupLimitMillis,
  // kConnectLimitMillis); a stop of the socket, or of the socket named by StopWith, ends either.
  // False with the resolver's or the system's text.
  [[nodiscard]] bool ConnectByName(int32_t transport, int32_t family, const std::string &host, int32_t port,
                                   std::string *error);
  // ConnectByName with the parts of a host-and-port text (SplitHostPort); an empty host fails
  // with an empty error text.
  [[nodiscard]] bool ConnectTo(int32_t transport, int32_t family, const std::string &hostAndPort, int32_t defaultPort,
                               std::string *error);
  // Starts the connection thread: on-connect, then on-data for every chunk until the peer
  // closes, the connection fails, the stop flag is set, the idle time-out (GetTimeoutMillis, 0 =
  // none) passes, OnIdle refuses or the relay with the partner finished; then on-close, Close,
  // and `delete this` with deleteWhenDone. The partner, when it has one, may be served by
  // another loop: the two then relay as a pair on separate threads. Sends from other threads
  // are taken from the moment Start returns. With no callback set nothing runs (a
  // delete-when-done socket deletes itself) and the result is true. False with
  // "CJexXThread->Start thread failed." when no thread could be started (the socket is then
  // closed and, even with deleteWhenDone, still the caller's; no callback ran).
  [[nodiscard]] bool Start(bool deleteWhenDone, CJexXSocketCloseCallback onClose, CJexXSocketDataCallback onData,
                           CJexXSocketConnectCallback onConnect, std::string *error);
  // Start without deleteWhenDone and without on-connect, but the connection thread first connects
  // to hostAndPort as ConnectTo does, so that a slow lookup or connect holds up no other thread.
  // Sends from other threads are held from the moment this returns until the connect succeeded
  // (kConnectHoldBytes at most: a send beyond that takes nothing), and then go out in order,
  // before any later one. A connect that fails runs on-close (GetEnd() kError), with the reason
  // in GetConnectError() unless a stop ended it. False as Start, and with SplitHostPort's text.
  [[nodiscard]] bool StartConnecting(int32_t transport, int32_t family, const std::string &hostAndPort,
                                     CJexXSocketCloseCallback onClose, CJexXSocketDataCallback onData,
                                     std::string *error);
  // Start, but served by the partner's loop on the calling thread, when called on the thread of
  // the loop that serves the partner (elsewhere it is Start). The two then wait in one poll().
  // This socket's service ends before the partner's on-close runs, so that on-close may delete
  // it. False with "Memory not enough." or Start's text.
  [[nodiscard]] bool StartBesidePartner(bool deleteWhenDone, CJexXSocketCloseCallback onClose,
                                        CJexXSocketDataCallback onData, CJexXSocketConnectCallback onConnect,
                                        std::string *error);
  // Declares, before StartBesidePartner, that the on-data callbacks of this socket and its
  // partner only send each chunk unchanged to the other, with sends that may make no progress for
  // sendLimitMillis. The shared thread may then move the bytes from socket to socket inside the
  // kernel instead of calling them; everything else (ends, half closes, idle time-outs, counts,
  // the no-progress limit) stays as it is. 0 (the default): every chunk goes through on-data.
  void SetVerbatimRelay(uint32_t sendLimitMillis) { m_VerbatimLimitMillis = sendLimitMillis; }
  // The half-closed limit when there is no idle time-out (kHalfClosedLimitMillis; tests shorten it).
  void SetHalfClosedLimitMillis(uint32_t milliseconds) { m_HalfClosedMillis.SetValue(static_cast<int32_t>(milliseconds)); }
  // Stop flag := 1, then Close.
  bool Shutdown() override;
  // Returns once the connection thread has ended (a condition, no polling).
  void WaitThreads() override;
  // Stops the connection and lets the socket go without waiting for its thread: deleted at once
  // when no thread serves it, else by its connection thread when that ends. Its partner and its
  // StopWith socket are forgotten first, so both may go once this returns. For the owner of a
  // socket started without deleteWhenDone, never inside one of its callbacks; the socket is
  // not to be touched afterwards.
  void Release();
  // While a StartConnecting connect is under way the bytes are held (see there); otherwise as
  // CJexXSocket::Send.
  int32_t Send(const void *data, int32_t length, CJexXIntLock *stop, uint32_t limitMillis) override;

  bool IsDeleteWhenDone() const { return m_DeleteWhenDone; }
  // How the connection ended; set before on-close runs, read on the connection's thread.
  JexXConnectionEnd GetEnd() const { return m_End; }
  // Why the connect of StartConnecting failed (empty when it did not, or a stop ended it); set
  // before on-close runs, read on the connection's thread.
  const std::string &GetConnectError() const { return m_ConnectError; }

 private:
  // Sends made while a StartConnecting connect is under way.
  enum class HoldState { kNone, kHolding, kRefusing };
  struct HeldSend {
    std::vector<char> bytes;
    uint32_t limitMillis;
  };

  static void ThreadMain(void *context, CJexXThread *thread);
  // Closes, clears the callbacks and the stop flag before a connect.
  void ResetForConnect();
  // The lookup (unless host is a dotted IPv4 address) and the connect.
  bool ConnectResolved(int32_t transport, int32_t family, const std::string &host, int32_t port, std::string *error);
  // Stores what Start was given and raises the thread count; false (deleting a delete-when-done
  // socket) when no callback is set.
  bool StoreCallbacks(bool deleteWhenDone, CJexXSocketCloseCallback onClose, CJexXSocketDataCallback onData,
                      CJexXSocketConnectCallback onConnect);
  // The end of a start that failed: error text, Close, thread count.
  bool FailStart(const char *literal, std::string *error);
  // On the connection thread of StartConnecting: connects, joins the loop and sends what was
  // held; false when the connection ended instead (on-close has run).
  bool ConnectOnThread(CJexXConnectionLoop *loop, int32_t transport, int32_t family, const std::string &host,
                       int32_t port);
  // Sends what was held, in order, until nothing is left; false when a send fell short.
  bool SendHeld();

  uint32_t GetConnectionIdleMillis() override { return GetTimeoutMillis(); }
  uint32_t GetConnectionHalfClosedMillis() override { return static_cast<uint32_t>(m_HalfClosedMillis.GetValue()); }
  bool IsOwnerStopping() override { return false; }
  void OnConnectionData(CJexXSocket *socket, const char *bytes, int32_t count) override;
  void OnConnectionEnd(CJexXSocket *socket, int key, JexXConnectionEnd end) override;

  CJexXSocketConnectCallback m_OnConnect;
  CJexXSocketDataCallback m_OnData;
  CJexXSocketCloseCallback m_OnClose;
  bool m_DeleteWhenDone = false;
  JexXConnectionEnd m_End = JexXConnectionEnd::kNormal;
  uint32_t m_VerbatimLimitMillis = 0;
  std::string m_ConnectError;
  CJexXThreadCount m_ThreadCount;
  CJexXIntLock m_HalfClosedMillis;
  std::atomic<HoldState> m_HoldState{HoldState::kNone};  // written under m_HoldMutex
  platform::Mutex m_HoldMutex;
  std::vector<HeldSend> m_Held GUARDED_BY(m_HoldMutex);
  int32_t m_HeldBytes GUARDED_BY(m_HoldMutex) = 0;
};
