/*
 * Tests the instance lock and the run directory, each against a temporary run folder named through
 * BRANNOCK_RUN_DIR. The fixture saves BRANNOCK_RUN_DIR and BRANNOCK_PIPE_GROUP before each test
 * and restores or unsets them afterwards, so tests that change them leave the process environment
 * as it was. The tests cover repeat takes of one name, close-on-exec, rejected names, folder modes
 * and a missing parent folder or unknown group.
 */
#include "platform/instancelock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/rundir.h"
#include "tests/support/testutil.h"

namespace platform {
namespace {

// Points the run-time folder at a fresh folder for the test's duration.
class RunDirFixture : public testing::Test {
 protected:
  void SetUp() override {
    Save("BRANNOCK_RUN_DIR", &m_SavedRunDir, &m_HadRunDir);
    Save("BRANNOCK_PIPE_GROUP", &m_SavedGroup, &m_HadGroup);
    // With no pipe group set, the folder gets the private 0700 mode unless a test sets a group
    // itself.
    unsetenv("BRANNOCK_PIPE_GROUP");
    setenv("BRANNOCK_RUN_DIR", RunDir().c_str(), 1);
  }
  void TearDown() override {
    Restore("BRANNOCK_RUN_DIR", m_SavedRunDir, m_HadRunDir);
    Restore("BRANNOCK_PIPE_GROUP", m_SavedGroup, m_HadGroup);
  }
  std::string RunDir() const { return m_Temp.File("run"); }
  testutil::TempDir m_Temp;

 private:
  // Records whether the variable existed, so Restore can unset it rather than leave it set to an
  // empty string.
  static void Save(const char *name, std::string *value, bool *had) {
    const char *current = std::getenv(name);
    *had = current != nullptr;
    if (*had) *value = current;
  }
  static void Restore(const char *name, const std::string &value, bool had) {
    if (had)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  }
  std::string m_SavedRunDir, m_SavedGroup;
  bool m_HadRunDir = false, m_HadGroup = false;
};

// The descriptor of this process that has the file open, or -1.
int FindDescriptorOf(const std::string &path) {
  // Matches each /proc/self/fd link target against path; a link that cannot be read, such as the
  // iterator's own descriptor closing, is skipped through the error code.
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target == path) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

TEST_F(RunDirFixture, FirstTakerHoldsTheLockOnACloseOnExecDescriptor) {
  std::string error;
  ASSERT_EQ(TakeInstanceLock("usr_bin_brannockservice", &error), InstanceLockResult::kAcquired) << error;
  // The second take of the same name fails even in this process, because flock locks per open file
  // description.
  EXPECT_EQ(TakeInstanceLock("usr_bin_brannockservice", &error), InstanceLockResult::kHeldElsewhere);
  EXPECT_EQ(TakeInstanceLock("usr_bin_brannockdaemon", &error), InstanceLockResult::kAcquired) << error;

  const int fd = FindDescriptorOf(RunDir() + "/usr_bin_brannockservice.lock");
  ASSERT_GE(fd, 0);
  // FD_CLOEXEC on the lock descriptor keeps an exec'd child from inheriting and prolonging the
  // lock.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "a child must not inherit the lock";
}

TEST_F(RunDirFixture, NamesThatAreNoPlainFileNameFail) {
  for (const char *name : {"", ".", "..", "a/b", "/abs"}) {
    std::string error;
    EXPECT_EQ(TakeInstanceLock(name, &error), InstanceLockResult::kFailed) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

TEST_F(RunDirFixture, RunDirectoryComesFromTheVariableAndIsPrivate) {
  std::string path, error;
  ASSERT_TRUE(GetRunDirectory(&path, &error)) << error;
  EXPECT_EQ(path, RunDir());
  struct stat info{};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A run folder whose parent does not exist cannot be made, and the error names the path.
  setenv("BRANNOCK_RUN_DIR", m_Temp.File("missing/run").c_str(), 1);
  EXPECT_FALSE(GetRunDirectory(&path, &error));
  EXPECT_NE(error.find("missing/run"), std::string::npos) << error;
}

TEST_F(RunDirFixture, APipeGroupOpensTheNewFolderToThatGroup) {
  // Group "root" is gid 0, and with a pipe group the folder is made 0750 instead of 0700.
  setenv("BRANNOCK_PIPE_GROUP", "root", 1);
  std::string path, error;
  ASSERT_TRUE(GetRunDirectory(&path, &error)) << error;
  struct stat info{};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(info.st_gid, 0u);

  setenv("BRANNOCK_RUN_DIR", m_Temp.File("other").c_str(), 1);
  // An unknown group name makes the call fail, with the name in the error.
  setenv("BRANNOCK_PIPE_GROUP", "no-such-group-brannock", 1);
  EXPECT_FALSE(GetRunDirectory(&path, &error));
  EXPECT_NE(error.find("no-such-group-brannock"), std::string::npos) << error;
}

}  // namespace
}  // namespace platform
