#include "worker/jexxconnectionloop.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>

#include "foundation/jexxsystem.h"
#include "platform/memory.h"

namespace {

// The poll time-out until `limit` ms after `since`, at least 0; -1 for kNoSendLimit.
int MillisUntil(uint32_t since, uint32_t limit, uint32_t now) { return RemainingWaitMillis(limit, now - since, 0); }

// Empties a drained queue; one that grew for a burst gives its memory back.
void EmptyQueue(std::vector<char> *queue) {
  if (queue->capacity() > kKeptQueueCapacity)
    std::vector<char>().swap(*queue);
  else
    queue->clear();
}

int EarlierTimeout(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CJexXLoopWake

void CJexXLoopWake::Wake() {
  if (!m_Signalled.exchange(true)) m_Event.Signal();
}

void CJexXLoopWake::Take() {
  // Cleared before the flag drops: a Wake between the two steps then finds the flag still set
  // and leaves the event alone, and the caller's look at what was posted, which follows, sees
  // its work. The other order would clear that Wake's event and keep the flag set, and no later
  // Wake would signal again.
  m_Event.Clear();
  m_Signalled.store(false);
}

// ---------------------------------------------------------------------------------------------
// CJexXLoopEndpoint

CJexXLoopEndpoint::~CJexXLoopEndpoint() = default;

void CJexXLoopEndpoint::OnReadable(CJexXConnectionLoop &loop) { loop.ReadEndpoint(this); }

// ---------------------------------------------------------------------------------------------
// CJexXLoopOutput

int32_t CJexXLoopOutput::Send(const char *bytes, int32_t length, CJexXIntLock *stop, uint32_t limitMillis) {
  // On the loop's thread the endpoint belongs to the loop until Close, which detaches this output
  // from the socket first: a sender there cannot reach a closed output.
  if (m_Wake->IsOnThread() && !m_Closed.load()) return m_Loop->SendOnLoop(m_Endpoint, bytes, length, stop, limitMillis);
  return Post(bytes, length, stop, limitMillis);
}

CJexXConnectionLoop *CJexXLoopOutput::GetLoopOnThisThread() {
  return m_Wake->IsOnThread() && !m_Closed.load() ? m_Loop : nullptr;
}

int32_t CJexXLoopOutput::Post(const char *bytes, int32_t length, CJexXIntLock *stop, uint32_t limitMillis) {
  const size_t size = static_cast<size_t>(length);
  std::shared_ptr<CJexXLoopWake> room;
  uint32_t lastProgress = GetTicks();
  uint32_t seenProgress = m_ProgressTick.load();
  for (;;) {
    if (stop != nullptr && stop->GetValue() != 0) return 0;
    {
      CJexXLockGuard guard(m_Lock);
      if (m_Closed.load() || m_PostedEnd) return 0;
      const size_t pending = m_Pending.load();
      if (pending == 0 || pending + size <= kMaxQueuedBytes) {
        try {
          m_Posted.insert(m_Posted.end(), bytes, bytes + size);
        } catch (const std::bad_alloc &) {
          return 0;
        }
        m_PostedLimitMillis = limitMillis;
        m_Pending.fetch_add(size);
        m_HasPosted.store(true);
        break;
      }
      if (room == nullptr) {
        room = std::make_shared<CJexXLoopWake>();
        if (!room->IsValid()) return 0;
      }
      if (std::find(m_RoomWaiters.begin(), m_RoomWaiters.end(), room) == m_RoomWaiters.end()) {
        try {
          m_RoomWaiters.push_back(room);
        } catch (const std::bad_alloc &) {
          return 0;
        }
      }
    }
    const uint32_t progress = m_ProgressTick.load();
    if (progress != seenProgress) {
      seenProgress = progress;
      lastProgress = GetTicks();
    }
    const uint32_t elapsed = GetTicks() - lastProgress;
    if (elapsed > limitMillis) return 0;
    pollfd entry{room->GetFd(), POLLIN, 0};
    poll(&entry, 1, RemainingWaitMillis(limitMillis, elapsed, stop != nullptr ? kStopCellPollMillis : 0));
    room->Take();
  }
  m_Wake->Wake();
  return length;
}

bool CJexXLoopOutput::TakePosted(std::vector<char> *queue, size_t *offset, uint32_t *limitMillis, bool *endOfStream) {
  if (!m_HasPosted.load()) return false;
  CJexXLockGuard guard(m_Lock);
  m_HasPosted.store(false);
  bool any = false;
  if (!m_Posted.empty()) {
    if (*offset >= queue->size()) {
      queue->swap(m_Posted);
      *offset = 0;
    } else {
      try {
        queue->insert(queue->end(), m_Posted.begin(), m_Posted.end());
      } catch (const std::bad_alloc &) {
        // Left posted: taken on the next turn.
        m_HasPosted.store(true);
        return false;
      }
    }
    EmptyQueue(&m_Posted);
    *limitMillis = m_PostedLimitMillis;
    any = true;
  }
  if (m_PostedEnd) {
    *endOfStream = true;
    any = true;
  }
  return any;
}

void CJexXLoopOutput::ReleasePostBuffer() {
  CJexXLockGuard guard(m_Lock);
  if (m_Posted.empty()) std::vector<char>().swap(m_Posted);
}

void CJexXLoopOutput::NoteSent(size_t bytes) {
  const size_t before = m_Pending.fetch_sub(bytes);
  m_ProgressTick.store(GetTicks());
  if (before - bytes >= kPartnerBacklogBytes) return;
  std::vector<std::shared_ptr<CJexXLoopWake>> waiters;
  {
    CJexXLockGuard guard(m_Lock);
    if (m_RoomWaiters.empty()) return;
    waiters.swap(m_RoomWaiters);
  }
  for (const auto &waiter : waiters) waiter->Wake();
}

void CJexXLoopOutput::MarkPairDone() {
  m_PairDone.store(true);
  m_Wake->Wake();
}

void CJexXLoopOutput::PostEndOfStream() {
  {
    CJexXLockGuard guard(m_Lock);
    m_PostedEnd = true;
    m_HasPosted.store(true);
  }
  m_Wake->Wake();
}

void CJexXLoopOutput::AddRoomWaiter(const std::shared_ptr<CJexXLoopWake> &waiter) {
  {
    CJexXLockGuard guard(m_Lock);
    if (!m_Closed.load()) {
      if (std::find(m_RoomWaiters.begin(), m_RoomWaiters.end(), waiter) != m_RoomWaiters.end()) return;
      try {
        m_RoomWaiters.push_back(waiter);
        return;
      } catch (const std::bad_alloc &) {
      }
    }
  }
  waiter->Wake();  // nothing to wait for any more
}

void CJexXLoopOutput::Close() {
  std::vector<std::shared_ptr<CJexXLoopWake>> waiters;
  {
    CJexXLockGuard guard(m_Lock);
    m_Closed.store(true);
    m_Posted.clear();
    waiters.swap(m_RoomWaiters);
  }
  for (const auto &waiter : waiters) waiter->Wake();
}

// ---------------------------------------------------------------------------------------------
// CJexXConnectionLoop

CJexXConnectionLoop::CJexXConnectionLoop() : m_Wake(std::make_shared<CJexXLoopWake>()) {}

CJexXConnectionLoop::~CJexXConnectionLoop() {
  while (!m_Endpoints.empty()) End(m_Endpoints.front(), JexXConnectionEnd::kStop);
}

char *CJexXConnectionLoop::GetReadBuffer() {
  if (m_ReadBuffer == nullptr) m_ReadBuffer.reset(new (std::nothrow) char[kLoopBufferSize]);
  m_LastBufferUse = GetTicks();
  return m_ReadBuffer != nullptr ? m_ReadBuffer.get() : m_SmallBuffer;
}

size_t CJexXConnectionLoop::GetReadBufferSize() const {
  return m_ReadBuffer != nullptr ? kLoopBufferSize : sizeof m_SmallBuffer;
}

void CJexXConnectionLoop::Add(CJexXLoopEndpoint *endpoint, CJexXLoopEndpoint *host, uint32_t verbatimLimitMillis) {
  CJexXSocket *socket = endpoint->m_Socket;
  endpoint->m_Handle = socket->AcquireHandle();
  endpoint->m_Stream = !socket->IsDatagram();
  endpoint->m_Host = host;
  endpoint->m_LastReadTick = GetTicks();
  if (endpoint->m_Handle < 0) endpoint->m_PendingEnd = JexXConnectionEnd::kError;
  m_Endpoints.push_back(endpoint);
  m_BySocket[socket] = endpoint;
  if (endpoint->m_Stream) {
    endpoint->m_Output = std::make_shared<CJexXLoopOutput>(this, endpoint, m_Wake);
    socket->SetOutput(endpoint->m_Output);
  }
  if (verbatimLimitMillis == 0 || host == nullptr || !endpoint->m_Stream || !host->m_Stream) return;
  endpoint->m_VerbatimLimitMillis = verbatimLimitMillis;
  host->m_VerbatimLimitMillis = verbatimLimitMillis;
}

void CJexXConnectionLoop::Discard(CJexXLoopEndpoint *endpoint) {
  Detach(endpoint);
  delete endpoint;
}

void CJexXConnectionLoop::Detach(CJexXLoopEndpoint *endpoint) {
  CJexXSocket *socket = endpoint->m_Socket;
  m_Endpoints.erase(std::find(m_Endpoints.begin(), m_Endpoints.end(), endpoint));
  m_BySocket.erase(socket);
  if (endpoint->m_Output != nullptr) {
    socket->SetOutput(nullptr);
    endpoint->m_Output->Close();
  }
  if (endpoint->m_Handle >= 0) socket->ReleaseHandle(endpoint->m_Handle);
}

CJexXLoopEndpoint *CJexXConnectionLoop::Find(const CJexXSocket *socket) const {
  const auto it = m_BySocket.find(socket);
  return it == m_BySocket.end() ? nullptr : it->second;
}

CJexXLoopEndpoint *CJexXConnectionLoop::ResolvePartner(CJexXLoopEndpoint *endpoint) {
  CJexXSocket *partner = endpoint->m_Socket->GetPartner();
  if (partner == nullptr) return nullptr;
  if (CJexXLoopEndpoint *local = Find(partner)) return local;
  if (partner != endpoint->m_RemotePartner || endpoint->m_RemoteOutput == nullptr) {
    // Another loop serves it (or none yet): its output is kept, so that the pair's state stays
    // readable after the partner's on-close unlinked the two.
    CJexXSocket *busy = endpoint->m_Socket->GetPartnerBusy();
    if (busy == nullptr) return nullptr;
    std::shared_ptr<CJexXSocketOutput> output = busy->GetOutput();
    busy->ReleaseBusy();
    if (output == nullptr) return nullptr;
    endpoint->m_RemotePartner = busy;
    // Every output attached to a socket is a loop's (only CJexXConnectionLoop::Add attaches one).
    endpoint->m_RemoteOutput = std::static_pointer_cast<CJexXLoopOutput>(output);
  }
  return nullptr;
}

void CJexXConnectionLoop::RequestEnd(CJexXLoopEndpoint *endpoint, JexXConnectionEnd end) {
  if (!endpoint->m_PendingEnd) endpoint->m_PendingEnd = end;
}

void CJexXConnectionLoop::End(CJexXLoopEndpoint *endpoint, JexXConnectionEnd end) {
  const auto isHosted = [endpoint](const CJexXLoopEndpoint *other) { return other->m_Host == endpoint; };
  for (auto it = std::find_if(m_Endpoints.begin(), m_Endpoints.end(), isHosted); it != m_Endpoints.end();
       it = std::find_if(m_Endpoints.begin(), m_Endpoints.end(), isHosted))
    End(*it, end == JexXConnectionEnd::kNormal ? JexXConnectionEnd::kNormal : JexXConnectionEnd::kStop);

  CJexXSocket *socket = endpoint->m_Socket;
  CJexXLoopEndpoint *partner = ResolvePartner(endpoint);
  if (end == JexXConnectionEnd::kNormal) {
    // The partner's loop then ends it in order too, even if a stop reaches it first.
    if (endpoint->m_RemoteOutput != nullptr) endpoint->m_RemoteOutput->MarkPairDone();
  } else if (partner != nullptr) {
    RequestEnd(partner, JexXConnectionEnd::kStop);
  } else {
    // A stop, an error or a time-out of one side resets the other too.
    socket->StopPartner();
  }
  Detach(endpoint);
  endpoint->Finish(end);
  delete endpoint;
}

size_t CJexXConnectionLoop::Pending(const CJexXLoopEndpoint *endpoint) const {
  return endpoint->m_Output != nullptr ? endpoint->m_Output->GetPending() : 0;
}

size_t CJexXConnectionLoop::HeldByLoop(const CJexXLoopEndpoint *endpoint) const {
  return endpoint->m_Queue.size() - endpoint->m_QueueOffset + (endpoint->m_Pipe ? endpoint->m_Pipe->GetPending() : 0);
}

uint32_t CJexXConnectionLoop::LastMove(CJexXLoopEndpoint *endpoint) {
  const uint32_t now = GetTicks();
  uint32_t last = endpoint->m_LastReadTick;
  uint32_t sent = last;
  if (const CJexXLoopEndpoint *partner = ResolvePartner(endpoint))
    sent = partner->m_QueueProgressTick;
  else if (endpoint->m_RemoteOutput != nullptr)
    sent = endpoint->m_RemoteOutput->GetProgressTick();
  // The later of the two, on unsigned tick differences.
  return now - sent < now - last ? sent : last;
}

bool CJexXConnectionLoop::IsPairFinished(CJexXLoopEndpoint *endpoint) {
  if (endpoint->m_Output != nullptr && endpoint->m_Output->IsPairDone()) return true;
  if (!endpoint->m_ReadFinished || !endpoint->m_WriteShut) return false;
  if (const CJexXLoopEndpoint *partner = ResolvePartner(endpoint))
    return partner->m_ReadFinished && partner->m_WriteShut;
  return endpoint->m_RemoteOutput != nullptr && endpoint->m_RemoteOutput->IsReadFinished() &&
         endpoint->m_RemoteOutput->IsWriteShut();
}

std::optional<JexXConnectionEnd> CJexXConnectionLoop::DueEnd(CJexXLoopEndpoint *endpoint) {
  CJexXSocket *socket = endpoint->m_Socket;
  if (endpoint->m_PendingEnd) return endpoint->m_PendingEnd;
  // Everything was delivered both ways: a stop that comes now has nothing left to cut short.
  if (IsPairFinished(endpoint)) return JexXConnectionEnd::kNormal;
  if (socket->GetStopFlag() != 0 || endpoint->IsOwnerStopping()) return JexXConnectionEnd::kStop;
  // Closed from another thread: the handle we hold in use is no longer the socket's.
  if (socket->GetHandle() != endpoint->m_Handle) return JexXConnectionEnd::kStop;
  if (HeldByLoop(endpoint) > 0 && IsTicksElapsed(endpoint->m_QueueProgressTick, endpoint->m_QueueLimitMillis))
    return JexXConnectionEnd::kError;
  const uint32_t idle = endpoint->GetIdleMillis();
  if (idle > 0 && socket->IsExpired(idle)) return JexXConnectionEnd::kIdle;
  // The other direction ended; this one must keep moving: a read, or bytes it read leaving the
  // partner.
  if (endpoint->m_EndRequested && !endpoint->m_ReadFinished) {
    CJexXLoopEndpoint *limits = endpoint->m_Host != nullptr ? endpoint->m_Host : endpoint;
    if (IsTicksElapsed(LastMove(endpoint), limits->GetHalfClosedLimitMillis())) return JexXConnectionEnd::kIdle;
  }
  if (socket->GetIdleCallDelay() == 0 && !socket->OnIdle()) return JexXConnectionEnd::kStop;
  return std::nullopt;
}

bool CJexXConnectionLoop::EndDueEndpoint() {
  for (CJexXLoopEndpoint *endpoint : m_Endpoints) {
    const std::optional<JexXConnectionEnd> end = DueEnd(endpoint);
    if (!end) continue;
    CJexXLoopEndpoint *partner = *end == JexXConnectionEnd::kNormal ? ResolvePartner(endpoint) : nullptr;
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

bool CJexXConnectionLoop::CanSplice(const CJexXLoopEndpoint *destination) const {
  // Nothing but the pipe waits (what else waits is older and must go first) and the pipe has room.
  const size_t inPipe = destination->m_Pipe->GetPending();
  return Pending(destination) == inPipe && inPipe < destination->m_Pipe->GetCapacity();
}

bool CJexXConnectionLoop::CanRead(CJexXLoopEndpoint *endpoint) {
  if (!endpoint->m_Polled || endpoint->m_ReadFinished || endpoint->m_PendingEnd) return false;
  // What we read goes to the partner: wait until the partner took what it was given before.
  return !endpoint->m_Socket->HasHeldInput() && PartnerHasRoom(endpoint);
}

bool CJexXConnectionLoop::PartnerHasRoom(CJexXLoopEndpoint *endpoint) {
  // A pipe is refilled while it drains, so that the destination's side never waits for a turn.
  if (const CJexXLoopEndpoint *partner = ResolvePartner(endpoint))
    return partner->m_Pipe ? CanSplice(partner) : Pending(partner) == 0;
  const std::shared_ptr<CJexXLoopOutput> &remote = endpoint->m_RemoteOutput;
  if (remote == nullptr || remote->HasRoom()) return true;
  remote->AddRoomWaiter(m_Wake);
  // It may have drained between the two looks; the wake-up then comes anyway.
  return remote->HasRoom();
}

bool CJexXConnectionLoop::ResumeHeldInputs() {
  const auto isDue = [this](CJexXLoopEndpoint *endpoint) {
    return !endpoint->m_PendingEnd && endpoint->m_Socket->HasHeldInput() && PartnerHasRoom(endpoint);
  };
  bool again = false;
  // By index: a resumed relay may add endpoints (but ends none before the next pass).
  for (size_t i = 0; i < m_Endpoints.size(); ++i) {
    CJexXLoopEndpoint *endpoint = m_Endpoints[i];
    if (!isDue(endpoint)) continue;
    endpoint->m_Socket->ResumeHeldInput();
    // Held again: the look registers the wake-up for room, unless the partner drained meanwhile.
    again = again || isDue(endpoint);
  }
  return again;
}

int CJexXConnectionLoop::NextTimeout(uint32_t now) {
  int timeout = -1;
  for (CJexXLoopEndpoint *endpoint : m_Endpoints) {
    CJexXSocket *socket = endpoint->m_Socket;
    const uint32_t idle = endpoint->GetIdleMillis();
    if (idle > 0) timeout = EarlierTimeout(timeout, MillisUntil(socket->GetStartTick(), idle, now));
    if (HeldByLoop(endpoint) > 0)
      timeout = EarlierTimeout(timeout, MillisUntil(endpoint->m_QueueProgressTick, endpoint->m_QueueLimitMillis, now));
    if (endpoint->m_EndRequested && !endpoint->m_ReadFinished) {
      CJexXLoopEndpoint *limits = endpoint->m_Host != nullptr ? endpoint->m_Host : endpoint;
      timeout = EarlierTimeout(timeout, MillisUntil(LastMove(endpoint), limits->GetHalfClosedLimitMillis(), now));
    }
    const uint32_t idleCall = socket->GetIdleCallDelay();
    if (idleCall != kNoIdleCall) timeout = EarlierTimeout(timeout, static_cast<int>(std::min<uint32_t>(idleCall, 0x7FFFFFFF)));
  }
  // The read buffer goes back once reads pause.
  if (m_ReadBuffer != nullptr || m_QueuesUsed)
    timeout = EarlierTimeout(timeout, MillisUntil(m_LastBufferUse, kReadBufferKeepMillis, now));
  return timeout;
}

void CJexXConnectionLoop::ServePosted() {
  for (CJexXLoopEndpoint *endpoint : m_Endpoints)
    if (endpoint->m_Output != nullptr && endpoint->m_Output->HasPosted()) Flush(endpoint);
}

void CJexXConnectionLoop::Run() {
  std::vector<pollfd> entries;
  std::vector<CJexXLoopEndpoint *> owners;
  while (!m_Endpoints.empty()) {
    if (EndDueEndpoint()) continue;
    const bool resumeAgain = ResumeHeldInputs();
    entries.clear();
    owners.clear();
    entries.push_back({m_Wake->GetFd(), POLLIN, 0});
    owners.push_back(nullptr);
    for (CJexXLoopEndpoint *endpoint : m_Endpoints) {
      if (endpoint->m_Polled) {
        short events = CanRead(endpoint) ? POLLIN : 0;
        if (Pending(endpoint) > 0) events |= POLLOUT;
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
    const int ready = poll(entries.data(), entries.size(), resumeAgain ? 0 : NextTimeout(GetTicks()));
    if (ready < 0 && errno != EINTR) {
      // poll itself failed (no memory): nothing can be served any more.
      for (CJexXLoopEndpoint *endpoint : m_Endpoints) RequestEnd(endpoint, JexXConnectionEnd::kError);
      continue;
    }
    if (ready == 0 && IsTicksElapsed(m_LastBufferUse, kReadBufferKeepMillis)) ReleaseIdleBuffers();
    if (entries[0].revents != 0) {
      m_Wake->Take();
      ServePosted();
    }
    // Callbacks may add endpoints but end none before the next pass, so `owners` stays valid.
    for (size_t i = 1; ready > 0 && i < entries.size(); ++i) {
      CJexXLoopEndpoint *endpoint = owners[i];
      const short events = entries[i].revents;
      if (endpoint == nullptr || events == 0) continue;
      const bool failed = (events & (POLLERR | POLLHUP)) != 0;
      bool handled = false;
      if (((events & POLLOUT) != 0 || failed) && Pending(endpoint) > 0) {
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

void CJexXConnectionLoop::ReleaseReadBuffer() { m_ReadBuffer.reset(); }

void CJexXConnectionLoop::ReleaseIdleBuffers() {
  m_ReadBuffer.reset();
  if (!m_QueuesUsed) return;
  m_QueuesUsed = false;
  for (CJexXLoopEndpoint *endpoint : m_Endpoints) {
    if (endpoint->m_QueueOffset >= endpoint->m_Queue.size()) {
      std::vector<char>().swap(endpoint->m_Queue);
      endpoint->m_QueueOffset = 0;
    }
    if (endpoint->m_Output != nullptr) endpoint->m_Output->ReleasePostBuffer();
  }
  // What a burst took is free now, often scattered over the heaps of several threads.
  platform::ReleaseFreeMemory();
}

void CJexXConnectionLoop::NoteQueueUse() {
  m_LastBufferUse = GetTicks();
  m_QueuesUsed = true;
}

void CJexXConnectionLoop::ReadEndpoint(CJexXLoopEndpoint *endpoint) {
  CJexXLoopEndpoint *partner = ResolvePartner(endpoint);
  if (partner != nullptr && partner->m_Pipe) {
    SpliceEndpoint(endpoint, partner);
    return;
  }
  char *buffer = GetReadBuffer();
  const ssize_t received = recv(endpoint->m_Handle, buffer, GetReadBufferSize(), MSG_DONTWAIT);
  if (received > 0) {
    endpoint->m_Socket->Restart();
    endpoint->m_LastReadTick = GetTicks();
    endpoint->OnData(buffer, static_cast<int32_t>(received));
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
  CJexXLoopOutput *output = destination->m_Output.get();
  if (output == nullptr) return;  // a pipe is only ever given to a stream socket, which has one
  // While both sides keep up, move on without waiting again: a wait per pipe load costs more
  // than the move.
  for (int pass = 0; pass < kSpliceBurst && CanSplice(destination); ++pass) {
    const ssize_t moved = destination->m_Pipe->FillFrom(source->m_Handle);
    if (moved > 0) {
      source->m_Socket->Restart();
      source->m_LastReadTick = GetTicks();
      const size_t before = output->GetPending();
      output->AddPending(static_cast<size_t>(moved));
      NoteQueued(destination, before, destination->m_VerbatimLimitMillis);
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
  if (!endpoint->m_Socket->OnEndOfStream()) {
    RequestEnd(endpoint, JexXConnectionEnd::kError);
    return;
  }
  endpoint->m_ReadFinished = true;
  if (endpoint->m_Output != nullptr) endpoint->m_Output->SetReadFinished();
  if (CJexXLoopEndpoint *partner = ResolvePartner(endpoint)) {
    if (partner->m_Stream) {
      RequestEndOfStream(partner);
      return;
    }
  } else if (endpoint->m_RemoteOutput != nullptr && endpoint->m_Socket->GetPartner() != nullptr) {
    endpoint->m_RemoteOutput->PostEndOfStream();
    return;
  }
  RequestEnd(endpoint, JexXConnectionEnd::kNormal);
}

void CJexXConnectionLoop::RequestEndOfStream(CJexXLoopEndpoint *endpoint) {
  if (endpoint->m_EndRequested) return;
  endpoint->m_EndRequested = true;
  endpoint->m_LastReadTick = GetTicks();
  PassOnEndOfStream(endpoint);
}

void CJexXConnectionLoop::PassOnEndOfStream(CJexXLoopEndpoint *endpoint) {
  if (endpoint->m_WriteShut || !endpoint->m_EndRequested || Pending(endpoint) > 0) return;
  endpoint->m_WriteShut = true;
  if (shutdown(endpoint->m_Handle, SHUT_WR) != 0) {
    RequestEnd(endpoint, JexXConnectionEnd::kError);
    return;
  }
  endpoint->m_Output->SetWriteShut();
  // The partner's loop may be waiting for this to finish the pair.
  ResolvePartner(endpoint);
  if (endpoint->m_RemoteOutput != nullptr) endpoint->m_RemoteOutput->Wake();
}

void CJexXConnectionLoop::Flush(CJexXLoopEndpoint *endpoint) {
  CJexXLoopOutput *output = endpoint->m_Output.get();
  if (output == nullptr) return;
  CJexXSocket *socket = endpoint->m_Socket;
  // The pipe holds the older bytes: Send queues only while the pipe is not drained.
  while (endpoint->m_Pipe && endpoint->m_Pipe->GetPending() > 0) {
    const ssize_t moved = endpoint->m_Pipe->DrainTo(endpoint->m_Handle);
    if (moved <= 0) {
      if (moved < 0 && CJexXSocketBase::IsFatalError(errno)) RequestEnd(endpoint, JexXConnectionEnd::kError);
      return;
    }
    output->NoteSent(static_cast<size_t>(moved));
    endpoint->m_QueueProgressTick = GetTicks();
    socket->Restart();
  }
  for (;;) {
    while (endpoint->m_QueueOffset < endpoint->m_Queue.size()) {
      const ssize_t sent = send(endpoint->m_Handle, endpoint->m_Queue.data() + endpoint->m_QueueOffset,
                                endpoint->m_Queue.size() - endpoint->m_QueueOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent <= 0) {
        if (sent < 0 && CJexXSocketBase::IsFatalError(errno)) RequestEnd(endpoint, JexXConnectionEnd::kError);
        return;
      }
      endpoint->m_QueueOffset += static_cast<size_t>(sent);
      output->NoteSent(static_cast<size_t>(sent));
      endpoint->m_QueueProgressTick = GetTicks();
      socket->Restart();
    }
    EmptyQueue(&endpoint->m_Queue);
    endpoint->m_QueueOffset = 0;
    uint32_t limit = endpoint->m_QueueLimitMillis;
    bool endOfStream = false;
    if (!output->TakePosted(&endpoint->m_Queue, &endpoint->m_QueueOffset, &limit, &endOfStream)) break;
    if (!endpoint->m_Queue.empty()) {
      NoteQueued(endpoint, 0, limit);
      NoteQueueUse();
    }
    if (endOfStream) {
      endpoint->m_EndRequested = true;
      endpoint->m_LastReadTick = GetTicks();
    }
  }
  PassOnEndOfStream(endpoint);
}

int32_t CJexXConnectionLoop::SendOnLoop(CJexXLoopEndpoint *endpoint, const char *bytes, int32_t length,
                                        CJexXIntLock *stop, uint32_t limitMillis) {
  if (stop != nullptr && stop->GetValue() != 0) return 0;
  if (endpoint->m_PendingEnd || endpoint->m_EndRequested || endpoint->m_WriteShut) return 0;
  // Bytes that other threads posted before this send leave before it.
  uint32_t limit = endpoint->m_QueueLimitMillis;
  bool endOfStream = false;
  if (endpoint->m_QueueOffset >= endpoint->m_Queue.size()) {
    EmptyQueue(&endpoint->m_Queue);
    endpoint->m_QueueOffset = 0;
  }
  const size_t queuedBefore = endpoint->m_Queue.size() - endpoint->m_QueueOffset;
  if (endpoint->m_Output->TakePosted(&endpoint->m_Queue, &endpoint->m_QueueOffset, &limit, &endOfStream)) {
    NoteQueueUse();
    if (queuedBefore == 0) NoteQueued(endpoint, 0, limit);
    if (endOfStream) {
      endpoint->m_EndRequested = true;
      endpoint->m_LastReadTick = GetTicks();
      return 0;
    }
  }
  return QueuesSends() ? QueueSend(endpoint, bytes, length, limitMillis)
                       : SendWaiting(endpoint, bytes, length, stop, limitMillis);
}

int32_t CJexXConnectionLoop::QueueSend(CJexXLoopEndpoint *endpoint, const char *bytes, int32_t length,
                                       uint32_t limitMillis) {
  CJexXSocket *socket = endpoint->m_Socket;
  CJexXLoopOutput *output = endpoint->m_Output.get();
  size_t sent = 0;
  const size_t total = static_cast<size_t>(length);
  while (output->GetPending() == 0 && sent < total) {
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
  const size_t before = output->GetPending();
  if (before + (total - sent) > kMaxQueuedBytes) return static_cast<int32_t>(sent);
  try {
    endpoint->m_Queue.insert(endpoint->m_Queue.end(), bytes + sent, bytes + total);
  } catch (const std::bad_alloc &) {
    return static_cast<int32_t>(sent);
  }
  output->AddPending(total - sent);
  NoteQueued(endpoint, before, limitMillis);
  NoteQueueUse();
  return length;
}

int32_t CJexXConnectionLoop::SendWaiting(CJexXLoopEndpoint *endpoint, const char *bytes, int32_t length,
                                         CJexXIntLock *stop, uint32_t limitMillis) {
  CJexXSocket *socket = endpoint->m_Socket;
  uint32_t lastProgress = GetTicks();
  size_t pending = Pending(endpoint);
  while (pending > 0) {
    Flush(endpoint);
    if (endpoint->m_PendingEnd) return 0;
    const size_t left = Pending(endpoint);
    if (left < pending) lastProgress = GetTicks();
    pending = left;
    if (pending == 0) break;
    const uint32_t elapsed = GetTicks() - lastProgress;
    if (elapsed > limitMillis) return 0;
    pollfd entries[2] = {{endpoint->m_Handle, POLLOUT, 0}, {socket->GetWakeFd(), POLLIN, 0}};
    if (poll(entries, 2, RemainingWaitMillis(limitMillis, elapsed, stop != nullptr ? kStopCellPollMillis : 0)) > 0 &&
        entries[1].revents != 0)
      return 0;
    if (stop != nullptr && stop->GetValue() != 0) return 0;
  }
  return socket->CJexXSocketBase::Send(bytes, length, stop, limitMillis);
}
