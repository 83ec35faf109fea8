/*
 * Drives the manager's pipe command handler directly, without a pipe, against a log and a mapping
 * database opened in a temporary folder. Each command runs on its own short-lived thread, which
 * stands in for the listener. The test checks that the database's connection count stays at 1
 * after each command, so no connection stays bound to a thread that has ended. It also checks that
 * every reply carries return_value.
 */
#include "manager/brannockserviceapp.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "foundation/jexxlog.h"
#include "storage/jexxbrannockdb.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace {

class ServiceApp : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetJexXLog().OpenFile(m_Folder.File("test.log")));
    std::string error;
    ASSERT_TRUE(GetBrannockDb().OpenFile(m_Folder.File("Brannock.bndb"), &error)) << error;
  }
  void TearDown() override {
    GetBrannockDb().Close();
    GetJexXLog().Close();
  }

  // The printed reply of the command handler to the request's text.
  std::string Handle(const std::string &requestText) {
    CJexXTinyXmlDoc request, reply;
    EXPECT_TRUE(request.ParseText(requestText, nullptr)) << requestText;
    // The fixture's app is the handler's context, as the command server would pass it.
    CBrannockServiceApp::OnServicePipeCommand(&m_App, request, reply);
    std::string printed;
    EXPECT_TRUE(reply.PrintText(printed, nullptr));
    return printed;
  }

  pipetest::RunFolder m_Run;
  testutil::TempDir m_Folder;
  CBrannockServiceApp m_App;
};

// Every command runs on the listener's thread; its pooled connection goes back after each one,
// so that a listener that comes and goes (a restarted command server) never holds one for good.
TEST_F(ServiceApp, AfterEveryCommandTheThreadsConnectionGoesBackToThePool) {
  // attributes="0" leaves the enabled bit clear, so add_mapping stores the record without starting
  // a worker.
  const std::string mapping = "listen_port=\"8080\" host_addr=\"10.0.0.1\" port=\"80\" attributes=\"0\"";
  const std::string commands[] = {
      "<result command=\"add_mapping\" " + mapping + "/>",
      "<result command=\"get_mappings\"/>",
      "<result command=\"read_mapping\" id=\"1\"/>",
      "<result command=\"update_mapping\" id=\"1\" title=\"t\" " + mapping + "/>",
      "<result command=\"add_mapping\" listen_port=\"0\"/>",
      "<result command=\"delete_mappings\" ids=\"1\"/>",
      "<result command=\"get_mapping_server_service_status\"/>",
  };
  CJexXTSql *sql = GetBrannockDb().GetSql();
  ASSERT_NE(sql, nullptr);
  for (const std::string &command : commands) {
    std::string reply;
    // The thread is joined before the count is read, so a connection it still held would be
    // counted.
    std::thread listener([&] { reply = Handle(command); });
    listener.join();
    EXPECT_EQ(sql->GetConnectionCount(), 1) << command << " left its connection bound to a thread that ended";
    EXPECT_NE(reply.find("return_value="), std::string::npos) << reply;
  }
  // The delete of id 1 leaves no records, so the reply has no children. get_mappings always writes
  // return_msg, which here is empty.
  EXPECT_EQ(Handle("<result command=\"get_mappings\"/>"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result return_value=\"true\" return_msg=\"\"/>\n")
      << "added, updated and deleted";
}

}  // namespace
