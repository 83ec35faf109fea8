/*
 * Builds XML requests for a web service, posts them over an HTTP client and keeps the login
 * session. Each call starts a document with BeginRequest or BeginCommandRequest, fills in
 * attributes, and sends it through Post. Post stamps a serial number on the request and notes a
 * lost session. PostWithSession logs in again with the stored credentials when needed. The login
 * flag, credentials, user data and serial counter are shared under m_ClientLock, which the shown
 * methods release before any network call.
 */
#include "ipc/jexxsocketxmlclient.h"

#include <limits>

#include "foundation/jexxlocale.h"
#include "foundation/jexxstream.h"
#include "platform/errortext.h"

namespace {

constexpr const char *kNoUsername = "CJexXSocketXmlClient->No username assigned,can't login.";
constexpr const char *kInvalidResponse = "CJexXSocketXmlClient->Invalid response data.";
constexpr const char *kXmlNotInitialised = "XML is not initialed.";
constexpr const char *kMemoryNotEnough = "Memory not enough.";

// Turns a failed attribute write into the memory text; on success error is left untouched.
bool SetText(tinyxml2::XMLElement *root, const char *name, const std::string &value, std::string *error) {
  if (CJexXTinyXmlDoc::SetAttributeText(root, name, value)) return true;
  platform::SetError(error, GetLanguageText(kMemoryNotEnough));
  return false;
}

}  // namespace

CJexXSocketXmlClient::CJexXSocketXmlClient() : m_HttpClient(true) {}

CJexXSocketXmlClient::~CJexXSocketXmlClient() = default;

void CJexXSocketXmlClient::SetPassword(const std::string &password) {
  CJexXLockGuard guard(m_ClientLock);
  m_Password = password;
}

// Logging out forgets the credentials, so a later Relogin fails with the no-username text; a
// session lost in Post keeps them.
void CJexXSocketXmlClient::SetLoggedIn(bool loggedIn) {
  CJexXLockGuard guard(m_ClientLock);
  m_LoggedIn = loggedIn;
  if (!loggedIn) {
    m_UserName.clear();
    m_Password.clear();
  }
}

void CJexXSocketXmlClient::SetServer(const std::string &hostText, int32_t defaultPort) {
  m_HttpClient.SetUrl(hostText, kWebServicePath, defaultPort);
}

// Clears error first. A null root means memory ran out, or that the document never initialised.
bool CJexXSocketXmlClient::ResetRequest(CJexXTinyXmlDoc &document, tinyxml2::XMLElement **root, std::string *error) {
  platform::SetError(error, std::string());
  document.Clear();
  *root = document.CreateRootElement(kRequestElement);
  if (*root != nullptr) return true;
  platform::SetError(error, GetLanguageText(document.IsInitialized() ? kMemoryNotEnough : kXmlNotInitialised));
  return false;
}

bool CJexXSocketXmlClient::BeginRequest(CJexXTinyXmlDoc &document, const std::string &command,
                                        tinyxml2::XMLElement **root, std::string *error) {
  return ResetRequest(document, root, error) && SetText(*root, kCommandAttribute, command, error);
}

bool CJexXSocketXmlClient::BeginCommandRequest(CJexXTinyXmlDoc &document, int32_t command,
                                               tinyxml2::XMLElement **root, std::string *error) {
  // The command number travels as decimal text, e.g. 12 becomes "12".
  return BeginRequest(document, std::to_string(command), root, error);
}

