/*
 * Tests the forwarding client against a fake web service that records each request's command,
 * headers and body. It covers the login and the logged-in user, which account commands work
 * without a session, the round trip and listing of forwarding records, and the absence of any
 * password in the log even with traffic logging on. A second fixture works on a real mapping
 * database file, next to a settings file that names two default servers. It covers the stored
 * login options, EnsureLogin and the separate login tool run as a child process. Each test builds
 * its own temporary folder, service and clients.
 */
#include "manager/jexxtcpforwardingclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxknl.h"
#include "foundation/jexxlocale.h"
#include "storage/jexxbrannockdb.h"
#include "tests/support/fakewebservice.h"
#include "tests/support/logcapture.h"
#include "tests/support/sqltest.h"
#include "tests/support/testutil.h"

namespace {

// Contains characters that XML must escape and non-ASCII UTF-8 bytes, so both the request encoding
// and the cipher's UTF-8 key mode are exercised.
constexpr const char *kPassword = "Pa$$ w\xC3\xB6rd<&>";
constexpr int64_t kUserId = 7;

class ForwardingClientTest : public testing::Test {
 protected:
  ForwardingClientTest() {
    m_Service.AddUser("alice", kPassword, kUserId, "forwardings;");
    // Every test starts pointed at the fake service but not logged in.
    m_Client.SetLoginHost(m_Service.HostText());
  }

  std::vector<std::string> Commands() {
    std::vector<std::string> commands;
    for (const fakeweb::Request &request : m_Service.Requests()) commands.push_back(request.command);
    return commands;
  }

  // The attributes of the last request the service read.
  std::string LastBody() {
    const std::vector<fakeweb::Request> requests = m_Service.Requests();
    // Empty when no request was read, so a search in it simply finds nothing.
    return requests.empty() ? std::string() : requests.back().body;
  }

