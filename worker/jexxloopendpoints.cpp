/*
 * Implements the connection endpoints and the datagram server's side of the loop. The bound socket
 * reads datagrams in batches, finds the endpoint of each sender address in its peer map or admits
 * a new one, and hands it the datagram. An admitted client gets a duplicate of the bound
 * descriptor and a socket whose sends go to its address through sendto. A finishing client removes
 * itself from the peer map before the owner's end steps run, and idle limits fall back to
 * owner-supplied limits when no idle time-out is set.
 */
#include "worker/jexxloopendpoints.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <new>
#include <string>
#include <tuple>

namespace {

// The ordering key: family, port, raw address bytes and IPv6 scope, compared as a tuple; IPv4
// addresses get scope 0, and the IPv6 flow label is left out.
std::tuple<int, uint16_t, std::string, uint32_t> PeerKey(const sockaddr_storage &address) {
  if (address.ss_family == AF_INET6) {
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
    return {AF_INET6, v6.sin6_port, std::string(reinterpret_cast<const char *>(&v6.sin6_addr), sizeof v6.sin6_addr),
            v6.sin6_scope_id};
  }
  const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
  return {address.ss_family, v4.sin_port, std::string(reinterpret_cast<const char *>(&v4.sin_addr), sizeof v4.sin_addr),
          0};
}

}  // namespace

uint32_t CJexXConnectionEndpoint::GetHalfClosedLimitMillis() {
  const uint32_t idle = m_Owner->GetConnectionIdleMillis();
  // With an idle time-out of 30000 ms the half-closed limit is 30000; only at 0 does the owner's
  // half-closed limit apply.
  return idle > 0 ? idle : m_Owner->GetConnectionHalfClosedMillis();
}

bool CJexXPeerAddress::operator<(const CJexXPeerAddress &other) const { return PeerKey(address) < PeerKey(other.address); }

std::string CJexXPeerAddress::GetText() const {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET6) {
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    // Ports are held in network byte order; ntohs turns them into the printed number.
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
  inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

ssize_t CJexXDatagramPeerSocket::SendOnce(int handle, const char *bytes, size_t length) {
  // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE, and MSG_DONTWAIT keeps it from blocking
  // the loop thread.
  return sendto(handle, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&m_Peer.address),
                m_Peer.length);
}

uint32_t CJexXDatagramPeerEndpoint::GetIdleMillis() {
  // A datagram client never says that it is done: without an idle time-out its relay would hold
  // its place in the table for ever.
  const uint32_t idle = m_Owner->GetConnectionIdleMillis();
  return idle > 0 ? idle : m_DatagramOwner->GetDatagramClientLimitMillis();
}

void CJexXDatagramPeerEndpoint::Finish(JexXConnectionEnd) {
  m_Listener->Forget(m_Peer);
  // The handle is a duplicate of the bound socket: a linger setting would change the server's
  // socket, so it is only closed (a datagram socket has no connection to reset anyway).
  CJexXConnectionEndpoint::Finish(JexXConnectionEnd::kNormal);
}

CJexXDatagramPeerEndpoint *CJexXDatagramListenerEndpoint::Admit(CJexXConnectionLoop &loop,
                                                                const CJexXPeerAddress &peer) {
  if (!m_Owner->HasRoomForClient()) {
    // insert reports true only for a new address, so each refused client is logged once while
    // full, and no more than kMaxRefusedClientsRemembered addresses are kept.
    if (m_Refused.size() < kMaxRefusedClientsRemembered && m_Refused.insert(peer).second) m_Owner->OnClientRefused(peer);
    return nullptr;
  }
  // A duplicate descriptor gives the client its own key in the connection table while sharing the
  // bound socket.
  const int handle = fcntl(GetHandle(), F_DUPFD_CLOEXEC, 0);
  if (handle < 0) return nullptr;
  auto *socket = new (std::nothrow) CJexXDatagramPeerSocket(handle, peer);
  if (socket == nullptr) {
    // Without a socket object nothing else owns the duplicate, so it is closed here.
    CJexXSocketBase::CloseSocket(handle, false);
    return nullptr;
  }
  auto *endpoint = new (std::nothrow) CJexXDatagramPeerEndpoint(m_Owner, socket, this, peer);
  // delete on a null endpoint does nothing, so one cleanup serves both failures.
  if (endpoint == nullptr || !m_Owner->AdmitClient(socket, handle)) {
    delete endpoint;
    delete socket;
    return nullptr;
  }
  // The server had room again, so refusals after the next time it fills are logged anew.
  m_Refused.clear();
  socket->UpdateAddresses();
  // The peer map and loop hold the endpoint before on-connect runs, so a stop set there is seen by
  // the caller's check.
  m_Peers[peer] = endpoint;
  loop.Add(endpoint, this);
  m_Owner->OnConnectionStart(socket);
  return endpoint;
}

void CJexXDatagramListenerEndpoint::OnReadable(CJexXConnectionLoop &loop) {
  for (int read = 0; read < kDatagramReadBatch; ++read) {
    char *buffer = loop.GetReadBuffer();
    CJexXPeerAddress peer{};
    // recvfrom reads the room in length and writes back the size of the sender's address.
    peer.length = sizeof peer.address;
    const ssize_t received = recvfrom(GetHandle(), buffer, loop.GetReadBufferSize(), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr *>(&peer.address), &peer.length);
    if (received < 0) {
      // Only a fatal error ends the bound socket; any other error stops this batch until the next
      // readable event.
      if (CJexXSocketBase::IsFatalError(errno)) CJexXConnectionLoop::RequestEnd(this, JexXConnectionEnd::kError);
      return;
    }
    if (received == 0) continue;  // an empty datagram carries nothing to relay
    const auto it = m_Peers.find(peer);
    CJexXDatagramPeerEndpoint *endpoint = it != m_Peers.end() ? it->second : Admit(loop, peer);
    // A client over the maximum, or one that on-connect already refused, loses the datagram.
    if (endpoint == nullptr || endpoint->GetSocket()->GetStopFlag() != 0) continue;
    endpoint->GetSocket()->Restart();
    endpoint->OnData(buffer, static_cast<int32_t>(received));
  }
}
