/*
 * Tests the process items against a test child program whose first parameter picks how it behaves:
 * serving its pipe, ignoring the quit, exiting at once, staying mute, or writing its arguments.
 * TestWorkerItem names its pipe client after the new process before the pipe hook runs, and counts
 * each hook. GatedItem holds a start inside OnProcessStarted so the busy refusal can be observed.
 * Each test logs to a file of its own temporary folder, and the tests look for the stop and pipe
 * messages in it.
 */
#include "ipc/jexxprocessitem.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxlog.h"
#include "ipc/apppubdefs.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace {

// Limits that keep a test short; the pipe waits stay generous for a loaded machine.
CJexXProcessTimeLimits TestLimits() {
  CJexXProcessTimeLimits limits;
  // A stop of a worker that ignores the quit then lasts about 1.5 s; the request limit stays long
  // so a loaded machine still answers.
  limits.stopMillis = 1500;
  limits.waitStepMillis = 100;
  limits.pipeRequestMillis = 5000;
  return limits;
}

bool ProcessExists(uint64_t pid) {
  struct stat info{};
  // A process that ended but was not reaped keeps its /proc entry, so false here means it ended
  // and was reaped.
  return stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0;
}

// A worker item as the manager's are: it names its pipe client after the new process, and it
// counts its hooks.
class TestWorkerItem : public CJexXXmlNamedPipeProcessItem {
 public:
  explicit TestWorkerItem(const std::vector<std::string> &parameters = {}) {
    m_FileName = pipetest::TestChildPath();
    // Words joined by single spaces: {"serve", marker} gives "serve <marker>", which
    // BuildCommandLine prefixes with ".".
    for (const std::string &word : parameters) m_Parameters += (m_Parameters.empty() ? "" : " ") + word;
    SetTimeLimits(TestLimits());
  }
  void OnProcessStarted() override {
    ++started;
    // The name must be set before the base hook, which probes the pipe by that name.
    GetPipeClient().SetName(MakeWorkerPipeName(GetProcessId()));
    CJexXXmlNamedPipeProcessItem::OnProcessStarted();
  }
  void OnProcessStopping() override {
    ++stopping;
    CJexXXmlNamedPipeProcessItem::OnProcessStopping();
  }
  void OnProcessStopped() override {
    ++stopped;
    CJexXXmlNamedPipeProcessItem::OnProcessStopped();
  }

  std::atomic<int> started{0}, stopping{0}, stopped{0};
};

// A client of its own sends "echo" to the pipe and gets the answer.
void RawPipeClientEcho(const std::string &pipe, const std::string &value) {
  pipetest::RawPipeClient client;
  ASSERT_TRUE(client.Connect(pipe));
  // Sent with a terminating NUL byte; the echoed v attribute proves this client, not the item, got
  // the answer.
  ASSERT_TRUE(client.Send(pipetest::Request("echo", "v=\"" + value + "\"") + '\0'));
  std::string reply;
  ASSERT_TRUE(client.ReadMessage(&reply, pipetest::kWaitMillis)) << "the pipe did not answer another client";
  EXPECT_NE(reply.find("v=\"" + value + "\""), std::string::npos) << reply;
}

class ProcessItem : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(GetJexXLog().OpenFile(m_Folder.File("test.log"))); }
  void TearDown() override { GetJexXLog().Close(); }
  std::string Log() { return testutil::ReadFile(m_Folder.File("test.log")); }

  pipetest::RunFolder m_Run;
  testutil::TempDir m_Folder;
};

