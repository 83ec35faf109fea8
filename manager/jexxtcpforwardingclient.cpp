/*
 * Implements the forwarding server's account commands on top of the socket XML client. Each
 * command begins a request whose root carries its command number and adds its record or
 * attributes. Exchange sends it, with or without the session, and the reply's root is read back
 * into the caller's record. Login runs the base login and then copies the credentials, user id and
 * purviews into the logged-in user under the client lock. The free functions read and write the
 * three login options in the mapping database, with the password enciphered. EnsureLogin uses
 * those options to log in only when the client is logged out.
 */
#include "manager/jexxtcpforwardingclient.h"

#include <new>

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxknl.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxstrings.h"
#include "platform/errortext.h"

namespace {

// Both texts are looked up with GetLanguageText when they are set as errors.
constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kDatabaseClosed = "CJexXSqlDb->The database is not opened.";

// A command's request: its root, begun with the command's number.
class CommandRequest {
 public:
  // The request is begun in the constructor, and the outcome and its reason are kept. Each command
  // checks IsBegun once before it uses Root, which stays null when the begin failed.
  explicit CommandRequest(int32_t command) : m_Document(kXmlCharset, false) {
    m_Begun = CJexXSocketXmlClient::BeginCommandRequest(m_Document, command, &m_Root, &m_Error);
  }
  // False with the reason when no root could be made.
  bool IsBegun(std::string *error) const {
    if (!m_Begun) platform::SetError(error, m_Error);
    return m_Begun;
  }
  CJexXTinyXmlDoc &Document() { return m_Document; }
  tinyxml2::XMLElement *Root() { return m_Root; }

 private:
  CJexXTinyXmlDoc m_Document;
  tinyxml2::XMLElement *m_Root = nullptr;
  std::string m_Error;
  bool m_Begun = false;
};

// Turns a failed attribute set into the memory error and passes the flag on. Callers can then
// chain several setters with && and report a single reason.
bool SetAttribute(bool set, std::string *error) {
  if (!set) platform::SetError(error, GetLanguageText(kMemoryNotEnough));
  return set;
}

}  // namespace

CJexXTcpForwardingClient::CJexXTcpForwardingClient() = default;

CJexXTcpForwardingClient::~CJexXTcpForwardingClient() = default;

bool CJexXTcpForwardingClient::Login(const std::string &remoteAddress, const std::string &userName,
                                     const std::string &password, std::string *error) {
  if (!CJexXSocketXmlClient::Login(remoteAddress, userName, password, error)) {
    // A refused base login marks the client logged out before returning the base's error.
    SetLoggedIn(false);
    return false;
  }
  // The id and purviews are read before the lock is taken, so the lock guards only the record and
  // the flag.
  const int64_t userId = GetUserId();
  const std::string purviews = GetPurviews();
  CJexXLockGuard guard(m_ClientLock);
  m_LoggedInUser.m_Username = userName;
  m_LoggedInUser.m_Password = password;
  // The qualified name selects the id member of the CJexXBaseIdItem base.
  m_LoggedInUser.CJexXBaseIdItem::m_Id = userId;
  m_LoggedInUser.m_Purviews = purviews;
  m_LoggedIn = true;
  return true;
}

void CJexXTcpForwardingClient::SetLoginHost(const std::string &hostText) {
  // The version is set before the server, so the login request's header carries
  // kForwardingProtocolVersion. The tests check this header for "2".
  GetHttpClient().GetProtocolVersionCell().SetValue(kForwardingProtocolVersion);
  SetServer(hostText, kForwardingServerDefaultPort);
}

void CJexXTcpForwardingClient::GetLoggedInUser(CJexXForwardingUserItem *user) {
  CJexXLockGuard guard(m_ClientLock);
  (void)user->CopyFrom(&m_LoggedInUser);
}

bool CJexXTcpForwardingClient::Exchange(CJexXTinyXmlDoc &request, bool withSession, CJexXTinyXmlDoc &reply,
                                        std::string *error) {
  // A failed post returns at once with its error. Otherwise CheckResponse rejects a reply whose
  // result is not true.
  return (withSession ? PostWithSession(request, reply, error) : Post(request, reply, error)) &&
         CheckResponse(reply.GetRootElement(), error);
}

bool CJexXTcpForwardingClient::SendUser(int32_t command, bool withSession, CJexXForwardingUserItem *user,
                                        std::string *error) {
  CommandRequest request(command);
  // When the request could not begin, nothing is sent and the reason is returned.
  if (!request.IsBegun(error)) return false;
  user->WriteToXml(request.Root());
  CJexXTinyXmlDoc reply(kXmlCharset, false);
  // The user is read back from the reply only after a successful exchange. A server-assigned id
  // arrives this way.
  return Exchange(request.Document(), withSession, reply, error) && user->ReadFromXml(reply.GetRootElement());
}

