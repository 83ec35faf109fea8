/*
 * Tests the address rules, the password mask and the environment settings directly, then drive
 * real clients against an in-process fake web service whose Behaviour makes it drop, delay, pad or
 * misanswer requests. Each network test reads back what the fake recorded (requests, connection
 * numbers, headers) to prove what went over the wire. PostText is the shared path: Connect, then
 * one Post of a text body, collecting ok, error and body. HttpClientTest gives its clients short
 * limits. HttpsTest makes test certificates and a TLS fake per test, and sets the authority file
 * in the environment before each client is built, because construction reads it.
 */
#include "ipc/jexxhttpclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/jexxlocale.h"
#include "foundation/jexxstream.h"
#include "tests/support/fakewebservice.h"
#include "tests/support/logcapture.h"
#include "tests/support/sockettest.h"
#include "tests/support/testca.h"
#include "tests/support/testutil.h"

namespace {

using testutil::ScopedVariable;

// The path of every post; SetUrl puts it after the host, so it ends every expected URL below.
constexpr const char *kPath = "/__jexx_xml_web_service.xml";
// A request the fake answers without a session.
constexpr const char *kAllowRegisterRequest = "<request cmd=\"100008\"/>";
// Used only when the host text has neither scheme nor port, which is why 9990 appears only in
// those expected URLs.
constexpr int32_t kDefaultPort = 9990;

// The outcome of one PostText: error holds Connect's message when connecting failed, else Post's,
// and body is the response stream's text, empty after a failed post.
struct Posted {
  bool ok = false;
  std::string error;
  std::string body;
};

// Connect runs before every post, but it returns true at once once the connection object exists,
// so repeated calls on one client keep using one connection.
Posted PostText(CJexXHttpClient &client, const std::string &text) {
  CJexXSerializationStream request;
  CJexXSerializationStream response;
  // A failed write only marks the test failed; the post still goes on with whatever the stream
  // holds.
  EXPECT_TRUE(request.WriteBytes(text));
  Posted posted;
  std::string error;
  if (!client.Connect(&error)) {
    posted.error = error;
    return posted;
  }
  posted.ok = client.Post("text/xml", "UTF-8", &request, &response, &posted.error);
  posted.body = response.ToText();
  return posted;
}

TEST(AddressText, TheUrlIsBuiltFromTheHostTextByItsRules) {
  const struct {
    const char *hostText;
    const char *path;
    const char *url;
  } cases[] = {
      {"10.0.0.5", kPath, "http://10.0.0.5:9990/__jexx_xml_web_service.xml"},
      {"https://10.0.0.5", kPath, "https://10.0.0.5/__jexx_xml_web_service.xml"},
      {"10.0.0.5:8000", kPath, "http://10.0.0.5:8000/__jexx_xml_web_service.xml"},
      {"http://host.example", "x.xml", "http://host.example/x.xml"},
      {"HTTPS://host.example:8443/ignored/part", kPath, "https://host.example:8443/__jexx_xml_web_service.xml"},
      {"host.example/ignored", kPath, "http://host.example:9990/__jexx_xml_web_service.xml"},
      {"ftp://host.example", kPath, "http://host.example:9990/__jexx_xml_web_service.xml"},
      {"host.example:", kPath, "http://host.example:9990/__jexx_xml_web_service.xml"},
      // An IPv6 literal: in brackets with or without a port, or bare without one.
      {"[::1]:9990", kPath, "http://[::1]:9990/__jexx_xml_web_service.xml"},
      {"https://[::1]:8443", kPath, "https://[::1]:8443/__jexx_xml_web_service.xml"},
      {"http://[2001:db8::7]/ignored", "x.xml", "http://[2001:db8::7]/x.xml"},
      {"[fe80::1]", kPath, "http://[fe80::1]:9990/__jexx_xml_web_service.xml"},
      {"::1", kPath, "http://[::1]:9990/__jexx_xml_web_service.xml"},
  };
  for (const auto &c : cases) {
    // A fresh client per case, so no earlier SetUrl can leak into the next URL.
    CJexXHttpClient client(true);
    client.SetUrl(c.hostText, c.path, kDefaultPort);
    EXPECT_EQ(client.GetUrl(), c.url) << c.hostText;
  }
  // The host alone: scheme, port and path dropped, and an IPv6 literal without its brackets.
  EXPECT_EQ(GetAddressHost("https://fwd.example:9990/x"), "fwd.example");
  EXPECT_EQ(GetAddressHost("fwd.example"), "fwd.example");
  EXPECT_EQ(GetAddressHost("[::1]:9990"), "::1");
  EXPECT_EQ(GetAddressHost("https://[2001:db8::7]:8443/x"), "2001:db8::7");
  // A mixed-case scheme comes back lower-cased.
  const CJexXAddressText parts = SplitAddressText("Http://a.example:81/p");
  EXPECT_EQ(parts.scheme, "http");
  EXPECT_EQ(parts.host, "a.example");
  EXPECT_EQ(parts.port, "81");
}

// Only a whole attribute name counts. "passwords" and a bare "_password" stay unmasked, and text
// inside another attribute's quoted value is never scanned. Single or double quotes, spaces around
// "=" and a value spanning lines are all masked whole, while an unterminated value leaves the text
// as it was.
TEST(TrafficMask, EveryPasswordAttributeIsMaskedAndNothingElse) {
  const struct {
    const char *xml;
    const char *masked;
  } cases[] = {
      {"<request cmd=\"login\" username=\"alice\" password=\"s3cret\"/>",
       "<request cmd=\"login\" username=\"alice\" password=\"******\"/>"},
      {"<r old_password='a' new_password = \"b\" iccard_password=\"c\"/>",
       "<r old_password='******' new_password = \"******\" iccard_password=\"******\"/>"},
      // A value that looks like an attribute stays; a name that only contains the word is not one.
      {"<r remark=\" password=&quot;x\" passwords=\"y\" _password=\"z\"/>",
       "<r remark=\" password=&quot;x\" passwords=\"y\" _password=\"z\"/>"},
      {"<r\npassword=\"multi\nline\"/>", "<r\npassword=\"******\"/>"},
      {"<r password=\"unterminated", "<r password=\"unterminated"},
  };
  for (const auto &c : cases) EXPECT_EQ(MaskPasswordAttributes(c.xml), c.masked) << c.xml;
}

// Each limit is whole seconds from 1 to 86400. "0" and "86401" fall outside, while "2.5", "-1",
// "", "10s" and an overflowing number are not whole numbers. Any of these keeps that limit's
// default (15000 or 60000 ms), makes the result false, and still lets the other limit and the CA
// file be read. The nullptr rows stand for an unset variable and are valid.
TEST(HttpSettings, TheLimitsAreWholeSecondsAndABadValueKeepsItsDefault) {
  const struct {
    const char *connect;
    const char *total;
    uint32_t connectMillis;
    uint32_t totalMillis;
    bool valid;
  } cases[] = {
      {nullptr, nullptr, 15000, 60000, true},
      {"3", "86400", 3000, 86400000, true},
      {"0", "1", 15000, 1000, false},
      {"2.5", "-1", 15000, 60000, false},
      {"", "86401", 15000, 60000, false},
      {"99999999999999999999", "10s", 15000, 60000, false},
  };
  for (const auto &c : cases) {
    ScopedVariable connect(kHttpConnectTimeoutVariable, c.connect);
    ScopedVariable total(kHttpTimeoutVariable, c.total);
    // Set in every case to show the CA file is read even when a limit is refused.
    ScopedVariable ca(kCaFileVariable, "/etc/brannock/ca.pem");
    CJexXHttpSettings settings;
    std::string error;
    EXPECT_EQ(ReadHttpSettings(&settings, &error), c.valid) << error;
    EXPECT_EQ(settings.connectTimeoutMillis, c.connectMillis) << (c.connect ? c.connect : "unset");
    EXPECT_EQ(settings.timeoutMillis, c.totalMillis) << (c.total ? c.total : "unset");
    EXPECT_EQ(settings.caFile, "/etc/brannock/ca.pem");
    if (!c.valid) {
      // The reason names the refused variable, either of the two, by their shared prefix.
      EXPECT_NE(error.find("BRANNOCK_HTTP_"), std::string::npos) << error;
    }
  }
}

class HttpClientTest : public testing::Test {
 protected:
  // A client of the fake with limits short enough for a test.
  std::unique_ptr<CJexXHttpClient> NewClient(const fakeweb::FakeWebService &service, bool tls = true) {
    auto client = std::make_unique<CJexXHttpClient>(tls);
    client->SetUrl(service.HostText(), kPath, kDefaultPort);
    // Starting from the constructor's settings keeps the CA file from the environment, so only the
    // limits change. This must happen before Connect, which fixes them, and PostText connects
    // later.
    CJexXHttpSettings settings = client->GetSettings();
    settings.connectTimeoutMillis = 5000;
    settings.timeoutMillis = 10000;
    client->SetSettings(settings);
    return client;
  }

