// The outgoing connection with its own connection thread (or sharing its partner's).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxlock.h"
#include "worker/jexxloopendpoints.h"
#include "worker/jexxsocket.h"
#include "worker/jexxsockettimeout.h"

class CJexXThread;

// An outgoing connection. Its connection thread runs a loop that serves it alone, or, started
// beside its partner, the partner's loop serves both (see jexxsocket.h for the contract).
class CJexXClientSocket : public CJexXSocket, public CJexXTimeoutMillis, private CJexXConnectionOwner {
 public:
  CJexXClientSocket();
  // Shutdown, WaitThreads, then the busy wait of CJexXSocket.
  ~CJexXClientSocket() override;

  // Connects to host (a dotted IPv4 address is used as it is, any other name goes through the
  // DNS cache for the family). Shuts the socket down first, clears the callbacks and the stop
  // flag. False with the resolver's or the system's text.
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
  // Sleeps in kThreadWaitMillis steps while the connection thread runs.
  void WaitThreads() override;

  bool IsDeleteWhenDone() const { return m_DeleteWhenDone; }
  // How the connection ended; set before on-close runs, read on the connection's thread.
  JexXConnectionEnd GetEnd() const { return m_End; }

 private:
  static void ThreadMain(void *context, CJexXThread *thread);
  // Stores what Start was given and raises the thread count; false (deleting a delete-when-done
  // socket) when no callback is set.
  bool StoreCallbacks(bool deleteWhenDone, CJexXSocketCloseCallback onClose, CJexXSocketDataCallback onData,
                      CJexXSocketConnectCallback onConnect);
  // The end of a start that failed: error text, Close, thread count.
  bool FailStart(const char *literal, std::string *error);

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
  CJexXIntLock m_ThreadCount;
  CJexXIntLock m_HalfClosedMillis;
};
