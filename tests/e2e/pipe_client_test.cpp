// Runs the pipe client tool against servers of this test program.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace {

// The longest time, in milliseconds, that each run of the tool may take before the run is given
// up.
constexpr int kWaitMillis = 30000;

// "echo" answers the request's attributes; "fail" answers false with a message.
void EchoHandler(void *, CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply) {
  const tinyxml2::XMLElement *from = request.GetRootElement();
  const std::string command = CJexXTinyXmlDoc::GetAttributeText(from, kPipeCommandAttribute);
  reply.Clear();
  EXPECT_TRUE(reply.SetDeclaration(kXmlCharsetUtf8));
  tinyxml2::XMLElement *root = reply.CreateRootElement(kPipeRootElement);
  if (command == "fail") {
    EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, false));
    EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, kPipeReturnMessageAttribute, "Brannock->Invalid command."));
    return;
  }
  // Each request attribute except the command is copied in request order, and return_value is set
  // last. So "echo n=1 text=..." comes back as n, text, return_value, the order the first test
  // expects.
  for (const tinyxml2::XMLAttribute *a = from->FirstAttribute(); a != nullptr; a = a->Next())
    if (std::string(a->Name()) != kPipeCommandAttribute) {
      EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeText(root, a->Name(), a->Value()));
    }
  EXPECT_TRUE(CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, true));
}

class PipeClientTool : public testing::Test {
 protected:
  // Runs the program in the test's own temporary folder. The program is the pipe client by
  // default; the user-switching tests pass /usr/bin/setpriv instead, with the client as one of its
  // arguments.
  testutil::ProcessResult Run(const std::vector<std::string> &args, const std::string &program = BRANNOCK_PIPE_CLIENT) {
    return testutil::RunProcess(program, args, m_Folder.Path(), kWaitMillis);
  }

  // The tests change the mode and owner of this folder's path, and the foreign server makes its
  // pipe inside it.
  pipetest::RunFolder m_Run;
  testutil::TempDir m_Folder;
};

TEST_F(PipeClientTool, PrintsTheReplyAndExitsByItsReturnValue) {
  CJexXXmlNamedPipeServer server(nullptr);
  std::string error;
  ASSERT_TRUE(server.Start("tool", &EchoHandler, nullptr, &error)) << error;

  // The reply is printed as the server built it: the "<" in "a b<c" comes out as "&lt;", and a
  // true return value gives exit code 0.
  testutil::ProcessResult result = Run({"tool", "echo", "n=1", "text=a b<c"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result n=\"1\" text=\"a b&lt;c\" return_value=\"true\"/>\n");

  // The full "\\.\pipe\tool" form reaches the same server as the short name. A false answer gives
  // exit code 1 and puts the server's message on standard error.
  result = Run({"\\\\.\\pipe\\tool", "fail"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("the server answered false: Brannock->Invalid command."), std::string::npos) << result.err;

  const std::string file = m_Folder.File("request.xml");
  ASSERT_TRUE(testutil::WriteFile(file, pipetest::Request(kGetProcessStatus)));
  // Options may come before the pipe name, and --file sends the request that the file holds.
  result = Run({"--timeout", "5000", "tool", "--file", file});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("process_status=\"1\""), std::string::npos) << result.out;
}

TEST_F(PipeClientTool, TellsAMissingPipeFromOneThatGivesNoReply) {
  // The exit codes tell the failures apart: 3 when no server serves the pipe, 4 when one does but
  // gives no reply, 2 for wrong arguments.
  testutil::ProcessResult result = Run({"absent", "echo"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.err.find("no server serves the pipe \\\\.\\pipe\\absent"), std::string::npos) << result.err;

  {
    pipetest::RawPipeServer silent("\\\\.\\pipe\\silent", {});
    // Only the 300 ms time-out ends this wait; without --timeout the run would last until the
    // default limit.
    result = Run({"--timeout", "300", "silent", "echo"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_NE(result.err.find("No progress on the named pipe within 300 ms."), std::string::npos) << result.err;
  }
  {
    pipetest::RawPipeServer hangUp("\\\\.\\pipe\\hangup", {}, true);
    result = Run({"hangup", "echo"});
    EXPECT_EQ(result.exitCode, 4);
    // The server may be gone before the request is written, or before the reply.
    EXPECT_NE(result.err.find("no reply on the pipe \\\\.\\pipe\\hangup: "), std::string::npos) << result.err;
  }
}

TEST_F(PipeClientTool, RefusesWrongArguments) {
  // Each case must end with exit code 2 and a usage text. The cases are no arguments, a pipe
  // without a command, an attribute without "=", an empty name, a name with a space, a name that
  // starts with a digit, a time-out that is no number, --file without a path, and a file that does
  // not exist.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {}, {"pipe"}, {"pipe", "echo", "novalue"}, {"pipe", "echo", "=v"}, {"pipe", "echo", "a b=v"}, {"pipe", "echo", "1a=v"}, {"--timeout", "x", "pipe", "echo"},
           {"pipe", "--file"}, {"pipe", "--file", m_Folder.File("missing.xml")}}) {
    const testutil::ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(args);
    EXPECT_NE(result.err.find("usage:"), std::string::npos) << result.err;
  }
}

TEST_F(PipeClientTool, ReportsAUserThePipeKeepsOut) {
  // setpriv can only switch to another user when the test runs as root.
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  CJexXXmlNamedPipeServer server(nullptr);
  std::string error;
  ASSERT_TRUE(server.Start("private", &EchoHandler, nullptr, &error)) << error;
  // The run folder is opened to every user, so what keeps nobody out is the pipe's own access and
  // not the folder's.
  ASSERT_EQ(chmod(m_Run.Path().c_str(), 0755), 0);
  const testutil::ProcessResult result =
      Run({"--reuid=nobody", "--regid=nogroup", "--clear-groups", BRANNOCK_PIPE_CLIENT, "private", "echo"},
          "/usr/bin/setpriv");
  EXPECT_EQ(result.exitCode, 4) << result.err;
  EXPECT_NE(result.err.find("this user may not open the pipe"), std::string::npos) << result.err;
}

// The service may run as a user of its own: a member of the pipe group then talks to it,
// another user is kept out by the files' access, and every client refuses a run folder that
// others may write.
TEST_F(PipeClientTool, AMemberOfThePipeGroupTalksToAServiceOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to other users needs root";
  const struct passwd *nobody = getpwnam("nobody");
  const struct group *nogroup = getgrnam("nogroup");
  ASSERT_NE(nobody, nullptr);
  ASSERT_NE(nogroup, nullptr);
  // The folder belongs to nobody:nogroup with mode 0750. Only its owner and members of nogroup may
  // enter it, and the pipe inside is 0660 for the same owner and group.
  ASSERT_EQ(chown(m_Run.Path().c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  ASSERT_EQ(chmod(m_Run.Path().c_str(), 0750), 0);
  pipetest::ForeignPipeServer server(m_Run.Path() + "/service", nobody->pw_uid, nogroup->gr_gid, 0660,
                                     "<result return_value=\"true\"/>");
  ASSERT_TRUE(server.WaitUntilListening());
  // Uid 4321 is neither the owner nor a member by itself; the only difference between the cases is
  // whether its group is nogroup's gid.
  const std::string member = "--regid=" + std::to_string(nogroup->gr_gid);
  const struct {
    std::string group;
    int exitCode;
    const char *err;
  } cases[] = {
      {member, 0, ""},
      {"--regid=4321", 4, "this user may not open the pipe"},
  };
  for (const auto &c : cases) {
    const testutil::ProcessResult result =
        Run({"--reuid=4321", c.group, "--clear-groups", BRANNOCK_PIPE_CLIENT, "service", "echo"}, "/usr/bin/setpriv");
    EXPECT_EQ(result.exitCode, c.exitCode) << c.group << ": " << result.err;
    // An empty string is found in any text, so for the member's case only the exit code is checked
    // here.
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  // Only the member's request reached the server; the refused user never got a message through.
  EXPECT_EQ(server.Messages(), 1);

  // Mode 0770 lets the group write the run folder. The client refuses such a folder before it
  // sends anything, so the server's count stays at 1.
  ASSERT_EQ(chmod(m_Run.Path().c_str(), 0770), 0);
  const testutil::ProcessResult result =
      Run({"--reuid=4321", member, "--clear-groups", BRANNOCK_PIPE_CLIENT, "service", "echo"}, "/usr/bin/setpriv");
  EXPECT_EQ(result.exitCode, 4) << result.err;
  EXPECT_NE(result.err.find("may be written by other users than its owner"), std::string::npos) << result.err;
  EXPECT_EQ(server.Messages(), 1);
}

}  // namespace
