// The client of an XML web service: one HTTP POST carries one request document and brings one
// reply document back (jexxhttpclient.h).
//
// A request is the root element "request" with "cmd" (the text "login" or a command number),
// "__request_serial" (the client's running number) and the command's own attributes and
// children, printed as UTF-8 without a declaration. A reply's root carries "__error_code" (1:
// the session does not exist), "_result" ("true" or "false"), "_msg" and the command's own
// data. The client logs in, checks the protocol versions at login, and logs in again by itself
// once when the server reports that the session ended.
//
// One thread uses a client at a time; the session fields are guarded by the client lock, which
// is never held across an exchange, so another thread may read or end the session meanwhile.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <string>

#include "foundation/jexxlock.h"
#include "platform/threadsafety.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxhttpclient.h"
#include "ipc/jexxsocketxmlbase.h"

// The web service's path on every server.
inline constexpr const char *kWebServicePath = "/__jexx_xml_web_service.xml";
inline constexpr const char *kXmlContentType = "text/xml";
inline constexpr const char *kXmlCharset = "UTF-8";
// The request's root and attributes.
inline constexpr const char *kRequestElement = "request";
inline constexpr const char *kCommandAttribute = "cmd";
inline constexpr const char *kRequestSerialAttribute = "__request_serial";
inline constexpr const char *kLoginCommand = "login";
inline constexpr const char *kRemoteAddrAttribute = "remote_addr";
inline constexpr const char *kUsernameAttribute = "username";
inline constexpr const char *kPasswordAttribute = "password";
// The reply's attributes.
inline constexpr const char *kErrorCodeAttribute = "__error_code";
inline constexpr const char *kResultAttribute = "_result";
inline constexpr const char *kMessageAttribute = "_msg";
inline constexpr const char *kPurviewsAttribute = "purviews";
inline constexpr const char *kUserIdAttribute = "user_id";
// The error code of a reply whose session does not exist.
inline constexpr int32_t kSessionLostErrorCode = 1;
inline constexpr int64_t kFirstRequestSerial = 1;

class CJexXSocketXmlClient : public CJexXSocketXmlBase {
 public:
  // Logged out, TLS on (https addresses are served), serial 1.
  CJexXSocketXmlClient();
  ~CJexXSocketXmlClient() override;

  // Stores the password of the session.
  virtual void SetPassword(const std::string &password) EXCLUDES(m_ClientLock);
  // Sets the logged-in mark; logging out also empties the user name and the password.
  virtual void SetLoggedIn(bool loggedIn) EXCLUDES(m_ClientLock);
  // Logs in with a "login" request ("remote_addr" when remoteAddress is not empty, "username",
  // "password"), sent with Post. False with the exchange's error; with a protocol-version text
  // when the server's "Jexx-Protocol-Version" and the client's are both non-zero and differ
  // (a missing header passes); with the reply's "_msg" when its "_result" is not true (the
  // session fields then say logged in: a subclass clears them). On success the session holds
  // the user name, the password, the reply's "user_id" (-1 when absent) and "purviews".
  [[nodiscard]] virtual bool Login(const std::string &remoteAddress, const std::string &userName,
                                   const std::string &password, std::string *error) EXCLUDES(m_ClientLock);

  // The URL of the service at the host text (SetUrl of jexxhttpclient.h with kWebServicePath).
  void SetServer(const std::string &hostText, int32_t defaultPort);
  // The whole URL; "" before SetServer.
  std::string GetHost() const { return m_HttpClient.GetUrl(); }

  // Empties the document and makes its root "request"; false when the root cannot be made.
  [[nodiscard]] static bool ResetRequest(CJexXTinyXmlDoc &document, tinyxml2::XMLElement **root, std::string *error);
  // ResetRequest, then "cmd" := command.
  [[nodiscard]] static bool BeginRequest(CJexXTinyXmlDoc &document, const std::string &command,
                                         tinyxml2::XMLElement **root, std::string *error);
  // ResetRequest, then "cmd" := the decimal number.
  [[nodiscard]] static bool BeginCommandRequest(CJexXTinyXmlDoc &document, int32_t command,
                                                tinyxml2::XMLElement **root, std::string *error);

  // One exchange without login handling: the request's root gets "__request_serial" (the
  // serial then counts on, also for a request without root, and starts again at 0 past the
  // largest 64-bit value), the reply is parsed into reply. False with the HTTP client's, the
  // printer's or the parser's error; false with the reply's "_msg" when its "__error_code" is
  // 1, after which the client is logged out but keeps the user name and password. Another
  // "__error_code" passes: CheckResponse reads "_result".
  [[nodiscard]] bool Post(CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply, std::string *error)
      EXCLUDES(m_ClientLock);
  // One exchange inside a session: logs in first (Relogin) when logged out; when the server
  // ends a session that existed before the call, logs in once more and sends the request once
  // more.
  [[nodiscard]] bool PostWithSession(CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply, std::string *error)
      EXCLUDES(m_ClientLock);
  // Login with the stored user name and password and an empty remote address; false with
  // "CJexXSocketXmlClient->No username assigned,can't login." when no user name is stored.
  [[nodiscard]] bool Relogin(std::string *error) EXCLUDES(m_ClientLock);
  // False with "CJexXSocketXmlClient->Invalid response data." for a null root; otherwise error
  // := the root's "_msg" and the result is its "_result".
  [[nodiscard]] static bool CheckResponse(tinyxml2::XMLElement *root, std::string *error);

  bool IsLoggedIn() EXCLUDES(m_ClientLock);
  std::string GetUserName() EXCLUDES(m_ClientLock);
  int64_t GetUserId() EXCLUDES(m_ClientLock);
  std::string GetPurviews() EXCLUDES(m_ClientLock);
  // The transport: its protocol-version cell and settings are the owner's to set.
  CJexXHttpClient &GetHttpClient() { return m_HttpClient; }

 protected:
  CJexXLock m_ClientLock;
  bool m_LoggedIn GUARDED_BY(m_ClientLock) = false;

 private:
  CJexXHttpClient m_HttpClient;
  std::string m_UserName GUARDED_BY(m_ClientLock);
  std::string m_Password GUARDED_BY(m_ClientLock);  // in the clear: a lost session logs in again with it
  int64_t m_UserId GUARDED_BY(m_ClientLock) = -1;
  std::string m_Purviews GUARDED_BY(m_ClientLock);
  int64_t m_RequestSerial GUARDED_BY(m_ClientLock) = kFirstRequestSerial;
};