  fakeweb::FakeWebService m_Service;
};

TEST_F(HttpClientTest, PostsKeepOneConnectionAndCarryTheVersionHeaderBothWays) {
  auto client = NewClient(m_Service);
  int32_t version = -1;
  // Before any Connect the call fails and still writes 0 over the -1, proving the output is always
  // set.
  EXPECT_FALSE(client->GetServerProtocolVersion(&version));
  EXPECT_EQ(version, 0);
  // Set before the first Connect, which fixes the header value for this client's connection.
  client->GetProtocolVersionCell().SetValue(2);
  for (int i = 0; i < 3; ++i) {
    const Posted posted = PostText(*client, kAllowRegisterRequest);
    ASSERT_TRUE(posted.ok) << posted.error;
    EXPECT_NE(posted.body.find("allow_register_new_user=\"true\""), std::string::npos) << posted.body;
  }
  // Fixed at the connection's creation: a later change does not reach the header.
  client->GetProtocolVersionCell().SetValue(7);
  ASSERT_TRUE(PostText(*client, kAllowRegisterRequest).ok);
  const std::vector<fakeweb::Request> requests = m_Service.Requests();
  // Three posts in the loop plus one after the change.
  ASSERT_EQ(requests.size(), 4u);
  for (const fakeweb::Request &request : requests) {
    // All four on the fake's first connection: keep-alive held. onConnection 4 below marks the
    // fourth request on it.
    EXPECT_EQ(request.connection, 1);
    EXPECT_EQ(request.Header("Jexx-Protocol-Version"), "2");
  }
  EXPECT_EQ(requests[3].onConnection, 4);
  ASSERT_TRUE(client->GetServerProtocolVersion(&version));
  EXPECT_EQ(version, 2);

  // The server's header as it comes: another number, none, or no number.
  for (const auto &[header, expected] : {std::pair<const char *, int32_t>{"3", 3}, {"", 0}, {"x", 0}}) {
    fakeweb::Behaviour behaviour;
    behaviour.protocolVersion = header;
    m_Service.SetBehaviour(behaviour);
    ASSERT_TRUE(PostText(*client, kAllowRegisterRequest).ok);
    ASSERT_TRUE(client->GetServerProtocolVersion(&version));
    EXPECT_EQ(version, expected) << header;
  }

  // A client whose cell is 0 sends no such header.
  auto plain = NewClient(m_Service);
  ASSERT_TRUE(PostText(*plain, kAllowRegisterRequest).ok);
  EXPECT_EQ(m_Service.Requests().back().Header("Jexx-Protocol-Version"), "");
}

TEST_F(HttpClientTest, ARequestOnAKeptAliveConnectionThatDiedIsSentOnceMoreOnANewOneOnlyAtOnce) {
  // Formatted through the same language layer as the client's message, so the comparison holds
  // under translation.
  const std::string tooLate = FormatLanguageText(
      "CJexXHttpClient.Socket->The connection closed without a reply, and more than %d ms after the request was "
      "sent: it is not sent again.",
      kHttpResendLimitMillis);
  const struct {
    const char *name;
    fakeweb::Behaviour behaviour;
    bool ok;
    size_t attempts;    // of the second post
    std::string error;  // "" where the call succeeds or libcurl words the failure
  } cases[] = {
      // The service read the request, then closed without a byte of reply: sent again, once.
      {"closed when the request came", [] { fakeweb::Behaviour b; b.dropReused = 1; return b; }(), true, 2, ""},
      // The same after a pause longer than a resend may follow the first sending: the service
      // may have run the command meanwhile.
      {"held 2.5 s, then closed",
       [] { fakeweb::Behaviour b; b.dropReused = 1; b.dropDelayMillis = 2500; return b; }(), false, 1, tooLate},
      // The service closed the idle connection after its last reply: a new one is opened.
      {"closed after the reply", [] { fakeweb::Behaviour b; b.closeAfterReply = true; return b; }(), true, 1, ""},
      // The new connection fails the same way: no third attempt.
      {"every request dropped", [] { fakeweb::Behaviour b; b.dropAll = 5; return b; }(), false, 2, ""},
  };
  // A fresh service per case, so request and connection counts start from zero.
  for (const auto &c : cases) {
    fakeweb::FakeWebService service;
    auto client = NewClient(service);
    // closeAfterReply has to apply to the first post, so that its reply closes the connection. The
    // other behaviours apply only after it, so that the first post leaves a kept-alive connection
    // for the second to reuse.
    if (c.behaviour.closeAfterReply) service.SetBehaviour(c.behaviour);
    ASSERT_TRUE(PostText(*client, kAllowRegisterRequest).ok) << c.name;
    service.SetBehaviour(c.behaviour);
    // From here the count covers only the second post.
    service.ClearRequests();
    const Posted posted = PostText(*client, kAllowRegisterRequest);
    EXPECT_EQ(posted.ok, c.ok) << c.name << ": " << posted.error;
    const std::vector<fakeweb::Request> requests = service.Requests();
    // Dropped at once gives 2 (the drop and the one resend). Held 2.5 s gives 1, since 2500 ms is
    // past the 1000 ms resend limit. Closed after the reply gives 1, because the closed connection
    // is replaced before anything is sent. Every request dropped gives 2: the resend dies too and
    // no third follows.
    EXPECT_EQ(requests.size(), c.attempts) << c.name;
    if (c.ok) {
      ASSERT_FALSE(requests.empty());
      EXPECT_TRUE(requests.back().answered) << c.name;
      // The answered request was the first one on a fresh connection.
      EXPECT_EQ(requests.back().onConnection, 1) << c.name;
    } else {
      EXPECT_NE(posted.error, "") << c.name;
      // An empty expected error means libcurl words the failure, so only a non-empty message is
      // required.
      if (!c.error.empty()) {
        EXPECT_EQ(posted.error, c.error) << c.name;
      }
      EXPECT_EQ(posted.body, "") << c.name;
    }
    // The client goes on working.
    service.SetBehaviour(fakeweb::Behaviour());
    const Posted again = PostText(*client, kAllowRegisterRequest);
    EXPECT_TRUE(again.ok) << c.name << ": " << again.error;
  }
}

TEST_F(HttpClientTest, EveryRequestIsHttp11WhateverVersionTheServerAnswers) {
  fakeweb::Behaviour behaviour;
  // The first two replies come in HTTP/1.0, so neither of their connections is used again.
  behaviour.http10Replies = 2;
  m_Service.SetBehaviour(behaviour);
  auto client = NewClient(m_Service);
  for (int i = 0; i < 4; ++i) {
    const Posted posted = PostText(*client, kAllowRegisterRequest);
    ASSERT_TRUE(posted.ok) << i << ": " << posted.error;
    EXPECT_NE(posted.body.find("allow_register_new_user=\"true\""), std::string::npos) << posted.body;
  }
  const std::vector<fakeweb::Request> requests = m_Service.Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const fakeweb::Request &request : requests)
    EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")), "POST /__jexx_xml_web_service.xml HTTP/1.1")
        << "request " << request.connection << "." << request.onConnection;
  // Once the server answers in HTTP/1.1 again, its connection is kept.
  EXPECT_EQ(requests[3].connection, requests[2].connection);
}

