/*
 * Runs real test children under both containers and checks the status gatherers against them. Each
 * test logs to a file of its own, so the log can be searched for the once-only silence message.
 */
#include "manager/jexxbrannockprocess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/jexxlog.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace {

constexpr const char *kSilent = "does not answer its status query";

class BrannockProcess : public testing::Test {
 protected:
  // A fresh log file per test means Log() reads only this test's lines.
  void SetUp() override { ASSERT_TRUE(GetJexXLog().OpenFile(m_Folder.File("test.log"))); }
  void TearDown() override { GetJexXLog().Close(); }
  std::string Log() { return testutil::ReadFile(m_Folder.File("test.log")); }

  // An item of the container that runs the test child in the mode, under the id.
  static void AddChild(CJexXProcessContainer &container, const char *mode, int64_t id) {
    CJexXProcessItem *item = container.NewItem();
    ASSERT_NE(item, nullptr);
    item->m_Id = id;
    item->m_FileName = pipetest::TestChildPath();
    item->m_Parameters = mode;
    CJexXProcessTimeLimits limits;
    // Short pipe limits keep the waits on the mute child brief.
    limits.pipeStartMillis = 1000;
    limits.pipeRequestMillis = 300;
    limits.stopMillis = 5000;
    item->SetTimeLimits(limits);
    ASSERT_TRUE(container.Add(item));
  }

  pipetest::RunFolder m_Run;
  testutil::TempDir m_Folder;
};

TEST_F(BrannockProcess, TheStatusSumsSkipAWorkerThatDoesNotAnswerAndSayItOnce) {
  CJexXBrannockProcessContainer mappings;
  AddChild(mappings, "counts", 1);
  AddChild(mappings, "mute", 2);
  AddChild(mappings, "counts", 3);
  std::string error;
  ASSERT_TRUE(mappings.StartAll(false, true, &error));
  // The item is added after StartAll, so it has no process id and GatherStatus skips it.
  AddChild(mappings, "counts", 4);  // never started: no process, neither counted nor asked
  // Two rounds show the counts stay the same and that the mute worker is logged only in the first
  // round.
  for (int round = 0; round < 2; ++round) {
    int32_t processes = -1, servers = -1, clients = -1;
    EXPECT_FALSE(mappings.GetMappingServerStatus(&processes, &servers, &clients)) << "one worker is silent";
    EXPECT_EQ(processes, 3);
    // These are the sums of the two counts children; the mute one adds nothing.
    EXPECT_EQ(servers, 2);
    EXPECT_EQ(clients, 4);
  }
  const std::string log = Log();
  EXPECT_EQ(testutil::CountOccurrences(log, kSilent), 1u) << log;

  // The forwarding gatherer adds what the worker's reply holds of its five counts: none here.
  CJexXTcpForwardingClientProcessContainer forwardings;
  AddChild(forwardings, "counts", 5);
  ASSERT_TRUE(forwardings.StartAll(false, true, &error));
  int32_t counts[6] = {-1, -1, -1, -1, -1, -1};
  EXPECT_TRUE(forwardings.GetForwardingServerStatus(&counts[0], &counts[1], &counts[2], &counts[3], &counts[4],
                                                    &counts[5]));
  EXPECT_EQ(std::vector<int32_t>(counts, counts + 6), (std::vector<int32_t>{1, 0, 0, 0, 0, 0}));

  for (CJexXProcessContainer *container : {static_cast<CJexXProcessContainer *>(&mappings),
                                           static_cast<CJexXProcessContainer *>(&forwardings)}) {
    // Stopping waits for each child. DeleteAll then runs under the container lock.
    EXPECT_TRUE(container->StopAll(true, true, &error));
    CJexXLockGuard guard(container->GetLock());
    container->DeleteAll();
  }
}

}  // namespace
