#include "platform/pipeaccess.h"

#include <grp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/testutil.h"

namespace platform {
namespace {

// The group file the lookup below reads instead of the system's.
std::string g_GroupFile;
size_t g_LargestBuffer = 0;

// getgrnam_r over g_GroupFile, read by the C library's own parser of group lines.
int LookUpInGroupFile(const char *name, struct group *entry, char *buffer, size_t size, struct group **result) {
  g_LargestBuffer = std::max(g_LargestBuffer, size);
  *result = nullptr;
  FILE *file = std::fopen(g_GroupFile.c_str(), "re");
  if (file == nullptr) return errno;
  int rc = 0;
  struct group *read = nullptr;
  while ((rc = fgetgrent_r(file, entry, buffer, size, &read)) == 0) {
    if (std::strcmp(read->gr_name, name) == 0) {
      *result = read;
      break;
    }
  }
  std::fclose(file);
  return rc == ENOENT ? 0 : rc;  // ENOENT: the end of the file, no such group
}

// A group file line of the group with that many members.
std::string GroupLine(const std::string &name, unsigned gid, int members) {
  std::string line = name + ":x:" + std::to_string(gid) + ":";
  for (int i = 0; i < members; ++i) line += (i > 0 ? "," : "") + std::string("member") + std::to_string(i);
  return line + "\n";
}

class PipeAccessGroup : public testing::Test {
 protected:
  void SetUp() override {
    g_GroupFile = m_Folder.File("group");
    g_LargestBuffer = 0;
    SetGroupLookup(&LookUpInGroupFile);
  }
  void TearDown() override {
    SetGroupLookup(nullptr);
    unsetenv(kPipeGroupVariable);
  }

  testutil::TempDir m_Folder;
};

// An entry larger than the first buffer is read by growing it; one past the limit, and a group
// that is missing, are refused each with its own reason.
TEST_F(PipeAccessGroup, EntriesOfAnySizeUpToTheLimitAreRead) {
  const std::string small = GroupLine("small", 4301, 3), large = GroupLine("large", 4302, 5000);  // 63 KiB
  const std::string huge = GroupLine("huge", 4303, 700000);  // 8.7 MiB
  const struct {
    std::string file;
    const char *name;
    uint32_t gid;  // 0: refused
    const char *reason;
  } cases[] = {
      {small + large, "small", 4301, ""},
      {small + large, "large", 4302, ""},
      {small + large, "missing", 0, "Unknown group missing in BRANNOCK_PIPE_GROUP"},
      {small + huge, "huge", 0, "The entry of the group huge in BRANNOCK_PIPE_GROUP is larger than 8388608 bytes"},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(testutil::WriteFile(g_GroupFile, c.file));
    setenv(kPipeGroupVariable, c.name, 1);
    PipeAccess access;
    std::string error;
    EXPECT_EQ(LoadPipeAccess(&access, &error), c.gid != 0) << c.name << ": " << error;
    EXPECT_EQ(access.hasGroup, c.gid != 0) << c.name;
    EXPECT_EQ(access.groupId, c.gid) << c.name;
    EXPECT_EQ(access.mode, c.gid != 0 ? kPipeModeGroup : kPipeModePrivate) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
  EXPECT_EQ(g_LargestBuffer, kGroupEntryLimitBytes) << "the buffer grows up to the limit, not past it";
}

}  // namespace
}  // namespace platform
