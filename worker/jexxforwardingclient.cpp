/*
 * Runs forwarding clients that each keep a pool of waiting tunnels to a forwarding server. When
 * the server pairs a tunnel, the client connects it to a local destination and relays bytes both
 * ways. Each client's maintainer thread opens tunnels until poolSize are unpaired, pausing on the
 * pass interval or a back-off after failures. Socket callbacks pair, relay and close; they report
 * health through state under m_HealthLock and wake the maintainer through NotifyPoolChanged.
 * m_LiveCount counts sockets from open to close, and Stop waits for it to reach zero. The manager
 * owns the clients, passes them its timings, and starts, stops and sums them under its lock.
 */
#include "worker/jexxforwardingclient.h"

#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxthread.h"
#include "platform/clock.h"
#include "platform/errortext.h"
#include "platform/thread.h"
#include "worker/jexxhostport.h"

namespace {

using platform::SetError;

// Converts seconds to milliseconds for idle timeouts, e.g. 30 gives 30000; zero or a negative
// value gives 0.
uint32_t IdleMillis(int32_t timeoutSeconds) {
  return timeoutSeconds > 0 ? static_cast<uint32_t>(timeoutSeconds) * 1000u : 0;
}

void StopBoth(CJexXSocket *a, CJexXSocket *b) {
  if (a != nullptr) a->SetStopFlag(1);
  if (b != nullptr) b->SetStopFlag(1);
}

}  // namespace

// Each delay starts from the pass interval. From kFirstShortBackoffFailure failures on, the short
// back-off is added. At kLongBackoffFailure the long back-off is added and the count restarts at
// zero, so the short waits begin again.
uint32_t GetReconnectDelayMillis(int32_t *failures, const CJexXForwardingTimings &timings) {
  uint32_t delay = timings.passMillis;
  if (*failures >= kLongBackoffFailure) {
    delay += timings.longBackoffMillis;
    *failures = 0;
  } else if (*failures >= kFirstShortBackoffFailure) {
    delay += timings.shortBackoffMillis;
  }
  return delay;
}

// Marked ended at construction, so a Stop on a client that was never started does not wait for a
// maintainer.
CJexXTcpForwardingClientSocket::CJexXTcpForwardingClientSocket() { m_MaintainerEnded.SetValue(1); }

CJexXTcpForwardingClientSocket::~CJexXTcpForwardingClientSocket() { Stop(); }

void CJexXTcpForwardingClientSocket::SetForwardingServer(const std::string &host, int32_t port) {
  m_ForwardingHost = host;
  m_ForwardingPort = port;
}

CJexXMappingSocketUserData CJexXTcpForwardingClientSocket::GetNegotiatedSettings() {
  CJexXLockGuard guard(m_SettingsLock);
  return m_Settings;
}

// Resets the stop state and live count, then counts the maintainer before its thread starts, so a
// Stop right after Start waits for it. The count is taken back if the thread does not start.
bool CJexXTcpForwardingClientSocket::Start(std::string *error) {
  m_StopFlag.SetValue(0);
  m_StopBeacon.SetStopFlag(0);
  m_LiveCount.SetValue(0);
  m_MaintainerCount.Increment();
  // The client reports the one text its callers know, whatever the reason.
  if (StartNamedThread("CJexXTcpForwardingClientSocket", &CJexXTcpForwardingClientSocket::MaintainerMain, this,
                       nullptr))
    return true;
  m_MaintainerCount.Decrement();
  SetError(error, GetLanguageText("CJexXThread->Start thread failed."));
  return false;
}

// Order: raise the stop flags, wake any pause, wait for the maintainer to leave so no new tunnel
// opens, then close both sides and wait for every close callback to drop the live count.
void CJexXTcpForwardingClientSocket::Stop() {
  m_StopFlag.SetValue(1);
  m_StopBeacon.SetStopFlag(1);
  {
    // Under the pause lock, so that a maintainer about to wait cannot miss the stop.
    platform::MutexLock lock(m_PauseMutex);
    m_PauseChanged.SignalAll();
  }
  // Both conditions are needed: Maintain sets ended only at its start and exit, while the count
  // covers the span from Start until the exit.
  while (m_MaintainerEnded.GetValue() != 1 || m_MaintainerCount.GetValue() != 0)
    platform::SleepMillis(kForwardingStopPollMillis);
  m_ServerSide.CloseAll();
  m_MappingSide.CloseAll();
  while (m_LiveCount.GetValue() != 0) platform::SleepMillis(kForwardingStopPollMillis);
}

