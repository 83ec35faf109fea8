// The listening server socket: an accept thread and one connection thread per accepted
// connection (a pool, jexxservingthreads.h), or, for datagrams, one thread for every client.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "foundation/jexxlock.h"
#include "platform/mutex.h"
#include "platform/threadsafety.h"
#include "worker/jexxloopendpoints.h"
#include "worker/jexxpointermap.h"
#include "worker/jexxservingthreads.h"
#include "worker/jexxsocket.h"
#include "worker/jexxsockettimeout.h"
#include "worker/jexxthreadcount.h"

// Pause after an accept that failed.
inline constexpr uint32_t kAcceptRetryMillis = 10;
// A server thread without a connection waits this long in accept, then it ends (unless it is the
// last one waiting).
inline constexpr uint32_t kRunnerIdleMillis = 10000;
// Without an idle time-out, a datagram client's relay ends after this long without a datagram
// either way.
inline constexpr uint32_t kDatagramClientLimitMillis = 120000;
// The receive buffer a datagram server asks for (the kernel caps it at net.core.rmem_max): a
// burst of new clients waits there while their relays are set up.
inline constexpr int kDatagramReceiveBufferBytes = 4 * 1024 * 1024;

class CJexXThread;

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
// its next connection). A datagram server has no accept thread: one thread reads the bound port
// and serves every client address as a connection of its own (a table entry with on-connect,
// on-data, on-close and the idle time-out, kDatagramClientLimitMillis without one), whose sends
// go back to that address. Connections follow the contract of jexxsocket.h.
class CJexXServerSocket : public CJexXSocket,
                          public CJexXTimeoutMillis,
                          private CJexXDatagramOwner,
                          private CJexXServingThreads::CJexXServer {
 public:
  CJexXServerSocket();
  // Shutdown, WaitThreads, then the busy wait; empties the table.
  ~CJexXServerSocket() override;

  // Stops a previous run, listens and starts serving. maxConnections -1 means no limit; while
  // the table is full further clients wait in the listen backlog (TCP) or their datagrams are
  // dropped, and logged once per client address (UDP). A datagram server asks for a receive
  // buffer of kDatagramReceiveBufferBytes. False with the system's text, or
  // "CJexXThread->Start thread failed.".
  [[nodiscard]] virtual bool Start(int32_t transport, int32_t family, int32_t port, int32_t maxConnections,
                                   CJexXSocketConnectCallback onConnect, CJexXSocketDataCallback onData,
                                   CJexXSocketCloseCallback onClose, std::string *error);
  // Stop flag := 1, stops every connection, closes the listening socket and returns when every
  // connection thread ran its on-close and the table is empty. True.
  bool Shutdown() override;
  // Returns once no thread runs (a condition, no polling); each thread removes the records of
  // its connections before it ends, so the table is empty then.
  void WaitThreads() override;

  // Records an accepted handle (replacing a record of the same handle). False without memory.
  [[nodiscard]] bool AddConnection(int handle);
  // Forgets a handle; always before the handle is closed, so that a new connection that gets
  // the same descriptor number is never taken for the old one.
  void RemoveConnection(int handle);
  // Asks every recorded connection to end (each closes and removes itself). Records are kept.
  void CloseAllConnections();
  // The number of recorded connections, read under the table lock.
  int32_t GetConnectionCount();
  int32_t GetMaxConnections() { return m_MaxConnections.GetValue(); }

  // The half-closed limit of accepted connections when there is no idle time-out
  // (kHalfClosedLimitMillis), and the limit of a datagram client without one
  // (kDatagramClientLimitMillis). Tests shorten them; set before Start.
  void SetHalfClosedLimitMillis(uint32_t milliseconds) { m_HalfClosedMillis.SetValue(static_cast<int32_t>(milliseconds)); }
  void SetDatagramClientLimitMillis(uint32_t milliseconds) {
    m_DatagramClientMillis.SetValue(static_cast<int32_t>(milliseconds));
  }

 private:
  static void DatagramThreadMain(void *context, CJexXThread *thread);
  // Takes one of the free places below the maximum for a thread about to accept; waits while
  // there is none. False once the server stops.
  bool ReservePlace();
  void ReleasePlace();
  // Links a connection's socket to its record; false when it has none. A stopping server stops it.
  bool RegisterSocket(int handle, CJexXSocket *socket);

  // CJexXServingThreads::CJexXServer
  int AcceptNext() override;
  void Serve(int handle, CJexXConnectionLoop &loop) override;

  // CJexXConnectionOwner and CJexXDatagramOwner
  uint32_t GetConnectionIdleMillis() override { return GetTimeoutMillis(); }
  uint32_t GetConnectionHalfClosedMillis() override { return static_cast<uint32_t>(m_HalfClosedMillis.GetValue()); }
  bool IsOwnerStopping() override { return GetStopFlag() != 0; }
  void OnConnectionData(CJexXSocket *socket, const char *bytes, int32_t count) override;
  void OnConnectionEnd(CJexXSocket *socket, int key, JexXConnectionEnd end) override;
  uint32_t GetDatagramClientLimitMillis() override {
    return static_cast<uint32_t>(m_DatagramClientMillis.GetValue());
  }
  bool HasRoomForClient() override;
  bool AdmitClient(CJexXSocket *socket, int handle) override;
  void OnClientRefused(const CJexXPeerAddress &peer) override;
  void OnConnectionStart(CJexXSocket *socket) override { m_OnConnect(socket); }
  void OnListenerEnd() override { m_ThreadCount.Decrement(); }

  CJexXSocketConnectCallback m_OnConnect;
  CJexXSocketDataCallback m_OnData;
  CJexXSocketCloseCallback m_OnClose;
  CJexXThreadCount m_ThreadCount;
  CJexXIntLock m_MaxConnections;
  CJexXIntLock m_HalfClosedMillis;
  CJexXIntLock m_DatagramClientMillis;
  CJexXLock m_TableLock;
  CJexXObjectPointerObjectPointerMap<int, CJexXSocketConnectInfoItem> m_Connections GUARDED_BY(m_TableLock);
  CJexXServingThreads m_Threads;
  // Places taken by threads waiting in accept: with the table's size they stay within the
  // maximum, so no more connections are accepted than it allows.
  platform::Mutex m_PlaceMutex ACQUIRED_BEFORE(m_TableLock);
  platform::CondVar m_PlaceFreed{&m_PlaceMutex};
  int32_t m_ReservedPlaces GUARDED_BY(m_PlaceMutex) = 0;
};
