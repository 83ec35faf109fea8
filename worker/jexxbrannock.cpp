#include "worker/jexxbrannock.h"

#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxthread.h"

namespace {

constexpr const char *kUnreachable = "CJexXBrannock->Can't connect to mapping host %s: %s";
constexpr const char *kUnreachableSkipped = "Brannock.Skipped:";

int32_t CapConnections(int32_t requested) {
  // Each pair is served by one thread; the cap keeps a mapping well inside the live-thread limit
  // with room for the rest of the worker.
  const int32_t cap = GetMaxThreadCount() / 2;
  return requested == -1 || requested > cap ? cap : requested;
}

// Ends both sockets of a pair (their threads notice at once).
void StopPair(CJexXSocket *a, CJexXSocket *b) {
  if (a != nullptr) a->SetStopFlag(1);
  if (b != nullptr) b->SetStopFlag(1);
}

// Relays one chunk to the partner; a send that moves fewer bytes than it was given ends the pair,
// so no byte is ever dropped while the pair goes on. A receiver that does not read is waited for.
// The partner may be served by another thread that lets it go meanwhile: it is held busy while it is used.
void RelayToPartner(CJexXSocket *source, const char *bytes, int32_t count) {
  CJexXSocket *partner = source->GetPartnerBusy();
  if (partner == nullptr || partner->Send(bytes, count, nullptr, kNoSendLimit) < count) StopPair(source, partner);
  if (partner != nullptr) partner->ReleaseBusy();
}

}  // namespace

CJexXBrannock::CJexXBrannock(int32_t transport, int32_t family, int32_t listenPort, const std::string &destination,
                             int32_t destinationTransport, int32_t destinationFamily, int32_t maxConnections)
    : m_MaxConnections(CapConnections(maxConnections)),
      m_ListenPort(listenPort),
      m_Transport(transport),
      m_Family(family),
      m_Destination(destination),
      m_DestinationTransport(destinationTransport),
      m_DestinationFamily(destinationFamily),
      m_UnreachableLog(kUnreachableSkipped) {}

CJexXBrannock::~CJexXBrannock() { Stop(); }

bool CJexXBrannock::Start(std::string *error) {
  if (IsRunning()) return true;
  return m_Server.Start(m_Transport, m_Family, m_ListenPort, m_MaxConnections, {&OnServerConnect, this},
                        {&OnServerData, this}, {&OnServerClose, this}, error);
}

bool CJexXBrannock::IsRunning() { return m_Server.IsValid(); }

void CJexXBrannock::Stop() {
  m_Server.Shutdown();
  m_Destinations.WaitForZero();
  CJexXLockGuard guard(m_LogLock);
  m_UnreachableLog.Flush(true);
}

void CJexXBrannock::LogUnreachable(const std::string &reason) {
  CJexXLockGuard guard(m_LogLock);
  m_UnreachableLog.Write(FormatLanguageText(kUnreachable, m_Destination, reason));
}

void CJexXBrannock::OnServerConnect(void *context, CJexXSocket *accepted) {
  auto *mapping = static_cast<CJexXBrannock *>(context);
  auto *destination = new (std::nothrow) CJexXClientSocket;
  if (destination == nullptr) {
    accepted->SetStopFlag(1);
    return;
  }
  // A stop of the accepted side (the server stopping) ends a connect that takes long.
  destination->StopWith(accepted);
  if (accepted->IsDatagram()) {
    if (!mapping->StartDatagramRelay(accepted, destination)) {
      accepted->SetStopFlag(1);
      delete destination;
    }
    return;
  }
  std::string error;
  if (!destination->ConnectTo(mapping->m_DestinationTransport, mapping->m_DestinationFamily, mapping->m_Destination,
                              0, &error)) {
    if (!destination->IsWaitInterrupted()) mapping->LogUnreachable(error);
    accepted->SetStopFlag(1);
    delete destination;
    return;
  }
  // A socket that takes no keep-alive still relays.
  (void)accepted->UseKeepAlive(mapping->m_KeepAlive, nullptr);
  (void)destination->UseKeepAlive(mapping->m_KeepAlive, nullptr);
  destination->SetPartner(accepted);
  accepted->SetPartner(destination);
  // The relay callbacks pass every chunk on unchanged: the pair may move it inside the kernel.
  destination->SetVerbatimRelay(kNoSendLimit);
  mapping->m_Destinations.Increment();
  if (!destination->StartBesidePartner(false, {&OnDestinationClose, mapping}, {&OnDestinationData, mapping}, {},
                                       &error)) {
    mapping->m_Destinations.Decrement();
    accepted->SetStopFlag(1);
    accepted->SetPartner(nullptr);
    delete destination;
  }
}

