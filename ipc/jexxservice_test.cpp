/*
 * Tests the service host against a real state file in a temporary run folder. It covers the name
 * rules, holding and releasing the file across objects of the same name, the effect of a stop
 * control on the callback and the main thread's queue, and the answers Stop gives. The fixture
 * names every host "unit", opens a log, empties this thread's queue before each test and ends the
 * service after it.
 */
#include "ipc/jexxservice.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/jexxlog.h"
#include "platform/messagequeue.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace {

std::string Pid() { return std::to_string(getpid()); }

// The messages waiting in the calling thread's queue, in order.
std::vector<uint32_t> QueuedMessages() {
  std::vector<uint32_t> messages;
  for (;;) {
    platform::ThreadMessage message;
    bool received = false;
    std::string error;
    // Stops at the first failure or when no message came, so an empty queue gives an empty vector.
    if (!platform::WaitThreadMessage(&message, false, 0, &received, &error) || !received) return messages;
    messages.push_back(message.message);
  }
}

class Service : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetJexXLog().OpenFile(m_Folder.File("test.log")));
    m_Service.SetServiceName("unit");
    (void)QueuedMessages();
  }
  void TearDown() override {
    m_Service.EndService();
    GetJexXLog().Close();
  }
  // The file holds "<pid> <state>" and a newline, such as "<pid> 4" for a running service.
  std::string StateFile() const { return testutil::ReadFile(m_Run.Path() + "/service.unit.state"); }

  pipetest::RunFolder m_Run;
  testutil::TempDir m_Folder;
  CJexXService m_Service;
};

TEST(ServiceName, IsOneToSixtyFourLettersDigitsAndFewSigns) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"brannock", true}, {"Brannock_2.test@host-1", true}, {std::string(64, 'a'), true},
      {std::string(65, 'a'), false}, {"", false}, {"..", false}, {"a/b", false}, {"a b", false},
      {"br\xC3\xA4nnock", false}, {"a;b", false},
  };
  // Streams the name so that a failing case shows which one it was.
  for (const auto &c : cases) EXPECT_EQ(CJexXService::IsValidServiceName(c.name), c.valid) << c.name;
}

TEST_F(Service, ARegisteredServiceHoldsItsStateFileUntilItsEndAndNoOtherTakesIt) {
  EXPECT_EQ(m_Service.GetState(), -1) << "no state file yet";
  std::string error;
  // The start takes the file first and reports itself starting; no other start gets further.
  ASSERT_EQ(m_Service.Register(&error), platform::ServiceLockResult::kAcquired) << error;
  // 2 is kServiceStartPending: Register alone writes the starting state.
  EXPECT_EQ(StateFile(), Pid() + " 2\n");
  {
    CJexXService starting;
    starting.SetServiceName("unit");
    EXPECT_EQ(starting.Register(&error), platform::ServiceLockResult::kHeldElsewhere);
    // The expected text lacks the "CJexXService->" prefix of the source string, since the
    // translated text comes back without it.
    EXPECT_EQ(error, "The service unit is running already.");
  }
  ASSERT_TRUE(m_Service.ServiceMain(&error)) << error;
  EXPECT_EQ(StateFile(), Pid() + " 4\n");
  EXPECT_TRUE(m_Service.IsRunning());

  CJexXService other;
  other.SetServiceName("unit");
  // This object reads the same file by name, so it sees 4 without holding anything.
  EXPECT_EQ(other.GetState(), 4);
  EXPECT_FALSE(other.ServiceMain(&error));
  EXPECT_EQ(error, "The service unit is running already.");

  m_Service.EndService();
  EXPECT_EQ(StateFile(), Pid() + " 1\n");
  EXPECT_EQ(other.GetState(), 1) << "a file that nobody holds reads as stopped";
  EXPECT_FALSE(other.IsRunning());
  // Once released, the file can be taken by another object, and the first object's GetState then
  // reads 4 again.
  ASSERT_TRUE(other.ServiceMain(&error)) << error;
  EXPECT_EQ(m_Service.GetState(), 4);
  other.EndService();
}

TEST_F(Service, AStopControlRunsTheCallbackThenClosesAndQuitsTheMainThread) {
  struct Calls {
    int count = 0;
    bool agree = true;
  } calls;
  // Any non-zero window makes a stop post WM_CLOSE.
  m_Service.SetApplicationWindow(1);
  m_Service.SetStopCallback(
      [](void *context) {
        auto *c = static_cast<Calls *>(context);
        ++c->count;
        return c->agree;
      },
      &calls);
  m_Service.ControlHandler(kServiceControlStop);
  EXPECT_EQ(calls.count, 0) << "nothing runs before the service is registered";

  std::string error;
  ASSERT_TRUE(m_Service.ServiceMain(&error)) << error;
  calls.agree = false;
  m_Service.ControlHandler(kServiceControlStop);
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(m_Service.GetReportedState(), kServiceRunning) << "a callback that refuses keeps the service running";
  EXPECT_EQ(QueuedMessages(), std::vector<uint32_t>{});
  m_Service.ControlHandler(kServiceControlPause);
  EXPECT_EQ(StateFile(), Pid() + " 7\n");
  m_Service.ControlHandler(kServiceControlContinue);
  // Interrogate only rewrites the state, which continue had already set back to 4.
  m_Service.ControlHandler(kServiceControlInterrogate);
  EXPECT_EQ(StateFile(), Pid() + " 4\n");

  calls.agree = true;
  m_Service.ControlHandler(kServiceControlStop);
  EXPECT_EQ(calls.count, 2);
  // Both messages land in this thread's queue, so this thread is the main thread the host posts
  // to, and WM_CLOSE comes first.
  EXPECT_EQ((QueuedMessages()), (std::vector<uint32_t>{platform::WM_CLOSE, platform::WM_QUIT}));
  EXPECT_EQ(m_Service.GetReportedState(), kServiceStopped);
  EXPECT_EQ(StateFile(), Pid() + " 1\n");
  CJexXService other;
  other.SetServiceName("unit");
  EXPECT_EQ(other.GetState(), kServiceStopped);
  EXPECT_FALSE(other.ServiceMain(&error)) << "the file is held until the program's end";
}

TEST_F(Service, StopAsksOnlyARunningServiceAndReportsWhatItCannotRead) {
  std::string error;
  EXPECT_TRUE(m_Service.Stop(&error)) << "a service that never ran here";
  // The result is true but carries the system's text, since no state file exists.
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  ASSERT_TRUE(m_Service.ServiceMain(&error)) << error;
  m_Service.EndService();
  error.clear();
  EXPECT_TRUE(m_Service.Stop(&error)) << "a stopped service gets no signal";
  // After EndService the file reads 1 with no holder, so Stop sends no signal and sets no error.
  EXPECT_EQ(error, "");

  CJexXService unnamed;
  EXPECT_EQ(unnamed.GetState(), -1);
  EXPECT_FALSE(unnamed.Stop(&error));
  EXPECT_EQ(error, "Service name can't be empty.");
}

}  // namespace