TEST_F(ProcessItem, StartThenStopEndsTheWorkerWithTheShutdownCommandAndTheQuit) {
  const std::string marker = m_Folder.File("marker");
  TestWorkerItem item({"serve", marker});
  std::string error;
  ASSERT_TRUE(item.Start(false, true, 10000, &error)) << error;
  const uint64_t pid = item.GetProcessId();
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(item.GetMainThreadId(), pid);
  // Start filled the pid, main-thread id and start time, and the start's status query left
  // Serving.
  EXPECT_GT(item.m_StartTime, 0.0);
  EXPECT_EQ(item.GetStatusCell().GetValue(), kProcessStatusServing) << "the start asked the worker for its state";
  EXPECT_EQ(item.started, 1);

  // Returns true at once since a pid is held; started stays 1.
  ASSERT_TRUE(item.Start(false, true, 10000, &error)) << error;
  EXPECT_EQ(item.started, 1) << "a start of a running item creates no process";
  EXPECT_EQ(item.GetProcessId(), pid);

  ASSERT_TRUE(item.Stop(true, &error)) << error;
  // The child writes this marker; the expected text shows the shutdown command arrived before the
  // quit.
  EXPECT_EQ(testutil::ReadFile(marker), "stopped-pipe=1\n") << "the pipe's shutdown command came before the quit";
  EXPECT_FALSE(ProcessExists(pid)) << "the worker still runs, or was not reaped";
  EXPECT_TRUE(pipetest::WaitForPipeGone(MakeWorkerPipeName(pid), 0)) << "the stop returned before the pipe went";
  EXPECT_EQ(item.GetProcessId(), 0u);
  EXPECT_EQ(item.GetMainThreadId(), 0u);
  EXPECT_EQ(item.m_StartTime, 0.0);
  // Stop leaves the status cell as the start's query set it.
  EXPECT_EQ(item.GetStatusCell().GetValue(), kProcessStatusServing) << "the status keeps its last value";
  EXPECT_EQ(item.GetBusyCell().GetValue(), 0);
  EXPECT_EQ(item.stopping, 1);
  EXPECT_EQ(item.stopped, 1);
  EXPECT_EQ(Log().find("Force terminate"), std::string::npos) << Log();
}

TEST_F(ProcessItem, AWorkerThatIgnoresTheQuitIsKilledOnceTheStopLimitIsOver) {
  TestWorkerItem item({"ignore-quit"});
  std::string error;
  ASSERT_TRUE(item.Start(false, true, 10000, &error)) << error;
  const uint64_t pid = item.GetProcessId();
  ASSERT_TRUE(item.Stop(true, &error)) << error;
  EXPECT_FALSE(ProcessExists(pid)) << "a worker left running would keep its port open";
  const std::string log = Log();
  // The 1500 ms stop limit passes, so both the timeout and the kill are logged.
  EXPECT_NE(log.find("Wait process " + item.m_FileName + " finishing timeout."), std::string::npos) << log;
  EXPECT_NE(log.find("Force terminate process " + item.m_FileName + " success."), std::string::npos) << log;
  EXPECT_EQ(item.GetProcessId(), 0u);
}

TEST_F(ProcessItem, AWorkerThatEndedByItselfStopsAtOnce) {
  TestWorkerItem item({"exit"});
  CJexXProcessTimeLimits limits = TestLimits();
  // The exiting child never serves its pipe, so the start's pipe wait is cut to 300 ms.
  limits.pipeStartMillis = 300;
  item.SetTimeLimits(limits);
  std::string error;
  ASSERT_TRUE(item.Start(false, true, 10000, &error)) << error;
  const uint64_t pid = item.GetProcessId();
  ASSERT_TRUE(item.Stop(true, &error)) << error;
  EXPECT_FALSE(ProcessExists(pid));
  // The quit counts as sent for an ended worker, so no kill follows.
  EXPECT_EQ(Log().find("Force terminate"), std::string::npos) << "an ended worker counts as told";
}

// A worker's pipe serves one client at a time: an item that kept its connection would keep every
// other client out.
TEST_F(ProcessItem, EachExchangeWithTheWorkerHasAConnectionOfItsOwn) {
  TestWorkerItem item({"serve"});
  std::string error;
  ASSERT_TRUE(item.Start(false, true, 10000, &error)) << error;
  const std::string pipe = MakeWorkerPipeName(item.GetProcessId());
  for (int round = 0; round < 2; ++round) {
    // Each exchange closed its connection, so another client can be served between the item's
    // refreshes.
    EXPECT_FALSE(item.GetPipeClient().IsOpen()) << round;
    RawPipeClientEcho(pipe, "other");
    bool alive = false;
    ASSERT_TRUE(item.RefreshProcessStatus(&alive, &error)) << error;
    EXPECT_TRUE(alive);
    EXPECT_EQ(item.GetStatusMessage(), "") << "a reply without a reason";
  }
  ASSERT_TRUE(item.Stop(true, &error)) << error;
}

