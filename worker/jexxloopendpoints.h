// The endpoints that the client and server sockets hand to their connection loops: a stream or
// datagram connection (outgoing or accepted), the bound socket of a datagram server, and each
// client of a datagram server. They reach their owner (the client or server socket) only through
// the small interfaces below.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <set>

#include "worker/jexxconnectionloop.h"
#include "worker/jexxsocket.h"

// A refused datagram client is logged once while the server stays full; at most this many
// addresses are remembered for it.
inline constexpr size_t kMaxRefusedClientsRemembered = 1024;
// The bound socket of a datagram server reads at most this many datagrams each time it is
// readable, so that a pass of its loop over every client serves many datagrams.
inline constexpr int kDatagramReadBatch = 64;

// What the connections of a client or server socket ask of their owner. Loop thread.
class CJexXConnectionOwner {
 public:
  virtual ~CJexXConnectionOwner() = default;
  // The idle time-out of the owner's connections, 0 = none.
  virtual uint32_t GetConnectionIdleMillis() = 0;
  // The half-closed limit that stands when there is no idle time-out.
  virtual uint32_t GetConnectionHalfClosedMillis() = 0;
  // True when the owner is stopping (its connections end).
  virtual bool IsOwnerStopping() = 0;
  // The owner's on-data.
  virtual void OnConnectionData(CJexXSocket *socket, const char *bytes, int32_t count) = 0;
  // The connection left its loop and gave its handle back: on-close and the owner's end steps
  // (close, counts, delete). key: what the owner gave the endpoint.
  virtual void OnConnectionEnd(CJexXSocket *socket, int key, JexXConnectionEnd end) = 0;
};

// A connection of a client or server socket. key: the owner's name for it (the server's table
// key), handed back to OnConnectionEnd.
class CJexXConnectionEndpoint : public CJexXLoopEndpoint {
 public:
  CJexXConnectionEndpoint(CJexXConnectionOwner *owner, CJexXSocket *socket, bool polled, int key = -1)
      : CJexXLoopEndpoint(socket, polled), m_Owner(owner), m_Key(key) {}

  uint32_t GetIdleMillis() override { return m_Owner->GetConnectionIdleMillis(); }
  uint32_t GetHalfClosedLimitMillis() override;
  bool IsOwnerStopping() override { return m_Owner->IsOwnerStopping(); }
  void OnData(const char *bytes, int32_t count) override { m_Owner->OnConnectionData(GetSocket(), bytes, count); }
  void Finish(JexXConnectionEnd end) override { m_Owner->OnConnectionEnd(GetSocket(), m_Key, end); }

 protected:
  CJexXConnectionOwner *const m_Owner;

 private:
  const int m_Key;
};

// The address of a datagram's sender. Family, port and address (and IPv6 scope) tell two
// clients apart; the flow label of an IPv6 sender does not.
struct CJexXPeerAddress {
  sockaddr_storage address;
  socklen_t length;

  bool operator<(const CJexXPeerAddress &other) const;
  // "address:port" ("[v6]:port").
  std::string GetText() const;
};

// One client of a datagram server. Its handle is a duplicate of the bound socket's descriptor
// (so it is a handle of its own in the connection table) and its sends go to the client's address.
class CJexXDatagramPeerSocket : public CJexXSocket {
 public:
  CJexXDatagramPeerSocket(int handle, const CJexXPeerAddress &peer) : CJexXSocket(handle, true), m_Peer(peer) {}

 protected:
  ssize_t SendOnce(int handle, const char *bytes, size_t length) override;

 private:
  const CJexXPeerAddress m_Peer;
};

// What the bound socket of a datagram server asks of its server. Loop thread.
class CJexXDatagramOwner : public CJexXConnectionOwner {
 public:
  // How long a client may go without a datagram either way when there is no idle time-out.
  virtual uint32_t GetDatagramClientLimitMillis() = 0;
  // True while the maximum leaves room for another client.
  virtual bool HasRoomForClient() = 0;
  // Records a new client in the connection table; false when it cannot.
  virtual bool AdmitClient(CJexXSocket *socket, int handle) = 0;
  // The server is full: `peer`'s datagram is dropped. Called once per address while full.
  virtual void OnClientRefused(const CJexXPeerAddress &peer) = 0;
  // The owner's on-connect for a new client.
  virtual void OnConnectionStart(CJexXSocket *socket) = 0;
  // The bound socket left its loop (the server stops).
  virtual void OnListenerEnd() = 0;
};

class CJexXDatagramListenerEndpoint;

// A client of a datagram server, fed by the listener endpoint.
class CJexXDatagramPeerEndpoint : public CJexXConnectionEndpoint {
 public:
  CJexXDatagramPeerEndpoint(CJexXDatagramOwner *owner, CJexXDatagramPeerSocket *socket,
                            CJexXDatagramListenerEndpoint *listener, const CJexXPeerAddress &peer)
      : CJexXConnectionEndpoint(owner, socket, false, socket->GetHandle()), m_DatagramOwner(owner), m_Listener(listener), m_Peer(peer) {}

  uint32_t GetIdleMillis() override;
  void Finish(JexXConnectionEnd end) override;

 private:
  CJexXDatagramOwner *const m_DatagramOwner;
  CJexXDatagramListenerEndpoint *const m_Listener;
  const CJexXPeerAddress m_Peer;
};

// The bound socket of a datagram server. Ends only when the server stops; its clients end first.
class CJexXDatagramListenerEndpoint : public CJexXLoopEndpoint {
 public:
  CJexXDatagramListenerEndpoint(CJexXDatagramOwner *owner, CJexXSocket *bound)
      : CJexXLoopEndpoint(bound, true), m_Owner(owner) {}

  uint32_t GetIdleMillis() override { return 0; }
  uint32_t GetHalfClosedLimitMillis() override { return kHalfClosedLimitMillis; }
  bool IsOwnerStopping() override { return m_Owner->IsOwnerStopping(); }
  void OnData(const char *, int32_t) override {}
  void OnReadable(CJexXConnectionLoop &loop) override;
  void Finish(JexXConnectionEnd) override { m_Owner->OnListenerEnd(); }

  void Forget(const CJexXPeerAddress &peer) { m_Peers.erase(peer); }

 private:
  CJexXDatagramPeerEndpoint *Admit(CJexXConnectionLoop &loop, const CJexXPeerAddress &peer);

  CJexXDatagramOwner *const m_Owner;
  std::map<CJexXPeerAddress, CJexXDatagramPeerEndpoint *> m_Peers;
  std::set<CJexXPeerAddress> m_Refused;  // logged since the server was last found with room
};
