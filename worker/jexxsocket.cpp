#include "worker/jexxsocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <new>
#include <tuple>

#include "foundation/jexxlocale.h"
#include "foundation/jexxthread.h"
#include "platform/thread.h"
#include "worker/jexxconnectionloop.h"
#include "worker/jexxdnslookup.h"
#include "worker/jexxhostport.h"

namespace {

void SetError(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
}

std::string ThreadStartFailedText() { return GetLanguageText("CJexXThread->Start thread failed."); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CJexXSocket

CJexXSocket::CJexXSocket() = default;

CJexXSocket::CJexXSocket(int handle) { SetHandle(handle); }

CJexXSocket::~CJexXSocket() {
  while (m_Busy.GetValue() > 0) platform::SleepMillis(kBusyWaitMillis);
  CJexXLockGuard guard(m_StopLock);  // a SetStopFlag from another thread has finished
}

bool CJexXSocket::OnIdle() { return true; }

void CJexXSocket::WaitThreads() {}

void CJexXSocket::AddBusy() { m_Busy.Increment(); }

void CJexXSocket::ReleaseBusy() { m_Busy.Decrement(); }

uint32_t CJexXSocket::GetIdleCallDelay() { return kNoIdleCall; }

bool CJexXSocket::IsStopRequested() { return m_StopFlag.GetValue() != 0; }

void CJexXSocket::SetStopFlag(int32_t value) {
  // Held until the wake event is signalled: the socket's thread may end and delete the socket as
  // soon as it sees the flag, and the destructor waits for this lock.
  CJexXLockGuard guard(m_StopLock);
  const int32_t previous = m_StopFlag.GetValue();
  m_StopFlag.SetValue(value);
  // The wake event stays signalled while the flag is set, so only a change touches it.
  if (value != 0 && previous == 0)
    SignalWake();
  else if (value == 0 && previous != 0)
    ClearWake();
}

CJexXSocket *CJexXSocket::GetPartner() {
  CJexXLockGuard guard(m_PartnerLock);
  return m_Partner;
}

void CJexXSocket::SetPartner(CJexXSocket *partner) {
  CJexXLockGuard guard(m_PartnerLock);
  m_Partner = partner;
}

int32_t CJexXSocket::Send(const void *data, int32_t length, CJexXIntLock *stop, uint32_t limitMillis) {
  CJexXConnectionLoop *loop = m_ServingLoop.load(std::memory_order_relaxed);
  if (data != nullptr && length > 0 && loop != nullptr && loop == CJexXConnectionLoop::GetCurrent() &&
      loop->QueuesSends() && !IsDatagram()) {
    if (stop != nullptr && stop->GetValue() != 0) return 0;
    return loop->QueueSend(this, static_cast<const char *>(data), length, limitMillis);
  }
  return CJexXSocketBase::Send(data, length, stop, limitMillis);
}

// ---------------------------------------------------------------------------------------------
// The endpoints of the three kinds of connection

// An outgoing connection of a CJexXClientSocket.
class CJexXClientEndpoint : public CJexXLoopEndpoint {
 public:
  explicit CJexXClientEndpoint(CJexXClientSocket *client) : CJexXLoopEndpoint(client, true), m_Client(client) {}

  uint32_t GetIdleMillis() override { return m_Client->GetTimeoutMillis(); }
  void OnData(const char *bytes, int32_t count) override { m_Client->m_OnData(m_Client, bytes, count); }
  void Finish(JexXConnectionEnd end) override {
    m_Client->m_OnClose(m_Client);
    m_Client->Close(end != JexXConnectionEnd::kNormal);
    // Read before the count drops: then another thread may delete a socket that is not ours to delete.
    const bool deleteClient = m_Client->m_DeleteWhenDone;
    m_Client->m_ThreadCount.Decrement();
    if (deleteClient) delete m_Client;
  }

 private:
  CJexXClientSocket *const m_Client;
};

// A connection accepted by a CJexXServerSocket; the thread that serves it owns its socket.
class CJexXServerEndpoint : public CJexXLoopEndpoint {
 public:
  CJexXServerEndpoint(CJexXServerSocket *server, CJexXSocket *socket, int handle, bool polled)
      : CJexXLoopEndpoint(socket, polled), m_Server(server), m_RecordedHandle(handle) {}

  uint32_t GetIdleMillis() override { return m_Server->GetTimeoutMillis(); }
  bool IsOwnerStopping() override { return m_Server->GetStopFlag() != 0; }
  void OnData(const char *bytes, int32_t count) override { m_Server->m_OnData(GetSocket(), bytes, count); }
  void Finish(JexXConnectionEnd end) override {
    CJexXSocket *socket = GetSocket();
    m_Server->m_OnClose(socket);
    m_Server->RemoveConnection(m_RecordedHandle);
    socket->Close(end != JexXConnectionEnd::kNormal);
    delete socket;
  }

 protected:
  CJexXServerSocket *const m_Server;

 private:
  const int m_RecordedHandle;
};

// ---------------------------------------------------------------------------------------------
// Datagram servers: one thread reads the bound port and serves each client address as a
// connection of its own.

namespace {

// The address of a datagram's sender, as a map key: family, port and address (and IPv6 scope)
// tell two clients apart; the flow label of an IPv6 sender does not.
struct PeerAddress {
  sockaddr_storage address;
  socklen_t length;

  bool operator<(const PeerAddress &other) const { return Key() < other.Key(); }

 private:
  std::tuple<int, uint16_t, std::string, uint32_t> Key() const {
    if (address.ss_family == AF_INET6) {
      const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
      return {AF_INET6, v6.sin6_port, std::string(reinterpret_cast<const char *>(&v6.sin6_addr), sizeof v6.sin6_addr),
              v6.sin6_scope_id};
    }
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
    return {address.ss_family, v4.sin_port, std::string(reinterpret_cast<const char *>(&v4.sin_addr), sizeof v4.sin_addr),
            0};
  }
};

}  // namespace

// One client of a datagram server. Its handle is a duplicate of the bound socket's descriptor
// (so it is a handle of its own in the connection table) and its sends go to the client's address.
class CJexXDatagramPeerSocket : public CJexXSocket {
 public:
  CJexXDatagramPeerSocket(int handle, const PeerAddress &peer) : CJexXSocket(handle), m_Peer(peer) {}

 protected:
  ssize_t SendOnce(int handle, const char *bytes, size_t length) override {
    return sendto(handle, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&m_Peer.address),
                  m_Peer.length);
  }

 private:
  const PeerAddress m_Peer;
};

class CJexXDatagramListenerEndpoint;

class CJexXDatagramPeerEndpoint : public CJexXServerEndpoint {
 public:
  CJexXDatagramPeerEndpoint(CJexXServerSocket *server, CJexXDatagramPeerSocket *socket, int handle,
                            CJexXDatagramListenerEndpoint *listener, const PeerAddress &peer)
      : CJexXServerEndpoint(server, socket, handle, false), m_Listener(listener), m_Peer(peer) {}

