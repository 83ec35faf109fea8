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

// What the new connection thread is handed.
struct CJexXClientStart {
  CJexXClientSocket *client;
  CJexXConnectionLoop *loop;
  CJexXLoopEndpoint *endpoint;
};

}  // namespace

CJexXClientSocket::CJexXClientSocket() { m_HalfClosedMillis.SetValue(static_cast<int32_t>(kHalfClosedLimitMillis)); }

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
    if (!GetDnsLookup().Lookup(family, host, &address, &resolveError)) {
      SetError(error, resolveError);
      return false;
    }
  }
  m_OnConnect = {};
  m_OnData = {};
  m_OnClose = {};
  SetStopFlag(0);
  return Connect(transport, family, port, address, error);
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

bool CJexXClientSocket::FailStart(const char *literal, std::string *error) {
  SetError(error, GetLanguageText(literal));
  Close(true);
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
  auto *start = new (std::nothrow) CJexXClientStart{this, loop, endpoint};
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
  loop->Discard(endpoint);
  delete loop;
  delete start;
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
  if (host == nullptr) return Start(deleteWhenDone, onClose, onData, onConnect, error);
  if (!StoreCallbacks(deleteWhenDone, onClose, onData, onConnect)) return true;
  auto *endpoint = new (std::nothrow) CJexXConnectionEndpoint(this, this, true);
  if (endpoint == nullptr) return FailStart("Memory not enough.", error);
  loop->Add(endpoint, host, m_VerbatimLimitMillis);
  m_OnConnect(this);
  if (!m_OnData.IsSet()) loop->End(endpoint, JexXConnectionEnd::kNormal);
  return true;
}

void CJexXClientSocket::ThreadMain(void *context, CJexXThread *) {
  const CJexXClientStart start = *static_cast<CJexXClientStart *>(context);
  delete static_cast<CJexXClientStart *>(context);
  CJexXClientSocket *client = start.client;
  start.loop->Bind();
  client->m_OnConnect(client);
  if (client->m_OnData.IsSet())
    start.loop->Run();
  else
    start.loop->End(start.endpoint, JexXConnectionEnd::kNormal);
  delete start.loop;
}

void CJexXClientSocket::OnConnectionData(CJexXSocket *, const char *bytes, int32_t count) {
  m_OnData(this, bytes, count);
}

void CJexXClientSocket::OnConnectionEnd(CJexXSocket *, int, JexXConnectionEnd end) {
  m_End = end;
  m_OnClose(this);
  Close(end != JexXConnectionEnd::kNormal);
  // Read before the count drops: then another thread may delete a socket that is not ours to delete.
  const bool deleteClient = m_DeleteWhenDone;
  m_ThreadCount.Decrement();
  if (deleteClient) delete this;
}

bool CJexXClientSocket::Shutdown() {
  SetStopFlag(1);
  return Close(true);
}

void CJexXClientSocket::WaitThreads() {
  while (m_ThreadCount.GetValue() > 0) platform::SleepMillis(kThreadWaitMillis);
}