bool CJexXTcpForwardingClient::SendForwarding(int32_t command, bool serverSide, CJexXForwardingItem *forwarding,
                                              std::string *error) {
  CommandRequest request(command);
  if (!request.IsBegun(error)) return false;
  forwarding->WriteToXml(request.Root());
  // The server-side flag goes on the same root, after the record's own attributes. Forwarding
  // commands always post with the session.
  if (!SetAttribute(CJexXTinyXmlDoc::SetAttributeBool(request.Root(), kIsServerSideAttribute, serverSide), error))
    return false;
  CJexXTinyXmlDoc reply(kXmlCharset, false);
  return Exchange(request.Document(), true, reply, error) && forwarding->ReadFromXml(reply.GetRootElement());
}

bool CJexXTcpForwardingClient::RegisterUser(CJexXForwardingUserItem *user, std::string *error) {
  return SendUser(kRegisterUserCommand, false, user, error);
}

bool CJexXTcpForwardingClient::UpdateMyInfo(CJexXForwardingUserItem *user, std::string *error) {
  return SendUser(kUpdateMyInfoCommand, true, user, error);
}

bool CJexXTcpForwardingClient::GetForwardings(CJexXSearchCondition *condition, CJexXArray<CJexXForwardingItem *> *list,
                                              std::string *error) {
  // The list is emptied first, so every failure path returns an empty list, including a request
  // that never began.
  list->DeleteAll();
  CommandRequest request(kGetForwardingsCommand);
  if (!request.IsBegun(error)) return false;
  condition->WriteToXml(request.Root());
  CJexXTinyXmlDoc reply(kXmlCharset, false);
  if (!Exchange(request.Document(), true, reply, error)) return false;
  tinyxml2::XMLElement *const root = reply.GetRootElement();
  // The condition is read back before the items are looked up, so a reply without items still
  // updates it.
  condition->ReadFromXml(root);
  tinyxml2::XMLElement *const items = CJexXTinyXmlDoc::FindChildElement(root, true, kItemsElement);
  // A reply without an items element is a success with an empty list.
  if (items == nullptr) return true;
  for (tinyxml2::XMLElement *node = items->FirstChildElement(); node != nullptr; node = node->NextSiblingElement()) {
    auto *forwarding = new (std::nothrow) CJexXForwardingItem();
    // A failed allocation or Add deletes the one record the list does not hold and empties the
    // list, so no partial list is returned.
    if (forwarding == nullptr || !list->Add(forwarding)) {
      delete forwarding;
      list->DeleteAll();
      platform::SetError(error, GetLanguageText(kMemoryNotEnough));
      return false;
    }
    // Each record is added before it is read. The result of reading a listed record is ignored,
    // unlike in the single-record commands.
    forwarding->ReadFromXml(node);
  }
  return true;
}

bool CJexXTcpForwardingClient::ReadForwarding(CJexXForwardingItem *forwarding, int64_t id, std::string *error) {
  CommandRequest request(kReadForwardingCommand);
  if (!request.IsBegun(error)) return false;
  // The id goes as an attribute of the root, and the reply's root is the record itself.
  if (!SetAttribute(CJexXTinyXmlDoc::SetAttributeInt64(request.Root(), kIdAttribute, id), error)) return false;
  CJexXTinyXmlDoc reply(kXmlCharset, false);
  return Exchange(request.Document(), true, reply, error) && forwarding->ReadFromXml(reply.GetRootElement());
}

bool CJexXTcpForwardingClient::AddForwarding(bool serverSide, CJexXForwardingItem *forwarding, std::string *error) {
  return SendForwarding(kAddForwardingCommand, serverSide, forwarding, error);
}

bool CJexXTcpForwardingClient::UpdateForwarding(bool serverSide, CJexXForwardingItem *forwarding, std::string *error) {
  return SendForwarding(kUpdateForwardingCommand, serverSide, forwarding, error);
}

bool CJexXTcpForwardingClient::DeleteForwardings(const CJexXArray<int64_t> &ids, std::string *error) {
  CommandRequest request(kDeleteForwardingsCommand);
  if (!request.IsBegun(error)) return false;
  // SetAttributeIds sets its own error, so it is not wrapped in SetAttribute. The tests show the
  // ids comma-joined in a single attribute.
  if (!CJexXTinyXmlDoc::SetAttributeIds(request.Root(), kIdsAttribute, ids, error)) return false;
  CJexXTinyXmlDoc reply(kXmlCharset, false);
  return Exchange(request.Document(), true, reply, error);
}

bool CJexXTcpForwardingClient::GetAllowRegisterNewUser(bool *allow, std::string *error) {
  *allow = false;
  CommandRequest request(kGetAllowRegisterNewUserCommand);
  if (!request.IsBegun(error)) return false;
  CJexXTinyXmlDoc reply(kXmlCharset, false);
  // Sent without the session, so it works before a login.
  if (!Exchange(request.Document(), false, reply, error)) return false;
  *allow = CJexXTinyXmlDoc::GetAttributeBool(reply.GetRootElement(), kAllowRegisterNewUserAttribute);
  return true;
}

bool CJexXTcpForwardingClient::GetDefaultFreeForwardingDays(int32_t *days, std::string *error) {
  *days = 0;
  CommandRequest request(kGetDefaultFreeForwardingDaysCommand);
  if (!request.IsBegun(error)) return false;
  CJexXTinyXmlDoc reply(kXmlCharset, false);
  if (!Exchange(request.Document(), false, reply, error)) return false;
  *days = CJexXTinyXmlDoc::GetAttributeInt(reply.GetRootElement(), kDefaultFreeForwardingDaysAttribute, 0);
  return true;
}

