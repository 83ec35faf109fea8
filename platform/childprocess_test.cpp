/*
 * Tests SplitCommandLine against a table of lines and expected words, and ChildProcess against a
 * helper program at pipetest::TestChildPath whose mode is chosen by its arguments. The clean-start
 * test changes this thread's signal mask, the SIGPIPE action and an inheritable descriptor,
 * spawns, restores them at once, then checks the key=value report the child wrote. Other tests
 * cover a failed spawn, quitting versus killing with their exit codes, and a released child being
 * reaped by later spawns.
 */
#include "platform/childprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace platform {
namespace {

// One wait limit shared with the pipe helpers, used for every wait expected to succeed.
constexpr uint32_t kWaitMillis = pipetest::kWaitMillis;
// Mask of bits cleared before the sigign check below, as its comment explains.
constexpr unsigned long long kGlibcInternalSignals = 0x180000000ull;

TEST(SplitCommandLine, WordsFollowTheWindowsRule) {
  const struct {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {". a b", {".", "a", "b"}},
      {".  a\t\tb ", {".", "a", "b"}},
      {". \"P+/=\" \"0123abcd\"", {".", "P+/=", "0123abcd"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"a\\b", {"a\\b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"\"unclosed quote", {"unclosed quote"}},
      {"trailing\\", {"trailing\\"}},
  };
  // A failing case prints its input line.
  for (const auto &c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

// Reads the lines "key=value" of the inspect mode's report.
std::string ReportValue(const std::string &report, const std::string &key) {
  // A missing key gives "<missing>" so the mismatch shows in the failure message.
  const size_t at = report.find(key + "=");
  if (at == std::string::npos) return "<missing>";
  const size_t from = at + key.size() + 1;
  // With no newline after the value, find returns npos and substr takes the rest of the text.
  return report.substr(from, report.find('\n', from) - from);
}

// What a child gets from a parent that blocks signals, ignores SIGPIPE and holds a descriptor
// without close-on-exec: none of it.
TEST(ChildProcess, AChildStartsCleanWhateverItsParentChanged) {
  testutil::TempDir folder;
  const std::string report = folder.File("report");

  sigset_t blocked, oldMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  // Blocked on this thread, which is the one calling Spawn, so only the spawn attributes keep the
  // child from inheriting it.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &oldMask), 0);
  struct sigaction ignore{}, oldPipe{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  const int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // At least 3, so it is not a standard stream and only closefrom can keep it from the child.
  ASSERT_GE(leaked, 3);

  ChildProcess child;
  std::string error;
  const bool spawned = child.Spawn(pipetest::TestChildPath(), {"child", "inspect", report}, &error);
  // Restored before any assertion can return early, so later tests never run with these changes.
  close(leaked);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ASSERT_TRUE(spawned) << error;
  EXPECT_GT(child.GetPid(), 0);
  ASSERT_EQ(child.WaitForExit(kWaitMillis, &error), ProcessWaitResult::kExited) << error;
  EXPECT_EQ(child.GetExitCode(), 0);

  const std::string text = testutil::ReadFile(report);
  // Sixteen hex digits of zero: nothing blocked in the child.
  EXPECT_EQ(ReportValue(text, "sigblk"), "0000000000000000") << text;
  // glibc's spawn itself leaves its two internal signals (32 and 33) ignored; its threads
  // install their own handlers for them.
  EXPECT_EQ(std::stoull(ReportValue(text, "sigign"), nullptr, 16) & ~kGlibcInternalSignals, 0u) << text;
  EXPECT_EQ(ReportValue(text, "session-leader"), "1");
  EXPECT_EQ(ReportValue(text, "fds"), "0,1,2") << "only the standard streams are inherited";
  EXPECT_EQ(ReportValue(text, "stdin"), "/dev/null");
  EXPECT_EQ(ReportValue(text, "stdout"), "/dev/null");
  EXPECT_EQ(ReportValue(text, "stderr"), "/dev/null");
}

TEST(ChildProcess, SpawnOfAMissingProgramFailsAndHoldsNothing) {
  testutil::TempDir folder;
  ChildProcess child;
  std::string error;
  // Empty args: argv falls back to just the path.
  EXPECT_FALSE(child.Spawn(folder.File("no-such-program"), {}, &error));
  // The error text carries the system message for a missing file.
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(child.IsHeld());
  EXPECT_EQ(child.GetPid(), 0);
}

TEST(ChildProcess, QuitEndsTheLoopOfAChildAndKillEndsOneThatIgnoresIt) {
  pipetest::RunFolder run;
  std::string error;
  ChildProcess looping;
  ASSERT_TRUE(looping.Spawn(pipetest::TestChildPath(), {"child", "serve"}, &error)) << error;
  ChildProcess ignoring;
  ASSERT_TRUE(ignoring.Spawn(pipetest::TestChildPath(), {"child", "ignore-quit"}, &error)) << error;
  // Until a child has blocked its stop signals, SIGTERM would simply end it: wait for its pipe.
  ASSERT_TRUE(pipetest::WaitForPipe(pipetest::WorkerPipeName(looping.GetPid())));
  ASSERT_TRUE(pipetest::WaitForPipe(pipetest::WorkerPipeName(ignoring.GetPid())));

  EXPECT_EQ(looping.PostQuit(&error), SignalResult::kSent) << error;
  ASSERT_EQ(looping.WaitForExit(kWaitMillis, &error), ProcessWaitResult::kExited) << error;
  EXPECT_EQ(looping.GetExitCode(), 0) << "the quit message ends the main loop, not the process";
  EXPECT_EQ(looping.PostQuit(&error), SignalResult::kGone) << "a reaped process is gone";

  // The ignoring child takes the quit as its loop's end and goes on running.
  EXPECT_EQ(ignoring.PostQuit(&error), SignalResult::kSent) << error;
  // 300 ms is long enough to show the child keeps running after the quit.
  EXPECT_EQ(ignoring.WaitForExit(300, &error), ProcessWaitResult::kTimeout);
  EXPECT_EQ(ignoring.Kill(&error), SignalResult::kSent) << error;
  ASSERT_EQ(ignoring.WaitForExit(kWaitMillis, &error), ProcessWaitResult::kExited) << error;
  // A process ended by a signal reports the negated signal number.
  EXPECT_EQ(ignoring.GetExitCode(), -SIGKILL);
}

// A process let go before it ended is reaped once it has, by a later spawn.
TEST(ChildProcess, AReleasedChildIsReapedLaterAndLeavesNoZombie) {
  pipetest::RunFolder run;
  std::string error;
  ChildProcess child;
  ASSERT_TRUE(child.Spawn(pipetest::TestChildPath(), {"child", "no-pipe"}, &error)) << error;
  const pid_t pid = child.GetPid();
  child.Release();
  EXPECT_FALSE(child.IsHeld());
  // Signalled by id, since the released object no longer has a pidfd.
  ASSERT_EQ(kill(pid, SIGTERM), 0);

  const std::string proc = "/proc/" + std::to_string(pid);
  bool gone = false;
  // Up to kWaitMillis / 50 rounds about 50 ms apart; each sweeper's Spawn, and its Release when it
  // leaves scope, run ReapPending.
  for (uint32_t round = 0; round < kWaitMillis / 50 && !gone; ++round) {
    ChildProcess sweeper;
    ASSERT_TRUE(sweeper.Spawn(pipetest::TestChildPath(), {"child", "exit"}, &error)) << error;
    ASSERT_EQ(sweeper.WaitForExit(kWaitMillis, &error), ProcessWaitResult::kExited) << error;
    struct stat info{};
    // /proc keeps the entry while the child is a zombie, so its absence means it was reaped.
    gone = stat(proc.c_str(), &info) != 0;
    if (!gone) usleep(50 * 1000);
  }
  EXPECT_TRUE(gone) << "the released child stays a zombie";
}

}  // namespace
}  // namespace platform
