#include "platform/unixpipe.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/rundir.h"
#include "tests/support/pipetest.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"

namespace platform {
namespace {

const std::string kPrefix = kPipeNamePrefix;

TEST(UnixPipe, PipeNamesMapToPlainFilesOfTheRunFolder) {
  pipetest::RunFolder run;
  std::string path, error;
  ASSERT_TRUE(GetPipePath(kPrefix + "BrannockService_Pipe", &path, &error)) << error;
  EXPECT_EQ(path, run.Path() + "/BrannockService_Pipe");
  // A client finds the same socket without creating or needing to write anything.
  ASSERT_TRUE(FindPipePath(kPrefix + "BrannockService_Pipe", &path, &error)) << error;
  EXPECT_EQ(path, run.Path() + "/BrannockService_Pipe");

  const std::string refused[] = {
      "BrannockService_Pipe",  // no prefix
      "\\\\.\\pipe",           // a cut prefix
      kPrefix,                 // no name
      kPrefix + ".",
      kPrefix + "..",
      kPrefix + "a/b",
      kPrefix + "../escape",
      kPrefix + std::string("a\0b", 3),
      kPrefix + std::string(200, 'x'),  // longer than a socket address holds
  };
  for (const std::string &name : refused) {
    for (auto mapping : {&GetPipePath, &FindPipePath}) {
      error.clear();
      EXPECT_FALSE(mapping(name, &path, &error)) << name;
      EXPECT_FALSE(error.empty()) << name;
    }
  }
}

// A client uses a run folder only when no one but its owner may write in it, and trusts the
// owner (besides root) to serve its pipes.
TEST(UnixPipe, AClientRefusesARunFolderOthersMayWriteAndTrustsItsOwner) {
  pipetest::RunFolder run;
  const uint32_t self = static_cast<uint32_t>(geteuid());
  const uint32_t other = self == 65534 ? 65533 : 65534;
  const struct {
    mode_t mode;
    uint32_t owner;
    bool used;
  } cases[] = {
      {0700, self, true},   {0750, self, true},    {0755, self, true},     {0711, other, true},
      {0770, self, false},  {0730, self, false},   {0777, self, false},    {0702, self, false},
      {01777, self, true},  {01770, self, true},   {01777, other, false},  {01775, other, false},
  };
  for (const auto &c : cases) {
    // Only root may give the folder away; another user runs just the cases of its own folder.
    if (c.owner != self && self != 0) continue;
    ASSERT_EQ(chown(run.Path().c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(run.Path().c_str(), c.mode), 0);
    std::string path, error;
    uint32_t service = 12345;
    EXPECT_EQ(FindPipePath(kPrefix + "pipe", &path, &service, &error), c.used) << std::oct << c.mode;
    if (c.used) {
      EXPECT_EQ(service, c.owner) << std::oct << c.mode;
      EXPECT_EQ(path, run.Path() + "/pipe");
    } else {
      EXPECT_NE(error.find("The run-time folder " + run.Path()), std::string::npos) << error;
      EXPECT_NE(error.find("may be written by other users than its owner"), std::string::npos) << error;
    }
  }
  ASSERT_EQ(chown(run.Path().c_str(), self, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod(run.Path().c_str(), 0700), 0);

  // A folder that is not there yet serves nothing; the client would trust only itself in it.
  const std::string missing = run.Path() + "/missing";
  setenv("BRANNOCK_RUN_DIR", missing.c_str(), 1);
  std::string path, error;
  uint32_t service = 12345;
  EXPECT_TRUE(FindPipePath(kPrefix + "pipe", &path, &service, &error)) << error;
  EXPECT_EQ(service, self);
  EXPECT_EQ(path, missing + "/pipe");
}

// The system's folder of the test's own for the life of the object.
class ScopedSystemRunDirectory {
 public:
  explicit ScopedSystemRunDirectory(const std::string &path) { SetSystemRunDirectory(path); }
  ~ScopedSystemRunDirectory() { SetSystemRunDirectory(""); }
  ScopedSystemRunDirectory(const ScopedSystemRunDirectory &) = delete;
  ScopedSystemRunDirectory &operator=(const ScopedSystemRunDirectory &) = delete;
};

// A server that may not write in the system's folder serves in the next one; a client takes the
// first of the servers' folders that holds the pipe, not merely the first that exists.
TEST(UnixPipe, AClientFindsThePipeInTheFirstOfTheServersFoldersThatHoldsIt) {
  testutil::TempDir root;
  const std::string system = root.File("system");
  const std::string runtime = root.File("runtime");
  const std::string runtimeRun = runtime + "/brannock";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  ScopedSystemRunDirectory systemFolder(system);
  testutil::ScopedVariable configured("BRANNOCK_RUN_DIR", nullptr);
  testutil::ScopedVariable xdg("XDG_RUNTIME_DIR", runtime.c_str());
  PipeAccess access;
  std::string error;
  ASSERT_TRUE(LoadPipeAccess(&access, &error)) << error;
  const struct {
    bool systemFolder;
    bool systemPipe;
    bool runtimePipe;
    std::string expected;
  } cases[] = {
      {true, false, true, runtimeRun},  // the manager could not write in the system's folder
      {true, true, true, system},
      {true, false, false, system},  // nothing serves it: the first folder that exists
      {false, false, true, runtimeRun},
  };
  for (const auto &c : cases) {
    if (c.systemFolder)
      ASSERT_TRUE(mkdir(system.c_str(), 0700) == 0 || errno == EEXIST);
    else
      ASSERT_TRUE(rmdir(system.c_str()) == 0 || errno == ENOENT);
    ASSERT_TRUE(mkdir(runtimeRun.c_str(), 0700) == 0 || errno == EEXIST);
    PipeListener systemServer, runtimeServer;
    if (c.systemPipe) {
      ASSERT_TRUE(systemServer.Listen(system + "/pipe", access, &error)) << error;
    }
    if (c.runtimePipe) {
      ASSERT_TRUE(runtimeServer.Listen(runtimeRun + "/pipe", access, &error)) << error;
    }
    std::string path;
    ASSERT_TRUE(FindPipePath(kPrefix + "pipe", &path, &error)) << error;
    EXPECT_EQ(path, c.expected + "/pipe") << c.systemFolder << c.systemPipe << c.runtimePipe;
  }
  // The server's own side: the system's folder first, made when missing (the last case removed it).
  ASSERT_NE(::access(system.c_str(), F_OK), 0);
  std::string path;
  ASSERT_TRUE(GetPipePath(kPrefix + "pipe", &path, &error)) << error;
  EXPECT_EQ(path, system + "/pipe");
}

TEST(UnixPipe, TheSocketFileGetsTheAccessModeAndGroup) {
  pipetest::RunFolder run;
  const struct group *nogroup = getgrnam("nogroup");
  ASSERT_NE(nogroup, nullptr) << "the test needs the group nogroup";
  const struct {
    const char *group;
    mode_t mode;
    gid_t gid;
  } cases[] = {{nullptr, 0600, getegid()}, {"nogroup", 0660, nogroup->gr_gid}};
  for (const auto &c : cases) {
    if (c.group != nullptr)
      setenv(kPipeGroupVariable, c.group, 1);
    else
      unsetenv(kPipeGroupVariable);
    PipeAccess access;
    std::string error;
    ASSERT_TRUE(LoadPipeAccess(&access, &error)) << error;
    PipeListener listener;
    const std::string path = run.Path() + "/access";
    ASSERT_TRUE(listener.Listen(path, access, &error)) << error;
    struct stat info{};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, c.mode) << (c.group ? c.group : "no group");
    EXPECT_EQ(info.st_gid, c.gid);
  }
  unsetenv(kPipeGroupVariable);

  setenv(kPipeGroupVariable, "no-such-group-here", 1);
  PipeAccess access;
  std::string error;
  EXPECT_FALSE(LoadPipeAccess(&access, &error));
  EXPECT_NE(error.find("no-such-group-here"), std::string::npos) << error;
  EXPECT_FALSE(access.hasGroup);
  EXPECT_EQ(access.mode, kPipeModePrivate);
  unsetenv(kPipeGroupVariable);
}

TEST(UnixPipe, ListenTakesOverAStaleSocketButNoOtherFile) {
  pipetest::RunFolder run;
  PipeAccess access;
  std::string error;
  ASSERT_TRUE(LoadPipeAccess(&access, &error)) << error;
  const std::string path = run.Path() + "/name";
  const std::string moved = run.Path() + "/moved";

  // A socket file that nobody serves: its listener's file was moved away before the close.
  {
    PipeListener gone;
    ASSERT_TRUE(gone.Listen(path, access, &error)) << error;
    ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
  }
  EXPECT_EQ(ProbePipe(moved), PipeProbeResult::kMissing) << "nobody serves the moved socket";
  ASSERT_EQ(std::rename(moved.c_str(), path.c_str()), 0);

  PipeListener listener;
  ASSERT_TRUE(listener.Listen(path, access, &error)) << error;
  EXPECT_EQ(ProbePipe(path), PipeProbeResult::kAnswering);
  listener.Close();
  EXPECT_EQ(ProbePipe(path), PipeProbeResult::kMissing);
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "a listener removes its file on close";

  const std::string plain = run.Path() + "/plain";
  ASSERT_TRUE(testutil::WriteFile(plain, "data"));
  EXPECT_FALSE(listener.Listen(plain, access, &error));
  EXPECT_EQ(testutil::ReadFile(plain), "data") << "a file that is no socket is left alone";
}

TEST(UnixPipe, AListenerThatLostItsNameLeavesTheNewOwnersFile) {
  pipetest::RunFolder run;
  PipeAccess access;
  std::string error;
  ASSERT_TRUE(LoadPipeAccess(&access, &error)) << error;
  const std::string path = run.Path() + "/shared";
  const std::string moved = run.Path() + "/moved";
  PipeListener first, second;
  ASSERT_TRUE(first.Listen(path, access, &error)) << error;
  // The first one's file goes elsewhere, and the second takes the free name.
  ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
  ASSERT_TRUE(second.Listen(path, access, &error)) << error;
  first.Close();
  EXPECT_EQ(ProbePipe(path), PipeProbeResult::kAnswering) << "the first listener removed the second one's file";
  second.Close();
  EXPECT_EQ(ProbePipe(path), PipeProbeResult::kMissing);
}

// A socket that a live server answers stays that server's: another listener of the name fails
// with the reason, whatever it waited, and the first one goes on serving the same file.
TEST(UnixPipe, ListenNeverTakesTheSocketOfALiveServer) {
  pipetest::RunFolder run;
  PipeAccess access;
  std::string error;
  ASSERT_TRUE(LoadPipeAccess(&access, &error)) << error;
  const std::string path = run.Path() + "/served";
  PipeListener first;
  ASSERT_TRUE(first.Listen(path, access, &error)) << error;
  struct stat before{};
  ASSERT_EQ(lstat(path.c_str(), &before), 0);

  PipeListener second;
  EXPECT_FALSE(second.Listen(path, access, &error));
  EXPECT_EQ(error, "The pipe " + path + " is served by another process");
  EXPECT_FALSE(second.IsOpen());
  struct stat after{};
  ASSERT_EQ(lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the socket file was replaced";
  PipeSocket client;
  ASSERT_TRUE(client.Connect(path, &error)) << error;
  PipeSocket taken;
  EXPECT_TRUE(sockettest::WaitUntil([&] { return first.Accept(&taken, nullptr) == PipeIoResult::kDone; },
                                    pipetest::kWaitMillis))
      << "the first listener no longer gets the clients of its name";

  // Once it is gone, the name is free again.
  first.Close();
  EXPECT_TRUE(second.Listen(path, access, &error)) << error;
}

TEST(UnixPipe, OnlyASocketNobodyServesIsRemovedAsStale) {
  pipetest::RunFolder run;
  PipeAccess access;
  std::string error;
  ASSERT_TRUE(LoadPipeAccess(&access, &error)) << error;
  const std::string stale = run.Path() + "/stale";
  {
    PipeListener gone;
    ASSERT_TRUE(gone.Listen(run.Path() + "/tmp", access, &error)) << error;
    ASSERT_EQ(std::rename((run.Path() + "/tmp").c_str(), stale.c_str()), 0);
  }
  PipeListener live;
  const std::string livePath = run.Path() + "/live";
  ASSERT_TRUE(live.Listen(livePath, access, &error)) << error;
  const std::string plain = run.Path() + "/plain";
  ASSERT_TRUE(testutil::WriteFile(plain, "data"));

  EXPECT_TRUE(RemoveStalePipe(stale));
  EXPECT_FALSE(RemoveStalePipe(livePath));
  EXPECT_FALSE(RemoveStalePipe(plain));
  EXPECT_TRUE(RemoveStalePipe(run.Path() + "/missing"));
  EXPECT_NE(::access(stale.c_str(), F_OK), 0);
  EXPECT_EQ(ProbePipe(livePath), PipeProbeResult::kAnswering);
  EXPECT_EQ(testutil::ReadFile(plain), "data");
}

}  // namespace
}  // namespace platform