// Each case succeeds once to open a kept-alive connection, then fails one request. A single
// recorded request proves none of these failures is resent, because the server may already have
// run the command.
TEST_F(HttpClientTest, AnErrorStatusABrokenBodyOrAnOversizedBodyIsNeverSentAgain) {
  const struct {
    const char *name;
    fakeweb::Behaviour behaviour;
    std::string error;
  } cases[] = {
      {"HTTP 500", [] { fakeweb::Behaviour b; b.errorStatuses = 1; return b; }(),
       GetLanguageString("CJexXHttpClient.Socket->HTTP/1.1 500 Internal Server Error")},
      {"short body", [] { fakeweb::Behaviour b; b.shortBodies = 1; return b; }(),
       GetLanguageText("CJexXHttpClient->Retrived content length incorrect.")},
      {"stated size over the cap", [] { fakeweb::Behaviour b; b.padReplyTo = kHttpMaxResponseBytes + 1; return b; }(),
       FormatLanguageText("CJexXHttpClient->The response is larger than %d bytes.", kHttpMaxResponseBytes)},
      {"unstated size over the cap",
       [] { fakeweb::Behaviour b; b.padReplyTo = kHttpMaxResponseBytes + 1; b.unstatedLength = true; return b; }(),
       FormatLanguageText("CJexXHttpClient->The response is larger than %d bytes.", kHttpMaxResponseBytes)},
  };
  for (const auto &c : cases) {
    fakeweb::FakeWebService service;
    auto client = NewClient(service);
    ASSERT_TRUE(PostText(*client, kAllowRegisterRequest).ok) << c.name;
    service.SetBehaviour(c.behaviour);
    service.ClearRequests();
    const Posted posted = PostText(*client, kAllowRegisterRequest);
    EXPECT_FALSE(posted.ok) << c.name;
    EXPECT_EQ(posted.error, c.error) << c.name;
    EXPECT_EQ(posted.body, "") << c.name;
    EXPECT_EQ(service.Requests().size(), 1u) << c.name;
    // The client goes on working.
    service.SetBehaviour(fakeweb::Behaviour());
    const Posted again = PostText(*client, kAllowRegisterRequest);
    EXPECT_TRUE(again.ok) << c.name << ": " << again.error;
  }
}

