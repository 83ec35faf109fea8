/*
 * Tests the settings reader and the shared names. Each case writes a settings file in a temporary
 * folder, makes fresh settings on it and checks the server list and the first host. A threaded
 * test checks that first readers running together all see the loaded file and that the file is
 * read only once; the last test checks the pipe, folder and path names.
 */
#include "ipc/apppubdefs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxfilelib.h"
#include "tests/support/testutil.h"

namespace {

// Fails the test when GetDefaultServers reports that memory ran out, then copies the list in
// order.
std::vector<std::string> Servers(CJexXAppSettings &settings) {
  CJexXStringList list;
  EXPECT_TRUE(settings.GetDefaultServers(list));
  std::vector<std::string> servers;
  for (int i = 0; i < list.GetCount(); ++i) servers.push_back(list.Get(i));
  return servers;
}

TEST(AppSettings, TheFirstDefaultServerOrTheBuiltInHost) {
  const struct {
    const char *content;  // null: no file
    std::vector<std::string> servers;
    std::string host;
  } cases[] = {
      {nullptr, {}, kDefaultForwardingServerHost},
      {"\"BrannockClientDefaultServers\"=\"a;b\"\r\n", {"a", "b"}, "a"},
      {"BrannockClientDefaultServers=fwd1.example;fwd2.example\n", {"fwd1.example", "fwd2.example"}, "fwd1.example"},
      {"\"OtherKey\"=\"x\"\r\n", {}, kDefaultForwardingServerHost},
      {"\"BrannockClientDefaultServers\"=\"\"\r\n", {}, kDefaultForwardingServerHost},
      {"\"BrannockClientDefaultServers\"=\";b\"\r\n", {"b"}, "b"},
      {";;;\"BrannockClientDefaultServers\"=\"commented\"\r\n", {}, kDefaultForwardingServerHost},
  };
  // The cases are no file, the quoted and the unquoted form, another key, an empty value, an empty
  // first piece (";b" gives only "b") and a line starting with ";;;", which gives no server; every
  // case without a server falls back to the built-in host.
  for (const auto &c : cases) {
    testutil::TempDir folder;
    const std::string path = folder.File("BrannockService.cfg");
    if (c.content != nullptr) {
      ASSERT_TRUE(testutil::WriteFile(path, c.content));
    }
    CJexXAppSettings settings(path);
    EXPECT_EQ(Servers(settings), c.servers) << (c.content ? c.content : "no file");
    EXPECT_EQ(settings.GetDefaultServerHost(), c.host) << (c.content ? c.content : "no file");
  }
}

TEST(AppSettings, TheFileIsReadOnceAndNoReaderSeesItBeforeItIsRead) {
  testutil::TempDir folder;
  const std::string path = folder.File("BrannockService.cfg");
  std::string content = "\"BrannockClientDefaultServers\"=\"first.example;second.example\"\r\n";
  // Two hundred filler entries make the load take longer, which widens the window in which a
  // second reader could see the settings before they are loaded.
  for (int i = 0; i < 200; ++i) content += "\"filler" + std::to_string(i) + "\"=\"" + std::string(50, 'f') + "\"\r\n";
  ASSERT_TRUE(testutil::WriteFile(path, content));
  // Readers that start together on fresh settings: every one gets the file's host.
  for (int round = 0; round < 100; ++round) {
    CJexXAppSettings settings(path);
    std::vector<std::string> hosts(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> readers;
    for (size_t i = 0; i < hosts.size(); ++i) {
      // Each reader counts itself ready and spins until all eight are, so their first calls on the
      // fresh settings start together.
      readers.emplace_back([&, i] {
        ++ready;
        while (ready < static_cast<int>(hosts.size())) std::this_thread::yield();
        hosts[i] = settings.GetDefaultServerHost();
      });
    }
    for (std::thread &reader : readers) reader.join();
    for (const std::string &host : hosts) ASSERT_EQ(host, "first.example") << "round " << round;
  }

  CJexXAppSettings settings(path);
  EXPECT_EQ(settings.GetDefaultServerHost(), "first.example");
  // The file is rewritten after the first read, yet the same settings object still gives the old
  // host, because it never reads the file again.
  ASSERT_TRUE(testutil::WriteFile(path, "\"BrannockClientDefaultServers\"=\"changed.example\"\r\n"));
  EXPECT_EQ(settings.GetDefaultServerHost(), "first.example") << "the settings are read once";
}

TEST(AppPubDefs, NamesAndFoldersBothProgramsAgreeOn) {
  // The pipe name is the pipe prefix, the worker's pipe name, "_" and the process id in decimal, 0
  // included.
  EXPECT_EQ(MakeWorkerPipeName(1234), "\\\\.\\pipe\\BrannockDaemon_Pipe_1234");
  EXPECT_EQ(MakeWorkerPipeName(0), "\\\\.\\pipe\\BrannockDaemon_Pipe_0");
  EXPECT_EQ(Int64ToText(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Int64ToText(INT64_MAX), "9223372036854775807");
  EXPECT_EQ(Int64ToText(-1), "-1");
  EXPECT_EQ(GetDatabaseFolder(), GetExeFolder() + "/../../Database/");
  // The executables have no extension: the settings file is the whole path with ".cfg".
  EXPECT_EQ(GetAppSettingsPath(), GetExePath() + ".cfg");
  EXPECT_EQ(GetWorkerExecutablePath(), GetExeFolder() + "/BrannockDaemon");
}

}  // namespace
