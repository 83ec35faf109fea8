// Runs copies of a program built on the application skeleton (skeleton_probe.cpp) and
// checks what they do from outside: exit codes, hooks, standard error, the instance lock,
// the stop signals and the behaviour before the library is started.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

// The limit for every run and wait in these tests, above the probe's own 20000 ms release wait.
constexpr int kRunMillis = 30000;

// A temporary install tree holding one copy of the probe, with its own run-time folder.
class SkeletonProbe : public testing::Test {
 protected:
  // Copies the probe into app/bin of a temporary tree and points BRANNOCK_RUN_DIR at a private run
  // folder; the copies started later inherit that variable, so all copies in one test share the
  // folder.
  void SetUp() override {
    ASSERT_TRUE(testutil::CopyExecutable(SKELETON_PROBE, Probe()));
    ASSERT_EQ(mkdir(m_Dir.File("run").c_str(), 0700), 0);
    setenv("BRANNOCK_RUN_DIR", m_Dir.File("run").c_str(), 1);
  }
  // Removed so that the run folder does not carry over into later tests.
  void TearDown() override { unsetenv("BRANNOCK_RUN_DIR"); }

  std::string Probe() const { return m_Dir.File("app/bin/skeleton_probe"); }
  // The probe's emergency log lies beside the copy, at its path plus ".log".
  std::string EmergencyLog() const { return Probe() + ".log"; }
  // Each run gets its own working folder (out0, out1, ...); program lets a run start a different
  // copy, such as the upper-case one.
  testutil::ProcessResult Run(const std::vector<std::string> &args, const std::string &program = "") {
    const std::string folder = m_Dir.File("out" + std::to_string(m_Runs++));
    std::filesystem::create_directories(folder);
    return testutil::RunProcess(program.empty() ? Probe() : program, args, folder, kRunMillis);
  }

  testutil::TempDir m_Dir;

 private:
  int m_Runs = 0;
};

TEST_F(SkeletonProbe, ExitCodeIsTheResultOfMain) {
  // Every code fits in an exit status of 0 to 255, so it comes back unchanged.
  for (const int code : {0, 7, 200}) {
    const testutil::ProcessResult r = Run({"exit", std::to_string(code)});
    EXPECT_EQ(r.exitCode, code);
    EXPECT_EQ(r.out, "Init\nMain\nBeforeCleanup\nAfterCleanup log-open=0 languages-freed=1\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(SkeletonProbe, ParametersOutOfRangeAreEmptyAndZeroIsTheExecutable) {
  // "two words" stays one parameter and "" becomes an empty parameter 3, so parameter 4, beyond
  // the count, is empty as well.
  const testutil::ProcessResult r = Run({"params", "two words", ""});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Init\nMain\nparam -1=[]\nparam 0=[" + Probe() + "]\nparam 1=[params]\nparam 2=[two words]\n" +
                       "param 3=[]\nparam 4=[]\nBeforeCleanup\nAfterCleanup log-open=0 languages-freed=1\n");
}

// The system's messages in the C locale's language; a value without one gives "".
TEST_F(SkeletonProbe, SystemErrorTextsAreTheSystemsMessagesOrEmpty) {
  // The child inherits LC_ALL=C from this process; it is unset right after the run so that other
  // tests keep their locale.
  setenv("LC_ALL", "C", 1);
  const testutil::ProcessResult r = Run({"error-texts"});
  unsetenv("LC_ALL");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Init\nMain\n2=No such file or directory\n13=Permission denied\n99999=\n-1=\n"
            "last=Broken pipe errno-kept=1\nBeforeCleanup\nAfterCleanup log-open=0 languages-freed=1\n");
}

TEST_F(SkeletonProbe, InitFalseSkipsMainButRunsTheCleanUpInOrder) {
  // The exit code is 0 even though Main never ran.
  const testutil::ProcessResult r = Run({"init-false"});
  EXPECT_EQ(r.exitCode, 0);
  // The log that BeforeCleanup opened is closed by the library clean-up before AfterCleanup.
  EXPECT_EQ(r.out, "Init\nBeforeCleanup\nAfterCleanup log-open=0 languages-freed=1\n");
}

TEST_F(SkeletonProbe, AnExceptionFromMainIsShownWaitsForThreadsAndExitsWithOne) {
  const struct {
    const char *mode;
    const char *err;
  } cases[] = {
      {"throw", "Probe Title: probe main failed\n"},
      {"throw-other", "Probe Title: \n"},
  };
  for (const auto &c : cases) {
    const testutil::ProcessResult r = Run({c.mode});
    EXPECT_EQ(r.exitCode, 1) << c.mode;
    EXPECT_EQ(r.err, c.err) << c.mode;
    // The thread still finished before the process ended; no clean-up hook ran.
    EXPECT_EQ(r.out, "Init\nMain\nthread finished\n") << c.mode;
  }
}