  void Finish(JexXConnectionEnd) override;

 private:
  CJexXDatagramListenerEndpoint *const m_Listener;
  const PeerAddress m_Peer;
};

// The bound socket of a datagram server. Ends only when the server stops; its clients end first.
class CJexXDatagramListenerEndpoint : public CJexXLoopEndpoint {
 public:
  explicit CJexXDatagramListenerEndpoint(CJexXServerSocket *server) : CJexXLoopEndpoint(server, true), m_Server(server) {}

  uint32_t GetIdleMillis() override { return 0; }
  void OnData(const char *, int32_t) override {}
  void OnReadable(CJexXConnectionLoop &loop) override;
  void Finish(JexXConnectionEnd) override { m_Server->m_ThreadCount.Decrement(); }

  void Forget(const PeerAddress &peer) { m_Peers.erase(peer); }

 private:
  CJexXDatagramPeerEndpoint *Admit(CJexXConnectionLoop &loop, const PeerAddress &peer);

  CJexXServerSocket *const m_Server;
  std::map<PeerAddress, CJexXDatagramPeerEndpoint *> m_Peers;
};

void CJexXDatagramPeerEndpoint::Finish(JexXConnectionEnd) {
  m_Listener->Forget(m_Peer);
  // The handle is a duplicate of the bound socket: a linger setting would change the server's
  // socket, so it is only closed (a datagram socket has no connection to reset anyway).
  CJexXServerEndpoint::Finish(JexXConnectionEnd::kNormal);
}

CJexXDatagramPeerEndpoint *CJexXDatagramListenerEndpoint::Admit(CJexXConnectionLoop &loop, const PeerAddress &peer) {
  const int32_t maximum = m_Server->GetMaxConnections();
  if (maximum != -1 && m_Server->GetConnectionCount() >= maximum) return nullptr;
  const int handle = fcntl(GetHandle(), F_DUPFD_CLOEXEC, 0);
  if (handle < 0) return nullptr;
  auto *socket = new (std::nothrow) CJexXDatagramPeerSocket(handle, peer);
  if (socket == nullptr) {
    CJexXSocketBase::CloseSocket(handle, false);
    return nullptr;
  }
  socket->UpdateAddresses();
  auto *endpoint = new (std::nothrow) CJexXDatagramPeerEndpoint(m_Server, socket, handle, this, peer);
  if (endpoint == nullptr || !m_Server->AddConnection(handle) || !m_Server->RegisterSocket(handle, socket)) {
    m_Server->RemoveConnection(handle);
    delete endpoint;
    delete socket;
    return nullptr;
  }
  m_Peers[peer] = endpoint;
  loop.Add(endpoint, this);
  m_Server->m_OnConnect(socket);
  return endpoint;
}

void CJexXDatagramListenerEndpoint::OnReadable(CJexXConnectionLoop &loop) {
  CJexXLoopBuffer buffer;
  PeerAddress peer{};
  peer.length = sizeof peer.address;
  const ssize_t received = recvfrom(GetHandle(), buffer.Get(), buffer.GetSize(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr *>(&peer.address), &peer.length);
  if (received < 0) {
    if (CJexXSocketBase::IsFatalError(errno)) CJexXConnectionLoop::RequestEnd(this, JexXConnectionEnd::kError);
    return;
  }
  if (received == 0) return;  // an empty datagram carries nothing to relay
  const auto it = m_Peers.find(peer);
  CJexXDatagramPeerEndpoint *endpoint = it != m_Peers.end() ? it->second : Admit(loop, peer);
  // A client over the maximum, or one that on-connect already refused, loses the datagram.
  if (endpoint == nullptr || endpoint->GetSocket()->GetStopFlag() != 0) return;
  endpoint->GetSocket()->Restart();
  endpoint->OnData(buffer.Get(), static_cast<int32_t>(received));
}

// ---------------------------------------------------------------------------------------------
// CJexXClientSocket

CJexXClientSocket::~CJexXClientSocket() {
  Shutdown();
  WaitThreads();
}

bool CJexXClientSocket::ConnectByName(int32_t transport, int32_t family, const std::string &host, int32_t port,
                                      std::string *error) {
  // Shutdown, except that the stop flag, cleared again below, need not wake anyone in between.
  Close(true);
  std::string address = host;
  if (!IsIPv4Address(host)) {
    std::string resolveError;
    if (!GetDnsLookup().Lookup(family, host, &resolveError, &address)) {
      SetError(error, resolveError);
      return false;
    }
  }
  m_OnConnect = {};
  m_OnData = {};
  m_OnClose = {};
  SetStopFlag(0);
  return Connect(transport, family, error, port, address);
}

bool CJexXClientSocket::ConnectTo(int32_t transport, int32_t family, const std::string &hostAndPort,
                                  int32_t defaultPort, std::string *error) {
  std::string host;
  int32_t port = defaultPort;
  std::string splitError;
  if (!SplitHostPort(hostAndPort, host, port, defaultPort, splitError)) {
    SetError(error, splitError);
    return false;
  }
  return ConnectByName(transport, family, host, port, error);
}

bool CJexXClientSocket::StoreCallbacks(bool deleteWhenDone, CJexXSocketCloseCallback onClose,
                                       CJexXSocketDataCallback onData, CJexXSocketConnectCallback onConnect) {
  if (!onClose.IsSet() && !onData.IsSet() && !onConnect.IsSet()) {
    if (deleteWhenDone) delete this;
    return false;
  }
  m_OnClose = onClose;
  m_OnData = onData;
  m_OnConnect = onConnect;
  m_DeleteWhenDone = deleteWhenDone;
  m_ThreadCount.Increment();
  return true;
}

bool CJexXClientSocket::Start(bool deleteWhenDone, std::string *error, CJexXSocketCloseCallback onClose,
                              CJexXSocketDataCallback onData, CJexXSocketConnectCallback onConnect) {
  if (!StoreCallbacks(deleteWhenDone, onClose, onData, onConnect)) return true;
  if (StartThread(&CJexXClientSocket::ThreadMain, this, nullptr)) return true;
  platform::SleepMillis(kThreadStartRetryMillis);
  SetError(error, ThreadStartFailedText());
  Close(true);
  m_ThreadCount.Decrement();
  return false;
}

bool CJexXClientSocket::StartBesidePartner(bool deleteWhenDone, std::string *error, CJexXSocketCloseCallback onClose,
                                           CJexXSocketDataCallback onData, CJexXSocketConnectCallback onConnect) {
  CJexXConnectionLoop *loop = CJexXConnectionLoop::GetCurrent();
  CJexXSocket *partner = GetPartner();
  CJexXLoopEndpoint *host = loop != nullptr && partner != nullptr ? loop->Find(partner) : nullptr;
  if (host == nullptr) return Start(deleteWhenDone, error, onClose, onData, onConnect);
  if (!StoreCallbacks(deleteWhenDone, onClose, onData, onConnect)) return true;
  auto *endpoint = new (std::nothrow) CJexXClientEndpoint(this);
  if (endpoint == nullptr) {
    SetError(error, GetLanguageText("Memory not enough."));
    Close(true);
    m_ThreadCount.Decrement();
    return false;
  }
  loop->Add(endpoint, host, m_VerbatimLimitMillis);
  m_OnConnect(this);
  if (!m_OnData.IsSet()) loop->End(endpoint, JexXConnectionEnd::kNormal);
  return true;
}

void CJexXClientSocket::ThreadMain(void *context, CJexXThread *) {
  auto *client = static_cast<CJexXClientSocket *>(context);
  CJexXConnectionLoop loop;
  auto *endpoint = new (std::nothrow) CJexXClientEndpoint(client);
  if (endpoint == nullptr) {
    client->m_OnClose(client);
    client->Close(true);
    const bool deleteClient = client->m_DeleteWhenDone;
    client->m_ThreadCount.Decrement();
    if (deleteClient) delete client;
    return;
  }
  loop.Add(endpoint, nullptr);
  loop.Enter(client->GetWakeFd());
  client->m_OnConnect(client);
  if (client->m_OnData.IsSet())
    loop.Run();
  else
    loop.End(endpoint, JexXConnectionEnd::kNormal);
  loop.Leave();
}

void CJexXClientSocket::SetVerbatimRelay(uint32_t sendLimitMillis) { m_VerbatimLimitMillis = sendLimitMillis; }

bool CJexXClientSocket::Shutdown() {
  SetStopFlag(1);
  return Close(true);
}

void CJexXClientSocket::WaitThreads() {
  while (m_ThreadCount.GetValue() > 0) platform::SleepMillis(kThreadWaitMillis);
}

// ---------------------------------------------------------------------------------------------
// CJexXServerSocket

struct CJexXServerSocket::CJexXConnectionRunner {
  platform::WakeEvent wake;  // signalled when the thread is to take over accepting
  // Set under the server's m_RunnerLock; the woken thread reads it without the lock, so that it
  // does not queue on the lock that the thread handing over still holds while it signals.
  std::atomic<bool> leads{false};
};

CJexXServerSocket::CJexXServerSocket() = default;

CJexXServerSocket::~CJexXServerSocket() {
  Shutdown();
  WaitThreads();
  CJexXLockGuard guard(m_TableLock);
  m_Connections.Clear(true);
}

bool CJexXServerSocket::Start(int32_t transport, int32_t family, int32_t port, int32_t maxConnections,
                              CJexXSocketConnectCallback onConnect, CJexXSocketDataCallback onData,
                              CJexXSocketCloseCallback onClose, std::string *error) {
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
  SetStopFlag(0);
  m_ThreadCount.Increment();
  const bool started = transport == kTransportTcp ? StartThread(&CJexXServerSocket::StreamThreadMain, this, nullptr)
                                                  : StartThread(&CJexXServerSocket::DatagramThreadMain, this, nullptr);
  if (!started) {
    m_ThreadCount.Decrement();
    Shutdown();
    SetError(error, ThreadStartFailedText());
    return false;
  }
  return true;
}

bool CJexXServerSocket::Shutdown() {
  SetStopFlag(1);
  CloseAllConnections();
  Close(true);
  WaitThreads();
  return true;
}

void CJexXServerSocket::WaitThreads() {
  while (GetConnectionCount() > 0 || m_ThreadCount.GetValue() > 0) platform::SleepMillis(kThreadWaitMillis);
}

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

void CJexXServerSocket::RemoveConnection(int handle) {
  {
    CJexXLockGuard guard(m_TableLock);
    m_Connections.Remove(handle, true);
  }
  if (m_WaitingForSlot.load()) m_SlotFreed.Signal();
}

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

void CJexXServerSocket::StreamThreadMain(void *context, CJexXThread *) {
  auto *server = static_cast<CJexXServerSocket *>(context);
  CJexXConnectionRunner runner;
  for (bool leading = true; leading;) {
    const int handle = server->AcceptNext();
    if (handle < 0) break;
    // The thread that accepted serves the connection at once; another one takes over accepting.
    const bool handedOver = server->HandOverAccepting();
    server->ServeConnection(handle);
    leading = !handedOver || server->WaitToLead(&runner);
  }
  {
    // A hand-over may still be signalling this thread's event: the runner must outlive it.
    CJexXLockGuard guard(server->m_RunnerLock);
  }
  server->m_ThreadCount.Decrement();
}

int CJexXServerSocket::AcceptNext() {
  const int32_t maximum = m_MaxConnections.GetValue();
  while (GetStopFlag() == 0) {
    if (maximum != -1 && GetConnectionCount() >= maximum) {
      // Full: further clients wait in the listen backlog until a connection leaves the table.
      // The flag goes up before the count is read again, so a removal in between still wakes us.
      m_WaitingForSlot.store(true);
      if (GetConnectionCount() >= maximum) WaitHandle(m_SlotFreed.GetFd(), POLLIN, -1);
      m_WaitingForSlot.store(false);
      m_SlotFreed.Clear();
      continue;
    }
    const int handle = Accept(GetFamily());
    if (handle >= 0 && AddConnection(handle)) return handle;
    CloseSocket(handle, true);
    if (GetStopFlag() == 0) platform::SleepMillis(kAcceptRetryMillis);
  }
  return -1;
}

void CJexXServerSocket::ServeConnection(int handle) {
  auto *socket = new (std::nothrow) CJexXSocket(handle);
  if (socket == nullptr) {
    RemoveConnection(handle);
    CloseSocket(handle, true);
    return;
  }
  socket->UpdateAddresses();
  RegisterSocket(handle, socket);
  CJexXConnectionLoop loop;
  auto *endpoint = new (std::nothrow) CJexXServerEndpoint(this, socket, handle, true);
  if (endpoint == nullptr) {
    RemoveConnection(handle);
    delete socket;
    return;
  }
  loop.Add(endpoint, nullptr);
  loop.Enter(socket->GetWakeFd());
  m_OnConnect(socket);
  if (m_OnData.IsSet())
    loop.Run();
  else
    loop.End(endpoint, JexXConnectionEnd::kNormal);
  loop.Leave();
}

bool CJexXServerSocket::HandOverAccepting() {
  {
    CJexXLockGuard guard(m_RunnerLock);
    if (!m_IdleRunners.empty()) {
      CJexXConnectionRunner *runner = m_IdleRunners.back();
      m_IdleRunners.pop_back();
      runner->leads.store(true);
      // Signalled under the lock: the runner's thread takes the lock before it ends.
      runner->wake.Signal();
      return true;
    }
  }
  m_ThreadCount.Increment();
  if (StartThread(&CJexXServerSocket::StreamThreadMain, this, nullptr)) return true;
  m_ThreadCount.Decrement();
  return false;
}

bool CJexXServerSocket::WaitToLead(CJexXConnectionRunner *runner) {
  {
    CJexXLockGuard guard(m_RunnerLock);
    if (GetStopFlag() != 0 || !runner->wake.IsValid()) return false;
    // Hand-overs signal under this lock, so none of an earlier one is left once it is cleared.
    runner->wake.Clear();
    runner->leads.store(false);
    try {
      m_IdleRunners.push_back(runner);
    } catch (const std::bad_alloc &) {
      return false;
    }
  }
  // The server's own wake event (polled by WaitHandle as well) ends the wait when it stops.
  WaitHandle(runner->wake.GetFd(), POLLIN, static_cast<int>(kRunnerIdleMillis));
  if (runner->leads.load()) return true;
  CJexXLockGuard guard(m_RunnerLock);
  if (runner->leads.load()) return true;
  m_IdleRunners.erase(std::find(m_IdleRunners.begin(), m_IdleRunners.end(), runner));
  return false;
}

void CJexXServerSocket::DatagramThreadMain(void *context, CJexXThread *) {
  auto *server = static_cast<CJexXServerSocket *>(context);
  CJexXConnectionLoop loop;
  auto *endpoint = new (std::nothrow) CJexXDatagramListenerEndpoint(server);
  if (endpoint == nullptr) {
    server->m_ThreadCount.Decrement();
    return;
  }
  loop.Add(endpoint, nullptr);
  loop.Enter(server->GetWakeFd());
  loop.Run();
  loop.Leave();
}