bool CJexXBrannock::StartDatagramRelay(CJexXSocket *accepted, CJexXClientSocket *destination) {
  destination->SetPartner(accepted);
  accepted->SetPartner(destination);
  m_Destinations.Increment();
  std::string error;
  if (destination->StartConnecting(m_DestinationTransport, m_DestinationFamily, m_Destination,
                                   {&OnDestinationClose, this}, {&OnDestinationData, this}, &error))
    return true;
  m_Destinations.Decrement();
  accepted->SetPartner(nullptr);
  return false;
}

void CJexXBrannock::OnServerData(void *, CJexXSocket *accepted, const char *bytes, int32_t count) {
  RelayToPartner(accepted, bytes, count);
}

void CJexXBrannock::OnDestinationData(void *, CJexXSocket *destination, const char *bytes, int32_t count) {
  RelayToPartner(destination, bytes, count);
}

void CJexXBrannock::OnDestinationClose(void *context, CJexXSocket *destination) {
  auto *mapping = static_cast<CJexXBrannock *>(context);
  destination->StopPartner();
  // Only destinations of this mapping are served with this callback.
  const std::string &failure = static_cast<CJexXClientSocket *>(destination)->GetConnectError();
  if (!failure.empty()) mapping->LogUnreachable(failure);
  // The last touch of the mapping: Stop may return from here on.
  mapping->m_Destinations.Decrement();
}

void CJexXBrannock::OnServerClose(void *, CJexXSocket *accepted) {
  // Only the mapping's own destinations are linked to its accepted sockets.
  auto *destination = static_cast<CJexXClientSocket *>(accepted->GetPartner());
  if (destination == nullptr) return;
  accepted->SetPartner(nullptr);
  // Its thread, when it has one of its own, ends and deletes it without this thread waiting.
  destination->Release();
}

CJexXBrannockManager::~CJexXBrannockManager() {
  CJexXLockGuard guard(m_Lock);
  m_Mappings.clear();
}

bool CJexXBrannockManager::Add(int32_t transport, int32_t family, int32_t listenPort, uint32_t idleTimeoutMillis,
                               const std::string &destination, int32_t destinationTransport,
                               int32_t destinationFamily, int32_t maxConnections, std::string *error) {
  std::unique_ptr<CJexXBrannock> mapping(new (std::nothrow) CJexXBrannock(
      transport, family, listenPort, destination, destinationTransport, destinationFamily, maxConnections));
  if (mapping != nullptr) {
    mapping->GetServer().SetTimeoutMillis(idleTimeoutMillis);
    try {
      CJexXLockGuard guard(m_Lock);
      m_Mappings.push_back(std::move(mapping));
      return true;
    } catch (const std::bad_alloc &) {
    }
  }
  if (error != nullptr) *error = GetLanguageText("Memory not enough.");
  return false;
}

bool CJexXBrannockManager::StartAll(bool tolerant, std::string *error) {
  std::string errors;
  size_t failures = 0;
  size_t count = 0;
  {
    CJexXLockGuard guard(m_Lock);
    count = m_Mappings.size();
    for (const auto &mapping : m_Mappings) {
      std::string failure;
      if (mapping->Start(&failure)) continue;
      if (!tolerant) {
        errors = failure;
        failures = count;
        break;
      }
      ++failures;
      errors += (errors.empty() ? "" : "\r\n") + failure;
    }
  }
  if (error != nullptr) *error = errors;
  if (!tolerant && failures > 0) {
    StopAll();
    return false;
  }
  return !(count > 0 && failures == count);
}

void CJexXBrannockManager::StopAll() {
  CJexXLockGuard guard(m_Lock);
  for (const auto &mapping : m_Mappings) mapping->Stop();
}

int32_t CJexXBrannockManager::GetCount() {
  CJexXLockGuard guard(m_Lock);
  return static_cast<int32_t>(m_Mappings.size());
}

int32_t CJexXBrannockManager::GetClientsCount() {
  CJexXLockGuard guard(m_Lock);
  int32_t clients = 0;
  for (const auto &mapping : m_Mappings) clients += mapping->GetServer().GetConnectionCount();
  return clients;
}
