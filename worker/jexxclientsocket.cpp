/*
 * Opens outgoing connections and serves them either on a new connection thread with its own loop
 * or on the partner's loop when called on that loop's thread. Host names go through the DNS lookup
 * unless they are dotted IPv4 addresses. StartConnecting moves the lookup and connect onto the new
 * thread and holds sends made meanwhile under m_HoldMutex; SendHeld then sends them before any
 * later send. m_ThreadCount is raised by StoreCallbacks and dropped by FailStart or
 * OnConnectionEnd, and the results of Leave and GiveUp decide which side deletes the socket.
 */
#include "worker/jexxclientsocket.h"

#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxthread.h"
#include "platform/errortext.h"
#include "platform/thread.h"
#include "worker/jexxdnslookup.h"
#include "worker/jexxhostport.h"

namespace {

using platform::SetError;

// What the new connection thread is handed. Without an endpoint the thread connects first, to
// host and port, and makes the endpoint itself.
struct CJexXClientStart {
  CJexXClientSocket *client;
  CJexXConnectionLoop *loop;
  // Null only for StartConnecting: ThreadMain then connects through ConnectOnThread, which makes
  // the endpoint.
  CJexXLoopEndpoint *endpoint;
  // Read only when endpoint is null; Start fills these with zeros and an empty host.
  int32_t transport;
  int32_t family;
  std::string host;
  int32_t port;
};

}  // namespace

CJexXClientSocket::CJexXClientSocket() { m_HalfClosedMillis.SetValue(static_cast<int32_t>(kHalfClosedLimitMillis)); }

// The stop flag ends a running loop (DueEnd sees it), and WaitThreads keeps the members alive
// until that thread has finished with them.
CJexXClientSocket::~CJexXClientSocket() {
  Shutdown();
  WaitThreads();
}

void CJexXClientSocket::ResetForConnect() {
  // Shutdown, except that the stop flag, cleared again below, need not wake anyone in between.
  Close(true);
  m_OnConnect = {};
  m_OnData = {};
  m_OnClose = {};
  // A previous Shutdown left the flag at 1, which would make the next loop end the new connection
  // with kStop on its first pass.
  SetStopFlag(0);
}

bool CJexXClientSocket::ConnectResolved(int32_t transport, int32_t family, const std::string &host, int32_t port,
                                        std::string *error) {
  std::string address = host;
  if (!IsIPv4Address(host)) {
    std::string resolveError;
    // The socket is passed along so that a stop can end the lookup.
    if (!GetDnsLookup().Lookup(family, host, this, &address, &resolveError)) {
      SetError(error, resolveError);
      return false;
    }
  }
  return Connect(transport, family, port, address, error);
}

bool CJexXClientSocket::ConnectByName(int32_t transport, int32_t family, const std::string &host, int32_t port,
                                      std::string *error) {
  ResetForConnect();
  return ConnectResolved(transport, family, host, port, error);
}

bool CJexXClientSocket::ConnectTo(int32_t transport, int32_t family, const std::string &hostAndPort,
                                  int32_t defaultPort, std::string *error) {
  std::string host;
  int32_t port = defaultPort;
  if (!SplitHostPort(hostAndPort, &host, &port, defaultPort, error)) return false;
  return ConnectByName(transport, family, host, port, error);
}

bool CJexXClientSocket::StoreCallbacks(bool deleteWhenDone, CJexXSocketCloseCallback onClose,
                                       CJexXSocketDataCallback onData, CJexXSocketConnectCallback onConnect) {
  // Nothing would ever run or drop the count, so callers return true here; a delete-when-done
  // socket is already gone and must not be touched.
  if (!onClose.IsSet() && !onData.IsSet() && !onConnect.IsSet()) {
    if (deleteWhenDone) delete this;
    return false;
  }
  m_OnClose = onClose;
  m_OnData = onData;
  m_OnConnect = onConnect;
  m_DeleteWhenDone = deleteWhenDone;
  // Raised before any thread starts, so WaitThreads cannot return in the gap before the thread
  // exists.
  m_ThreadCount.Increment();
  return true;
}

bool CJexXClientSocket::FailStart(const char *literal, std::string *error) {
  SetError(error, GetLanguageText(literal));
  Close(true);
  // Undoes the increment made by StoreCallbacks.
  m_ThreadCount.Decrement();
  return false;
}

