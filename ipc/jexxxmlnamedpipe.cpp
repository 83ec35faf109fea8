#include "ipc/jexxxmlnamedpipe.h"

#include <exception>
#include <new>

#include "foundation/jexxapp.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxthread.h"
#include "platform/thread.h"
#include "platform/errortext.h"

namespace {

constexpr const char *kNullPointer = "Null pointer assigned.";
constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kThreadStartFailed = "CJexXThread->Start thread failed.";
constexpr const char *kPipeClosed = "CJexXNamedPipe->The named pipe was closed by the other side.";
constexpr const char *kClientRefused = "CJexXNamedPipe->A client running as user %u was refused.";
constexpr const char *kListenerThreadName = "NamedPipeServer";

// Log prefixes of the listener, each followed directly by the error text.
constexpr const char *kLogWrite = "NamedPipeServer.Write:";
constexpr const char *kLogRead = "NamedPipeServer.Read:";
constexpr const char *kLogReopen = "NamedPipeServer.Reopen:";
constexpr const char *kLogReopenConnect = "NamedPipeServer.Reopen.Connect:";
constexpr const char *kLogConnect = "NamedPipeServer.Connect:";
constexpr const char *kLogHandler = "NamedPipeServer.Handler:";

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

}  // namespace

CJexXXmlNamedPipeServer::CJexXXmlNamedPipeServer(CJexXApp *owner) : m_Owner(owner) {}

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
  WaitUntilGone(fullName, m_GoneWait);
  m_Handler = handler;
  m_HandlerContext = context;
  m_Stop.SetValue(0);
  m_Wake.Clear();
  m_LastFailure.clear();
  SetStallLimit(m_StallLimit);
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
  const bool disconnected = Disconnect(true);
  m_Listener.Close();
  return disconnected;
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

int CJexXXmlNamedPipeServer::GetWakeFd() { return m_Wake.GetFd(); }

bool CJexXXmlNamedPipeServer::Connect(std::string *error) {
  if (!m_Listener.IsOpen()) {
    platform::SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  for (;;) {
    if (IsStopped()) return false;
    platform::PipeSocket client;
    switch (m_Listener.Accept(&client, error)) {
      case platform::PipeIoResult::kDone:
        break;
      case platform::PipeIoResult::kFailed:
        return false;
      default:
        switch (m_Listener.WaitForClient(GetWakeFd(), -1, error)) {
          case platform::PipeWaitResult::kFailed:
            return false;
          case platform::PipeWaitResult::kWoken:
            // A wake without a stop asked to let the current client go; there is none.
            if (!IsStopped()) m_Wake.Clear();
            break;
          default:
            break;
        }
        continue;
    }
    uint32_t peerUid = 0;
    bool allowed = false;
    std::string reason;
    if (!platform::IsPeerAllowed(client.GetFd(), m_Access, &peerUid, &allowed, &reason)) {
      LogFailure(kLogConnect, reason);
      continue;
    }
    if (!allowed) {
      LogFailure(kLogConnect, FormatLanguageText(kClientRefused, peerUid));
      continue;
    }
    (void)Disconnect(true);  // a listener holds one client at a time
    m_Socket.Adopt(client.Release());
    m_Reader.Clear();
    m_Connected.SetValue(1);
    return true;
  }
}

bool CJexXXmlNamedPipeServer::Disconnect(bool) {
  if (!m_Socket.IsOpen()) return true;
  m_Connected.SetValue(0);
  m_Reader.Clear();
  return m_Socket.Close();
}

bool CJexXXmlNamedPipeServer::WriteReply(CJexXTinyXmlDoc &reply, std::string *error) {
  CJexXSerializationStream stream;
  if (!FrameDocument(reply, &stream, error)) return false;
  return WriteAll(stream.GetBuffer(), stream.GetSize(), error);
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
    CJexXTinyXmlDoc request(kXmlCharsetUtf8, false);
    CJexXTinyXmlDoc reply(kXmlCharsetUtf8, false);
    CJexXSerializationStream stream;
    bool reconnect = true;
    while (!IsStopped()) {
      try {
        if (!reconnect) {
          std::string error;
          const ReadOutcome outcome = ReadMessageOutcome(&stream, &error);
          if (outcome == ReadOutcome::kOverLimit) GetJexXLog().Write(kLogRead + error);
          reconnect = outcome != ReadOutcome::kMessage;
        }
        if (reconnect) {
          if (IsStopped()) break;
          (void)Disconnect(true);  // the connection is given up either way
          // A wake without a stop asked for this disconnect; it has been served.
          if (!IsStopped()) m_Wake.Clear();
          std::string error;
          if (!m_Listener.IsOpen() && !Open(GetName(), &error)) {
            LogFailure(kLogReopen, error);
            platform::SleepMillis(kNamedPipeSleepMillis);
            continue;
          }
          if (Connect(&error)) {
            reconnect = false;
            m_LastFailure.clear();
          } else if (!IsStopped()) {
            LogFailure(kLogReopenConnect, error);
            platform::SleepMillis(kNamedPipeSleepMillis);
          }
          continue;
        }
        if (!Serve(stream, request, reply, &reconnect)) break;
      } catch (const std::bad_alloc &) {
        GetJexXLog().Write(GetLanguageText(kMemoryNotEnough));
        reconnect = true;
      }
    }
  }
  CloseSockets();
  m_ListenerThreadId.SetValue(0);
  // The last step: the owner may delete the server as soon as the count is 0.
  m_ListenerCount.Decrement();
}