void CJexXTcpForwardingClientSocket::MaintainerMain(void *context, CJexXThread *) {
  static_cast<CJexXTcpForwardingClientSocket *>(context)->Maintain();
}

void CJexXTcpForwardingClientSocket::Maintain() {
  // Health state is reset under its lock on each run, so a restart begins with no failures counted
  // and no failing server noted.
  m_MaintainerEnded.SetValue(0);
  {
    CJexXLockGuard guard(m_HealthLock);
    m_Failures = 0;
    m_TunnelLost = false;
    m_ServerFailing = false;
  }
  while (m_StopFlag.GetValue() == 0) {
    // A lost waiting tunnel counts as a failure with an empty reason, because NoteTunnelLost has
    // already logged its text; the loop then backs off.
    if (TakeTunnelLost()) {
      Pause(CountFailure(std::string()), false);
      continue;
    }
    // With a full pool, waits the pass interval, or less if a tunnel pairs or closes, before
    // looking again.
    if (m_ServerSide.GetUnpairedCount() >= m_Timings.poolSize) {
      Pause(m_Timings.passMillis, true);
      continue;
    }
    // On success this count belongs to the new tunnel and CloseSide drops it when the tunnel ends;
    // on failure it is given back at once.
    m_LiveCount.Increment();
    std::string error;
    if (OpenServerSideSocket(&error)) continue;
    m_LiveCount.Decrement();
    // A failure caused by the stop is neither counted nor paused on.
    if (m_StopFlag.GetValue() != 0) break;
    Pause(CountFailure(error), false);
  }
  m_MaintainerEnded.SetValue(1);
  m_MaintainerCount.Decrement();
}

// Called under m_HealthLock. Returns a log line only on the change to failing, so a run of
// failures logs once, and the caller writes the line after releasing the lock.
std::string CJexXTcpForwardingClientSocket::NoteFailing(const std::string &reason) {
  if (m_ServerFailing) return std::string();
  m_ServerFailing = true;
  return FormatLanguageText("CJexXTcpForwardingClientSocket->The forwarding server %s is lost or misbehaves: %s",
                            JoinHostPort(m_ForwardingHost, m_ForwardingPort), reason);
}

void CJexXTcpForwardingClientSocket::NoteTunnelLost(const std::string &reason) {
  std::string line;
  {
    CJexXLockGuard guard(m_HealthLock);
    m_TunnelLost = true;
    line = NoteFailing(reason);
  }
  if (!line.empty()) GetJexXLog().Write(line);
}

// Any answer or pair resets the failure count; the recovery line is logged only if the failing
// state had been noted.
void CJexXTcpForwardingClientSocket::NoteServerWorks() {
  {
    CJexXLockGuard guard(m_HealthLock);
    m_Failures = 0;
    if (!m_ServerFailing) return;
    m_ServerFailing = false;
  }
  GetJexXLog().Write(FormatLanguageText("CJexXTcpForwardingClientSocket->Tunnels to the forwarding server %s work again.",
                                        JoinHostPort(m_ForwardingHost, m_ForwardingPort)));
}

// Reads and clears the flag in one step, so losses noted between two looks are handled once.
bool CJexXTcpForwardingClientSocket::TakeTunnelLost() {
  CJexXLockGuard guard(m_HealthLock);
  const bool lost = m_TunnelLost;
  m_TunnelLost = false;
  return lost;
}

// The count and delay are taken together under the lock, so the back-off steps follow the sequence
// of failures.
uint32_t CJexXTcpForwardingClientSocket::CountFailure(const std::string &reason) {
  std::string line;
  uint32_t delay;
  {
    CJexXLockGuard guard(m_HealthLock);
    if (!reason.empty()) line = NoteFailing(reason);
    ++m_Failures;
    delay = GetReconnectDelayMillis(&m_Failures, m_Timings);
  }
  if (!line.empty()) GetJexXLog().Write(line);
  return delay;
}

// Waits until the deadline, a stop, or, when asked, a pool change, and checks again after each
// wake. A pool change noted while not waiting for one stays set until the next full-pool pause,
// which then returns at once.
void CJexXTcpForwardingClientSocket::Pause(uint32_t milliseconds, bool wakeOnChange) {
  const uint64_t deadline = platform::GetMonotonicMillis() + milliseconds;
  platform::MutexLock lock(m_PauseMutex);
  while (m_StopFlag.GetValue() == 0 && !(wakeOnChange && m_PoolChanged)) {
    const uint64_t now = platform::GetMonotonicMillis();
    if (now >= deadline) break;
    m_PauseChanged.WaitFor(static_cast<uint32_t>(deadline - now));
  }
  if (wakeOnChange) m_PoolChanged = false;
}

