#include "ipc/jexxxmlnamedpipe.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "foundation/jexxapp.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxthread.h"
#include "platform/errortext.h"
#include "platform/memory.h"
#include "platform/thread.h"

namespace {

constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kThreadStartFailed = "CJexXThread->Start thread failed.";
constexpr const char *kPipeClosed = "CJexXNamedPipe->The named pipe was closed by the other side.";
constexpr const char *kClientRefused = "CJexXNamedPipe->A client running as user %u was refused.";
constexpr const char *kTooMuchHeld =
    "CJexXNamedPipe->The unanswered messages on the named pipe pass %u bytes: the client holding the most was dropped.";
constexpr const char *kListenerThreadName = "NamedPipeServer";

// Log prefixes of the listener, each followed directly by the error text.
constexpr const char *kLogWrite = "NamedPipeServer.Write:";
constexpr const char *kLogRead = "NamedPipeServer.Read:";
constexpr const char *kLogReopen = "NamedPipeServer.Reopen:";
constexpr const char *kLogReopenConnect = "NamedPipeServer.Reopen.Connect:";
constexpr const char *kLogConnect = "NamedPipeServer.Connect:";
constexpr const char *kLogHandler = "NamedPipeServer.Handler:";
constexpr const char *kLogRequest = "NamedPipeServer.Request:";
constexpr const char *kLogSkipped = "NamedPipeServer.Skipped:";

// Empties the document and gives it the reply's declaration and root.
tinyxml2::XMLElement *StartReply(CJexXTinyXmlDoc &reply) {
  reply.Clear();
  (void)reply.SetDeclaration(kXmlCharsetUtf8);  // fails only for a document without storage, which prints nothing
  return reply.CreateRootElement(kPipeRootElement);
}

// The printed document followed by its zero byte, in stream.
bool FrameDocument(CJexXTinyXmlDoc &document, CJexXStream *stream, std::string *error) {
  std::string printError;
  if (!document.SaveToStream(*stream, &printError)) {
    platform::SetError(error, printError);
    return false;
  }
  const char zero = '\0';
  if (stream->Write(&zero, 1) != 1) {
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  return true;
}

// The same as bytes.
bool FrameDocument(CJexXTinyXmlDoc &document, std::string *bytes, std::string *error) {
  CJexXSerializationStream stream;
  if (!FrameDocument(document, &stream, error)) return false;
  bytes->assign(reinterpret_cast<const char *>(stream.GetBuffer()), stream.GetSize());
  return true;
}

}  // namespace

CJexXXmlLimits GetPipeRequestLimits() {
  CJexXXmlLimits limits;
  limits.maxNodes = kPipeRequestMaxNodes;
  limits.maxAttributes = kPipeRequestMaxAttributes;
  limits.maxElementAttributes = kPipeRequestMaxElementAttributes;
  limits.maxDepth = kPipeRequestMaxDepth;
  return limits;
}

bool LoadPipeRequest(CJexXStream &message, const CJexXXmlLimits &limits, CJexXTinyXmlDoc &request,
                     CJexXTinyXmlDoc &reply, std::string *refusal) {
  request.SetParseLimits(limits);
  std::string error;
  if (request.LoadFromStream(message, &error)) return true;
  tinyxml2::XMLElement *root = StartReply(reply);
  // Without a root (no memory) the reply goes out empty, which the client takes as a failure.
  (void)CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, false);
  (void)CJexXTinyXmlDoc::SetAttributeText(root, kPipeReturnMessageAttribute, error);
  // A request past the bounds is logged; bytes that are no document only get their answer.
  if (request.IsOverLimits()) platform::SetError(refusal, error);
  return false;
}

CJexXXmlNamedPipeServer::CJexXXmlNamedPipeServer(CJexXApp *owner) : m_Owner(owner), m_ClientLog(kLogSkipped) {}

CJexXXmlNamedPipeServer::~CJexXXmlNamedPipeServer() {
  (void)Shutdown();  // the listener closes what it owns; a close error changes nothing here
  while (m_ListenerCount.GetValue() > 0) platform::SleepMillis(kNamedPipeSleepMillis);
}

