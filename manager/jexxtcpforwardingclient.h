// The manager's client of the forwarding server's web service: the eleven numbered commands of
// its account, the logged-in user, the login options stored in the mapping database and the
// login on demand.
//
// The login options are three name/value rows of the mapping database; the stored password is
// the Base64 text of EncryptText (jexxknl.h) under the UTF-8 bytes of the login key
// (GetLoginKey, jexxbuiltinkeys.h). Nothing here writes a password to the log.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxforwardingitem.h"
#include "foundation/jexxlist.h"
#include "foundation/jexxsearchcondition.h"
#include "ipc/apppubdefs.h"
#include "ipc/jexxsocketxmlclient.h"
#include "storage/jexxsqldb.h"

// The forwarding server's port when its address names neither a scheme nor a port, and the
// protocol version the manager speaks.
inline constexpr int32_t kForwardingServerDefaultPort = 9990;
inline constexpr int32_t kForwardingProtocolVersion = 2;

// The command numbers of the service ("cmd").
inline constexpr int32_t kRegisterUserCommand = 100001;
inline constexpr int32_t kUpdateMyInfoCommand = 100002;
inline constexpr int32_t kGetForwardingsCommand = 100003;
inline constexpr int32_t kReadForwardingCommand = 100004;
inline constexpr int32_t kAddForwardingCommand = 100005;
inline constexpr int32_t kUpdateForwardingCommand = 100006;
inline constexpr int32_t kDeleteForwardingsCommand = 100007;
inline constexpr int32_t kGetAllowRegisterNewUserCommand = 100008;
inline constexpr int32_t kGetDefaultFreeForwardingDaysCommand = 100009;
inline constexpr int32_t kTestUserAccountCommand = 100010;
inline constexpr int32_t kChangePasswordCommand = 100011;

// Their attributes.
inline constexpr const char *kIsServerSideAttribute = "is_server_side";
inline constexpr const char *kIdAttribute = "id";
inline constexpr const char *kIdsAttribute = "ids";
inline constexpr const char *kItemsElement = "items";
inline constexpr const char *kAllowRegisterNewUserAttribute = "allow_register_new_user";
inline constexpr const char *kDefaultFreeForwardingDaysAttribute = "default_free_forwarding_days";
inline constexpr const char *kOldPasswordAttribute = "old_password";
inline constexpr const char *kNewPasswordAttribute = "new_password";

// The login options in the mapping database's name/value table.
inline constexpr const char *kLoginServerHostOption = "Options$LoginServerHost";
inline constexpr const char *kLoginUsernameOption = "Options$LoginUsername";
inline constexpr const char *kLoginPasswordOption = "Options$LoginPassword";

class CJexXTcpForwardingClient : public CJexXSocketXmlClient {
 public:
  CJexXTcpForwardingClient();
  ~CJexXTcpForwardingClient() override;

  // The base login; on success the logged-in user holds the user name, the password, the user
  // id and the purviews; on failure the client is logged out and keeps no credentials.
  [[nodiscard]] bool Login(const std::string &remoteAddress, const std::string &userName, const std::string &password,
                           std::string *error) override EXCLUDES(m_ClientLock);

  // Protocol version kForwardingProtocolVersion (it goes into the request header when the
  // client has not connected yet) and the web service at the host text, default port
  // kForwardingServerDefaultPort.
  void SetLoginHost(const std::string &hostText);

  // The commands. Each sends its request (with PostWithSession when it needs a session, else
  // with Post) and is false with the exchange's error or, when the reply's "_result" is not
  // true, with its "_msg". Records are read back from the reply's root.
  [[nodiscard]] bool RegisterUser(CJexXForwardingUserItem *user, std::string *error);
  [[nodiscard]] bool UpdateMyInfo(CJexXForwardingUserItem *user, std::string *error);
  // Deletes the list's records first. On success the condition holds the reply's (with the
  // server's pager counts) and the list one new record per child element of the reply's first
  // "items" element, in order (none without one). "Memory not enough." empties the list.
  [[nodiscard]] bool GetForwardings(CJexXSearchCondition *condition, CJexXArray<CJexXForwardingItem *> *list,
                                    std::string *error);
  [[nodiscard]] bool ReadForwarding(CJexXForwardingItem *forwarding, int64_t id, std::string *error);
  [[nodiscard]] bool AddForwarding(bool serverSide, CJexXForwardingItem *forwarding, std::string *error);
  [[nodiscard]] bool UpdateForwarding(bool serverSide, CJexXForwardingItem *forwarding, std::string *error);
  [[nodiscard]] bool DeleteForwardings(const CJexXArray<int64_t> &ids, std::string *error);
  // *allow is false until the reply is read.
  [[nodiscard]] bool GetAllowRegisterNewUser(bool *allow, std::string *error);
  // *days is 0 until the reply is read (and when it has no value).
  [[nodiscard]] bool GetDefaultFreeForwardingDays(int32_t *days, std::string *error);
  [[nodiscard]] bool TestUserAccount(const std::string &userName, const std::string &password, std::string *error);
  [[nodiscard]] bool ChangePassword(const std::string &userName, const std::string &oldPassword,
                                    const std::string &newPassword, std::string *error);

  // A copy of the logged-in user as the last successful login left it.
  void GetLoggedInUser(CJexXForwardingUserItem *user) EXCLUDES(m_ClientLock);

 private:
  // Sends the request (with PostWithSession when withSession, else with Post) and checks the
  // reply's "_result".
  [[nodiscard]] bool Exchange(CJexXTinyXmlDoc &request, bool withSession, CJexXTinyXmlDoc &reply, std::string *error);
  // A user record out and back (RegisterUser, UpdateMyInfo).
  [[nodiscard]] bool SendUser(int32_t command, bool withSession, CJexXForwardingUserItem *user, std::string *error);
  // A forwarding record and "is_server_side" out, the record back (AddForwarding, UpdateForwarding).
  [[nodiscard]] bool SendForwarding(int32_t command, bool serverSide, CJexXForwardingItem *forwarding,
                                    std::string *error);

  CJexXForwardingUserItem m_LoggedInUser GUARDED_BY(m_ClientLock);
};

// The manager's one client of the forwarding server, made on first use; its command handler
// uses it (the forwarding rebuild makes clients of its own).
CJexXTcpForwardingClient &GetForwardingClient();

// The login options.
struct CJexXLoginSettings {
  std::string host;      // the forwarding server's address text
  std::string userName;
  std::string password;  // in the clear
};

// Reads the options from the database (an absent host gives the first default server of the
// settings file, GetDefaultServerHost; an absent user name or password ""; a failed read ""),
// hands the calling thread's pooled connection back, and deciphers the password under the
// login key ("" when it does not decipher). Always true.
bool ReadLoginSettings(CJexXSqlDb &database, CJexXAppSettings &appSettings, CJexXLoginSettings *settings);
// Writes the three options in one transaction, the password enciphered under the login key,
// and hands the connection back. False with the reason; nothing is then changed.
[[nodiscard]] bool WriteLoginSettings(CJexXSqlDb &database, const CJexXLoginSettings &settings, std::string *error);

// The login on demand of a relayed command: true at once when the client is logged in, and
// true without a login when the options name no host or no user name; otherwise the client
// gets the stored host (SetLoginHost) and logs in with the stored user name and password.
[[nodiscard]] bool EnsureLogin(CJexXTcpForwardingClient &client, CJexXSqlDb &database, CJexXAppSettings &appSettings,
                               std::string *error);
