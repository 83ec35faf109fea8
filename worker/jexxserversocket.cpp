/*
 * Runs a listening socket that records each accepted connection in a table keyed by its descriptor
 * (under m_TableLock) and counts places reserved by accepting threads (under m_PlaceMutex), so the
 * two together never exceed the maximum. For TCP, Start listens and starts the serving pool, which
 * calls AcceptNext to reserve, accept and record, then Serve to run the connection on the thread's
 * loop; OnConnectionEnd runs on-close, drops the record and deletes the socket. For datagrams one
 * thread runs a listener endpoint that admits client addresses through HasRoomForClient and
 * AdmitClient. Shutdown sets the stop flag before it wakes, closes and waits for the thread count
 * to reach zero.
 */
#include "worker/jexxserversocket.h"

#include <sys/socket.h>

#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxthread.h"
#include "platform/thread.h"

// The pool shares this server's thread count, so WaitThreads covers pool threads and the datagram
// thread alike; both limits start at the header defaults and may be changed before Start.
CJexXServerSocket::CJexXServerSocket() : m_Threads(this, &m_ThreadCount) {
  m_HalfClosedMillis.SetValue(static_cast<int32_t>(kHalfClosedLimitMillis));
  m_DatagramClientMillis.SetValue(static_cast<int32_t>(kDatagramClientLimitMillis));
}

// Shutdown has already waited for the threads; the table is still cleared with deletion in case
// records are left.
CJexXServerSocket::~CJexXServerSocket() {
  Shutdown();
  WaitThreads();
  CJexXLockGuard guard(m_TableLock);
  m_Connections.Clear(true);
}