TEST_F(SkeletonProbe, ASecondCopyGetsTheAnotherInstanceHookAndFlag) {
  const std::string ready = m_Dir.File("ready"), release = m_Dir.File("release");
  // The first copy runs in the background; waiting for its ready file makes sure it holds the lock
  // before the second copy starts.
  const pid_t first = testutil::StartProcess(Probe(), {"instance", ready, release}, m_Dir.File("first.out"),
                                             m_Dir.File("first.err"));
  ASSERT_GT(first, 0);
  ASSERT_TRUE(testutil::WaitForFile(ready, kRunMillis));

  // Runs while the first copy waits; it gets OnAnotherInstance before Main and returns without
  // waiting.
  const testutil::ProcessResult second = Run({"instance", ready, release});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out,
            "Init\nOnAnotherInstance\nMain\nanother=1\nBeforeCleanup\nAfterCleanup log-open=0 languages-freed=1\n");

  // The lock name is the lower-cased path, so a path differing in case counts as the same.
  const std::string upper = m_Dir.File("app/bin/SKELETON_probe");
  ASSERT_TRUE(testutil::CopyExecutable(Probe(), upper));
  EXPECT_NE(Run({"instance", ready, release}, upper).out.find("another=1"), std::string::npos);

  // Writing the release file ends the first copy's wait, and it then exits with 0.
  testutil::WriteFile(release, "");
  EXPECT_EQ(testutil::WaitProcess(first, kRunMillis), 0);
  EXPECT_EQ(testutil::ReadFile(m_Dir.File("first.out")),
            "Init\nMain\nanother=0\nBeforeCleanup\nAfterCleanup log-open=0 languages-freed=1\n");

  // With the first copy gone the lock is free again.
  EXPECT_EQ(Run({"exit", "0"}).out.find("OnAnotherInstance"), std::string::npos);
}

TEST_F(SkeletonProbe, AChildOfTheFirstCopyDoesNotKeepTheLock) {
  const std::string pidFile = m_Dir.File("child.pid");
  // The first copy starts sleep 30 and ends while that child is still running.
  const testutil::ProcessResult first = Run({"child", pidFile});
  ASSERT_EQ(first.exitCode, 0);
  const pid_t child = std::stoi(testutil::ReadFile(pidFile));
  // A kill with signal 0 sends nothing; it only checks that the child still exists.
  ASSERT_EQ(kill(child, 0), 0) << "the child must outlive the first copy for the test to mean anything";

  const testutil::ProcessResult second = Run({"child", m_Dir.File("child2.pid")});
  // Both sleeping children are killed right after the second run, before the checks.
  kill(child, SIGKILL);
  // The second pid file exists only if the second copy's spawn succeeded.
  if (std::filesystem::exists(m_Dir.File("child2.pid"))) kill(std::stoi(testutil::ReadFile(m_Dir.File("child2.pid"))), SIGKILL);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.out.find("another=0"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("OnAnotherInstance"), std::string::npos) << second.out;
}

TEST_F(SkeletonProbe, StopSignalsEndTheMainLoopAsQuit) {
  // Each stop signal gets its own ready and output files, so the three runs do not see each
  // other's files.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string ready = m_Dir.File("ready" + std::to_string(signal));
    const std::string out = m_Dir.File("signal" + std::to_string(signal) + ".out");
    const pid_t pid = testutil::StartProcess(Probe(), {"wait-signal", ready}, out, out + ".err");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testutil::WaitForFile(ready, kRunMillis));
    ASSERT_EQ(kill(pid, signal), 0);
    // 6 is what wait-signal returns once its loop ends, so the signal ended the loop as a quit and
    // did not kill the process.
    EXPECT_EQ(testutil::WaitProcess(pid, kRunMillis), 6) << signal;
    EXPECT_NE(testutil::ReadFile(out).find("loop ended\n"), std::string::npos) << signal;
  }

  // A signal that comes before the loop runs waits like a queued message.
  const testutil::ProcessResult early = Run({"signal-early"});
  EXPECT_EQ(early.exitCode, 5);
  EXPECT_NE(early.out.find("loop ended\n"), std::string::npos);

  const testutil::ProcessResult posted = Run({"post-quit"});
  EXPECT_EQ(posted.exitCode, 7);
  EXPECT_NE(posted.out.find("loop ended\n"), std::string::npos);
}

TEST_F(SkeletonProbe, RunSetsUpTheProcess) {
  const testutil::ProcessResult r = Run({"state"});
  EXPECT_EQ(r.exitCode, 0);
  // The run folder's expected state: umask 027, SIGPIPE ignored, the open-file limit raised to the
  // hard limit, the stop signals blocked and a process status of 0.
  EXPECT_NE(r.out.find("umask=027 sigpipe-ignored=1 nofile-at-hard=1 stop-signals-blocked=1\nstatus=0\n"),
            std::string::npos)
      << r.out;
}

TEST_F(SkeletonProbe, BeforeTheStartLocksDoNotLockAndTheClockReadsZero) {
  const testutil::ProcessResult r = Run({"pre-start"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // rfind with position 0 checks that the output starts with this line, meaning PreStart spoke
  // before any hook.
  EXPECT_EQ(r.out.rfind("pre-start id=-1 ticks=0 timeout-start=0 post-quit=0\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("after lock-free=1 id-recorded=1 early-timeout-expired=1\n"), std::string::npos) << r.out;

  const std::string log = testutil::ReadFile(EmergencyLog());
  // Exactly one entry each for the early Lock and Unlock, with \r\n line ends.
  EXPECT_EQ(testutil::CountOccurrences(log, " CJexXLock::Lock()->CJexXApp is not initialized.\r\n"), 1u) << log;
  EXPECT_EQ(testutil::CountOccurrences(log, " CJexXLock::Unlock()->CJexXApp is not initialized.\r\n"), 1u) << log;
}

}  // namespace