  fakeweb::FakeWebService m_Service;
  CJexXTcpForwardingClient m_Client;
};

TEST_F(ForwardingClientTest, ALoginFillsTheLoggedInUserAndARefusedOneLeavesNoCredentials) {
  // SetLoginHost builds the service URL from the host text: the http scheme and the fixed service
  // path.
  EXPECT_EQ(m_Client.GetHost(), "http://" + m_Service.HostText() + "/__jexx_xml_web_service.xml");
  std::string error;
  ASSERT_TRUE(m_Client.Login("", "alice", kPassword, &error)) << error;
  EXPECT_EQ(m_Service.Requests().back().Header("Jexx-Protocol-Version"), "2");
  CJexXForwardingUserItem user;
  m_Client.GetLoggedInUser(&user);
  EXPECT_EQ(user.m_Username, "alice");
  EXPECT_EQ(user.m_Password, kPassword);
  EXPECT_EQ(user.CJexXBaseIdItem::m_Id, kUserId);
  EXPECT_EQ(user.m_Purviews, "forwardings;");

  // A refused login clears the credentials. The user name reads as empty, and Relogin has nothing
  // left to log in with.
  EXPECT_FALSE(m_Client.Login("", "alice", "wrong", &error));
  EXPECT_EQ(error, fakeweb::kRefusedLoginMessage);
  EXPECT_FALSE(m_Client.IsLoggedIn());
  EXPECT_EQ(m_Client.GetUserName(), "");
  EXPECT_FALSE(m_Client.Relogin(&error));
  EXPECT_EQ(error, GetLanguageText("CJexXSocketXmlClient->No username assigned,can't login."));

  // A server of another protocol version refuses the login in the same way.
  fakeweb::Behaviour behaviour;
  // The service claims version 3. The client speaks 2, so it fails with the upgrade text formatted
  // with both numbers and stays logged out.
  behaviour.protocolVersion = "3";
  m_Service.SetBehaviour(behaviour);
  EXPECT_FALSE(m_Client.Login("", "alice", kPassword, &error));
  EXPECT_EQ(error, FormatLanguageText(kUpgradeClientSideText, 2, 3));
  EXPECT_FALSE(m_Client.IsLoggedIn());
}

TEST_F(ForwardingClientTest, TheAccountCommandsNeedNoSessionButUpdatingOnesInfoAndPasswordDo) {
  std::string error;
  bool allow = false;
  ASSERT_TRUE(m_Client.GetAllowRegisterNewUser(&allow, &error)) << error;
  EXPECT_TRUE(allow);
  int32_t days = -1;
  ASSERT_TRUE(m_Client.GetDefaultFreeForwardingDays(&days, &error)) << error;
  EXPECT_EQ(days, 30);
  CJexXForwardingUserItem bob;
  bob.m_Username = "bob";
  bob.m_Password = "bob's";
  bob.m_Realname = "Bob";
  ASSERT_TRUE(m_Client.RegisterUser(&bob, &error)) << error;
  // The service assigns the id, and the real name comes back as it was sent.
  EXPECT_GT(bob.CJexXBaseIdItem::m_Id, 0);
  EXPECT_EQ(bob.m_Realname, "Bob");
  EXPECT_EQ(m_Service.UserPassword("bob"), "bob's");
  // Registering the same user name a second time is refused with the service's message.
  EXPECT_FALSE(m_Client.RegisterUser(&bob, &error));
  EXPECT_EQ(error, "The user already exists.");
  EXPECT_TRUE(m_Client.TestUserAccount("bob", "bob's", &error)) << error;
  EXPECT_FALSE(m_Client.TestUserAccount("bob", "nope", &error));
  EXPECT_EQ(error, fakeweb::kRefusedLoginMessage);
  // None of these logged in.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"100008", "100009", "100001", "100001", "100010", "100010"}));
  EXPECT_FALSE(m_Client.IsLoggedIn());

  ASSERT_TRUE(m_Client.Login("", "alice", kPassword, &error)) << error;
  CJexXForwardingUserItem me;
  me.m_Nickname = "al";
  me.m_MaxForwardings = 3;
  ASSERT_TRUE(m_Client.UpdateMyInfo(&me, &error)) << error;
  // The reply fills in the id and user name of the session's user, although the request set only
  // the nickname and the limit.
  EXPECT_EQ(me.CJexXBaseIdItem::m_Id, kUserId);
  EXPECT_EQ(me.m_Username, "alice");
  EXPECT_EQ(me.m_MaxForwardings, 3);
  EXPECT_EQ(m_Service.UserInfo("alice")["nickname"], "al");
  EXPECT_FALSE(m_Client.ChangePassword("alice", "not it", "new one", &error));
  EXPECT_EQ(error, fakeweb::kRefusedLoginMessage);
  ASSERT_TRUE(m_Client.ChangePassword("alice", kPassword, "new one", &error)) << error;
  EXPECT_EQ(m_Service.UserPassword("alice"), "new one");
  // The old password travels as its own attribute, next to the user name and the new one.
  EXPECT_NE(LastBody().find("old_password="), std::string::npos);

  fakeweb::Behaviour closed;
  closed.allowRegister = false;
  m_Service.SetBehaviour(closed);
  // Set to true beforehand, so a false here can only come from the reply.
  allow = true;
  ASSERT_TRUE(m_Client.GetAllowRegisterNewUser(&allow, &error)) << error;
  EXPECT_FALSE(allow);
}

TEST_F(ForwardingClientTest, ForwardingsAreAddedReadUpdatedListedAndDeletedInTheSession) {
  std::string error;
  ASSERT_TRUE(m_Client.Login("", "alice", kPassword, &error)) << error;
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    CJexXForwardingItem forwarding;
    forwarding.m_Title = "f" + std::to_string(i);
    forwarding.m_HostAddr = "192.168.0." + std::to_string(i + 1);
    forwarding.m_Port = 22;
    forwarding.m_EndTime = static_cast<double>(fakeweb::FakeWebService::Today() + 30);
    // Attribute 0 is what the listing later filters on. Only the second record has it off.
    forwarding.SetAttribute(0, i != 1);  // the second is disabled
    ASSERT_TRUE(m_Client.AddForwarding(false, &forwarding, &error)) << error;
    EXPECT_NE(LastBody().find("is_server_side=\"false\""), std::string::npos) << LastBody();
    EXPECT_GT(forwarding.CJexXBaseIdItem::m_Id, 0);
    EXPECT_EQ(forwarding.m_UserId, kUserId);
    // The server stamps the creation date with today and the user id with the session's user.
    EXPECT_EQ(forwarding.m_Created, static_cast<double>(fakeweb::FakeWebService::Today()));
    ids.push_back(forwarding.CJexXBaseIdItem::m_Id);
  }