bool CJexXClientSocket::Start(bool deleteWhenDone, CJexXSocketCloseCallback onClose, CJexXSocketDataCallback onData,
                              CJexXSocketConnectCallback onConnect, std::string *error) {
  if (!StoreCallbacks(deleteWhenDone, onClose, onData, onConnect)) return true;
  // The loop takes the socket over here, so that sends from other threads (the partner's) are
  // posted to it from now on, before its thread runs.
  auto *loop = new (std::nothrow) CJexXConnectionLoop;
  auto *endpoint = new (std::nothrow) CJexXConnectionEndpoint(this, this, true);
  auto *start = new (std::nothrow) CJexXClientStart{this, loop, endpoint, 0, 0, {}, 0};
  // Any failed allocation or an invalid loop undoes all three allocations.
  if (loop == nullptr || endpoint == nullptr || start == nullptr || !loop->IsValid()) {
    delete start;
    delete endpoint;
    delete loop;
    platform::SleepMillis(kThreadStartRetryMillis);
    return FailStart("CJexXThread->Start thread failed.", error);
  }
  loop->Add(endpoint, nullptr);
  // The socket reports its own start message below; the thread's reason adds nothing for its caller.
  if (StartThread(&CJexXClientSocket::ThreadMain, start, nullptr)) return true;
  // Discard detaches the loop's output from the socket and releases the handle before the loop
  // goes, so later sends no longer reach it.
  loop->Discard(endpoint);
  delete loop;
  delete start;
  platform::SleepMillis(kThreadStartRetryMillis);
  return FailStart("CJexXThread->Start thread failed.", error);
}

bool CJexXClientSocket::StartConnecting(int32_t transport, int32_t family, const std::string &hostAndPort,
                                        CJexXSocketCloseCallback onClose, CJexXSocketDataCallback onData,
                                        std::string *error) {
  std::string host;
  int32_t port = 0;
  if (!SplitHostPort(hostAndPort, &host, &port, 0, error)) return false;
  ResetForConnect();
  if (!StoreCallbacks(false, onClose, onData, {})) return true;
  {
    platform::MutexLock lock(m_HoldMutex);
    // Set before the thread exists, so any send from this point on is held instead of reaching a
    // socket that has not connected.
    m_HoldState.store(HoldState::kHolding);
  }
  auto *loop = new (std::nothrow) CJexXConnectionLoop;
  auto *start = new (std::nothrow) CJexXClientStart{this, loop, nullptr, transport, family, host, port};
  if (loop != nullptr && start != nullptr && loop->IsValid() &&
      StartThread(&CJexXClientSocket::ThreadMain, start, nullptr))
    return true;
  delete start;
  delete loop;
  {
    platform::MutexLock lock(m_HoldMutex);
    // Back to kNone: Send again goes straight to CJexXSocket::Send.
    m_HoldState.store(HoldState::kNone);
    m_Held.clear();
    m_HeldBytes = 0;
  }
  platform::SleepMillis(kThreadStartRetryMillis);
  return FailStart("CJexXThread->Start thread failed.", error);
}

bool CJexXClientSocket::StartBesidePartner(bool deleteWhenDone, CJexXSocketCloseCallback onClose,
                                           CJexXSocketDataCallback onData, CJexXSocketConnectCallback onConnect,
                                           std::string *error) {
  CJexXSocket *partner = GetPartner();
  const std::shared_ptr<CJexXSocketOutput> output = partner != nullptr ? partner->GetOutput() : nullptr;
  CJexXConnectionLoop *loop = output != nullptr ? output->GetLoopOnThisThread() : nullptr;
  CJexXLoopEndpoint *host = loop != nullptr ? loop->Find(partner) : nullptr;
  // Any null link in partner, output, loop on this thread or the partner's endpoint means no
  // shared loop, so a thread of its own is started.
  if (host == nullptr) return Start(deleteWhenDone, onClose, onData, onConnect, error);
  if (!StoreCallbacks(deleteWhenDone, onClose, onData, onConnect)) return true;
  auto *endpoint = new (std::nothrow) CJexXConnectionEndpoint(this, this, true);
  if (endpoint == nullptr) return FailStart("Memory not enough.", error);
  // The partner's endpoint is its host: ending the host first ends this endpoint, and Add applies
  // the verbatim limit only when both are streams.
  loop->Add(endpoint, host, m_VerbatimLimitMillis);
  m_OnConnect(this);
  // Without on-data nothing is read, so the service ends at once in order.
  if (!m_OnData.IsSet()) loop->End(endpoint, JexXConnectionEnd::kNormal);
  return true;
}

void CJexXClientSocket::ThreadMain(void *context, CJexXThread *) {
  const CJexXClientStart start = *static_cast<CJexXClientStart *>(context);
  // The start block is copied first, so it is freed on every path through this function.
  delete static_cast<CJexXClientStart *>(context);
  CJexXClientSocket *client = start.client;
  start.loop->Bind();
  // On failure on-close has already run and the socket may be deleted, so only the loop is
  // touched.
  if (start.endpoint == nullptr &&
      !client->ConnectOnThread(start.loop, start.transport, start.family, start.host, start.port)) {
    delete start.loop;
    return;
  }
  client->m_OnConnect(client);
  if (client->m_OnData.IsSet())
    start.loop->Run();
  else
    start.loop->End(start.loop->Find(client), JexXConnectionEnd::kNormal);
  // The loop's destructor ends any endpoint still in it with kStop.
  delete start.loop;
}