TEST_F(HttpClientTest, ABodyWithoutAStatedLengthIsTakenWhole) {
  fakeweb::Behaviour behaviour;
  behaviour.unstatedLength = true;
  // 100000 bytes, far under the cap, so the whole body must arrive even though its length was
  // never stated.
  behaviour.padReplyTo = 100000;
  m_Service.SetBehaviour(behaviour);
  auto client = NewClient(m_Service);
  const Posted posted = PostText(*client, kAllowRegisterRequest);
  ASSERT_TRUE(posted.ok) << posted.error;
  EXPECT_EQ(posted.body.size(), 100000u);
}

TEST_F(HttpClientTest, ASlowServerIsLeftAtTheTimeLimit) {
  fakeweb::Behaviour behaviour;
  behaviour.replyDelayMillis = 20000;
  m_Service.SetBehaviour(behaviour);
  auto client = NewClient(m_Service);
  CJexXHttpSettings settings = client->GetSettings();
  // Set after NewClient but before the Connect inside PostText, so the 500 ms total limit applies
  // instead of 10000.
  settings.timeoutMillis = 500;
  client->SetSettings(settings);
  const auto start = std::chrono::steady_clock::now();
  const Posted posted = PostText(*client, kAllowRegisterRequest);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(posted.ok);
  // libcurl's own wording of a time-out.
  EXPECT_NE(posted.error.find("timed out"), std::string::npos) << posted.error;
  // The limit with a wide margin, far below the server's delay.
  EXPECT_LT(took, std::chrono::seconds(8));
  // A time-out is not resent.
  EXPECT_EQ(m_Service.Requests().size(), 1u);
}