  CJexXForwardingItem read;
  ASSERT_TRUE(m_Client.ReadForwarding(&read, ids[2], &error)) << error;
  EXPECT_EQ(read.m_Title, "f2");
  EXPECT_EQ(read.m_HostAddr, "192.168.0.3");
  read.m_Title = "renamed";
  ASSERT_TRUE(m_Client.UpdateForwarding(true, &read, &error)) << error;
  EXPECT_NE(LastBody().find("is_server_side=\"true\""), std::string::npos);
  EXPECT_EQ(m_Service.Forwardings()[ids[2]]["title"], "renamed");

  // The enabled ones, in the server's order, with its count.
  CJexXSearchCondition condition;
  auto *enabled = new CJexXAttributeIndexSet();
  enabled->m_Index = 0;
  enabled->m_Value = true;
  ASSERT_TRUE(condition.m_AttributeIndexSets.m_Conditions.Add(enabled));
  CJexXArray<CJexXForwardingItem *> list;
  ASSERT_TRUE(m_Client.GetForwardings(&condition, &list, &error)) << error;
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.Get(0)->m_Title, "f0");
  EXPECT_EQ(list.Get(1)->m_Title, "renamed");
  // The end time is thirty days ahead of today, so the record is not expired.
  EXPECT_FALSE(list.Get(1)->IsExpired());
  EXPECT_EQ(condition.m_Pager.m_SumCount, 2);
  // The reply's condition keeps the single attribute filter that was sent and adds the server's
  // total count.
  EXPECT_EQ(condition.m_AttributeIndexSets.m_Conditions.GetCount(), 1);
  // A reply without "items" lists nothing, and that is no failure.
  fakeweb::Behaviour noItems;
  noItems.omitItems = true;
  m_Service.SetBehaviour(noItems);
  ASSERT_TRUE(m_Client.GetForwardings(&condition, &list, &error)) << error;
  EXPECT_EQ(list.GetCount(), 0);
  // The count stays at the earlier 2, and a reply without items still counts as a success.
  EXPECT_EQ(condition.m_Pager.m_SumCount, 2);
  m_Service.SetBehaviour(fakeweb::Behaviour());

  CJexXArray<int64_t> gone;
  ASSERT_TRUE(gone.Add(ids[0]));
  ASSERT_TRUE(gone.Add(ids[2]));
  ASSERT_TRUE(m_Client.DeleteForwardings(gone, &error)) << error;
  EXPECT_NE(LastBody().find("ids=\"" + std::to_string(ids[0]) + "," + std::to_string(ids[2]) + "\""),
            std::string::npos);
  // Two of the three records are gone, and reading a deleted one fails with the service's message.
  EXPECT_EQ(m_Service.Forwardings().size(), 1u);
  EXPECT_FALSE(m_Client.ReadForwarding(&read, ids[0], &error));
  EXPECT_EQ(error, "The record where ID equals to " + std::to_string(ids[0]) + " is not exist.");

  // A failed listing leaves an empty list.
  fakeweb::Behaviour behaviour;
  // With the service ending sessions, the listing fails with its session-lost message. The list,
  // emptied first, stays empty.
  behaviour.endSessions = 2;
  m_Service.SetBehaviour(behaviour);
  EXPECT_FALSE(m_Client.GetForwardings(&condition, &list, &error));
  EXPECT_EQ(error, fakeweb::kSessionLostMessage);
  EXPECT_EQ(list.GetCount(), 0);
  list.DeleteAll();
}

