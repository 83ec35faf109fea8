#include "ipc/jexxsocketxmlclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/jexxlocale.h"
#include "tests/support/fakewebservice.h"

namespace {

constexpr int32_t kDefaultPort = 9990;
// A command of the fake's that needs a session.
constexpr int32_t kSessionCommand = 100003;

class SocketXmlClientTest : public testing::Test {
 protected:
  SocketXmlClientTest() {
    m_Service.AddUser("alice", "pw <&>\"", 42, "forwardings;users;");
    m_Client.SetServer(m_Service.HostText(), kDefaultPort);
    m_Client.GetHttpClient().GetProtocolVersionCell().SetValue(2);
  }

  // PostWithSession of a request of the session command.
  bool PostSessionCommand(std::string *error) {
    CJexXTinyXmlDoc request(kXmlCharset, false);
    CJexXTinyXmlDoc reply(kXmlCharset, false);
    tinyxml2::XMLElement *root = nullptr;
    EXPECT_TRUE(CJexXSocketXmlClient::BeginCommandRequest(request, kSessionCommand, &root, error)) << *error;
    return m_Client.PostWithSession(request, reply, error) && CJexXSocketXmlClient::CheckResponse(reply.GetRootElement(), error);
  }

  // The commands of the requests the service saw, in order.
  std::vector<std::string> Commands() {
    std::vector<std::string> commands;
    for (const fakeweb::Request &request : m_Service.Requests()) commands.push_back(request.command);
    return commands;
  }

  fakeweb::FakeWebService m_Service;
  CJexXSocketXmlClient m_Client;
};

TEST_F(SocketXmlClientTest, ALoginSendsExactlyTheProtocolsHeadersAndBodyAndTheSessionFollowsByCookie) {
  EXPECT_EQ(m_Client.GetHost(), "http://" + m_Service.HostText() + "/__jexx_xml_web_service.xml");
  std::string error;
  ASSERT_TRUE(m_Client.Login("", "alice", "pw <&>\"", &error)) << error;
  EXPECT_TRUE(m_Client.IsLoggedIn());
  EXPECT_EQ(m_Client.GetUserName(), "alice");
  EXPECT_EQ(m_Client.GetUserId(), 42);
  EXPECT_EQ(m_Client.GetPurviews(), "forwardings;users;");
  ASSERT_TRUE(PostSessionCommand(&error)) << error;

  const std::vector<fakeweb::Request> requests = m_Service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string loginBody =
      "<request cmd=\"login\" username=\"alice\" password=\"pw &lt;&amp;&gt;&quot;\" __request_serial=\"1\"/>\n";
  EXPECT_EQ(requests[0].head, "POST /__jexx_xml_web_service.xml HTTP/1.1\r\n"
                              "Host: " + m_Service.HostText() + "\r\n"
                              "User-Agent: Mozilla/3.0 (compatible; JexX)\r\n"
                              "Connection: keep-alive\r\n"
                              "Jexx-Protocol-Version: 2\r\n"
                              "Content-Type: text/xml; charset=UTF-8\r\n"
                              "Content-Length: " + std::to_string(loginBody.size()) + "\r\n");
  EXPECT_EQ(requests[0].body, loginBody);
  // The next request: serial 2, on the same connection, with the session's cookie.
  EXPECT_EQ(requests[1].body, "<request cmd=\"100003\" __request_serial=\"2\"/>\n");
  EXPECT_EQ(requests[1].Header("Cookie"), "JEXXSESSION=s1");
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(requests[1].onConnection, 2);
}

TEST_F(SocketXmlClientTest, ALostSessionCostsExactlyOneLoginAndOneResend) {
  std::string error;
  ASSERT_TRUE(m_Client.Login("10.1.2.3", "alice", "pw <&>\"", &error)) << error;
  EXPECT_NE(m_Service.Requests()[0].body.find("remote_addr=\"10.1.2.3\""), std::string::npos);
  m_Service.ClearRequests();

  // Ended once: a new login, then the request again, which succeeds.
  fakeweb::Behaviour behaviour;
  behaviour.endSessions = 1;
  m_Service.SetBehaviour(behaviour);
  ASSERT_TRUE(PostSessionCommand(&error)) << error;
  EXPECT_EQ(Commands(), (std::vector<std::string>{"100003", "login", "100003"}));
  EXPECT_TRUE(m_Client.IsLoggedIn());
  m_Service.ClearRequests();

  // Ended twice: the second ending is the command's end, with the server's message.
  behaviour.endSessions = 2;
  m_Service.SetBehaviour(behaviour);
  EXPECT_FALSE(PostSessionCommand(&error));
  EXPECT_EQ(error, fakeweb::kSessionLostMessage);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"100003", "login", "100003"}));
  // Logged out by the server, the credentials stay: the next command logs in first, and a
  // session it opened itself is not opened a second time.
  EXPECT_FALSE(m_Client.IsLoggedIn());
  EXPECT_EQ(m_Client.GetUserName(), "alice");
  m_Service.ClearRequests();
  behaviour.endSessions = 1;
  m_Service.SetBehaviour(behaviour);
  EXPECT_FALSE(PostSessionCommand(&error));
  EXPECT_EQ(error, fakeweb::kSessionLostMessage);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"login", "100003"}));
  m_Service.ClearRequests();
  ASSERT_TRUE(PostSessionCommand(&error)) << error;
  EXPECT_EQ(Commands(), (std::vector<std::string>{"login", "100003"}));
}