TEST_F(HttpClientTest, AStopEndsARequestUnderWayWithoutWaitingForTheTimeLimit) {
  fakeweb::Behaviour behaviour;
  behaviour.replyDelayMillis = 20000;
  m_Service.SetBehaviour(behaviour);
  auto client = NewClient(m_Service);  // the default limits: 15 s to connect, 60 s in all
  CJexXIntLock stop;
  client->SetStopCell(&stop);
  // Waits until the fake has recorded the request, so the stop lands mid-post; the wait gives up
  // after 10000 ms.
  std::thread stopper([&] {
    (void)sockettest::WaitUntil([&] { return m_Service.Requests().size() == 1; }, 10000);
    stop.SetValue(1);
  });
  const auto start = std::chrono::steady_clock::now();
  const Posted posted = PostText(*client, kAllowRegisterRequest);
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the checks so the thread is done with stop and m_Service before they go out of
  // scope.
  stopper.join();
  EXPECT_FALSE(posted.ok);
  EXPECT_EQ(posted.error, "The request was ended by a stop.");
  // Far below the server's delay and the time limit.
  EXPECT_LT(took, std::chrono::seconds(12));
  EXPECT_EQ(m_Service.Requests().size(), 1u);
}

TEST_F(HttpClientTest, NoProxyIsTakenFromTheEnvironment) {
  // A proxy at a port that refuses connections: if the client used it, the post would fail.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(sockettest::RefusingPort());
  ScopedVariable lower("http_proxy", proxy.c_str());
  ScopedVariable upper("HTTP_PROXY", proxy.c_str());
  // Both spellings of the http variable plus ALL_PROXY, each of which libcurl reads when not told
  // otherwise.
  ScopedVariable all("ALL_PROXY", proxy.c_str());
  auto client = NewClient(m_Service);
  const Posted posted = PostText(*client, kAllowRegisterRequest);
  EXPECT_TRUE(posted.ok) << posted.error;
  // The fake itself got the request, so it went direct.
  EXPECT_EQ(m_Service.Requests().size(), 1u);
}

