#include "worker/jexxconnectionloop.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>

#include "foundation/jexxlock.h"
#include "foundation/jexxsystem.h"

namespace {

thread_local CJexXConnectionLoop *t_CurrentLoop = nullptr;

// The buffers that no read uses at the moment. Never destroyed: loops may read while static
// objects are torn down.
CJexXLock &BufferCacheLock() {
  static CJexXLock *lock = new CJexXLock;
  return *lock;
}
std::vector<char *> &BufferCache() {
  static std::vector<char *> *cache = new std::vector<char *>;
  return *cache;
}

// The poll time-out until `limit` ms after `since`, at least 0.
int MillisUntil(uint32_t since, uint32_t limit, uint32_t now) {
  const uint32_t elapsed = now - since;
  if (elapsed > limit) return 0;
  return static_cast<int>(std::min<uint32_t>(limit - elapsed + 1, 0x7FFFFFFF));
}

int EarlierTimeout(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

CJexXLoopBuffer::CJexXLoopBuffer() : m_Buffer(nullptr) {
  {
    CJexXLockGuard guard(BufferCacheLock());
    if (!BufferCache().empty()) {
      m_Buffer = BufferCache().back();
      BufferCache().pop_back();
    }
  }
  if (m_Buffer == nullptr) m_Buffer = new (std::nothrow) char[kLoopBufferSize];
}

CJexXLoopBuffer::~CJexXLoopBuffer() {
  if (m_Buffer == nullptr) return;
  {
    CJexXLockGuard guard(BufferCacheLock());
    if (BufferCache().size() < kMaxCachedBuffers) {
      try {
        BufferCache().push_back(m_Buffer);
        return;
      } catch (const std::bad_alloc &) {
      }
    }
  }
  delete[] m_Buffer;
}

void CJexXLoopEndpoint::OnReadable(CJexXConnectionLoop &loop) { loop.ReadEndpoint(this); }

CJexXConnectionLoop::~CJexXConnectionLoop() {
  while (!m_Endpoints.empty()) End(m_Endpoints.front(), JexXConnectionEnd::kStop);
}

CJexXConnectionLoop *CJexXConnectionLoop::GetCurrent() { return t_CurrentLoop; }

void CJexXConnectionLoop::Enter(int threadWakeFd) {
  t_CurrentLoop = this;
  CJexXSocketBase::SetThreadWakeFd(threadWakeFd);
}

void CJexXConnectionLoop::Leave() {
  t_CurrentLoop = nullptr;
  CJexXSocketBase::SetThreadWakeFd(-1);
}

void CJexXConnectionLoop::Add(CJexXLoopEndpoint *endpoint, CJexXLoopEndpoint *host, uint32_t verbatimLimitMillis) {
  CJexXSocket *socket = endpoint->m_Socket;
  endpoint->m_Handle = socket->AcquireHandle();
  endpoint->m_Stream = !socket->IsDatagram();
  endpoint->m_Host = host;
  if (endpoint->m_Handle < 0) endpoint->m_PendingEnd = JexXConnectionEnd::kError;
  m_Endpoints.push_back(endpoint);
  m_BySocket[socket] = endpoint;
  socket->m_ServingLoop.store(this, std::memory_order_relaxed);
  if (verbatimLimitMillis == 0 || host == nullptr || !endpoint->m_Stream || !host->m_Stream) return;
  endpoint->m_VerbatimLimitMillis = verbatimLimitMillis;
  host->m_VerbatimLimitMillis = verbatimLimitMillis;
}

CJexXLoopEndpoint *CJexXConnectionLoop::Find(const CJexXSocket *socket) const {
  const auto it = m_BySocket.find(socket);
  return it == m_BySocket.end() ? nullptr : it->second;
}

CJexXLoopEndpoint *CJexXConnectionLoop::FindPartner(const CJexXLoopEndpoint *endpoint) const {
  const CJexXSocket *partner = endpoint->m_Socket->GetPartner();
  return partner == nullptr ? nullptr : Find(partner);
}

void CJexXConnectionLoop::RequestEnd(CJexXLoopEndpoint *endpoint, JexXConnectionEnd end) {
  if (!endpoint->m_PendingEnd) endpoint->m_PendingEnd = end;
}

void CJexXConnectionLoop::End(CJexXLoopEndpoint *endpoint, JexXConnectionEnd end) {
  const auto isHosted = [endpoint](const CJexXLoopEndpoint *other) { return other->m_Host == endpoint; };
  for (auto it = std::find_if(m_Endpoints.begin(), m_Endpoints.end(), isHosted); it != m_Endpoints.end();
       it = std::find_if(m_Endpoints.begin(), m_Endpoints.end(), isHosted))
    End(*it, end == JexXConnectionEnd::kNormal ? JexXConnectionEnd::kNormal : JexXConnectionEnd::kStop);

  m_Endpoints.erase(std::find(m_Endpoints.begin(), m_Endpoints.end(), endpoint));
  CJexXSocket *socket = endpoint->m_Socket;
  m_BySocket.erase(socket);
  socket->m_ServingLoop.store(nullptr, std::memory_order_relaxed);
  if (endpoint->m_Handle >= 0) socket->ReleaseHandle(endpoint->m_Handle);
  endpoint->Finish(end);
  delete endpoint;
}

std::optional<JexXConnectionEnd> CJexXConnectionLoop::DueEnd(CJexXLoopEndpoint *endpoint) {
  CJexXSocket *socket = endpoint->m_Socket;
  if (endpoint->m_PendingEnd) return endpoint->m_PendingEnd;
  if (socket->GetStopFlag() != 0 || endpoint->IsOwnerStopping()) return JexXConnectionEnd::kStop;
  // Closed from another thread: the handle we hold in use is no longer the socket's.
  if (socket->GetHandle() != endpoint->m_Handle) return JexXConnectionEnd::kStop;
  if (endpoint->Pending() > 0 && IsTicksElapsed(endpoint->m_QueueProgressTick, endpoint->m_QueueLimitMillis))
    return JexXConnectionEnd::kError;
  const uint32_t idle = endpoint->GetIdleMillis();
  if (idle > 0 && socket->IsExpired(idle)) return JexXConnectionEnd::kIdle;
  if (socket->GetIdleCallDelay() == 0 && !socket->OnIdle()) return JexXConnectionEnd::kStop;
  if (endpoint->m_ReadFinished && endpoint->Pending() == 0) {
    const CJexXLoopEndpoint *partner = FindPartner(endpoint);
    if (partner != nullptr && partner->m_ReadFinished && partner->Pending() == 0) return JexXConnectionEnd::kNormal;
  }
  return std::nullopt;
}

bool CJexXConnectionLoop::EndDueEndpoint() {
  for (CJexXLoopEndpoint *endpoint : m_Endpoints) {
    const std::optional<JexXConnectionEnd> end = DueEnd(endpoint);
    if (!end) continue;
    CJexXLoopEndpoint *partner = *end == JexXConnectionEnd::kNormal ? FindPartner(endpoint) : nullptr;
    if (partner != nullptr && endpoint->m_Host == partner) std::swap(endpoint, partner);
    // Both directions of the pair are done: end the host (and with it the hosted side) in order,
    // then the other side when it was not hosted by it.
    const bool endPartner = partner != nullptr && partner->m_Host != endpoint;
    End(endpoint, *end);
    if (endPartner && std::find(m_Endpoints.begin(), m_Endpoints.end(), partner) != m_Endpoints.end())
      End(partner, JexXConnectionEnd::kNormal);
    return true;
  }
  return false;
}

bool CJexXConnectionLoop::CanRead(const CJexXLoopEndpoint *endpoint) const {
  if (!endpoint->m_Polled || endpoint->m_ReadFinished || endpoint->m_PendingEnd) return false;
  // What we read goes to the partner: wait until the partner took what it was given before.
  const CJexXLoopEndpoint *partner = FindPartner(endpoint);
  return partner == nullptr || partner->Pending() == 0;
}

int CJexXConnectionLoop::NextTimeout(uint32_t now) {
  int timeout = -1;
  for (CJexXLoopEndpoint *endpoint : m_Endpoints) {
    CJexXSocket *socket = endpoint->m_Socket;
    const uint32_t idle = endpoint->GetIdleMillis();
    if (idle > 0) timeout = EarlierTimeout(timeout, MillisUntil(socket->GetStartTick(), idle, now));
    if (endpoint->Pending() > 0)
      timeout = EarlierTimeout(timeout, MillisUntil(endpoint->m_QueueProgressTick, endpoint->m_QueueLimitMillis, now));
    const uint32_t idleCall = socket->GetIdleCallDelay();
    if (idleCall != kNoIdleCall) timeout = EarlierTimeout(timeout, static_cast<int>(std::min<uint32_t>(idleCall, 0x7FFFFFFF)));
  }
  return timeout;
}

void CJexXConnectionLoop::Run() {
  std::vector<pollfd> entries;
  std::vector<CJexXLoopEndpoint *> owners;
  while (!m_Endpoints.empty()) {
    if (EndDueEndpoint()) continue;
    entries.clear();
    owners.clear();
    for (CJexXLoopEndpoint *endpoint : m_Endpoints) {
      if (endpoint->m_Polled) {
        short events = CanRead(endpoint) ? POLLIN : 0;
        if (endpoint->Pending() > 0) events |= POLLOUT;
        // Held back by the partner's backlog with nothing to send: a peer that has ended would
        // be reported as hung up again and again; what it sent is read once the partner drained.
        const bool heldBack = events == 0 && !endpoint->m_ReadFinished;
        entries.push_back({heldBack ? -1 : endpoint->m_Handle, events, 0});
        owners.push_back(endpoint);
      }
      // Readable once the socket is asked to stop or closed elsewhere; DueEnd then sees why.
      entries.push_back({endpoint->m_Socket->GetWakeFd(), POLLIN, 0});
      owners.push_back(nullptr);
    }
    const int ready = poll(entries.data(), entries.size(), NextTimeout(GetTicks()));
    if (ready < 0 && errno != EINTR) {
      // poll itself failed (no memory): nothing can be served any more.
      for (CJexXLoopEndpoint *endpoint : m_Endpoints) RequestEnd(endpoint, JexXConnectionEnd::kError);
      continue;
    }
    // Callbacks may add endpoints but end none before the next pass, so `owners` stays valid.
    for (size_t i = 0; ready > 0 && i < entries.size(); ++i) {
      CJexXLoopEndpoint *endpoint = owners[i];
      const short events = entries[i].revents;
      if (endpoint == nullptr || events == 0) continue;
      const bool failed = (events & (POLLERR | POLLHUP)) != 0;
      bool handled = false;
      if (((events & POLLOUT) != 0 || failed) && endpoint->Pending() > 0) {
        Flush(endpoint);
        handled = true;
      }
      if (((events & POLLIN) != 0 || failed) && CanRead(endpoint)) {
        endpoint->OnReadable(*this);
        handled = true;
      }
      // An error while we neither read nor send (waiting for the partner's end of stream) would
      // be reported again and again: it ends the connection now.
      if ((events & POLLERR) != 0 && !handled) RequestEnd(endpoint, JexXConnectionEnd::kError);
    }
  }
}

void CJexXConnectionLoop::ReadEndpoint(CJexXLoopEndpoint *endpoint) {
  CJexXLoopEndpoint *partner = FindPartner(endpoint);
  if (partner != nullptr && partner->m_Pipe) {
    SpliceEndpoint(endpoint, partner);
    return;
  }
  CJexXLoopBuffer buffer;
  const ssize_t received = recv(endpoint->m_Handle, buffer.Get(), buffer.GetSize(), MSG_DONTWAIT);
  if (received > 0) {
    endpoint->m_Socket->Restart();
    endpoint->OnData(buffer.Get(), static_cast<int32_t>(received));
    // A large read means bulk: a verbatim pair moves this direction inside the kernel from now
    // on. Short exchanges never pay for the pipe.
    if (partner != nullptr && partner->m_VerbatimLimitMillis > 0 && static_cast<size_t>(received) >= kBulkReadBytes &&
        !partner->m_Pipe)
      OpenPipe(partner);
  } else if (received == 0) {
    // On a datagram socket that is an empty datagram, not an end.
    if (endpoint->m_Stream) OnEndOfStream(endpoint);
  } else if (CJexXSocketBase::IsFatalError(errno)) {
    RequestEnd(endpoint, JexXConnectionEnd::kError);
  }
}

void CJexXConnectionLoop::OpenPipe(CJexXLoopEndpoint *destination) {
  auto pipe = std::make_unique<platform::SplicePipe>();
  if (pipe->Open(kSplicePipeBytes))
    destination->m_Pipe = std::move(pipe);
  else
    destination->m_VerbatimLimitMillis = 0;  // no descriptors left: the callbacks go on relaying
}

void CJexXConnectionLoop::SpliceEndpoint(CJexXLoopEndpoint *source, CJexXLoopEndpoint *destination) {
  // While both sides keep up, move on without waiting again: a wait per pipe load costs more
  // than the move.
  for (int pass = 0; pass < kSpliceBurst && destination->Pending() == 0; ++pass) {
    const ssize_t moved = destination->m_Pipe->FillFrom(source->m_Handle);
    if (moved > 0) {
      source->m_Socket->Restart();
      NoteQueued(destination, 0, destination->m_VerbatimLimitMillis);
      Flush(destination);
    } else {
      if (moved == 0)
        OnEndOfStream(source);
      else if (CJexXSocketBase::IsFatalError(errno))
        RequestEnd(source, JexXConnectionEnd::kError);
      return;
    }
  }
}

void CJexXConnectionLoop::NoteQueued(CJexXLoopEndpoint *endpoint, size_t before, uint32_t limitMillis) {
  if (before == 0) endpoint->m_QueueProgressTick = GetTicks();
  endpoint->m_QueueLimitMillis = limitMillis;
}

void CJexXConnectionLoop::OnEndOfStream(CJexXLoopEndpoint *endpoint) {
  endpoint->m_ReadFinished = true;
  CJexXLoopEndpoint *partner = FindPartner(endpoint);
  if (partner == nullptr || !partner->m_Stream) {
    RequestEnd(endpoint, JexXConnectionEnd::kNormal);
    return;
  }
  PassOnEndOfStream(partner);
}

void CJexXConnectionLoop::PassOnEndOfStream(CJexXLoopEndpoint *endpoint) {
  if (endpoint->m_WriteShut || endpoint->Pending() > 0) return;
  const CJexXLoopEndpoint *source = FindPartner(endpoint);
  if (source == nullptr || !source->m_ReadFinished) return;
  endpoint->m_WriteShut = true;
  if (shutdown(endpoint->m_Handle, SHUT_WR) != 0) RequestEnd(endpoint, JexXConnectionEnd::kError);
}

void CJexXConnectionLoop::Flush(CJexXLoopEndpoint *endpoint) {
  CJexXSocket *socket = endpoint->m_Socket;
  // The pipe holds the older bytes: Send queues only while the pipe is not drained.
  while (endpoint->m_Pipe && endpoint->m_Pipe->GetPending() > 0) {
    const ssize_t moved = endpoint->m_Pipe->DrainTo(endpoint->m_Handle);
    if (moved <= 0) {
      if (moved < 0 && CJexXSocketBase::IsFatalError(errno)) RequestEnd(endpoint, JexXConnectionEnd::kError);
      return;
    }
    endpoint->m_QueueProgressTick = GetTicks();
    socket->Restart();
  }
  while (endpoint->m_QueueOffset < endpoint->m_Queue.size()) {
    const ssize_t sent = send(endpoint->m_Handle, endpoint->m_Queue.data() + endpoint->m_QueueOffset,
                              endpoint->m_Queue.size() - endpoint->m_QueueOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) {
      if (sent < 0 && CJexXSocketBase::IsFatalError(errno)) RequestEnd(endpoint, JexXConnectionEnd::kError);
      return;
    }
    endpoint->m_QueueOffset += static_cast<size_t>(sent);
    endpoint->m_QueueProgressTick = GetTicks();
    socket->Restart();
  }
  endpoint->m_Queue.clear();
  endpoint->m_QueueOffset = 0;
  PassOnEndOfStream(endpoint);
}

int32_t CJexXConnectionLoop::QueueSend(CJexXSocket *socket, const char *bytes, int32_t length, uint32_t limitMillis) {
  CJexXLoopEndpoint *endpoint = Find(socket);
  if (endpoint == nullptr || endpoint->m_PendingEnd || endpoint->m_WriteShut) return 0;
  size_t sent = 0;
  const size_t total = static_cast<size_t>(length);
  while (endpoint->Pending() == 0 && sent < total) {
    const ssize_t moved = send(endpoint->m_Handle, bytes + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (moved > 0) {
      sent += static_cast<size_t>(moved);
      continue;
    }
    if (moved < 0 && CJexXSocketBase::IsFatalError(errno)) {
      RequestEnd(endpoint, JexXConnectionEnd::kError);
      if (sent > 0) socket->Restart();
      return static_cast<int32_t>(sent);
    }
    break;
  }
  if (sent > 0) socket->Restart();
  if (sent == total) return length;
  const size_t before = endpoint->Pending();
  if (before + (total - sent) > kMaxQueuedBytes) return static_cast<int32_t>(sent);
  try {
    endpoint->m_Queue.insert(endpoint->m_Queue.end(), bytes + sent, bytes + total);
  } catch (const std::bad_alloc &) {
    return static_cast<int32_t>(sent);
  }
  NoteQueued(endpoint, before, limitMillis);
  return length;
}