bool CJexXSocketXmlClient::Post(CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply, std::string *error) {
  // Connects before taking a serial, so a failed connection uses up no serial number.
  if (!m_HttpClient.Connect(error)) return false;
  int64_t serial;
  {
    CJexXLockGuard guard(m_ClientLock);
    serial = m_RequestSerial;
    // The serial wraps from the int64 maximum to 0 instead of overflowing; taking it under the
    // lock gives concurrent posts distinct numbers.
    m_RequestSerial = serial == std::numeric_limits<int64_t>::max() ? 0 : serial + 1;
  }
  tinyxml2::XMLElement *const root = request.GetRootElement();
  // A request without a root element is still sent, just without a serial.
  if (root != nullptr && !CJexXTinyXmlDoc::SetAttributeInt64(root, kRequestSerialAttribute, serial)) {
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  std::string text;
  if (!request.PrintUtf8(text, error)) return false;
  CJexXSerializationStream requestStream;
  CJexXSerializationStream responseStream;
  if (!requestStream.WriteBytes(text)) {
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  if (!m_HttpClient.Post(kXmlContentType, kXmlCharset, &requestStream, &responseStream, error)) return false;
  if (!reply.ParseUtf8(reinterpret_cast<const char *>(responseStream.GetBuffer()), responseStream.GetSize(), error))
    return false;
  tinyxml2::XMLElement *const replyRoot = reply.GetRootElement();
  // A missing error code reads as 0, so only the session-lost code takes this branch.
  if (CJexXTinyXmlDoc::GetAttributeInt(replyRoot, kErrorCodeAttribute, 0) == kSessionLostErrorCode) {
    {
      // The session ended on the server; the credentials stay for the next login.
      CJexXLockGuard guard(m_ClientLock);
      m_LoggedIn = false;
    }
    platform::SetError(error, CJexXTinyXmlDoc::GetAttributeText(replyRoot, kMessageAttribute));
    return false;
  }
  return true;
}

// Example: when logged out, it logs in, and a failed post then returns false. When logged in and
// the post fails because the session was lost, it logs in once and posts again. If the post fails
// while the session stays alive, it returns false.
bool CJexXSocketXmlClient::PostWithSession(CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply, std::string *error) {
  const bool opened = !IsLoggedIn();
  if (opened && !Relogin(error)) return false;
  if (Post(request, reply, error)) return true;
  // A session opened just now is not opened twice; a failure that left the session alive was
  // not the session's.
  if (opened || IsLoggedIn()) return false;
  if (!Relogin(error)) return false;
  return Post(request, reply, error);
}

bool CJexXSocketXmlClient::Relogin(std::string *error) {
  std::string userName;
  std::string password;
  {
    CJexXLockGuard guard(m_ClientLock);
    // Without a stored user name nothing is sent.
    if (m_UserName.empty()) {
      platform::SetError(error, GetLanguageText(kNoUsername));
      return false;
    }
    userName = m_UserName;
    password = m_Password;
  }
  // The credentials are copied out so Login runs without m_ClientLock; the empty remote address
  // leaves that attribute out of the request.
  return Login(std::string(), userName, password, error);
}

// error receives the server's message even when the result is true, so a success may come with
// text.
bool CJexXSocketXmlClient::CheckResponse(tinyxml2::XMLElement *root, std::string *error) {
  if (root == nullptr) {
    platform::SetError(error, GetLanguageText(kInvalidResponse));
    return false;
  }
  platform::SetError(error, CJexXTinyXmlDoc::GetAttributeText(root, kMessageAttribute));
  return CJexXTinyXmlDoc::GetAttributeBool(root, kResultAttribute);
}

bool CJexXSocketXmlClient::Login(const std::string &remoteAddress, const std::string &userName,
                                 const std::string &password, std::string *error) {
  CJexXTinyXmlDoc request(kXmlCharset, false);
  tinyxml2::XMLElement *root = nullptr;
  if (!BeginRequest(request, kLoginCommand, &root, error)) return false;
  if (!remoteAddress.empty() && !SetText(root, kRemoteAddrAttribute, remoteAddress, error)) return false;
  if (!SetText(root, kUsernameAttribute, userName, error) || !SetText(root, kPasswordAttribute, password, error))
    return false;
  CJexXTinyXmlDoc reply(kXmlCharset, false);
  if (!Post(request, reply, error)) return false;

  int32_t serverVersion = 0;
  // A zero on either side skips the check. Client 3 and server 2 give the upgrade-server-side text
  // with 3 then 2; client 2 and server 3 give the upgrade-client-side text.
  const int32_t clientVersion = m_HttpClient.GetProtocolVersionCell().GetValue();
  if (m_HttpClient.GetServerProtocolVersion(&serverVersion) && serverVersion != 0 && clientVersion != 0 &&
      serverVersion != clientVersion) {
    platform::SetError(error, FormatLanguageText(serverVersion < clientVersion ? kUpgradeServerSideText
                                                                               : kUpgradeClientSideText,
                                                 clientVersion, serverVersion));
    return false;
  }
  {
    // A version mismatch returns before this point, so the earlier flag and credentials stay as
    // they were.
    CJexXLockGuard guard(m_ClientLock);
    m_LoggedIn = true;
    m_UserName = userName;
    m_Password = password;
  }
  tinyxml2::XMLElement *const replyRoot = reply.GetRootElement();
  // A refused login returns false with the server's message, after the flag and credentials above
  // are already set.
  if (!CheckResponse(replyRoot, error)) return false;
  CJexXLockGuard guard(m_ClientLock);
  m_Purviews = CJexXTinyXmlDoc::GetAttributeText(replyRoot, kPurviewsAttribute);
  // A reply without a user id leaves -1.
  m_UserId = CJexXTinyXmlDoc::GetAttributeInt64(replyRoot, kUserIdAttribute, -1);
  return true;
}

bool CJexXSocketXmlClient::IsLoggedIn() {
  CJexXLockGuard guard(m_ClientLock);
  return m_LoggedIn;
}

std::string CJexXSocketXmlClient::GetUserName() {
  CJexXLockGuard guard(m_ClientLock);
  return m_UserName;
}

int64_t CJexXSocketXmlClient::GetUserId() {
  CJexXLockGuard guard(m_ClientLock);
  return m_UserId;
}

std::string CJexXSocketXmlClient::GetPurviews() {
  CJexXLockGuard guard(m_ClientLock);
  return m_Purviews;
}