TEST_F(HttpClientTest, TrafficLoggingWritesTheExchangeWithPasswordsMasked) {
  // The fake knows this user, so the login command gets a reply carrying "_result=", which is
  // checked in the log below.
  m_Service.AddUser("alice", "s3cret-pw", 5);
  testutil::LogCapture log;
  auto client = NewClient(m_Service);
  client->SetLogTraffic(true);
  const Posted posted = PostText(*client, "<request cmd=\"100010\" username=\"alice\" password=\"s3cret-pw\"/>");
  ASSERT_TRUE(posted.ok) << posted.error;
  const std::string text = log.Text();
  EXPECT_NE(text.find("POST " + client->GetUrl()), std::string::npos) << text;
  EXPECT_NE(text.find("password=\"******\""), std::string::npos) << text;
  EXPECT_NE(text.find("_result="), std::string::npos) << text;
  // The real password appears nowhere in the log, whether in the request or the response.
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
}

class HttpsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Certificates go into the temporary folder, and the fake serves TLS with them.
    ASSERT_TRUE(testutil::MakeTestCertificates(m_Folder.Path(), &m_Certificates, &error)) << error;
    const fakeweb::Tls tls{m_Certificates.certificateFile, m_Certificates.keyFile};
    m_Service = std::make_unique<fakeweb::FakeWebService>(&tls);
  }

  Posted Post(const std::string &hostText, const char *caFile, bool tls = true) {
    // Set around construction, since the client reads its settings then. A nullptr leaves only the
    // system's store.
    ScopedVariable ca(kCaFileVariable, caFile);
    CJexXHttpClient client(tls);
    client.SetUrl(hostText, kPath, kDefaultPort);
    return PostText(client, kAllowRegisterRequest);
  }

  testutil::TempDir m_Folder;
  testutil::TestCertificates m_Certificates;
  std::unique_ptr<fakeweb::FakeWebService> m_Service;
};