bool CJexXServerSocket::Start(int32_t transport, int32_t family, int32_t port, int32_t maxConnections,
                              CJexXSocketConnectCallback onConnect, CJexXSocketDataCallback onData,
                              CJexXSocketCloseCallback onClose, std::string *error) {
  // A server that is already running is stopped first, so Start also restarts it.
  Shutdown();
  m_MaxConnections.SetValue(maxConnections);
  m_OnConnect = onConnect;
  m_OnData = onData;
  m_OnClose = onClose;
  SetStopFlag(1);
  if (!Listen(transport, family, port, error)) {
    Shutdown();
    return false;
  }
  SetTransport(transport);
  SetFamily(family);
  if (transport != kTransportTcp) {
    // A burst of new clients waits there while the thread sets up their relays; the kernel caps
    // the size, and a smaller buffer only drops more of a burst.
    HandleUse use(*this);
    // The result of setsockopt is ignored: a refused or capped size only leaves a smaller buffer.
    const int bytes = kDatagramReceiveBufferBytes;
    (void)setsockopt(use.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  SetStopFlag(0);
  // Only TCP waits in accept; kRunnerIdleMillis is the idle limit after which a pool thread
  // without a connection may end.
  if (transport == kTransportTcp && !WaitInAccept(kRunnerIdleMillis, error)) {
    Shutdown();
    return false;
  }
  bool started = false;
  if (transport == kTransportTcp) {
    started = m_Threads.Start();
  } else {
    // Raised before the thread exists so that a WaitThreads running meanwhile cannot see zero; the
    // thread lowers it when it ends, and a failed start lowers it here.
    m_ThreadCount.Increment();
    // A failed start is reported below with the server's own message.
    started = StartThread(&CJexXServerSocket::DatagramThreadMain, this, nullptr);
    if (!started) m_ThreadCount.Decrement();
  }
  if (!started) {
    Shutdown();
    if (error != nullptr) *error = GetLanguageText("CJexXThread->Start thread failed.");
    return false;
  }
  return true;
}

// The stop flag comes first so that every later wake-up finds it set. Taking and releasing
// m_PlaceMutex makes a thread in ReservePlace either check the flag after this point or already
// wait, where SignalAll reaches it; without the empty lock, a thread between its check and its
// wait would sleep on.
bool CJexXServerSocket::Shutdown() {
  SetStopFlag(1);
  {
    platform::MutexLock guard(m_PlaceMutex);
  }
  m_PlaceFreed.SignalAll();
  InterruptAccepts();
  CloseAllConnections();
  Close(true);
  WaitThreads();
  return true;
}

void CJexXServerSocket::WaitThreads() { m_ThreadCount.WaitForZero(); }

// The record is allocated outside the lock. The previous record of the same handle is looked up
// first because Add replaces a value without deleting it; it is deleted only once the new one is
// in, and on a failed Add the old record stays.
bool CJexXServerSocket::AddConnection(int handle) {
  auto *record = new (std::nothrow) CJexXSocketConnectInfoItem(handle, std::time(nullptr));
  if (record == nullptr) return false;
  CJexXLockGuard guard(m_TableLock);
  CJexXSocketConnectInfoItem *previous = m_Connections.Find(handle);
  if (!m_Connections.Add(handle, record)) {
    delete record;
    return false;
  }
  delete previous;
  return true;
}

// After a removal a place below the maximum is free, so one thread waiting in ReservePlace is
// woken to recount.
void CJexXServerSocket::RemoveConnection(int handle) {
  {
    CJexXLockGuard guard(m_TableLock);
    m_Connections.Remove(handle, true);
  }
  {
    // Taken so that a thread between its look at the table and its wait cannot miss this.
    platform::MutexLock guard(m_PlaceMutex);
  }
  m_PlaceFreed.Signal();
}

// Records whose socket is not yet registered are skipped; RegisterSocket stops those sockets
// itself once it sees the stop flag.
void CJexXServerSocket::CloseAllConnections() {
  CJexXLockGuard guard(m_TableLock);
  for (const auto &entry : m_Connections)
    if (entry.second->m_Socket != nullptr) entry.second->m_Socket->Close(true);
}

int32_t CJexXServerSocket::GetConnectionCount() {
  CJexXLockGuard guard(m_TableLock);
  return static_cast<int32_t>(m_Connections.GetCount());
}

bool CJexXServerSocket::RegisterSocket(int handle, CJexXSocket *socket) {
  CJexXLockGuard guard(m_TableLock);
  CJexXSocketConnectInfoItem *record = m_Connections.Find(handle);
  if (record == nullptr) return false;
  record->m_Socket = socket;
  // Shutdown may already have passed over this record; the stop flag it set first still counts.
  if (GetStopFlag() != 0) socket->SetStopFlag(1);
  return true;
}

// The maximum is read once per call. The table lock is taken inside m_PlaceMutex through
// GetConnectionCount, the order the header declares. Example: maximum 2, one recorded connection
// and one reserved place gives 1 + 1 = 2, not below 2, so the thread waits.
bool CJexXServerSocket::ReservePlace() {
  const int32_t maximum = m_MaxConnections.GetValue();
  platform::MutexLock lock(m_PlaceMutex);
  for (;;) {
    if (GetStopFlag() != 0) return false;
    if (maximum == -1 || GetConnectionCount() + m_ReservedPlaces < maximum) break;
    // Full: further clients wait in the listen backlog until a connection leaves the table.
    m_PlaceFreed.Wait();
  }
  ++m_ReservedPlaces;
  return true;
}

void CJexXServerSocket::ReleasePlace() {
  {
    platform::MutexLock guard(m_PlaceMutex);
    --m_ReservedPlaces;
  }
  m_PlaceFreed.Signal();
}

// A failed or timed-out accept, or one made after the stop, closes the handle and returns
// kNoConnection or kStopped. Only a real failure sleeps kAcceptRetryMillis, so a repeating error
// does not spin; a time-out has already waited.
int CJexXServerSocket::AcceptNext() {
  if (!ReservePlace()) return CJexXServingThreads::kStopped;
  bool timedOut = false;
  const int handle = AcceptWaiting(&timedOut);
  // Recorded before the place is given back, so that the two never leave room for one too many.
  const bool recorded = handle >= 0 && GetStopFlag() == 0 && AddConnection(handle);
  ReleasePlace();
  if (recorded) return handle;
  CloseSocket(handle, true);
  if (GetStopFlag() != 0) return CJexXServingThreads::kStopped;
  if (!timedOut) platform::SleepMillis(kAcceptRetryMillis);
  return CJexXServingThreads::kNoConnection;
}

// Without memory for the socket or its endpoint, the record is removed before the descriptor is
// closed: by deleting the socket, which owns it, or directly.
void CJexXServerSocket::Serve(int handle, CJexXConnectionLoop &loop) {
  auto *socket = new (std::nothrow) CJexXSocket(handle, false);
  auto *endpoint = socket != nullptr ? new (std::nothrow) CJexXConnectionEndpoint(this, socket, true, handle) : nullptr;
  if (endpoint == nullptr) {
    RemoveConnection(handle);
    if (socket != nullptr)
      delete socket;
    else
      CloseSocket(handle, true);
    return;
  }
  socket->UpdateAddressesWhenAsked();
  (void)RegisterSocket(handle, socket);  // the record was added by AcceptNext and only this thread removes it
  loop.Add(endpoint, nullptr);
  // On-connect runs before the loop starts; without an on-data callback the connection is ended at
  // once as a normal end instead of being served.
  m_OnConnect(socket);
  if (m_OnData.IsSet())
    loop.Run();
  else
    loop.End(endpoint, JexXConnectionEnd::kNormal);
}

void CJexXServerSocket::OnConnectionData(CJexXSocket *socket, const char *bytes, int32_t count) {
  m_OnData(socket, bytes, count);
}

// On-close runs while the socket is still open. The record goes before the descriptor is closed so
// that a new connection reusing the number keeps its own record; any end other than kNormal closes
// with a reset.
void CJexXServerSocket::OnConnectionEnd(CJexXSocket *socket, int key, JexXConnectionEnd end) {
  m_OnClose(socket);
  RemoveConnection(key);
  socket->Close(end != JexXConnectionEnd::kNormal);
  delete socket;
}

// Unlike AcceptNext, no place is reserved here; this is only the check the datagram listener makes
// before it admits a new client address.
bool CJexXServerSocket::HasRoomForClient() {
  const int32_t maximum = GetMaxConnections();
  return maximum == -1 || GetConnectionCount() < maximum;
}

// If the record was added but the socket could not be linked, RemoveConnection undoes the
// addition.
bool CJexXServerSocket::AdmitClient(CJexXSocket *socket, int handle) {
  if (AddConnection(handle) && RegisterSocket(handle, socket)) return true;
  RemoveConnection(handle);
  return false;
}

void CJexXServerSocket::OnClientRefused(const CJexXPeerAddress &peer) {
  GetJexXLog().Write(FormatLanguageText("CJexXServerSocket->Datagrams from %s are dropped: %d clients are served already.",
                                        peer.GetText(), GetMaxConnections()));
}

// The count raised by Start is lowered here only when the loop or endpoint could not be made;
// otherwise OnListenerEnd lowers it when the listener ends.
void CJexXServerSocket::DatagramThreadMain(void *context, CJexXThread *) {
  auto *server = static_cast<CJexXServerSocket *>(context);
  CJexXConnectionLoop loop;
  auto *endpoint = loop.IsValid() ? new (std::nothrow) CJexXDatagramListenerEndpoint(server, server) : nullptr;
  if (endpoint == nullptr) {
    server->m_ThreadCount.Decrement();
    return;
  }
  loop.Bind();
  loop.Add(endpoint, nullptr);
  loop.Run();
}
