#include "ipc/jexxxmlnamedpipe.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxapp.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxthread.h"
#include "platform/thread.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"
#include "tests/support/xmlcost.h"

namespace {

using pipetest::RawPipeClient;
using pipetest::Request;

constexpr int kQuietMillis = 300;  // how long a test waits to show that nothing arrives
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The test handler's commands: "echo" answers the request's attributes, "size" the length of
// its "data" attribute, "count" the number of child elements and of ids in "ids", "big" an
// attribute of "bytes" characters, "hold" waits until the state releases it, "throw" throws;
// anything else is unknown. Counts its calls.
struct HandlerState {
  std::atomic<int> calls{0};
  std::atomic<bool> release{true};  // "hold" returns once it is set
  std::string who = "first";
};

void TestHandler(void *context, CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply) {
  auto *state = static_cast<HandlerState *>(context);
  ++state->calls;
  const tinyxml2::XMLElement *from = request.GetRootElement();
  const std::string command = CJexXTinyXmlDoc::GetAttributeText(from, kPipeCommandAttribute);
  if (command == "throw") throw std::runtime_error("handler fault");
  for (int waited = 0; command == "hold" && !state->release && waited < pipetest::kWaitMillis; waited += 10)
    platform::SleepMillis(10);
  reply.Clear();
  EXPECT_TRUE(reply.SetDeclaration(kXmlCharsetUtf8));
  tinyxml2::XMLElement *root = reply.CreateRootElement(kPipeRootElement);
  bool known = true;
  if (command == "echo") {
    for (const tinyxml2::XMLAttribute *a = from->FirstAttribute(); a != nullptr; a = a->Next())
      if (std::string(a->Name()) != kPipeCommandAttribute) {
        EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, a->Name(), a->Value()));
      }
    EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, "who", state->who));
  } else if (command == "size") {
    EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeInt(root, "size",
                                     static_cast<int32_t>(CJexXTinyXmlDoc::GetAttributeText(from, "data").size())));
  } else if (command == "count") {
    int children = 0;
    for (const tinyxml2::XMLElement *child = from->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
      ++children;
    CJexXArray<int64_t> ids;
    EXPECT_TRUE(CJexXTinyXmlDoc::GetAttributeIds(from, "ids", ids));
    EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeInt(root, "children", children));
    EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeInt(root, "ids", ids.GetCount()));
  } else if (command == "big") {
    EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, "data",
                                      std::string(CJexXTinyXmlDoc::GetAttributeInt(from, "bytes", 0), 'x')));
  } else {
    known = false;
    EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, kPipeReturnMessageAttribute, "unknown"));
  }
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, known));
}

std::string Repeat(const std::string &part, int times) {
  std::string out;
  out.reserve(part.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

std::string FullName(const std::string &name) { return std::string(kNamedPipePrefix) + name; }

// The reply's attribute, read from its printed form.
std::string ReplyAttribute(const std::string &reply, const char *name) {
  CJexXTinyXmlDoc doc;
  std::string error;
  if (!doc.ParseText(reply, &error)) return "<no document: " + reply + ">";
  return CJexXTinyXmlDoc::GetAttributeText(doc.GetRootElement(), name);
}

class XmlNamedPipe : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(GetJexXLog().OpenFile(m_Folder.File("test.log"))); }
  void TearDown() override { GetJexXLog().Close(); }

  std::string Log() { return testutil::ReadFile(m_Folder.File("test.log")); }
  // True once the log holds the text, false when it does not within the tests' wait.
  bool WaitForLog(const std::string &text) {
    for (int waited = 0; Log().find(text) == std::string::npos; waited += 10) {
      if (waited > pipetest::kWaitMillis) return false;
      platform::SleepMillis(10);
    }
    return true;
  }

  // Starts server on the name with the test handler.
  void StartServer(CJexXXmlNamedPipeServer &server, const std::string &name, HandlerState *state = nullptr) {
    std::string error;
    ASSERT_TRUE(server.Start(name, &TestHandler, state != nullptr ? state : &m_State, &error)) << error;
  }

  pipetest::RunFolder m_Run;
  testutil::TempDir m_Folder;
  HandlerState m_State;
};

TEST_F(XmlNamedPipe, ALargeRequestWrittenInPiecesWithPausesGetsOneReply) {
  CJexXXmlNamedPipeServer server(nullptr);
  StartServer(server, "large");
  const std::string data(40000, 'd');
  const std::string request = Request("size", "data=\"" + data + "\"") + std::string(1, '\0');
  RawPipeClient client;
  ASSERT_TRUE(client.Connect(FullName("large")));
  const size_t third = request.size() / 3;
  ASSERT_TRUE(client.Send(request.substr(0, third)));
  platform::SleepMillis(100);
  ASSERT_TRUE(client.Send(request.substr(third, third)));
  platform::SleepMillis(100);
  ASSERT_TRUE(client.Send(request.substr(2 * third)));

  std::string reply;
  ASSERT_TRUE(client.ReadMessage(&reply));
  EXPECT_EQ(ReplyAttribute(reply, "size"), "40000");
  EXPECT_FALSE(client.ReadMessage(&reply, kQuietMillis)) << "a second reply: " << reply;
  EXPECT_EQ(m_State.calls, 1);
}

TEST_F(XmlNamedPipe, RequestsInOneWriteGetTheirRepliesInOrderOnTheSameConnection) {
  CJexXXmlNamedPipeServer server(nullptr);
  StartServer(server, "two");
  RawPipeClient client;
  ASSERT_TRUE(client.Connect(FullName("two")));
  std::string both = Request("echo", "n=\"1\"") + '\0' + Request("echo", "n=\"2\"") + '\0';
  ASSERT_TRUE(client.Send(both));
  for (const char *n : {"1", "2"}) {
    std::string reply;
    ASSERT_TRUE(client.ReadMessage(&reply)) << n;
    EXPECT_EQ(ReplyAttribute(reply, "n"), n);
  }
  // The same connection serves a third request later.
  ASSERT_TRUE(client.Send(Request("echo", "n=\"3\"") + '\0'));
  std::string reply;
  ASSERT_TRUE(client.ReadMessage(&reply));
  EXPECT_EQ(ReplyAttribute(reply, "n"), "3");
}

// Clients that send nothing, leave a message unfinished, take no reply, or send requests
// without reading the replies hold up nobody: another client is served at once, and each of
// them still gets its replies in the order of its requests.
TEST_F(XmlNamedPipe, EveryConnectedClientIsServedInTurnWhateverTheOthersDo) {
  CJexXXmlNamedPipeServer server(nullptr);
  StartServer(server, "turns");
  RawPipeClient idle, partial, unread, pipelined;
  for (RawPipeClient *holder : {&idle, &partial, &unread, &pipelined}) ASSERT_TRUE(holder->Connect(FullName("turns")));
  const std::string unfinished = Request("echo", "n=\"partial\"");
  ASSERT_TRUE(partial.Send(unfinished.substr(0, unfinished.size() / 2)));
  ASSERT_TRUE(unread.Send(Request("big", "bytes=\"8388608\"") + '\0'));
  std::string burst;
  for (const char *n : {"1", "2", "3"}) burst += Request("echo", std::string("n=\"") + n + "\"") + '\0';
  ASSERT_TRUE(pipelined.Send(burst));
  // The server's one thread frames the 8 MiB reply in that client's turn, which can take seconds
  // on a starved machine: the newcomer comes once the reply waits unread.
  ASSERT_TRUE(unread.WaitForBytes());

  CJexXXmlNamedPipeClient newcomer;
  newcomer.SetName(FullName("turns"));
  newcomer.SetRequestTimeLimit(pipetest::kWaitMillis / 2);
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), reply(kXmlCharsetUtf8, false);
  std::string error;
  ASSERT_TRUE(request.ParseText(Request("echo", "n=\"new\""), &error)) << error;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(newcomer.SendRequest(request, reply, &error)) << i << ": " << error;
    EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(reply.GetRootElement(), "n"), "new");
  }
  EXPECT_EQ(server.GetConnected(), 5);

  std::string answer;
  for (const char *n : {"1", "2", "3"}) {
    ASSERT_TRUE(pipelined.ReadMessage(&answer)) << n;
    EXPECT_EQ(ReplyAttribute(answer, "n"), n);
  }
  ASSERT_TRUE(partial.Send(unfinished.substr(unfinished.size() / 2) + '\0'));
  ASSERT_TRUE(partial.ReadMessage(&answer));
  EXPECT_EQ(ReplyAttribute(answer, "n"), "partial");
  ASSERT_TRUE(unread.ReadMessage(&answer));
  EXPECT_EQ(ReplyAttribute(answer, "data").size(), 8388608u);
  ASSERT_TRUE(idle.Send(Request("echo", "n=\"idle\"") + '\0'));
  ASSERT_TRUE(idle.ReadMessage(&answer));
  EXPECT_EQ(ReplyAttribute(answer, "n"), "idle");
}

// A client past kNamedPipeMaxClients waits in the backlog while those connected are served,
// and is taken once one of them leaves.
TEST_F(XmlNamedPipe, AClientOverTheBoundOfConnectedClientsWaitsForAPlace) {
  CJexXXmlNamedPipeServer server(nullptr);
  StartServer(server, "full");
  std::vector<std::unique_ptr<RawPipeClient>> held;
  for (uint32_t i = 0; i < kNamedPipeMaxClients; ++i) {
    held.push_back(std::make_unique<RawPipeClient>());
    ASSERT_TRUE(held.back()->Connect(FullName("full"))) << i;
  }
  for (int waited = 0; server.GetConnected() < static_cast<int32_t>(kNamedPipeMaxClients); waited += 10) {
    ASSERT_LT(waited, pipetest::kWaitMillis) << server.GetConnected() << " clients taken";
    platform::SleepMillis(10);
  }
  RawPipeClient over;
  ASSERT_TRUE(over.Connect(FullName("full"))) << "the connect goes to the backlog";
  ASSERT_TRUE(over.Send(Request("echo", "n=\"over\"") + '\0'));
  std::string answer;
  EXPECT_FALSE(over.ReadMessage(&answer, kQuietMillis)) << "served past the bound";
  EXPECT_EQ(server.GetConnected(), static_cast<int32_t>(kNamedPipeMaxClients));

  ASSERT_TRUE(held.back()->Send(Request("echo", "n=\"last\"") + '\0'));
  ASSERT_TRUE(held.back()->ReadMessage(&answer));
  EXPECT_EQ(ReplyAttribute(answer, "n"), "last");
  held.front()->Close();
  ASSERT_TRUE(over.ReadMessage(&answer));
  EXPECT_EQ(ReplyAttribute(answer, "n"), "over");
}

// Unfinished messages of several clients together hold at most kNamedPipeMaxHeldBytes: past
// that, the client holding the most is dropped and the others go on.
TEST_F(XmlNamedPipe, TheBytesAllClientsMayLeaveUnansweredAreBounded) {
  CJexXXmlNamedPipeServer server(nullptr);
  server.SetLogIntervalMillis(0);
  StartServer(server, "held");
  const std::string part(kNamedPipeMaxHeldBytes * 3 / 8, 'x');  // three of them pass the bound
  RawPipeClient first, second, third;
  for (RawPipeClient *client : {&first, &second, &third}) {
    ASSERT_TRUE(client->Connect(FullName("held")));
    ASSERT_TRUE(client->Send(part));
  }
  EXPECT_TRUE(first.WaitForEnd()) << "the client holding the most is kept";
  EXPECT_TRUE(WaitForLog("NamedPipeServer.Read:The unanswered messages on the named pipe pass 33554432 bytes")) << Log();
  EXPECT_EQ(server.GetConnected(), 2);
  for (RawPipeClient *client : {&second, &third}) {
    // The message ends; it is no document, and the reply says so.
    ASSERT_TRUE(client->Send(std::string(1, '\0')));
    std::string answer = "unset";
    ASSERT_TRUE(client->ReadMessage(&answer));
    EXPECT_EQ(ReplyAttribute(answer, "return_msg"), "Parse XML text failed.");
  }
}

// A request that would cost more to parse than any real command is refused unparsed, with a
// reason and one log line, and the connection goes on; the largest real requests pass.
TEST_F(XmlNamedPipe, ARequestOverTheParseBoundsIsRefusedAndTheLargestRealOnesPass) {
  CJexXXmlNamedPipeServer server(nullptr);
  server.SetLogIntervalMillis(0);
  StartServer(server, "bounds");
  const std::string mapping =
      "  <i id=\"7\" title=\"a mapping\" net_protocol=\"0\" net_type=\"0\" destination_net_protocol=\"0\" "
      "destination_net_type=\"0\" listen_port=\"8080\" host_addr=\"host.example\" port=\"80\" "
      "max_connections=\"512\" timeout_seconds=\"0\" last_update_time=\"45000.5\" created=\"45000.5\" "
      "attributes=\"3\" remark=\"\"/>\n";
  std::string ids = "1";
  for (int id = 2; id <= 20000; ++id) ids += "," + std::to_string(id);
  std::string manyAttributes, fiftyAttributes, deep;
  for (int i = 0; i < 200000; ++i) manyAttributes += " a" + std::to_string(i) + "=\"\"";
  for (int i = 0; i < 50; ++i) fiftyAttributes += " a" + std::to_string(i) + "=\"\"";
  for (int i = 0; i < 33; ++i) deep += "<d>";
  const struct {
    std::string request;
    const char *refusal;  // "" for a request the handler gets
    const char *children;
  } cases[] = {
      {kDeclaration + "<result command=\"count\"" + manyAttributes + "/>",
       "An element of the XML document has more than 64 attributes.", ""},
      {kDeclaration + "<result command=\"count\">" + Repeat("<a/>", 70000) + "</result>",
       "The XML document has more than 65536 nodes.", ""},
      {kDeclaration + "<result command=\"count\">" + Repeat("<a" + fiftyAttributes + "/>", 6000) + "</result>",
       "The XML document has more than 262144 attributes.", ""},
      {kDeclaration + "<result command=\"count\">" + deep + "</result>",
       "The XML document nests elements deeper than 32 levels.", ""},
      {kDeclaration + "<result command=\"count\" ids=\"" + ids + "\">\n" + Repeat(mapping, 10000) + "</result>\n", "",
       "10000"},
  };
  RawPipeClient client;
  ASSERT_TRUE(client.Connect(FullName("bounds")));
  for (const auto &c : cases) {
    ASSERT_TRUE(client.Send(c.request + '\0'));
    std::string reply;
    ASSERT_TRUE(client.ReadMessage(&reply)) << c.refusal;
    if (*c.refusal != '\0') {
      EXPECT_EQ(reply, kDeclaration + "<result return_value=\"false\" return_msg=\"" + c.refusal + "\"/>\n");
      EXPECT_NE(Log().find(std::string("NamedPipeServer.Request:") + c.refusal), std::string::npos) << Log();
    } else {
      EXPECT_EQ(ReplyAttribute(reply, "children"), c.children);
      EXPECT_EQ(ReplyAttribute(reply, "ids"), "20000");
    }
  }
  EXPECT_EQ(m_State.calls, 1) << "the handler saw a refused request";
}

// Every tag form that the parser builds an element of counts against the bounds, an end tag
// closed by "/>" among them: a request of the longest message made of those is refused as
// quickly as one made of "<e/>", and the same forms within the bounds parse.
TEST(PipeRequestBounds, EveryFormOfElementCountsAgainstThem) {
  const CJexXXmlLimits small{.maxNodes = 48, .maxAttributes = 40, .maxElementAttributes = 6, .maxDepth = 5};
  const CJexXXmlLimits server = GetPipeRequestLimits();
  const std::string head = kDeclaration + "<request command=\"get_mappings\">";
  const std::string tail = "</request>";
  const int longest = static_cast<int>((kNamedPipeMaxMessageBytes - 1 - head.size() - tail.size()) / 5);
  const struct {
    const char *what;
    const CJexXXmlLimits &limits;
    std::string request;
    const char *refusal;  // "" for a request that parses
  } cases[] = {
      {"100 end tags as elements", small, "<r>" + Repeat("</e/>", 100) + "</r>",
       "The XML document has more than 48 nodes."},
      {"47 end tags as elements", small, "<r>" + Repeat("</e/>", 47) + "</r>", ""},
      {"nested under end tags", small, Repeat("<a></e/>", 10) + Repeat("</a>", 10),
       "The XML document nests elements deeper than 5 levels."},
      {"nested to the bound", small, Repeat("<a></e/>", 4) + Repeat("</a>", 4), ""},
      {"attributes of an end tag as element", small,
       "<r>" + Repeat("</e a='1' b='2' c='3' d='4' e='5'/>", 9) + "</r>",
       "The XML document has more than 40 attributes."},
      {"longest message of end tags", server, head + Repeat("</e/>", longest) + tail,
       "The XML document has more than 65536 nodes."},
      {"longest message of empty elements", server, head + Repeat("<e />", longest) + tail,
       "The XML document has more than 65536 nodes."},
  };
  for (const auto &c : cases) {
    CJexXSerializationStream message;
    ASSERT_EQ(message.Write(c.request.data(), static_cast<uint32_t>(c.request.size())), c.request.size()) << c.what;
    CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), reply(kXmlCharsetUtf8, false);
    std::string refusal, printed, error;
    const bool parsed = LoadPipeRequest(message, c.limits, request, reply, &refusal);
    EXPECT_EQ(parsed, *c.refusal == '\0') << c.what;
    EXPECT_EQ(refusal, c.refusal) << c.what;
    if (parsed) {
      EXPECT_TRUE(xmlcost::IsWithin(xmlcost::Measure(request.GetRootElement()), c.limits)) << c.what;
      continue;
    }
    EXPECT_TRUE(request.IsOverLimits()) << c.what;
    ASSERT_TRUE(reply.PrintUtf8(printed, &error)) << error;
    EXPECT_EQ(printed, kDeclaration + "<result return_value=\"false\" return_msg=\"" + c.refusal + "\"/>\n") << c.what;
  }
}

TEST_F(XmlNamedPipe, AMalformedRequestGetsAClearErrorAndTheConnectionGoesOn) {
  CJexXXmlNamedPipeServer server(nullptr);
  StartServer(server, "bad");
  RawPipeClient client;
  ASSERT_TRUE(client.Connect(FullName("bad")));
  for (const std::string &bad : {std::string("<result command=\"echo\""), std::string("not xml at all"),
                                 std::string("")}) {
    ASSERT_TRUE(client.Send(bad + '\0'));
    std::string reply = "unset";
    ASSERT_TRUE(client.ReadMessage(&reply)) << bad;
    EXPECT_EQ(reply, kDeclaration + "<result return_value=\"false\" return_msg=\"Parse XML text failed.\"/>\n")
        << bad;
  }
  ASSERT_TRUE(client.Send(Request("echo", "n=\"after\"") + '\0'));
  std::string reply;
  ASSERT_TRUE(client.ReadMessage(&reply));
  EXPECT_EQ(ReplyAttribute(reply, "n"), "after");
  EXPECT_EQ(m_State.calls, 1);
}

TEST_F(XmlNamedPipe, TheStatusCommandAnswersOnAnEmptiedReplyAlsoAfterAHandlersReply) {
  CJexXApp serving, failed;
  serving.GetProcessStatusCell().SetValue(3);
  // An owner whose job did not start tells why with its state.
  failed.GetProcessStatusCell().SetValue(2);
  failed.SetProcessStatusText("bind(0.0.0.0:8080): Address already in use");
  const struct {
    CJexXApp *owner;
    std::string attributes;
  } cases[] = {
      {nullptr, "process_status=\"1\" return_value=\"true\""},
      {&serving, "process_status=\"3\" return_value=\"true\""},
      {&failed, "process_status=\"2\" return_value=\"true\" return_msg=\"bind(0.0.0.0:8080): Address already in use\""},
  };
  for (const auto &c : cases) {
    CJexXXmlNamedPipeServer server(c.owner);
    StartServer(server, "status");
    RawPipeClient client;
    ASSERT_TRUE(client.Connect(FullName("status")));
    const std::string golden = kDeclaration + "<result " + c.attributes + "/>\n";
    // First on a fresh connection, then after the handler filled the reply document.
    for (const char *before : {"", "echo"}) {
      std::string reply;
      if (*before != '\0') {
        ASSERT_TRUE(client.Send(Request(before, "n=\"1\"") + '\0'));
        ASSERT_TRUE(client.ReadMessage(&reply));
      }
      ASSERT_TRUE(client.Send(Request(kGetProcessStatus) + '\0'));
      ASSERT_TRUE(client.ReadMessage(&reply));
      EXPECT_EQ(reply, golden) << "after " << before;
    }
    // A name that differs only in case is the handler's.
    ASSERT_TRUE(client.Send(Request("__GET_NAMED_PIPE_SERVER_PROCESS_STATUS") + '\0'));
    std::string reply;
    ASSERT_TRUE(client.ReadMessage(&reply));
    EXPECT_EQ(ReplyAttribute(reply, kPipeReturnMessageAttribute), "unknown");
  }
}

TEST_F(XmlNamedPipe, TheShutdownCommandIsAnsweredThenTheServerStopsAndItsPipeGoes) {
  CJexXXmlNamedPipeServer server(nullptr);
  StartServer(server, "stop");
  CJexXXmlNamedPipeClient client;
  client.SetName(FullName("stop"));
  std::string error;
  ASSERT_TRUE(client.ShutdownServer(&error)) << error;
  EXPECT_TRUE(server.IsStopped());
  EXPECT_TRUE(pipetest::WaitForPipeGone(FullName("stop")));

  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), reply(kXmlCharsetUtf8, false);
  request.CreateRootElement(kPipeRootElement);
  EXPECT_FALSE(client.SendRequest(request, reply, &error));
  EXPECT_FALSE(client.IsOpen()) << "a failed exchange closes the client";

  // The stopped server starts again on the same object.
  StartServer(server, "stop");
  CJexXXmlNamedPipeClient again;
  again.SetName(FullName("stop"));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(request.GetRootElement(), kPipeCommandAttribute, "echo"));
  ASSERT_TRUE(again.SendRequest(request, reply, &error)) << error;
  EXPECT_TRUE(CJexXTinyXmlDoc::GetAttributeBool(reply.GetRootElement(), kPipeReturnValueAttribute));
}

// A client that sends an endless message, leaves one unfinished, or takes none of its reply
// is dropped with a log line, and the client waiting behind it is served.
TEST_F(XmlNamedPipe, NoClientHoldsTheListenerForEver) {
  CJexXXmlNamedPipeServer server(nullptr);
  server.SetStallLimitMillis(300);
  server.SetLogIntervalMillis(0);
  StartServer(server, "hold");
  const struct {
    std::string bytes;
    std::string logLine;
  } cases[] = {
      {std::string(kNamedPipeMaxMessageBytes + 1, 'x'),
       "NamedPipeServer.Read:The message is longer than 16777216 bytes."},
      {"<result command=\"echo\"", "NamedPipeServer.Read:No progress on the named pipe within 300 ms."},
      {Request("big", "bytes=\"8388608\"") + '\0', "NamedPipeServer.Write:No progress on the named pipe within 300 ms."},
  };
  for (const auto &c : cases) {
    RawPipeClient holder;
    ASSERT_TRUE(holder.Connect(FullName("hold")));
    (void)holder.Send(c.bytes);  // the server may drop the endless message before all of it went
    RawPipeClient next;
    ASSERT_TRUE(next.Connect(FullName("hold")));
    ASSERT_TRUE(next.Send(Request("echo", "n=\"next\"") + '\0'));
    std::string reply;
    ASSERT_TRUE(next.ReadMessage(&reply)) << c.logLine;
    EXPECT_EQ(ReplyAttribute(reply, "n"), "next");
    // The holder, which reads nothing meanwhile, is dropped once it passed the limit.
    EXPECT_TRUE(WaitForLog(c.logLine)) << Log();
    EXPECT_TRUE(holder.WaitForEnd()) << "the holder was not dropped";
  }
}

// Clients that send a command and leave before the reply cost one log line per interval,
// with the count of the lines left out, not one line each.
TEST_F(XmlNamedPipe, ClientsThatLeaveBeforeTheirReplyAreLoggedOncePerInterval) {
  constexpr int kLeavers = 200;  // all fit the backlog while the listener is held
  {
    CJexXXmlNamedPipeServer server(nullptr);
    server.SetLogIntervalMillis(60000);  // longer than the test: one interval
    StartServer(server, "leavers");
    // The listener is held in a handler until every leaver has sent its command and gone, so
    // that no reply can reach one of them.
    m_State.release = false;
    RawPipeClient holder;
    ASSERT_TRUE(holder.Connect(FullName("leavers")));
    ASSERT_TRUE(holder.Send(Request("hold") + '\0'));
    for (int waited = 0; m_State.calls == 0; waited += 10) {
      ASSERT_LT(waited, pipetest::kWaitMillis);
      platform::SleepMillis(10);
    }
    for (int i = 0; i < kLeavers; ++i) {
      RawPipeClient leaver;
      ASSERT_TRUE(leaver.Connect(FullName("leavers"))) << i;
      ASSERT_TRUE(leaver.Send(Request("echo", "n=\"1\"") + '\0'));
      leaver.Close();
    }
    m_State.release = true;
    std::string reply;
    ASSERT_TRUE(holder.ReadMessage(&reply));
    for (int waited = 0; m_State.calls < 1 + kLeavers; waited += 10) {
      ASSERT_LT(waited, pipetest::kWaitMillis) << m_State.calls << " requests handled";
      platform::SleepMillis(10);
    }
  }  // the count of the lines left out is written when the listener ends
  const std::string log = Log();
  size_t lines = 0;
  for (size_t at = log.find("NamedPipeServer.Write:"); at != std::string::npos;
       at = log.find("NamedPipeServer.Write:", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("NamedPipeServer.Skipped:" + std::to_string(kLeavers - 1) + " more lines were not logged"),
            std::string::npos)
      << log;
}

TEST_F(XmlNamedPipe, AnIdleClientBetweenMessagesIsNotDropped) {
  CJexXXmlNamedPipeServer server(nullptr);
  server.SetStallLimitMillis(100);
  StartServer(server, "idle");
  RawPipeClient client;
  ASSERT_TRUE(client.Connect(FullName("idle")));
  for (const char *n : {"1", "2"}) {
    ASSERT_TRUE(client.Send(Request("echo", std::string("n=\"") + n + "\"") + '\0'));
    std::string reply;
    ASSERT_TRUE(client.ReadMessage(&reply)) << n;
    EXPECT_EQ(ReplyAttribute(reply, "n"), n);
    platform::SleepMillis(kQuietMillis);
  }
}

TEST_F(XmlNamedPipe, AHandlerThatThrowsCostsOneEmptyReplyNotTheListener) {
  CJexXXmlNamedPipeServer server(nullptr);
  StartServer(server, "throw");
  RawPipeClient client;
  ASSERT_TRUE(client.Connect(FullName("throw")));
  ASSERT_TRUE(client.Send(Request("throw") + '\0' + Request("echo", "n=\"on\"") + '\0'));
  std::string reply = "unset";
  ASSERT_TRUE(client.ReadMessage(&reply));
  EXPECT_EQ(reply, "");
  ASSERT_TRUE(client.ReadMessage(&reply));
  EXPECT_EQ(ReplyAttribute(reply, "n"), "on");
  EXPECT_NE(Log().find("NamedPipeServer.Handler:handler fault"), std::string::npos) << Log();
}

TEST_F(XmlNamedPipe, AServerWhoseOwnerKeepsTheShutdownHandsTheCommandToItsHandler) {
  CJexXXmlNamedPipeServer server(nullptr);
  server.SetClientShutdownAllowed(false);
  StartServer(server, "kept");
  CJexXXmlNamedPipeClient client;
  client.SetName(FullName("kept"));
  std::string error;
  EXPECT_FALSE(client.ShutdownServer(&error));
  EXPECT_EQ(error, "unknown") << "the test handler's answer to a command it does not know";
  EXPECT_FALSE(server.IsStopped());
  EXPECT_EQ(m_State.calls, 1);
  // It goes on serving, on the same connection too.
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), reply(kXmlCharsetUtf8, false);
  tinyxml2::XMLElement *root = request.CreateRootElement(kPipeRootElement);
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, kPipeCommandAttribute, "echo"));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, "n", "on"));
  ASSERT_TRUE(client.SendRequest(request, reply, &error)) << error;
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(reply.GetRootElement(), "n"), "on");
}

TEST_F(XmlNamedPipe, AServerWithoutHandlerAnswersEmptyAndTheClientDropsItsConnection) {
  CJexXXmlNamedPipeServer server(nullptr);
  std::string error;
  ASSERT_TRUE(server.Start("nohandler", nullptr, nullptr, &error)) << error;
  CJexXXmlNamedPipeClient client;
  client.SetName(FullName("nohandler"));
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), reply(kXmlCharsetUtf8, false);
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(request.CreateRootElement(kPipeRootElement), kPipeCommandAttribute, "echo"));
  EXPECT_FALSE(client.SendRequest(request, reply, &error));
  EXPECT_EQ(error, "Parse XML text failed.");
  EXPECT_FALSE(client.IsOpen());
  // The built-in commands still work on a new connection.
  EXPECT_TRUE(client.ShutdownServer(&error)) << error;
}

TEST_F(XmlNamedPipe, ClientsOfOtherUsersAreRefusedUnlessTheyBelongToThePipeGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  const struct passwd *nobody = getpwnam("nobody");
  const struct group *nogroup = getgrnam("nogroup");
  ASSERT_NE(nobody, nullptr);
  ASSERT_NE(nogroup, nullptr);
  const uint32_t uid = nobody->pw_uid, gid = nogroup->gr_gid;
  std::string path;
  ASSERT_TRUE(platform::GetPipePath(FullName("guarded"), &path, nullptr));
  const std::string request = Request("echo", "n=\"1\"") + '\0';

  {
    CJexXXmlNamedPipeServer server(nullptr);
    StartServer(server, "guarded");
    // As created, the socket file (0600) in its folder (0700) keeps the user out.
    EXPECT_EQ(pipetest::ExchangeAsUser(path, uid, gid, request), pipetest::ForeignClientResult::kNoAccess);
    ASSERT_EQ(chmod(m_Run.Path().c_str(), 0755), 0);
    EXPECT_EQ(pipetest::ExchangeAsUser(path, uid, gid, request), pipetest::ForeignClientResult::kNoAccess);
    // Opened up by mistake, the file lets the user connect, and the credentials check refuses it.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(pipetest::ExchangeAsUser(path, uid, gid, request), pipetest::ForeignClientResult::kClosed);
    EXPECT_NE(Log().find("NamedPipeServer.Connect:A client running as user " + std::to_string(uid) + " was refused."),
              std::string::npos)
        << Log();
    EXPECT_EQ(m_State.calls, 0);
    // This user is still served.
    RawPipeClient own;
    ASSERT_TRUE(own.Connect(FullName("guarded")));
    ASSERT_TRUE(own.Send(request));
    std::string reply;
    EXPECT_TRUE(own.ReadMessage(&reply));
  }

  setenv(platform::kPipeGroupVariable, "nogroup", 1);
  {
    CJexXXmlNamedPipeServer server(nullptr);
    StartServer(server, "guarded");
    EXPECT_EQ(pipetest::ExchangeAsUser(path, uid, gid, request), pipetest::ForeignClientResult::kReply)
        << "a member of the pipe group is served";
  }
  unsetenv(platform::kPipeGroupVariable);
}

// A client sends nothing to a server that runs neither as the owner of the run folder (the
// service's user) nor as root: another user could have taken the pipe's name.
TEST_F(XmlNamedPipe, AClientTalksOnlyToAServerOfTheServicesUserOrRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "a server of another user needs root";
  const struct passwd *nobody = getpwnam("nobody");
  const struct group *nogroup = getgrnam("nogroup");
  ASSERT_NE(nobody, nullptr);
  ASSERT_NE(nogroup, nullptr);
  std::string path;
  ASSERT_TRUE(platform::GetPipePath(FullName("taken"), &path, nullptr));
  const std::string answer = kDeclaration + "<result return_value=\"true\"/>\n";
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), reply(kXmlCharsetUtf8, false);
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(request.CreateRootElement(kPipeRootElement), kPipeCommandAttribute, "echo"));

  const struct {
    uint32_t folderOwner;
    bool trusted;
  } cases[] = {{0, false}, {nobody->pw_uid, true}};
  for (const auto &c : cases) {
    ASSERT_EQ(chown(m_Run.Path().c_str(), c.folderOwner, nogroup->gr_gid), 0);
    ASSERT_EQ(chmod(m_Run.Path().c_str(), 0750), 0);
    pipetest::ForeignPipeServer server(path, nobody->pw_uid, nogroup->gr_gid, 0660, answer);
    ASSERT_TRUE(server.WaitUntilListening());
    CJexXXmlNamedPipeClient client;
    client.SetName(FullName("taken"));
    std::string error;
    EXPECT_EQ(client.SendRequest(request, reply, &error), c.trusted) << error;
    if (c.trusted) {
      EXPECT_EQ(server.Messages(), 1);
    } else {
      EXPECT_EQ(error, "The named pipe \\\\.\\pipe\\taken is served by user " + std::to_string(nobody->pw_uid) +
                           ", neither the service's user 0 nor root.");
      EXPECT_FALSE(client.IsOpen());
      EXPECT_EQ(server.Messages(), 0) << "the request went out";
    }
  }
}

// The pipe a server serves stays its own: a second server of the name waits for it to go, and
// fails its start, naming the pipe, while it still serves. A server that goes within the wait
// leaves the name to the second.
TEST_F(XmlNamedPipe, StartWaitsForAnotherServerOfTheNameToGoAndFailsWhileItServes) {
  HandlerState secondState;
  secondState.who = "second";
  CJexXXmlNamedPipeServer first(nullptr), second(nullptr);
  StartServer(first, "taken");
  second.SetGoneWaitMillis(300);
  std::string error;
  EXPECT_FALSE(second.Start("taken", &TestHandler, &secondState, &error));
  EXPECT_EQ(error, "The pipe " + m_Run.Path() + "/taken is served by another process");
  EXPECT_EQ(second.GetListenerCount(), 0);

  CJexXXmlNamedPipeClient client;
  client.SetName(FullName("taken"));
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), reply(kXmlCharsetUtf8, false);
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(request.CreateRootElement(kPipeRootElement), kPipeCommandAttribute, "echo"));
  ASSERT_TRUE(client.SendRequest(request, reply, &error)) << error;
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(reply.GetRootElement(), "who"), "first");
  ASSERT_TRUE(client.Close());

  // The first server ends while the second waits: the second then takes the name.
  second.SetGoneWaitMillis(pipetest::kWaitMillis);
  {
    std::jthread ender([&] {
      platform::SleepMillis(100);
      (void)first.Shutdown();
    });
    ASSERT_TRUE(second.Start("taken", &TestHandler, &secondState, &error)) << error;
  }
  ASSERT_TRUE(client.SendRequest(request, reply, &error)) << error;
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(reply.GetRootElement(), "who"), "second");
}

TEST_F(XmlNamedPipe, DestroyingAServerWaitingForAClientEndsItsListener) {
  const int32_t threadsBefore = GetLiveThreadCount();
  auto server = std::make_unique<CJexXXmlNamedPipeServer>(nullptr);
  StartServer(*server, "destroy");
  EXPECT_EQ(server->GetListenerCount(), 1);
  ASSERT_TRUE(pipetest::WaitForPipe(FullName("destroy")));
  server.reset();
  EXPECT_TRUE(pipetest::WaitForPipeGone(FullName("destroy"), 0));
  for (int i = 0; i < pipetest::kWaitMillis / 10 && GetLiveThreadCount() > threadsBefore; ++i)
    platform::SleepMillis(10);
  EXPECT_EQ(GetLiveThreadCount(), threadsBefore);
}

TEST_F(XmlNamedPipe, WaitingForAPipeEndsWhenItAnswersOrTheTimeIsUp) {
  std::string error;
  EXPECT_FALSE(CJexXNamedPipe::WaitForNamedPipe(FullName("absent"), 5, &error));
  EXPECT_EQ(error, "Waiting for named pipe tiemout.");
  error.clear();
  EXPECT_FALSE(CJexXNamedPipe::WaitForNamedPipe("no prefix", 5000, &error));
  EXPECT_FALSE(error.empty());

  CJexXXmlNamedPipeServer server(nullptr);
  StartServer(server, "present");
  EXPECT_TRUE(CJexXNamedPipe::WaitForNamedPipe(FullName("present"), 5, &error)) << error;
  // WaitUntilGone returns at once for a name that nobody serves.
  CJexXNamedPipe::WaitUntilGone(FullName("absent"));
}

TEST_F(XmlNamedPipe, TheClientFramesEachRequestAndKeepsOneConnectionForMany) {
  const std::string reply = kDeclaration + "<result return_value=\"true\"/>\n";
  pipetest::RawPipeServer peer(FullName("raw"), {reply, reply});
  CJexXXmlNamedPipeClient client;
  client.SetName(FullName("raw"));
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), answer(kXmlCharsetUtf8, false);
  tinyxml2::XMLElement *root = request.CreateRootElement(kPipeRootElement);
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, kPipeCommandAttribute, "echo"));
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, "n", "1"));
  std::string error;
  ASSERT_TRUE(client.SendRequest(request, answer, &error)) << error;
  ASSERT_TRUE(client.SendRequest(request, answer, &error)) << error;
  EXPECT_EQ(peer.Accepted(), 1);
  const std::string framed = kDeclaration + "<result command=\"echo\" n=\"1\"/>\n" + '\0';
  EXPECT_EQ(peer.Received(), framed + framed);
}

TEST_F(XmlNamedPipe, AClientRequestEndsAtItsTimeLimitWhenNoReplyComes) {
  pipetest::RawPipeServer mute(FullName("mute"), {});
  CJexXXmlNamedPipeClient client;
  client.SetName(FullName("mute"));
  client.SetRequestTimeLimit(300);
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), reply(kXmlCharsetUtf8, false);
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(request.CreateRootElement(kPipeRootElement), kPipeCommandAttribute, "echo"));
  std::string error;
  EXPECT_FALSE(client.SendRequest(request, reply, &error));
  EXPECT_EQ(error, "No progress on the named pipe within 300 ms.");
  EXPECT_FALSE(client.IsOpen());

  CJexXXmlNamedPipeClient nowhere;
  nowhere.SetName(FullName("nowhere"));
  error.clear();
  EXPECT_FALSE(nowhere.SendRequest(request, reply, &error));
  EXPECT_NE(error.find("connect("), std::string::npos) << error;
}

}  // namespace