void CJexXTcpForwardingClientSocket::NotifyPoolChanged() {
  platform::MutexLock lock(m_PauseMutex);
  m_PoolChanged = true;
  m_PauseChanged.SignalAll();
}

bool CJexXTcpForwardingClientSocket::OpenServerSideSocket(std::string *error) {
  if (m_StopFlag.GetValue() != 0) return false;
  auto *tunnel = new (std::nothrow) CJexXClientSocketWithHeartbeat;
  if (tunnel == nullptr) {
    SetError(error, GetLanguageText("Memory not enough."));
    return false;
  }
  // A stop ends a connect or handshake that takes long.
  tunnel->StopWith(&m_StopBeacon);
  // The handshake runs here rather than on the tunnel's thread, so that a server that accepts
  // connections but fails every handshake is retried with the back-off like one that refuses them.
  if (!tunnel->ConnectByName(m_NetType, m_NetProtocol, m_ForwardingHost, m_ForwardingPort, error) ||
      !tunnel->Handshake(m_Timings.answerMillis, error)) {
    delete tunnel;
    return false;
  }
  {
    CJexXLockGuard guard(m_SettingsLock);
    m_Settings.CopyFrom(tunnel->GetSettings());
  }
  // A stop during the handshake discards the tunnel with an empty error; the maintainer sees the
  // stop and breaks without counting it.
  if (m_StopFlag.GetValue() != 0) {
    delete tunnel;
    SetError(error, "");
    return false;
  }
  // Until Add succeeds this method owns the tunnel and deletes it on each failure; after Add, a
  // failed Start takes it out through the container instead.
  if (!m_ServerSide.Add(tunnel)) {
    delete tunnel;
    return false;
  }
  // Timings are applied only once the tunnel is in the pool and before its thread starts.
  tunnel->SetTimeoutMillis(IdleMillis(m_TimeoutSeconds));
  tunnel->SetHeartbeatMillis(m_Timings.heartbeatMillis);
  tunnel->SetAnswerMillis(m_Timings.answerMillis);
  tunnel->SetFrameGapMillis(m_Timings.frameGapMillis);
  tunnel->SetFrameBudget(&m_FrameBudget);
  if (!tunnel->Start(true, {&OnServerSideClose, this}, {&OnServerSideData, this}, {}, error)) {
    m_ServerSide.Remove(tunnel, true);
    return false;
  }
  return true;
}

// Connects the local destination for a paired tunnel and links the two sockets as partners. Starts
// the mapping socket on its own thread, or on the tunnel's thread, according to whether the
// negotiated settings use frames.
bool CJexXTcpForwardingClientSocket::OpenMappingSideSocket(CJexXClientSocketWithHeartbeat *tunnel) {
  if (m_StopFlag.GetValue() != 0) return false;
  auto *mapping = new (std::nothrow) CJexXClientSocket;
  if (mapping == nullptr) return false;
  // The tunnel's end (or the client's stop, which ends the tunnel) ends a connect that takes long.
  mapping->StopWith(tunnel);
  std::string error;
  if (!mapping->ConnectByName(m_DestinationNetType, m_DestinationNetProtocol, m_HostAddr, m_Port, &error)) {
    delete mapping;
    return false;
  }
  if (!m_MappingSide.Add(mapping)) {
    delete mapping;
    return false;
  }
  // A server or local service that vanishes frees the pair (a socket that takes no keep-alive
  // still relays).
  (void)tunnel->UseKeepAlive(m_Timings.keepAlive, nullptr);
  (void)mapping->UseKeepAlive(m_Timings.keepAlive, nullptr);
  tunnel->SetPartner(mapping);
  mapping->SetPartner(tunnel);
  mapping->SetTimeoutMillis(IdleMillis(m_TimeoutSeconds));
  bool started;
  if (tunnel->GetSettings().UsesFrames()) {
    // Coding costs processor time: each direction codes on its own thread.
    started = mapping->Start(true, {&OnMappingSideClose, this}, {&OnMappingSideData, this}, {}, &error);
  } else {
    // Raw bytes pass unchanged both ways: the tunnel's thread serves both sockets.
    mapping->SetVerbatimRelay(kNoSendLimit);
    started = mapping->StartBesidePartner(true, {&OnMappingSideClose, this}, {&OnMappingSideData, this}, {}, &error);
  }
  // Unlinks both partners before removing the mapping, so the tunnel no longer refers to it.
  if (!started) {
    tunnel->SetPartner(nullptr);
    mapping->SetPartner(nullptr);
    m_MappingSide.Remove(mapping, true);
    return false;
  }
  return true;
}

