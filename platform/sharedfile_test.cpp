/*
 * Checks SharedFile in a temporary folder: IsNamedBy follows the inode across a rename and a
 * replacement, appends reach the moved file, a move hands over the descriptor and leaves the
 * source closed, and Open creates mode 0640 and reports a missing folder.
 */
#include "platform/sharedfile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "tests/support/testutil.h"

namespace {

TEST(SharedFile, KnowsWhetherItsPathStillNamesIt) {
  testutil::TempDir dir;
  const std::string path = dir.File("a.log");
  platform::SharedFile file;
  EXPECT_FALSE(file.IsNamedBy(path)) << "closed";
  std::string error;
  ASSERT_TRUE(file.Open(path, &error)) << error;
  EXPECT_TRUE(file.IsNamedBy(path));
  // The descriptor still refers to the moved inode, so the old path now names nothing.
  std::filesystem::rename(path, dir.File("a_moved.log"));
  EXPECT_FALSE(file.IsNamedBy(path)) << "nothing there";
  EXPECT_TRUE(file.IsNamedBy(dir.File("a_moved.log")));
  ASSERT_TRUE(testutil::WriteFile(path, "another file"));
  EXPECT_FALSE(file.IsNamedBy(path)) << "another file there";
  EXPECT_EQ(file.Append("x", 1), 1u);
  EXPECT_EQ(testutil::ReadFile(dir.File("a_moved.log")), "x");

  platform::SharedFile taken(std::move(file));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(taken.IsNamedBy(dir.File("a_moved.log")));
  EXPECT_TRUE(taken.LockExclusive());
  taken.Unlock();
  EXPECT_FALSE(file.LockShared()) << "closed";
}

TEST(SharedFile, CreatesFilesWithMode0640AndFailsInAMissingFolder) {
  testutil::TempDir dir;
  platform::SharedFile file;
  std::string error;
  ASSERT_TRUE(file.Open(dir.File("new.log"), &error)) << error;
  struct stat info{};
  ASSERT_EQ(stat(dir.File("new.log").c_str(), &info), 0);
  // Holds only when the test's umask clears none of the bits of 0640.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // The failing Open has already closed the file opened above, as the IsOpen check below shows.
  EXPECT_FALSE(file.Open(dir.File("missing/new.log"), &error));
  EXPECT_NE(error.find("missing/new.log"), std::string::npos) << error;
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace
