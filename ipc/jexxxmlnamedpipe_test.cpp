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
#include "foundation/jexxthread.h"
#include "platform/thread.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace {

using pipetest::RawPipeClient;
using pipetest::Request;

constexpr int kQuietMillis = 300;  // how long a test waits to show that nothing arrives
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The test handler's commands: "echo" answers the request's attributes, "size" the length of
// its "data" attribute, "big" an attribute of "bytes" characters, "throw" throws; anything else
// is unknown. Counts its calls.
struct HandlerState {
  std::atomic<int> calls{0};
  std::string who = "first";
};

void TestHandler(void *context, CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply) {
  auto *state = static_cast<HandlerState *>(context);
  ++state->calls;
  const tinyxml2::XMLElement *from = request.GetRootElement();
  const std::string command = CJexXTinyXmlDoc::GetAttributeText(from, kPipeCommandAttribute);
  if (command == "throw") throw std::runtime_error("handler fault");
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
  } else if (command == "big") {
    EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, "data",
                                      std::string(CJexXTinyXmlDoc::GetAttributeInt(from, "bytes", 0), 'x')));
  } else {
    known = false;
    EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, kPipeReturnMessageAttribute, "unknown"));
  }
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, known));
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

TEST_F(XmlNamedPipe, ASecondClientWaitsWhileTheFirstIsServedAndIsServedOnceItLeaves) {
  CJexXXmlNamedPipeServer server(nullptr);
  StartServer(server, "queue");
  CJexXXmlNamedPipeClient first;
  first.SetName(FullName("queue"));
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), reply(kXmlCharsetUtf8, false);
  std::string error;
  ASSERT_TRUE(request.ParseText(Request("echo", "n=\"a\""), &error)) << error;
  ASSERT_TRUE(first.SendRequest(request, reply, &error)) << error;
  EXPECT_TRUE(first.IsOpen()) << "the connection stays open after an exchange";

  RawPipeClient second;
  ASSERT_TRUE(second.Connect(FullName("queue"))) << "the second client waits in the backlog";
  ASSERT_TRUE(second.Send(Request("echo", "n=\"b\"") + '\0'));
  std::string answer;
  EXPECT_FALSE(second.ReadMessage(&answer, kQuietMillis)) << "served while the first client holds the pipe";

  ASSERT_TRUE(first.SendRequest(request, reply, &error)) << error;
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(reply.GetRootElement(), "n"), "a");
  ASSERT_TRUE(first.Close());
  ASSERT_TRUE(second.ReadMessage(&answer));
  EXPECT_EQ(ReplyAttribute(answer, "n"), "b");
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
  CJexXApp owner;
  owner.GetProcessStatusCell().SetValue(3);
  const struct {
    CJexXApp *owner;
    const char *status;
  } cases[] = {{nullptr, "1"}, {&owner, "3"}};
  for (const auto &c : cases) {
    CJexXXmlNamedPipeServer server(c.owner);
    StartServer(server, "status");
    RawPipeClient client;
    ASSERT_TRUE(client.Connect(FullName("status")));
    const std::string golden =
        kDeclaration + "<result process_status=\"" + c.status + "\" return_value=\"true\"/>\n";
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
    EXPECT_NE(Log().find(c.logLine), std::string::npos) << Log();
    EXPECT_TRUE(holder.WaitForEnd()) << "the holder was not dropped";
  }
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

TEST_F(XmlNamedPipe, StartWaitsForAnotherServerOfTheNameToGoThenTakesItOver) {
  HandlerState secondState;
  secondState.who = "second";
  CJexXXmlNamedPipeServer first(nullptr), second(nullptr);
  StartServer(first, "taken");
  second.SetGoneWaitMillis(300);
  StartServer(second, "taken", &secondState);

  CJexXXmlNamedPipeClient client;
  client.SetName(FullName("taken"));
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), reply(kXmlCharsetUtf8, false);
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(request.CreateRootElement(kPipeRootElement), kPipeCommandAttribute, "echo"));
  std::string error;
  ASSERT_TRUE(client.SendRequest(request, reply, &error)) << error;
  EXPECT_EQ(CJexXTinyXmlDoc::GetAttributeText(reply.GetRootElement(), "who"), "second");
  ASSERT_TRUE(client.Close());

  // The first server's end leaves the name to the second.
  ASSERT_TRUE(first.Shutdown());
  while (first.GetListenerCount() > 0) platform::SleepMillis(10);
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