bool CJexXClientSocket::ConnectOnThread(CJexXConnectionLoop *loop, int32_t transport, int32_t family,
                                        const std::string &host, int32_t port) {
  std::string error;
  CJexXConnectionEndpoint *endpoint = nullptr;
  if (ConnectResolved(transport, family, host, port, &error)) {
    endpoint = new (std::nothrow) CJexXConnectionEndpoint(this, this, true);
    if (endpoint == nullptr) error = GetLanguageText("Memory not enough.");
  }
  if (endpoint == nullptr) {
    {
      platform::MutexLock lock(m_HoldMutex);
      // kRefusing makes later sends return 0 instead of being held with nothing left to send them.
      m_HoldState.store(HoldState::kRefusing);
      m_Held.clear();
      m_HeldBytes = 0;
    }
    // A stop is no failure of the destination.
    if (!IsWaitInterrupted()) m_ConnectError = error;
    // Runs on-close, closes the socket and drops the thread count, which may delete this.
    OnConnectionEnd(this, -1, JexXConnectionEnd::kError);
    return false;
  }
  loop->Add(endpoint, nullptr);
  // What was held goes out first; a stream socket's sends go through the loop, on its thread.
  if (!SendHeld()) SetStopFlag(1);
  return true;
}

bool CJexXClientSocket::SendHeld() {
  // Repeats because sends may be held while a batch goes out; the state becomes kNone only when
  // the list is found empty under the lock. Example: three held sends go out while a fourth is
  // held; the second pass sends it and the third pass switches to kNone.
  for (;;) {
    std::vector<HeldSend> held;
    {
      platform::MutexLock lock(m_HoldMutex);
      if (m_Held.empty()) {
        m_HoldState.store(HoldState::kNone);
        return true;
      }
      held.swap(m_Held);
      m_HeldBytes = 0;
    }
    for (const HeldSend &send : held) {
      const auto length = static_cast<int32_t>(send.bytes.size());
      // The base Send is called directly because this class's Send would hold the bytes again
      // while the state is kHolding.
      if (CJexXSocket::Send(send.bytes.data(), length, nullptr, send.limitMillis) < length) {
        platform::MutexLock lock(m_HoldMutex);
        m_HoldState.store(HoldState::kRefusing);
        m_Held.clear();
        m_HeldBytes = 0;
        return false;
      }
    }
  }
}

int32_t CJexXClientSocket::Send(const void *data, int32_t length, CJexXIntLock *stop, uint32_t limitMillis) {
  // An unlocked look first; it is checked again under the lock because SendHeld may switch to
  // kNone in between, and the call then falls through to a normal send.
  if (m_HoldState.load() != HoldState::kNone) {
    platform::MutexLock lock(m_HoldMutex);
    const HoldState state = m_HoldState.load();
    if (state == HoldState::kRefusing || data == nullptr || length <= 0) return 0;
    if (state == HoldState::kHolding) {
      // Written as a subtraction so the sum cannot overflow. Example: with 204800 bytes held, a
      // 102400-byte send exceeds 262144 - 204800 = 57344 and takes nothing.
      if (length > kConnectHoldBytes - m_HeldBytes) return 0;
      try {
        const char *bytes = static_cast<const char *>(data);
        m_Held.push_back({std::vector<char>(bytes, bytes + length), limitMillis});
      } catch (const std::bad_alloc &) {
        return 0;
      }
      m_HeldBytes += length;
      return length;
    }
  }
  return CJexXSocket::Send(data, length, stop, limitMillis);
}

void CJexXClientSocket::OnConnectionData(CJexXSocket *, const char *bytes, int32_t count) {
  m_OnData(this, bytes, count);
}

void CJexXClientSocket::OnConnectionEnd(CJexXSocket *, int, JexXConnectionEnd end) {
  // Set before on-close so that the callback can read GetEnd.
  m_End = end;
  m_OnClose(this);
  Close(end != JexXConnectionEnd::kNormal);
  // Read before the count drops: then another thread may delete a socket that is not ours to delete.
  const bool deleteClient = m_DeleteWhenDone;
  if (m_ThreadCount.Leave() || deleteClient) delete this;
}

bool CJexXClientSocket::Shutdown() {
  // Set before Close, so the loop sees a stop rather than only a changed handle.
  SetStopFlag(1);
  return Close(true);
}

void CJexXClientSocket::WaitThreads() { m_ThreadCount.WaitForZero(); }

void CJexXClientSocket::Release() {
  SetPartner(nullptr);
  StopWith(nullptr);
  Shutdown();
  // A true result means no thread serves the socket; otherwise the thread's OnConnectionEnd
  // deletes it through Leave.
  if (m_ThreadCount.GiveUp()) delete this;
}
