#include "platform/processrecord.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/childprocess.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace platform {
namespace {

constexpr const char *kRecordName = "service.unit.workers";
constexpr const char *kProgram = "/usr/bin/sleep";
constexpr const char *kOtherProgram = "/usr/bin/tail";
constexpr uint32_t kStopMillis = 5000;
constexpr uint32_t kKillMillis = 5000;

// A child that runs until it is ended; killed and reaped when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string> &args) { m_Started = m_Process.Spawn(args[0], args, &m_Error); }
  ~Child() {
    (void)m_Process.Kill(nullptr);
    (void)m_Process.WaitForExit(kKillMillis, nullptr);
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  bool IsStarted() const { return m_Started; }
  const std::string &Error() const { return m_Error; }
  int32_t Pid() const { return m_Process.GetPid(); }
  // Whether it still runs: it has not ended within the wait.
  bool Runs(uint32_t waitMillis) { return m_Process.WaitForExit(waitMillis, nullptr) == ProcessWaitResult::kTimeout; }
  int ExitCode() const { return m_Process.GetExitCode(); }

 private:
  ChildProcess m_Process;
  bool m_Started = false;
  std::string m_Error;
};

std::string BootLine() { return "boot " + testutil::ReadFile("/proc/sys/kernel/random/boot_id"); }

std::string Line(const RecordedProcess &process) {
  return std::to_string(process.pid) + " " + std::to_string(process.startTicks) + "\n";
}

TEST(ProcessRecord, HoldsTheLiveProcessesAndGoesWithTheLast) {
  pipetest::RunFolder run;
  Child first({kProgram, "60"}), second({kProgram, "60"});
  ASSERT_TRUE(first.IsStarted()) << first.Error();
  ASSERT_TRUE(second.IsStarted()) << second.Error();
  RecordedProcess one, two;
  ASSERT_TRUE(GetProcessIdentity(first.Pid(), &one));
  ASSERT_TRUE(GetProcessIdentity(second.Pid(), &two));
  EXPECT_EQ(one.pid, first.Pid());
  EXPECT_GT(one.startTicks, 0u);

  const std::string path = run.Path() + "/" + kRecordName;
  ASSERT_TRUE(testutil::WriteFile(path, "left by an earlier owner"));
  ProcessRecord record;
  std::string error;
  ASSERT_TRUE(record.Open(kRecordName, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(path)) << "what an earlier owner recorded is over";
  ASSERT_TRUE(record.Add(first.Pid(), &error)) << error;
  ASSERT_TRUE(record.Add(second.Pid(), &error)) << error;
  EXPECT_EQ(testutil::ReadFile(path), BootLine() + Line(one) + Line(two));
  ASSERT_TRUE(record.Remove(first.Pid(), &error)) << error;
  EXPECT_EQ(testutil::ReadFile(path), BootLine() + Line(two));
  ASSERT_TRUE(record.Remove(second.Pid(), &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(path)) << "the last process took the file with it";

  // A process that is gone already is not recorded.
  ASSERT_EQ(kill(first.Pid(), SIGKILL), 0);
  ASSERT_FALSE(first.Runs(kKillMillis));
  ASSERT_TRUE(record.Add(first.Pid(), &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(record.GetProcesses().empty());
}

// Only the recorded process itself is ended, and only while it runs the program: an id that now
// names another process (another start time), a process of another program and a record of
// another boot are left alone.
TEST(ProcessRecord, EndsOnlyTheRecordedProcessesThatStillRunTheProgram) {
  pipetest::RunFolder run;
  Child recorded({kProgram, "60"}), reused({kProgram, "60"}), other({kOtherProgram, "-f", "/dev/null"});
  for (Child *child : {&recorded, &reused, &other}) ASSERT_TRUE(child->IsStarted()) << child->Error();
  RecordedProcess a, b, c;
  ASSERT_TRUE(GetProcessIdentity(recorded.Pid(), &a));
  ASSERT_TRUE(GetProcessIdentity(reused.Pid(), &b));
  ASSERT_TRUE(GetProcessIdentity(other.Pid(), &c));
  b.startTicks += 1;  // the id stands for a process that started at another time
  const std::string path = run.Path() + "/" + kRecordName;
  const struct {
    std::string record;
    int ended;
  } cases[] = {
      {"boot 00000000-0000-0000-0000-000000000000\n" + Line(a), 0},
      {BootLine() + Line(b) + Line(c) + "999999999 1\nnot a line\n", 0},
      {BootLine() + Line(b) + Line(a) + Line(c), 1},
  };
  for (const auto &k : cases) {
    ASSERT_TRUE(testutil::WriteFile(path, k.record));
    int ended = -1;
    std::string error;
    ASSERT_TRUE(EndRecordedProcesses(kRecordName, kProgram, kStopMillis, kKillMillis, &ended, &error)) << error;
    EXPECT_EQ(ended, k.ended) << k.record;
  }
  EXPECT_FALSE(recorded.Runs(kStopMillis));
  EXPECT_EQ(recorded.ExitCode(), -SIGTERM) << "asked to end, not killed";
  EXPECT_TRUE(reused.Runs(0));
  EXPECT_TRUE(other.Runs(0));

  // No record: nothing to end. A record that is no regular file is an error, never a wait.
  ASSERT_EQ(unlink(path.c_str()), 0);
  int ended = -1;
  std::string error;
  EXPECT_TRUE(EndRecordedProcesses(kRecordName, kProgram, kStopMillis, kKillMillis, &ended, &error)) << error;
  EXPECT_EQ(ended, 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(EndRecordedProcesses(kRecordName, kProgram, kStopMillis, kKillMillis, &ended, &error));
  EXPECT_EQ(error, path + " is not a regular file");
}

}  // namespace
}  // namespace platform