void CJexXXmlNamedPipeServer::CloseSockets() {
  (void)Disconnect(true);  // the descriptors are released whatever close reports
  m_Listener.Close();
}

bool CJexXXmlNamedPipeServer::Serve(CJexXSerializationStream &stream, CJexXTinyXmlDoc &request,
                                    CJexXTinyXmlDoc &reply, bool *reconnect) {
  std::string error;
  if (!request.LoadFromStream(stream, &error)) {
    // Without a root (no memory) the reply goes out empty.
    tinyxml2::XMLElement *root = StartReply(reply);
    (void)CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, false);
    (void)CJexXTinyXmlDoc::SetAttributeText(root, kPipeReturnMessageAttribute, error);
  } else {
    const std::string command = CJexXTinyXmlDoc::GetAttributeText(request.GetRootElement(), kPipeCommandAttribute);
    if (command == kShutdownNamedPipeServer && m_ClientShutdownAllowed) {
      m_Stop.SetValue(1);
      // Without a root (no memory) the reply goes out empty: the client sees no "true".
      (void)CJexXTinyXmlDoc::SetAttributeBool(StartReply(reply), kPipeReturnValueAttribute, true);
      // A write stops at the stop flag, so this last reply is written past it; the stall
      // limit still bounds it. The listener ends whether or not the client got it.
      CJexXSerializationStream framed;
      if (FrameDocument(reply, &framed, &error))
        (void)WriteBytes(framed.GetBuffer(), framed.GetSize(), false, &error);
      return false;
    }
    if (command == kGetProcessStatus) {
      const int32_t status = m_Owner != nullptr ? m_Owner->GetProcessStatusCell().GetValue() : kProcessStatusUnknown;
      tinyxml2::XMLElement *root = StartReply(reply);
      // Without a root (no memory) the reply goes out empty: the client records state 1.
      (void)CJexXTinyXmlDoc::SetAttributeInt(root, kPipeProcessStatusAttribute, status);
      (void)CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, true);
      if (!WriteReply(reply, &error)) *reconnect = true;
      return true;
    }
    if (m_Handler == nullptr) {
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
  if (!WriteReply(reply, &error)) {
    GetJexXLog().Write(kLogWrite + error);
    *reconnect = true;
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