TEST_F(ProcessItem, AWorkerThatEndsByItselfIsReapedWithItsExitCode) {
  TestWorkerItem item({"serve"});
  std::string error;
  int exitCode = 0;
  EXPECT_FALSE(item.ReapIfEnded(&exitCode)) << "no process yet";
  ASSERT_TRUE(item.Start(false, true, 10000, &error)) << error;
  const uint64_t pid = item.GetProcessId();
  EXPECT_FALSE(item.ReapIfEnded(&exitCode)) << "it runs";
  // The child is killed from outside, so the item sees an end it did not ask for.
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  bool reaped = false;
  // Polls up to 500 times, 10 ms apart, about 5 s, as the kill takes effect.
  for (int i = 0; i < 500 && !reaped; ++i) {
    reaped = item.ReapIfEnded(&exitCode);
    if (!reaped) platform::SleepMillis(10);
  }
  ASSERT_TRUE(reaped);
  // A signal gives its negated number: SIGKILL is 9, so -9.
  EXPECT_EQ(exitCode, -9);
  EXPECT_FALSE(ProcessExists(pid));
  EXPECT_EQ(item.GetProcessId(), 0u);
  EXPECT_EQ(item.GetStatusCell().GetValue(), kProcessStatusUnknown);
  EXPECT_EQ(item.stopped, 1) << "its pipe is cleared away as after a stop";
  EXPECT_TRUE(pipetest::WaitForPipeGone(MakeWorkerPipeName(pid), 0));
  // After a reap no pid is held, so Stop returns at once and calls no stopping hook.
  EXPECT_TRUE(item.Stop(true, &error)) << "nothing left to stop";
  EXPECT_EQ(item.stopping, 0);
}

TEST_F(ProcessItem, AStopOfAnItemThatNeverStartedCallsNoHook) {
  TestWorkerItem item({"serve"});
  std::string error;
  EXPECT_TRUE(item.Stop(true, &error)) << error;
  EXPECT_EQ(item.stopping + item.stopped, 0);
}

// A worker that does not answer its pipe costs each request its limit, never more.
TEST_F(ProcessItem, StatusQueriesAndTheStopOfAMuteWorkerEndAtTheirLimits) {
  TestWorkerItem item({"mute"});
  CJexXProcessTimeLimits limits = TestLimits();
  // Each request in the start's probe times out at 300 ms, so the 1000 ms start wait logs the
  // request's error.
  limits.pipeRequestMillis = 300;
  limits.pipeStartMillis = 1000;
  item.SetTimeLimits(limits);
  std::string error;
  ASSERT_TRUE(item.Start(false, true, 10000, &error)) << error;
  const uint64_t pid = item.GetProcessId();
  EXPECT_NE(Log().find("NamedPipeProcess.OnStartProcess.RefreshProcessStatus:No progress on the named pipe within 300 ms."),
            std::string::npos)
      << Log();
  EXPECT_EQ(item.GetStatusCell().GetValue(), kProcessStatusUnknown);

  // Set to Serving first so the failed refresh below must reset it to Unknown.
  item.GetStatusCell().SetValue(kProcessStatusServing);
  bool alive = true;
  EXPECT_FALSE(item.RefreshProcessStatus(&alive, &error));
  EXPECT_FALSE(alive);
  EXPECT_EQ(error, "No progress on the named pipe within 300 ms.");
  EXPECT_EQ(item.GetStatusCell().GetValue(), kProcessStatusUnknown);
  EXPECT_EQ(item.GetStatusMessage(), error) << "why the state is unknown";

  // The shutdown request times out at 300 ms, then the quit ends the mute worker, so no kill is
  // logged.
  ASSERT_TRUE(item.Stop(true, &error)) << error;
  EXPECT_FALSE(ProcessExists(pid));
  EXPECT_EQ(Log().find("Force terminate"), std::string::npos) << "the quit message ended the mute worker";
}

TEST_F(ProcessItem, AStartWhoseParametersCouldNotBeMadeStartsNothing) {
  TestWorkerItem item({"serve"});
  // Any text here blocks the start before a spawn.
  item.SetParametersError("Encipher launch parameters failed.");
  std::string error;
  EXPECT_FALSE(item.Start(false, true, 10000, &error));
  EXPECT_EQ(error, "Encipher launch parameters failed.");
  EXPECT_EQ(item.GetProcessId(), 0u);
  EXPECT_EQ(item.started, 0);
}