bool CJexXXmlNamedPipeServer::Start(const std::string &name, JexXPipeCommandHandler handler, void *context,
                                    std::string *error) {
  // Whatever a failed close of the earlier socket says, the descriptor is gone.
  (void)Shutdown();
  while (m_ListenerCount.GetValue() > 0) platform::SleepMillis(kNamedPipeSleepMillis);
  if (!m_Wake.IsValid()) {
    platform::SetError(error, m_Wake.GetError());
    return false;
  }
  const std::string fullName = std::string(kNamedPipePrefix) + name;
  std::string path;
  if (!platform::GetPipePath(fullName, &path, error)) return false;
  // A server of the name that is going away (the previous process, say) gets time to; one that
  // still serves afterwards keeps its pipe, and the socket's Listen refuses this start.
  WaitUntilPathGone(path, m_GoneWait);
  m_Handler = handler;
  m_HandlerContext = context;
  m_Stop.SetValue(0);
  m_Wake.Clear();
  m_LastFailure.clear();
  // The socket listens before Start returns, so a client may connect at once.
  if (!Open(fullName, error)) {
    m_Handler = nullptr;
    m_HandlerContext = nullptr;
    return false;
  }
  m_ListenerCount.Increment();
  std::string reason;
  if (!StartNamedThread(kListenerThreadName, &CJexXXmlNamedPipeServer::ListenerMain, this, &reason)) {
    m_Handler = nullptr;
    m_HandlerContext = nullptr;
    m_ListenerCount.Decrement();
    (void)Shutdown();  // no listener runs: this closes the socket here
    platform::SetError(error, reason.empty() ? GetLanguageText(kThreadStartFailed) : reason);
    return false;
  }
  return true;
}

bool CJexXXmlNamedPipeServer::IsStopped() { return m_Stop.GetValue() != 0; }

bool CJexXXmlNamedPipeServer::OwnsSockets() {
  return m_ListenerCount.GetValue() == 0 || m_ListenerThreadId.GetValue() == platform::GetCurrentThreadId();
}

bool CJexXXmlNamedPipeServer::Close() {
  if (!OwnsSockets()) {
    m_Wake.Signal();
    return true;
  }
  DropClients();
  m_Listener.Close();
  return true;
}

void CJexXXmlNamedPipeServer::Cancel() {
  m_Stop.SetValue(1);
  m_Wake.Signal();
}

bool CJexXXmlNamedPipeServer::Open(const std::string &fullName, std::string *error) {
  (void)Close();  // a failed close still releases the old sockets
  std::string path;
  if (!platform::GetPipePath(fullName, &path, error)) return false;
  if (!InitNullDaclSecurityAttributes(&m_Access, error)) return false;
  if (!m_Listener.Listen(path, m_Access, error)) return false;
  SetName(fullName);
  m_Connected.SetValue(0);
  return true;
}

bool CJexXXmlNamedPipeServer::Shutdown() {
  Cancel();
  return Close();
}

bool CJexXXmlNamedPipeServer::HasClient(const CJexXPipeConnection *client) const {
  return std::any_of(m_Clients.begin(), m_Clients.end(), [client](const auto &held) { return held.get() == client; });
}

void CJexXXmlNamedPipeServer::DropClient(const CJexXPipeConnection *client) {
  for (auto held = m_Clients.begin(); held != m_Clients.end(); ++held) {
    if (held->get() != client) continue;
    NoteReleased(client->GetHeldBytes());
    m_Clients.erase(held);
    break;
  }
  m_Connected.SetValue(static_cast<int32_t>(m_Clients.size()));
}

void CJexXXmlNamedPipeServer::DropClients() {
  while (!m_Clients.empty()) DropClient(m_Clients.back().get());
}

void CJexXXmlNamedPipeServer::NoteReleased(size_t bytes) {
  if (bytes >= kNamedPipeReleaseBytes) m_ReleaseDue = true;
}

void CJexXXmlNamedPipeServer::LogFailure(const char *prefix, const std::string &error) {
  const std::string line = prefix + error;
  if (line == m_LastFailure) return;
  m_LastFailure = line;
  GetJexXLog().Write(line);
}

void CJexXXmlNamedPipeServer::ListenerMain(void *context, CJexXThread *) {
  static_cast<CJexXXmlNamedPipeServer *>(context)->Listen();
}