TEST_F(HttpsTest, TheServerIsTrustedOnlyThroughTheGivenAuthorityAndForItsOwnName) {
  const std::string port = std::to_string(m_Service->Port());
  const std::string byAddress = "https://127.0.0.1:" + port;
  // Trusted by the IP address with the test authority; the two refusals below differ from this in
  // only one thing each.
  const Posted trusted = Post(byAddress, m_Certificates.caFile.c_str());
  ASSERT_TRUE(trusted.ok) << trusted.error;
  EXPECT_NE(trusted.body.find("allow_register_new_user"), std::string::npos);
  ASSERT_EQ(m_Service->Requests().size(), 1u);

  const struct {
    const char *name;
    std::string hostText;
    const char *caFile;
    bool tls;
    // Matched as a substring of libcurl's message, not the whole text.
    const char *reason;  // a word of libcurl's message
  } refused[] = {
      {"the system's store only", byAddress, nullptr, true, "certificate"},
      {"a name the certificate does not hold", "https://localhost:" + port, m_Certificates.caFile.c_str(), true,
       "host name"},
      {"a client without TLS", byAddress, m_Certificates.caFile.c_str(), false, "https"},
  };
  for (const auto &c : refused) {
    const Posted posted = Post(c.hostText, c.caFile, c.tls);
    EXPECT_FALSE(posted.ok) << c.name;
    EXPECT_NE(posted.error.find(c.reason), std::string::npos) << c.name << ": " << posted.error;
    EXPECT_EQ(posted.body, "") << c.name;
  }
  // No refused request reached the service.
  EXPECT_EQ(m_Service->Requests().size(), 1u);
}

TEST_F(HttpsTest, AServerAtABracketedIpv6AddressIsReachedAndTrustedForIt) {
  const fakeweb::Tls tls{m_Certificates.certificateFile, m_Certificates.keyFile};
  // The second argument makes this fake listen on ::1, as its HostText shows.
  fakeweb::FakeWebService service(&tls, true);
  const std::string hostText = "https://[::1]:" + std::to_string(service.Port());
  EXPECT_EQ(service.HostText(), hostText);
  // The path after the host is dropped, and kPath is used instead.
  const Posted posted = Post(hostText + "/ignored", m_Certificates.caFile.c_str());
  ASSERT_TRUE(posted.ok) << posted.error;
  EXPECT_NE(posted.body.find("allow_register_new_user"), std::string::npos);
  const std::vector<fakeweb::Request> requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The Host header keeps the brackets and the port.
  EXPECT_EQ(requests[0].Header("Host"), "[::1]:" + std::to_string(service.Port()));
}

TEST_F(HttpsTest, AKeptAliveTlsConnectionThatDiedIsReplaced) {
  ScopedVariable ca(kCaFileVariable, m_Certificates.caFile.c_str());
  CJexXHttpClient client(true);
  client.SetUrl(m_Service->HostText(), kPath, kDefaultPort);
  ASSERT_TRUE(PostText(client, kAllowRegisterRequest).ok);
  fakeweb::Behaviour behaviour;
  behaviour.dropReused = 1;
  m_Service->SetBehaviour(behaviour);
  const Posted posted = PostText(client, kAllowRegisterRequest);
  EXPECT_TRUE(posted.ok) << posted.error;
  // The first post, the dropped request and its resend, over two TLS connections.
  EXPECT_EQ(m_Service->Requests().size(), 3u);
  EXPECT_EQ(m_Service->Connections(), 2);
}

}  // namespace