bool CJexXTcpForwardingClient::TestUserAccount(const std::string &userName, const std::string &password,
                                               std::string *error) {
  CommandRequest request(kTestUserAccountCommand);
  if (!request.IsBegun(error)) return false;
  // The && chain stops at the first failed setter, and one memory error is reported for the whole
  // chain.
  if (!SetAttribute(CJexXTinyXmlDoc::SetAttributeText(request.Root(), kUsernameAttribute, userName) &&
                        CJexXTinyXmlDoc::SetAttributeText(request.Root(), kPasswordAttribute, password),
                    error))
    return false;
  CJexXTinyXmlDoc reply(kXmlCharset, false);
  // Sent without the session: the credentials travel in the request, and the client's login state
  // is not changed.
  return Exchange(request.Document(), false, reply, error);
}

bool CJexXTcpForwardingClient::ChangePassword(const std::string &userName, const std::string &oldPassword,
                                              const std::string &newPassword, std::string *error) {
  CommandRequest request(kChangePasswordCommand);
  if (!request.IsBegun(error)) return false;
  if (!SetAttribute(CJexXTinyXmlDoc::SetAttributeText(request.Root(), kUsernameAttribute, userName) &&
                        CJexXTinyXmlDoc::SetAttributeText(request.Root(), kOldPasswordAttribute, oldPassword) &&
                        CJexXTinyXmlDoc::SetAttributeText(request.Root(), kNewPasswordAttribute, newPassword),
                    error))
    return false;
  CJexXTinyXmlDoc reply(kXmlCharset, false);
  // Needs the session, although the old password is sent as well.
  return Exchange(request.Document(), true, reply, error);
}

CJexXTcpForwardingClient &GetForwardingClient() {
  // Made on the first call and then shared by every caller.
  static CJexXTcpForwardingClient client;
  return client;
}

bool ReadLoginSettings(CJexXSqlDb &database, CJexXAppSettings &appSettings, CJexXLoginSettings *settings) {
  *settings = CJexXLoginSettings();
  std::string stored;
  CJexXTSql *const sql = database.GetSql();
  // With no SQL object nothing is read. The host then stays empty, and EnsureLogin treats that as
  // nothing to log in with.
  if (sql != nullptr) {
    // A failed read leaves its value empty.
    (void)sql->ReadUserConfig(kLoginServerHostOption, &settings->host, appSettings.GetDefaultServerHost(), nullptr);
    (void)sql->ReadUserConfig(kLoginUsernameOption, &settings->userName, std::string(), nullptr);
    (void)sql->ReadUserConfig(kLoginPasswordOption, &stored, std::string(), nullptr);
  }
  // The connection is handed back on both paths, before the password is deciphered.
  database.ReleaseConnection();
  // A stored text that does not decipher gives an empty password, not a failure. For example, the
  // test's stored "hello" reads back as "".
  if (!stored.empty() && !DecryptText(ConvertToAnsi(stored), kKeyModeUtf8, GetLoginKey(), settings->password))
    settings->password.clear();
  return true;
}

bool WriteLoginSettings(CJexXSqlDb &database, const CJexXLoginSettings &settings, std::string *error) {
  CJexXTSql *const sql = database.GetSql();
  if (sql == nullptr) {
    platform::SetError(error, GetLanguageText(kDatabaseClosed));
    return false;
  }
  std::string enciphered;
  // The password is enciphered before the transaction begins, so a failure here leaves the
  // database untouched.
  if (!EncryptText(false, settings.password, kKeyModeUtf8, enciphered, GetLoginKey())) {
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  bool written = sql->BeginTransaction(error);
  // Each step runs only after the one before it succeeded. Any failure, including a failed commit,
  // rolls back all three rows together.
  written = written && sql->WriteUserConfig(kLoginServerHostOption, settings.host, error) &&
            sql->WriteUserConfig(kLoginUsernameOption, settings.userName, error) &&
            sql->WriteUserConfig(kLoginPasswordOption, enciphered, error) && sql->Commit(error);
  if (!written) sql->Rollback();
  // The connection is handed back whether the write succeeded or not.
  database.ReleaseConnection();
  return written;
}

bool EnsureLogin(CJexXTcpForwardingClient &client, CJexXSqlDb &database, CJexXAppSettings &appSettings,
                 std::string *error) {
  // When already logged in, no database read and no request are made.
  if (client.IsLoggedIn()) return true;
  CJexXLoginSettings settings;
  (void)ReadLoginSettings(database, appSettings, &settings);
  // A missing host or user name is not an error. The caller goes on logged out, and the error
  // stays unset.
  if (settings.host.empty() || settings.userName.empty()) return true;
  client.SetLoginHost(settings.host);
  // The remote address is empty, so where the login goes is decided by the host set on the line
  // before.
  return client.Login(std::string(), settings.userName, settings.password, error);
}