// An item whose start stays inside OnProcessStarted until the test lets it go.
class GatedItem : public CJexXProcessItem {
 public:
  GatedItem() {
    m_FileName = pipetest::TestChildPath();
    m_Parameters = "exit";
  }
  // Blocks until Open while the start still holds the item busy; m_Inside tells WaitInside that
  // point was reached.
  void OnProcessStarted() override {
    ++started;
    platform::MutexLock lock(m_Mutex);
    m_Inside = true;
    m_Changed.SignalAll();
    while (!m_Open) m_Changed.Wait();
  }
  void WaitInside() {
    platform::MutexLock lock(m_Mutex);
    while (!m_Inside) m_Changed.Wait();
  }
  void Open() {
    platform::MutexLock lock(m_Mutex);
    m_Open = true;
    m_Changed.SignalAll();
  }
  std::atomic<int> started{0};

 private:
  platform::Mutex m_Mutex;
  platform::CondVar m_Changed{&m_Mutex};
  bool m_Inside GUARDED_BY(m_Mutex) = false;
  bool m_Open GUARDED_BY(m_Mutex) = false;
};

TEST_F(ProcessItem, AStartOrStopOfABusyItemIsRefused) {
  GatedItem item;
  std::string error;
  std::thread starter([&] { EXPECT_TRUE(item.Start(false, false, 0, &error)) << error; });
  item.WaitInside();
  std::string refused;
  // Both a start and a stop are refused while the starter thread sits in the hook.
  EXPECT_FALSE(item.StartProcess(false, false, "", 0, &refused));
  EXPECT_EQ(refused, "Start process in progress.");
  refused.clear();
  EXPECT_FALSE(item.Stop(true, &refused));
  EXPECT_EQ(refused, "Start process in progress.");
  item.Open();
  starter.join();
  // Once the starter returned, busy is 0 and the stop succeeds.
  EXPECT_TRUE(item.Stop(true, &error)) << error;
}

TEST_F(ProcessItem, StartsFromManyThreadsAtOnceCreateOneProcess) {
  for (int round = 0; round < 5; ++round) {
    GatedItem item;
    // Opened first so the winner's hook does not block the round.
    item.Open();
    std::atomic<int> ready{0};
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        ++ready;
        while (ready < 8) std::this_thread::yield();
        std::string error;
        if (item.StartProcess(false, false, "", 0, &error)) ++succeeded;
      });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(succeeded, 1) << "round " << round;
    EXPECT_EQ(item.started, 1) << "round " << round;
    std::string error;
    EXPECT_TRUE(item.Stop(true, &error)) << error;
  }
}

TEST_F(ProcessItem, TheCommandLinePutsAPlaceholderNameBeforeTheParameters) {
  const struct {
    std::string parameters, extra, line;
  } cases[] = {
      {"", "", ""},
      {"\"P\" \"D\"", "", ". \"P\" \"D\""},
      {"", "x", ". x"},
      {"P D", "x y", ". P D x y"},
  };
  for (const auto &c : cases) EXPECT_EQ(CJexXProcessItem::BuildCommandLine(c.parameters, c.extra), c.line);

  // The process gets its own path as its name and the words of the rest as its parameters.
  const std::string file = m_Folder.File("args");
  TestWorkerItem item;
  item.m_Parameters = "args " + file + " \"P+/=\" \"0a1b\"";
  item.SetTimeLimits([] {
    CJexXProcessTimeLimits limits = TestLimits();
    // A pipe wait of 0 for a child that only writes its arguments.
    limits.pipeStartMillis = 0;
    return limits;
  }());
  std::string error;
  // The quoted "y z" becomes one word, as the expected file shows.
  ASSERT_TRUE(item.StartProcess(false, false, "x \"y z\"", 0, &error)) << error;
  // The child writes one argument per line, starting with the "args" mode word.
  const std::string expected = "args\n" + file + "\nP+/=\n0a1b\nx\ny z\n";
  // Polls every 10 ms, for up to kWaitMillis in all, until the child wrote its file.
  for (int i = 0; i < pipetest::kWaitMillis / 10 && testutil::ReadFile(file) != expected; ++i) platform::SleepMillis(10);
  EXPECT_EQ(testutil::ReadFile(file), expected);
  ASSERT_TRUE(item.Stop(true, &error)) << error;
}

}  // namespace