void CJexXXmlNamedPipeServer::Listen() {
  m_ListenerThreadId.SetValue(platform::GetCurrentThreadId());
  {
    CJexXTinyXmlDoc reply(kXmlCharsetUtf8, false);
    while (!IsStopped()) {
      try {
        if (!m_Listener.IsOpen()) {
          std::string error;
          if (!Open(GetName(), &error)) {
            LogFailure(kLogReopen, error);
            platform::SleepMillis(kNamedPipeSleepMillis);
          }
          continue;
        }
        if (!ServeRound(reply)) break;
      } catch (const std::bad_alloc &) {
        GetJexXLog().Write(GetLanguageText(kMemoryNotEnough));
        DropClients();
      }
    }
  }
  m_ClientLog.Flush(true);
  CloseSockets();
  m_ListenerThreadId.SetValue(0);
  // The last step: the owner may delete the server as soon as the count is 0.
  m_ListenerCount.Decrement();
}

void CJexXXmlNamedPipeServer::CloseSockets() {
  DropClients();
  m_Listener.Close();
}

int CJexXXmlNamedPipeServer::NextWaitMillis() {
  int64_t wait = m_ClientLog.MillisUntilFlush();
  for (const auto &client : m_Clients) {
    // A whole message waits to be answered: no wait at all.
    if (!client->HasOutput() && client->HasMessage()) return 0;
    const int64_t stall = client->MillisUntilStalled(m_StallLimit);
    if (stall >= 0 && (wait < 0 || stall < wait)) wait = stall;
  }
  return static_cast<int>(std::min<int64_t>(wait, INT32_MAX));
}

bool CJexXXmlNamedPipeServer::ServeRound(CJexXTinyXmlDoc &reply) {
  std::vector<platform::PipePollItem> items(m_Clients.size() + 1);
  items[0].fd = m_Listener.GetFd();
  // At the bound, clients wait in the listen backlog until a place is free.
  items[0].wantRead = m_Clients.size() < kNamedPipeMaxClients;
  for (size_t i = 0; i < m_Clients.size(); ++i) {
    items[i + 1].fd = m_Clients[i]->GetFd();
    items[i + 1].wantRead = m_Clients[i]->WantsInput();
    items[i + 1].wantWrite = m_Clients[i]->HasOutput();
  }
  std::string error;
  switch (platform::WaitForPipes(&items, m_Wake.GetFd(), NextWaitMillis(), &error)) {
    case platform::PipeWaitResult::kFailed:
      LogFailure(kLogReopenConnect, error);
      platform::SleepMillis(kNamedPipeSleepMillis);
      return true;
    case platform::PipeWaitResult::kWoken:
      if (IsStopped()) return false;
      // A wake without a stop asks to let the clients go.
      m_Wake.Clear();
      DropClients();
      return true;
    default:
      break;
  }
  const std::vector<CJexXPipeConnection *> polled = Clients();
  for (size_t i = 0; i < polled.size(); ++i) {
    // A client may have been dropped meanwhile to keep within kNamedPipeMaxHeldBytes.
    if (HasClient(polled[i]) && !MoveBytes(*polled[i], items[i + 1])) DropClient(polled[i]);
  }
  if (items[0].readable) AcceptClients();

  // Every client with a whole message gets one answered, in turn from where the last round
  // left off.
  std::vector<CJexXPipeConnection *> turn = Clients();
  if (!turn.empty()) {
    std::rotate(turn.begin(), turn.begin() + static_cast<std::ptrdiff_t>(m_NextServed % turn.size()), turn.end());
    m_NextServed = m_NextServed % turn.size() + 1;
  }
  for (CJexXPipeConnection *client : turn) {
    if (IsStopped()) return false;
    if (client->HasOutput() || !client->HasMessage()) continue;
    bool drop = false;
    if (!ServeMessage(*client, reply, &drop)) return false;
    if (drop) DropClient(client);
  }
  EndIdleClients();
  m_ClientLog.Flush();
  if (m_ReleaseDue) {
    m_ReleaseDue = false;
    platform::ReleaseFreeMemory();
  }
  return true;
}

bool CJexXXmlNamedPipeServer::MoveBytes(CJexXPipeConnection &client, const platform::PipePollItem &ready) {
  std::string error;
  if (ready.writable && !client.Flush(&error)) {
    m_ClientLog.Write(kLogWrite + error);
    return false;
  }
  if (!ready.readable) return true;
  const size_t allowance = HeldBytesAllowance();
  if (!HasClient(&client)) return true;  // dropped as the one holding the most
  switch (client.Receive(allowance, &error)) {
    case CJexXPipeConnection::Input::kOpen:
      return true;
    case CJexXPipeConnection::Input::kEnded:
      // Its place is free at once for a client that comes next.
      return client.HasOutput() || client.HasMessage();
    case CJexXPipeConnection::Input::kTooLong:
      m_ClientLog.Write(kLogRead + FormatLanguageText(kNamedPipeMessageTooLong, kNamedPipeMaxMessageBytes));
      return false;
    case CJexXPipeConnection::Input::kNoMemory:
      m_ClientLog.Write(kLogRead + GetLanguageText(kMemoryNotEnough));
      return false;
    case CJexXPipeConnection::Input::kFailed:
      return false;  // the client is gone; nothing to tell
  }
  return false;
}