TEST_F(SocketXmlClientTest, AFailureThatIsNotTheSessionsCostsNoLoginAndNoResend) {
  std::string error;
  ASSERT_TRUE(m_Client.Login("", "alice", "pw <&>\"", &error)) << error;
  // Failures of the exchange whose texts the HTTP client's tests pin.
  const struct {
    const char *name;
    fakeweb::Behaviour behaviour;
  } cases[] = {
      {"an error status", [] { fakeweb::Behaviour b; b.errorStatuses = 1; return b; }()},
      {"a body shorter than its length", [] { fakeweb::Behaviour b; b.shortBodies = 1; return b; }()},
  };
  for (const auto &c : cases) {
    m_Service.ClearRequests();
    m_Service.SetBehaviour(c.behaviour);
    // The server may have run the command: it is neither sent again nor preceded by a login.
    error.clear();
    EXPECT_FALSE(PostSessionCommand(&error)) << c.name;
    EXPECT_NE(error, "") << c.name;
    EXPECT_EQ(Commands(), std::vector<std::string>{"100003"}) << c.name;
    EXPECT_TRUE(m_Client.IsLoggedIn()) << c.name;
  }
  // The session serves the next command as it is.
  m_Service.ClearRequests();
  ASSERT_TRUE(PostSessionCommand(&error)) << error;
  EXPECT_EQ(Commands(), std::vector<std::string>{"100003"});
}

TEST(SocketXmlClientIpv6, ALoginAndASessionCommandReachAServiceAtAnIpv6Literal) {
  fakeweb::FakeWebService service(nullptr, true);
  service.AddUser("alice", "pw", 42);
  const std::string port = std::to_string(service.Port());
  // The service's port given in the text, or as the default port of a text without one.
  const struct {
    std::string hostText;
    int32_t defaultPort;
  } cases[] = {
      {"[::1]:" + port, kDefaultPort},
      {"http://[::1]:" + port + "/any/path", kDefaultPort},
      {"[::1]", service.Port()},
      {"::1", service.Port()},
  };
  for (const auto &[hostText, defaultPort] : cases) {
    service.ClearRequests();
    CJexXSocketXmlClient client;
    client.SetServer(hostText, defaultPort);
    EXPECT_EQ(client.GetHost(), "http://[::1]:" + port + "/__jexx_xml_web_service.xml") << hostText;
    std::string error;
    ASSERT_TRUE(client.Login("", "alice", "pw", &error)) << hostText << ": " << error;
    EXPECT_EQ(client.GetUserId(), 42) << hostText;
    CJexXTinyXmlDoc request(kXmlCharset, false);
    CJexXTinyXmlDoc reply(kXmlCharset, false);
    tinyxml2::XMLElement *root = nullptr;
    ASSERT_TRUE(CJexXSocketXmlClient::BeginCommandRequest(request, kSessionCommand, &root, &error)) << error;
    ASSERT_TRUE(client.PostWithSession(request, reply, &error)) << hostText << ": " << error;
    EXPECT_TRUE(CJexXSocketXmlClient::CheckResponse(reply.GetRootElement(), &error)) << error;
    const std::vector<fakeweb::Request> requests = service.Requests();
    ASSERT_EQ(requests.size(), 2u) << hostText;
    for (const fakeweb::Request &sent : requests) EXPECT_EQ(sent.Header("Host"), "[::1]:" + port) << hostText;
  }
}