// Runs from the tunnel's data callback when a pair record arrives; a tunnel that cannot begin
// relaying or get its mapping is stopped.
void CJexXTcpForwardingClientSocket::Pair(CJexXClientSocketWithHeartbeat *tunnel, const char *bytes, int32_t count) {
  if (!tunnel->BeginRelay()) {
    tunnel->SetStopFlag(1);
    return;
  }
  // Counts the mapping socket: a failed open gives the count back, and after success CloseSide
  // drops it.
  m_LiveCount.Increment();
  if (!OpenMappingSideSocket(tunnel)) {
    tunnel->SetStopFlag(1);
    m_LiveCount.Decrement();
    return;
  }
  // The tunnel has left the unpaired pool, so the maintainer is woken to open a replacement.
  NotifyPoolChanged();
  // Each successful GetPartnerBusy here and in the callbacks below is matched by ReleaseBusy on
  // its path.
  CJexXSocket *mapping = tunnel->GetPartnerBusy();
  if (mapping == nullptr) {
    tunnel->SetStopFlag(1);
    return;
  }
  // Bytes that came with the pair record are the first data of the pair.
  if (count > 0 && !RelayData(tunnel, kRelayToMapping, mapping, bytes, count)) StopBoth(mapping, tunnel);
  mapping->ReleaseBusy();
}

// Once relaying, tunnel bytes go straight to the mapping socket. Before that they are parsed as
// tunnel records: kMore waits for more bytes, an answer or pair marks the server as working, and a
// broken record stops the tunnel.
void CJexXTcpForwardingClientSocket::OnServerSideData(void *context, CJexXSocket *socket, const char *bytes,
                                                      int32_t count) {
  auto *client = static_cast<CJexXTcpForwardingClientSocket *>(context);
  auto *tunnel = static_cast<CJexXClientSocketWithHeartbeat *>(socket);
  if (tunnel->IsRelaying()) {
    CJexXSocket *mapping = tunnel->GetPartnerBusy();
    if (mapping == nullptr) {
      tunnel->SetStopFlag(1);
      return;
    }
    if (!RelayData(tunnel, kRelayToMapping, mapping, bytes, count)) StopBoth(mapping, tunnel);
    mapping->ReleaseBusy();
    return;
  }
  switch (tunnel->TakeRecords(&bytes, &count)) {
    case JexXTunnelRecords::kMore:
      return;
    case JexXTunnelRecords::kAnswered:
      client->NoteServerWorks();
      return;
    case JexXTunnelRecords::kBroken:
      tunnel->SetStopFlag(1);
      return;
    case JexXTunnelRecords::kPair:
      client->NoteServerWorks();
      client->Pair(tunnel, bytes, count);
      return;
  }
}

// Relays local bytes toward the server; with no partner, the bytes are dropped.
void CJexXTcpForwardingClientSocket::OnMappingSideData(void *, CJexXSocket *socket, const char *bytes, int32_t count) {
  // A mapping-side socket's partner is always a tunnel.
  auto *tunnel = static_cast<CJexXClientSocketWithHeartbeat *>(socket->GetPartnerBusy());
  if (tunnel == nullptr) return;
  if (!RelayData(tunnel, kRelayToServer, socket, bytes, count)) StopBoth(tunnel, socket);
  tunnel->ReleaseBusy();
}

// Shared close path: stops and unlinks the partner so the pair ends together, then removes this
// socket, drops its live count and wakes the maintainer.
void CJexXTcpForwardingClientSocket::CloseSide(CJexXSocket *socket, CJexXClientSocketContainer &container) {
  if (CJexXSocket *partner = socket->GetPartnerBusy()) {
    // After a normal end of the pair the partner ends in order all the same.
    partner->SetStopFlag(1);
    partner->SetPartner(nullptr);
    partner->ReleaseBusy();
  }
  container.Remove(socket, false);
  m_LiveCount.Decrement();
  NotifyPoolChanged();
}

void CJexXTcpForwardingClientSocket::OnServerSideClose(void *context, CJexXSocket *socket) {
  auto *client = static_cast<CJexXTcpForwardingClientSocket *>(context);
  auto *tunnel = static_cast<CJexXClientSocketWithHeartbeat *>(socket);
  // Noted before the pool hears of the end, so that the maintainer's next look counts it.
  if (!tunnel->IsRelaying() && client->m_StopFlag.GetValue() == 0) {
    std::string reason = tunnel->GetFault();
    if (reason.empty() && tunnel->GetEnd() == JexXConnectionEnd::kError)
      reason = GetLanguageText("CJexXTcpForwardingClientSocket->The connection of a waiting tunnel failed.");
    if (!reason.empty()) client->NoteTunnelLost(reason);
  }
  // Before the live count drops: Stop may then return and take the budget with the client.
  tunnel->EndRelay();
  client->CloseSide(socket, client->m_ServerSide);
}