size_t CJexXXmlNamedPipeServer::HeldBytesAllowance() {
  for (;;) {
    size_t held = 0, most = 0;
    const CJexXPipeConnection *largest = nullptr;
    for (const auto &client : m_Clients) {
      const size_t bytes = client->GetHeldBytes();
      held += bytes;
      if (bytes > most) {
        most = bytes;
        largest = client.get();
      }
    }
    if (held < kNamedPipeMaxHeldBytes) return kNamedPipeMaxHeldBytes - held;
    m_ClientLog.Write(kLogRead + FormatLanguageText(kTooMuchHeld, static_cast<uint64_t>(kNamedPipeMaxHeldBytes)));
    DropClient(largest);
  }
}

void CJexXXmlNamedPipeServer::AcceptClients() {
  while (m_Clients.size() < kNamedPipeMaxClients) {
    platform::PipeSocket socket;
    std::string error;
    switch (m_Listener.Accept(&socket, &error)) {
      case platform::PipeIoResult::kDone:
        break;
      case platform::PipeIoResult::kFailed:
        // Out of descriptors, say: the client stays waiting, and the listener does not spin.
        LogFailure(kLogReopenConnect, error);
        platform::SleepMillis(kNamedPipeSleepMillis);
        return;
      default:
        return;
    }
    uint32_t peerUid = 0;
    bool allowed = false;
    if (!platform::IsPeerAllowed(socket.GetFd(), m_Access, &peerUid, &allowed, &error)) {
      m_ClientLog.Write(kLogConnect + error);
      continue;
    }
    if (!allowed) {
      m_ClientLog.Write(kLogConnect + FormatLanguageText(kClientRefused, peerUid));
      continue;
    }
    m_Clients.push_back(std::make_unique<CJexXPipeConnection>(socket.Release()));
    m_Connected.SetValue(static_cast<int32_t>(m_Clients.size()));
    m_LastFailure.clear();
  }
}

void CJexXXmlNamedPipeServer::EndIdleClients() {
  for (CJexXPipeConnection *client : Clients()) {
    if (client->HasEnded() && !client->HasOutput() && !client->HasMessage()) {
      DropClient(client);  // the client is done; an unfinished message of it can never end
      continue;
    }
    if (client->MillisUntilStalled(m_StallLimit) != 0) continue;
    m_ClientLog.Write((client->HasOutput() ? kLogWrite : kLogRead) +
                      FormatLanguageText(kNamedPipeNoProgress, m_StallLimit));
    DropClient(client);
  }
}

std::vector<CJexXPipeConnection *> CJexXXmlNamedPipeServer::Clients() const {
  std::vector<CJexXPipeConnection *> clients;
  for (const auto &client : m_Clients) clients.push_back(client.get());
  return clients;
}