TEST_F(SocketXmlClientTest, TheLoginComparesProtocolVersionsOnlyWhenBothSidesStateOne) {
  const std::string upgradeClient = FormatLanguageText(kUpgradeClientSideText, 2, 3);
  const std::string upgradeServer = FormatLanguageText(kUpgradeServerSideText, 2, 1);
  EXPECT_EQ(upgradeClient,
            "Client side protocol version 2 is not equal to server side protocol version 3,please upgrade client side.");
  const struct {
    const char *server;
    int32_t client;
    std::string error;  // empty: the login succeeds
  } cases[] = {
      {"2", 2, ""}, {"", 2, ""}, {"0", 2, ""}, {"3", 0, ""}, {"3", 2, upgradeClient}, {"1", 2, upgradeServer},
  };
  for (const auto &c : cases) {
    fakeweb::Behaviour behaviour;
    behaviour.protocolVersion = c.server;
    m_Service.SetBehaviour(behaviour);
    CJexXSocketXmlClient client;
    client.SetServer(m_Service.HostText(), kDefaultPort);
    client.GetHttpClient().GetProtocolVersionCell().SetValue(c.client);
    std::string error;
    EXPECT_EQ(client.Login("", "alice", "pw <&>\"", &error), c.error.empty()) << c.server << "/" << c.client;
    EXPECT_EQ(error, c.error) << c.server << "/" << c.client;
    EXPECT_EQ(client.IsLoggedIn(), c.error.empty()) << c.server << "/" << c.client;
  }
}

TEST_F(SocketXmlClientTest, RequestsRepliesAndLoginsThatFailSayWhy) {
  std::string error;
  // No session and no user name.
  EXPECT_FALSE(PostSessionCommand(&error));
  EXPECT_EQ(error, GetLanguageText("CJexXSocketXmlClient->No username assigned,can't login."));
  EXPECT_TRUE(m_Service.Requests().empty());
  // A reply without root.
  EXPECT_FALSE(CJexXSocketXmlClient::CheckResponse(nullptr, &error));
  EXPECT_EQ(error, GetLanguageText("CJexXSocketXmlClient->Invalid response data."));
  // A refused login gives the server's message; the base class leaves the session fields as
  // the login set them, for its subclass to clear.
  EXPECT_FALSE(m_Client.Login("", "alice", "wrong", &error));
  EXPECT_EQ(error, fakeweb::kRefusedLoginMessage);
  // An owner's logout empties the credentials: no new login is possible.
  m_Client.SetLoggedIn(false);
  EXPECT_FALSE(m_Client.Relogin(&error));
  EXPECT_EQ(error, GetLanguageText("CJexXSocketXmlClient->No username assigned,can't login."));
  // A client that was never given a server.
  CJexXSocketXmlClient nowhere;
  CJexXTinyXmlDoc request(kXmlCharset, false);
  CJexXTinyXmlDoc reply(kXmlCharset, false);
  EXPECT_FALSE(nowhere.Post(request, reply, &error));
  EXPECT_EQ(error, GetLanguageText("CJexXHttpClient->The request url can't be empty."));
}

}  // namespace