void CJexXTcpForwardingClientSocket::OnMappingSideClose(void *context, CJexXSocket *socket) {
  auto *client = static_cast<CJexXTcpForwardingClientSocket *>(context);
  client->CloseSide(socket, client->m_MappingSide);
}

// Stops every client before destroying them, since each client's Stop waits for its maintainer and
// sockets.
CJexXTcpForwardingClientManager::~CJexXTcpForwardingClientManager() {
  StopAll();
  CJexXLockGuard guard(m_Lock);
  m_Clients.clear();
}

bool CJexXTcpForwardingClientManager::Add(int32_t timeoutMillis, const std::string &forwardingHost,
                                          int32_t forwardingPort, int32_t netType, int32_t netProtocol,
                                          const std::string &hostAddr, int32_t port, int32_t destinationNetType,
                                          int32_t destinationNetProtocol, std::string *error) {
  try {
    auto client = std::make_unique<CJexXTcpForwardingClientSocket>();
    // Milliseconds are truncated to whole seconds, e.g. 2500 gives 2 and anything below 1000 gives
    // 0.
    client->m_TimeoutSeconds = timeoutMillis / 1000;
    client->SetForwardingServer(forwardingHost, forwardingPort);
    client->m_NetType = netType;
    client->m_NetProtocol = netProtocol;
    client->m_HostAddr = hostAddr;
    client->m_Port = port;
    client->m_DestinationNetType = destinationNetType;
    client->m_DestinationNetProtocol = destinationNetProtocol;
    CJexXLockGuard guard(m_Lock);
    // Copied under the lock, so each new client takes the manager's current timings.
    client->SetTimings(m_Timings);
    m_Clients.push_back(std::move(client));
    return true;
  } catch (const std::bad_alloc &) {
  }
  SetError(error, GetLanguageText("Memory not enough."));
  return false;
}

void CJexXTcpForwardingClientManager::SetTimings(const CJexXForwardingTimings &timings) {
  CJexXLockGuard guard(m_Lock);
  m_Timings = timings;
}

// Tries every client even after a failure, and error keeps the text of the last one. The result is
// true when there are no clients or at least one started, e.g. 3 clients with 2 failures gives
// true.
bool CJexXTcpForwardingClientManager::StartAll(std::string *error) {
  if (IsStarted()) return true;
  size_t failures = 0;
  size_t count = 0;
  {
    CJexXLockGuard guard(m_Lock);
    count = m_Clients.size();
    for (const auto &client : m_Clients) {
      std::string failure;
      if (client->Start(&failure)) continue;
      ++failures;
      SetError(error, failure);
    }
    m_Started.SetValue(1);
  }
  return count == 0 || failures < count;
}

void CJexXTcpForwardingClientManager::StopAll() {
  CJexXLockGuard guard(m_Lock);
  // Stops the clients one by one under the lock; each Stop returns only when its maintainer and
  // sockets have ended.
  for (const auto &client : m_Clients) client->Stop();
  m_Started.SetValue(0);
}

// Adds one per-client count across all clients under the lock; the total can change as soon as the
// lock is released.
template <typename Count>
int32_t CJexXTcpForwardingClientManager::Sum(Count count) {
  CJexXLockGuard guard(m_Lock);
  int32_t sum = 0;
  for (const auto &client : m_Clients) sum += count(*client);
  return sum;
}

int32_t CJexXTcpForwardingClientManager::GetCount() {
  CJexXLockGuard guard(m_Lock);
  return static_cast<int32_t>(m_Clients.size());
}

int32_t CJexXTcpForwardingClientManager::GetLiveSocketsCount() {
  return Sum([](CJexXTcpForwardingClientSocket &client) { return client.GetLiveCount(); });
}

int32_t CJexXTcpForwardingClientManager::GetServerSideClientsCount() {
  return Sum([](CJexXTcpForwardingClientSocket &client) { return client.GetServerSideCount(); });
}

int32_t CJexXTcpForwardingClientManager::GetMappingSideClientsCount() {
  return Sum([](CJexXTcpForwardingClientSocket &client) { return client.GetMappingSideCount(); });
}

int32_t CJexXTcpForwardingClientManager::GetReadyClientsCount() {
  return Sum([](CJexXTcpForwardingClientSocket &client) { return client.GetReadyCount(); });
}