TEST_F(ForwardingClientTest, NoPasswordReachesTheLogEvenWithTrafficLogging) {
  testutil::LogCapture log;
  // Traffic logging is on, so request bodies go to the log unless the client masks the passwords.
  m_Client.GetHttpClient().SetLogTraffic(true);
  std::string error;
  ASSERT_TRUE(m_Client.Login("", "alice", kPassword, &error)) << error;
  ASSERT_TRUE(m_Client.TestUserAccount("alice", kPassword, &error)) << error;
  ASSERT_TRUE(m_Client.ChangePassword("alice", kPassword, "second secret", &error)) << error;
  CJexXForwardingItem forwarding;
  forwarding.m_Password = "third secret";
  ASSERT_TRUE(m_Client.AddForwarding(false, &forwarding, &error)) << error;
  EXPECT_FALSE(m_Client.Login("", "alice", "fourth secret", &error));
  const std::string text = log.Text();
  // The login request itself is in the capture, which shows traffic was logged. The missing
  // secrets therefore mean they were left out of the log.
  EXPECT_NE(text.find("cmd=\"login\""), std::string::npos) << text;
  // The first password is searched for by a leading part that contains no character XML would
  // escape.
  for (const char *secret : {"Pa$$", "second secret", "third secret", "fourth secret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

class LoginSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The settings file lists two default servers. An absent host option reads as the first one.
    ASSERT_TRUE(testutil::WriteFile(m_Folder.File("BrannockService.cfg"),
                                    "\"BrannockClientDefaultServers\"=\"a.example;b.example\"\r\n"));
    ASSERT_TRUE(m_Database.OpenFile(DatabasePath(), &error)) << error;
  }

  std::string DatabasePath() const { return m_Folder.File("Brannock.bndb"); }
  std::vector<std::string> Options() const {
    return sqltest::Rows(DatabasePath(), "SELECT name, value FROM tbl_user_config WHERE name LIKE 'Options$%' ORDER BY name");
  }

  testutil::TempDir m_Folder;
  CJexXBrannockDb m_Database;
  CJexXAppSettings m_AppSettings{m_Folder.File("BrannockService.cfg")};
};

TEST_F(LoginSettingsTest, TheOptionsAreStoredWithThePasswordEncipheredAndReadBack) {
  // The expected stored text holds only for the default key, so the test stops when the
  // environment sets another key.
  ASSERT_STREQ(GetLoginKey().c_str(), kDefaultLoginKey) << kLoginKeyVariable << " is set";
  CJexXLoginSettings read;
  EXPECT_TRUE(ReadLoginSettings(m_Database, m_AppSettings, &read));
  EXPECT_EQ(read.host, "a.example");
  EXPECT_EQ(read.userName, "");
  EXPECT_EQ(read.password, "");

  std::string error;
  ASSERT_TRUE(WriteLoginSettings(m_Database, {"https://fwd.example:9443", "alice", "pw"}, &error)) << error;
  // Golden: the Base64 of the enciphered container under the default login key.
  EXPECT_EQ(Options(), (std::vector<std::string>{
                           "Options$LoginPassword|TFpXQzAxAAANAAAAAAAAAAIAAAAAAAAAAQAAAAAAAACYY3F9NYc+jA==",
                           "Options$LoginServerHost|https://fwd.example:9443",
                           "Options$LoginUsername|alice",
                       }));
  std::string deciphered;
  // The stored text deciphers under the default key back to the written password.
  ASSERT_TRUE(DecryptText(Options()[0].substr(Options()[0].find('|') + 1), kKeyModeUtf8, kDefaultLoginKey, deciphered));
  EXPECT_EQ(deciphered, "pw");

  const struct {
    const char *stored;
    const char *password;
  } cases[] = {{nullptr, "pw"}, {"hello", ""}, {"", ""}};
  for (const auto &c : cases) {
    if (c.stored != nullptr) {
      ASSERT_TRUE(m_Database.GetSql()->WriteUserConfig(kLoginPasswordOption, c.stored, &error)) << error;
      // The pooled connection is handed back, as the functions under test do.
      m_Database.ReleaseConnection();
    }
    EXPECT_TRUE(ReadLoginSettings(m_Database, m_AppSettings, &read));
    EXPECT_EQ(read.host, "https://fwd.example:9443");
    EXPECT_EQ(read.userName, "alice");
    EXPECT_EQ(read.password, c.password) << (c.stored ? c.stored : "as written");
  }
}

TEST_F(LoginSettingsTest, EnsureLoginLogsInOnlyWhenNeededWithTheStoredOptions) {
  fakeweb::FakeWebService service;
  service.AddUser("alice", kPassword, kUserId);
  CJexXTcpForwardingClient client;
  std::string error;
  // No user name stored: nothing to log in with, and no error.
  EXPECT_TRUE(EnsureLogin(client, m_Database, m_AppSettings, &error)) << error;
  EXPECT_FALSE(client.IsLoggedIn());

  ASSERT_TRUE(WriteLoginSettings(m_Database, {service.HostText(), "alice", kPassword}, &error)) << error;
  ASSERT_TRUE(EnsureLogin(client, m_Database, m_AppSettings, &error)) << error;
  EXPECT_TRUE(client.IsLoggedIn());
  EXPECT_EQ(client.GetHost(), "http://" + service.HostText() + "/__jexx_xml_web_service.xml");
  // Exactly one request was sent, the login, and it carried the version header.
  ASSERT_EQ(service.Requests().size(), 1u);
  EXPECT_EQ(service.Requests()[0].command, "login");
  EXPECT_EQ(service.Requests()[0].Header("Jexx-Protocol-Version"), "2");
  // Logged in: no request.
  ASSERT_TRUE(EnsureLogin(client, m_Database, m_AppSettings, &error)) << error;
  EXPECT_EQ(service.Requests().size(), 1u);
  // After a logout the stored options serve again; a wrong stored password fails with the
  // server's message.
  client.SetLoggedIn(false);
  ASSERT_TRUE(WriteLoginSettings(m_Database, {service.HostText(), "alice", "stale"}, &error)) << error;
  EXPECT_FALSE(EnsureLogin(client, m_Database, m_AppSettings, &error));
  EXPECT_EQ(error, fakeweb::kRefusedLoginMessage);
  EXPECT_FALSE(client.IsLoggedIn());
}

TEST_F(LoginSettingsTest, TheLoginToolStoresWhatItReadsOnItsInputAndShowsNoPassword) {
  // The database is closed while the tool processes run and reopened afterwards to read what they
  // stored.
  m_Database.Close();
  const std::string input = m_Folder.File("input");
  // Each case gives the tool's arguments, its standard input and the expected exit code. A missing
  // user name or an empty input gives 2, and a database in a missing folder gives 3.
  const struct {
    std::vector<std::string> args;
    const char *input;
    int exitCode;
  } cases[] = {
      {{"--database", DatabasePath(), "https://fwd.example", "carol"}, "tool secret\n", 0},
      {{"--database", DatabasePath(), "https://fwd.example"}, "tool secret\n", 2},
      {{"--database", DatabasePath(), "https://fwd.example", "carol"}, "", 2},
      {{"--database", m_Folder.File("no/such/folder/x.bndb"), "h", "carol"}, "tool secret\n", 3},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(testutil::WriteFile(input, c.input));
    const pid_t pid = testutil::StartProcessWithInput(BRANNOCK_SET_LOGIN, c.args, input, m_Folder.File("out"),
                                                      m_Folder.File("err"));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testutil::WaitProcess(pid, 30000), c.exitCode) << testutil::ReadFile(m_Folder.File("err"));
    // For every case, the password appears in neither output stream.
    for (const char *stream : {"out", "err"})
      EXPECT_EQ(testutil::ReadFile(m_Folder.File(stream)).find("tool secret"), std::string::npos);
  }
  std::string error;
  ASSERT_TRUE(m_Database.OpenFile(DatabasePath(), &error)) << error;
  CJexXLoginSettings read;
  EXPECT_TRUE(ReadLoginSettings(m_Database, m_AppSettings, &read));
  EXPECT_EQ(read.host, "https://fwd.example");
  EXPECT_EQ(read.userName, "carol");
  EXPECT_EQ(read.password, "tool secret");
  // The stored rows hold the password only in enciphered form.
  for (const std::string &row : Options()) EXPECT_EQ(row.find("tool secret"), std::string::npos) << row;
  m_Database.Close();

  // The tool takes its key from the environment, as the manager does.
  const char *otherKey = "0123456789abcdef";
  ASSERT_TRUE(testutil::WriteFile(input, "tool secret\n"));
  // The variable is set only around the start, because the child takes its environment when it is
  // started. This process then goes back to the default key.
  setenv(kLoginKeyVariable, otherKey, 1);
  const pid_t pid = testutil::StartProcessWithInput(BRANNOCK_SET_LOGIN, {"--database", DatabasePath(), "h", "dave"},
                                                    input, m_Folder.File("out"), m_Folder.File("err"));
  unsetenv(kLoginKeyVariable);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(testutil::WaitProcess(pid, 30000), 0) << testutil::ReadFile(m_Folder.File("err"));
  // Rows are ordered by name, so the password row comes first.
  const std::string row = Options()[0];
  ASSERT_EQ(row.rfind("Options$LoginPassword|", 0), 0u) << row;
  std::string deciphered;
  // The row deciphers under the key from the environment, so the tool used that key rather than
  // the default.
  ASSERT_TRUE(DecryptText(row.substr(row.find('|') + 1), kKeyModeUtf8, otherKey, deciphered));
  EXPECT_EQ(deciphered, "tool secret");
}

}  // namespace