bool CJexXXmlNamedPipeServer::ServeMessage(CJexXPipeConnection &client, CJexXTinyXmlDoc &reply, bool *drop) {
  std::string error;
  {
    // The message and the request live for this request only, so that a large one is freed
    // when it has been answered.
    CJexXSerializationStream message;
    if (!client.TakeMessage(&message)) {
      m_ClientLog.Write(kLogRead + GetLanguageText(kMemoryNotEnough));
      *drop = true;
      return true;
    }
    NoteReleased(message.GetSize());
    CJexXTinyXmlDoc request(kXmlCharsetUtf8, false);
    std::string refusal;
    const bool loaded = LoadPipeRequest(message, GetPipeRequestLimits(), request, reply, &refusal);
    if (!refusal.empty()) m_ClientLog.Write(kLogRequest + refusal);
    if (loaded) {
      const std::string command = CJexXTinyXmlDoc::GetAttributeText(request.GetRootElement(), kPipeCommandAttribute);
      if (command == kShutdownNamedPipeServer && m_ClientShutdownAllowed) {
        m_Stop.SetValue(1);
        // Without a root (no memory) the reply goes out empty: the client sees no "true".
        (void)CJexXTinyXmlDoc::SetAttributeBool(StartReply(reply), kPipeReturnValueAttribute, true);
        // The listener ends whether or not the client takes this last reply within the limit.
        std::string framed;
        if (FrameDocument(reply, &framed, &error) && client.QueueReply(std::move(framed), &error))
          (void)client.FlushWithin(m_StallLimit, &error);
        return false;
      }
      if (command == kGetProcessStatus) {
        const int32_t status = m_Owner != nullptr ? m_Owner->GetProcessStatusCell().GetValue() : kProcessStatusUnknown;
        const std::string reason = m_Owner != nullptr ? m_Owner->GetProcessStatusText() : std::string();
        tinyxml2::XMLElement *root = StartReply(reply);
        // Without a root (no memory) the reply goes out empty: the client records state 1.
        (void)CJexXTinyXmlDoc::SetAttributeInt(root, kPipeProcessStatusAttribute, status);
        (void)CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, true);
        if (!reason.empty()) (void)CJexXTinyXmlDoc::SetAttributeText(root, kPipeReturnMessageAttribute, reason);
      } else if (m_Handler == nullptr) {
        reply.Clear();
      } else {
        // A handler that throws must not end the listener: its owner would wait for it for ever.
        try {
          m_Handler(m_HandlerContext, request, reply);
        } catch (const std::exception &e) {
          GetJexXLog().Write(std::string(kLogHandler) + e.what());
          reply.Clear();
        } catch (...) {
          GetJexXLog().Write(kLogHandler);
          reply.Clear();
        }
      }
    }
  }
  std::string framed;
  if (!FrameDocument(reply, &framed, &error)) {
    m_ClientLog.Write(kLogWrite + error);
    *drop = true;
    return true;
  }
  NoteReleased(framed.size());
  if (!client.QueueReply(std::move(framed), &error)) {
    m_ClientLog.Write(kLogWrite + error);
    *drop = true;
  }
  return true;
}

CJexXXmlNamedPipeClient::~CJexXXmlNamedPipeClient() = default;

bool CJexXXmlNamedPipeClient::SendRequest(CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply, std::string *error) {
  return WriteRequest(request, error) && ReadReply(reply, error);
}

bool CJexXXmlNamedPipeClient::WriteRequest(CJexXTinyXmlDoc &request, std::string *error) {
  BeginExchangeLimit(m_RequestLimit);
  CJexXSerializationStream stream;
  const bool sent = (IsOpen() || Open(GetName(), error)) && FrameDocument(request, &stream, error) &&
                    WriteAll(stream.GetBuffer(), stream.GetSize(), error);
  BeginExchangeLimit(0);
  if (!sent) (void)Shutdown();  // the connection is dropped whatever close reports
  return sent;
}

bool CJexXXmlNamedPipeClient::ReadReply(CJexXTinyXmlDoc &reply, std::string *error) {
  BeginExchangeLimit(m_RequestLimit);
  CJexXSerializationStream stream;
  std::string readError;
  bool read = false;
  switch (ReadMessageOutcome(&stream, &readError)) {
    case ReadOutcome::kMessage:
      read = true;
      break;
    case ReadOutcome::kEnded:
    case ReadOutcome::kStopped:
      platform::SetError(error, GetLanguageText(kPipeClosed));
      break;
    default:
      platform::SetError(error, readError);
      break;
  }
  if (read) {
    std::string parseError;
    read = reply.LoadFromStream(stream, &parseError);
    if (!read) platform::SetError(error, parseError);
  }
  BeginExchangeLimit(0);
  if (!read) (void)Shutdown();  // the connection is dropped whatever close reports
  return read;
}

bool CJexXXmlNamedPipeClient::ShutdownServer(std::string *error) {
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false);
  CJexXTinyXmlDoc reply(kXmlCharsetUtf8, false);
  if (!CJexXTinyXmlDoc::SetAttributeText(request.CreateRootElement(kPipeRootElement), kPipeCommandAttribute,
                                         kShutdownNamedPipeServer)) {
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  if (!SendRequest(request, reply, error)) return false;
  const tinyxml2::XMLElement *root = reply.GetRootElement();
  if (CJexXTinyXmlDoc::GetAttributeBool(root, kPipeReturnValueAttribute)) return true;
  platform::SetError(error, CJexXTinyXmlDoc::GetAttributeText(root, kPipeReturnMessageAttribute));
  return false;
}
