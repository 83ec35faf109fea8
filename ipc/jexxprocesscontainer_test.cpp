/*
 * Tests the container against real child workers served over named pipes. Items of a derived kind
 * record how many start or stop hooks overlap and count their own deletions. That lets each test
 * check parallelism, ownership and list contents after each operation, along with the log file
 * each test opens.
 */
#include "ipc/jexxprocesscontainer.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "foundation/jexxlog.h"
#include "foundation/jexxthread.h"
#include "ipc/apppubdefs.h"
#include "platform/thread.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace {

constexpr int kItems = 10;

bool ProcessExists(uint64_t pid) {
  // A process that has ended and been reaped no longer has a /proc entry, so stat failing means it
  // is gone.
  struct stat info{};
  return stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0;
}

// How many hooks run at the same moment, at most, over all items of a test.
struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  void Enter() {
    // On failure compare_exchange_weak reloads seen, so the loop ends once most is at least now.
    // Example: two hooks inside together make now 2, which raises most from 1 to 2.
    const int now = ++inside;
    int seen = most;
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void Leave() { --inside; }
};

class WorkerItem : public CJexXXmlNamedPipeProcessItem {
 public:
  WorkerItem(Overlap *starts, Overlap *stops, std::atomic<int> *deleted)
      : m_Starts(starts), m_Stops(stops), m_Deleted(deleted) {
    // Each worker runs the test child in "serve" mode, with a 5000 ms stop limit checked in 100 ms
    // steps.
    m_FileName = pipetest::TestChildPath();
    m_Parameters = "serve";
    CJexXProcessTimeLimits limits;
    limits.stopMillis = 5000;
    limits.waitStepMillis = 100;
    SetTimeLimits(limits);
  }
  ~WorkerItem() override { ++*m_Deleted; }
  void OnProcessStarted() override {
    m_Starts->Enter();
    // The pipe name is set from the new process id before the base hook runs, so each item speaks
    // to its own worker's pipe.
    GetPipeClient().SetName(MakeWorkerPipeName(GetProcessId()));
    CJexXXmlNamedPipeProcessItem::OnProcessStarted();
    m_Starts->Leave();
  }
  void OnProcessStopping() override {
    // Entering on stopping and leaving on stopped counts a whole stop as one stretch inside the
    // hook.
    m_Stops->Enter();
    CJexXXmlNamedPipeProcessItem::OnProcessStopping();
  }
  void OnProcessStopped() override {
    CJexXXmlNamedPipeProcessItem::OnProcessStopped();
    m_Stops->Leave();
  }

 private:
  Overlap *m_Starts;
  Overlap *m_Stops;
  std::atomic<int> *m_Deleted;
};

class WorkerContainer : public CJexXProcessContainer {
 public:
  // Plain new throws instead of returning null, and every item gets pointers to the container's
  // counters.
  CJexXProcessItem *NewItem() override { return new WorkerItem(&starts, &stops, &deleted); }
  Overlap starts, stops;
  std::atomic<int> deleted{0};
};

class ProcessContainer : public testing::Test {
 protected:
  // Each test writes to its own log file, so Log() sees only that test's lines.
  void SetUp() override { ASSERT_TRUE(GetJexXLog().OpenFile(m_Folder.File("test.log"))); }
  void TearDown() override { GetJexXLog().Close(); }
  std::string Log() { return testutil::ReadFile(m_Folder.File("test.log")); }

  // Items with ids first, first + 1, ... of the container's kind.
  static void AddItems(CJexXProcessContainer &container, int count, int64_t first = 1) {
    for (int i = 0; i < count; ++i) {
      CJexXProcessItem *item = container.NewItem();
      ASSERT_NE(item, nullptr);
      // AddItems(container, 3, 7) gives ids 7, 8 and 9.
      item->m_Id = first + i;
      ASSERT_TRUE(container.Add(item));
    }
  }

  static std::vector<int64_t> Ids(CJexXProcessContainer &container) {
    std::vector<int64_t> ids;
    CJexXLockGuard guard(container.GetLock());
    for (int i = 0; i < container.GetCount(); ++i) ids.push_back(container.GetItem(i)->m_Id);
    return ids;
  }

  pipetest::RunFolder m_Run;
  testutil::TempDir m_Folder;
};

TEST_F(ProcessContainer, StartAllAndStopAllRunTheirItemsInParallelAndWaitForTheirThreads) {
  // Threads alive before the items exist; equal counts after StartAll and StopAll show those calls
  // waited for every thread they started.
  const int32_t threadsBefore = GetLiveThreadCount();
  WorkerContainer container;
  AddItems(container, kItems);
  std::string error = "unset";
  EXPECT_TRUE(container.StartAll(false, true, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(GetLiveThreadCount(), threadsBefore) << "StartAll returned before its threads ended";
  // A most above 1 means at least two OnProcessStarted hooks ran at the same moment.
  EXPECT_GT(container.starts.most, 1) << "the starts ran one after the other";

  std::vector<uint64_t> pids;
  {
    CJexXLockGuard guard(container.GetLock());
    for (int i = 0; i < container.GetCount(); ++i) {
      CJexXProcessItem *item = container.GetItem(i);
      EXPECT_NE(item->GetProcessId(), 0u);
      EXPECT_EQ(item->GetStatusCell().GetValue(), kProcessStatusServing);
      pids.push_back(item->GetProcessId());
    }
  }
  std::sort(pids.begin(), pids.end());
  // After sorting, std::unique returns end only when no two items share a process id.
  EXPECT_EQ(std::unique(pids.begin(), pids.end()), pids.end()) << "one process per item";

  EXPECT_TRUE(container.StopAll(true, true, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(GetLiveThreadCount(), threadsBefore) << "StopAll returned before its threads ended";
  EXPECT_GT(container.stops.most, 1) << "the stops ran one after the other";
  for (uint64_t pid : pids) EXPECT_FALSE(ProcessExists(pid)) << pid;
  // StopAll ends the processes but leaves the items, each with process id 0, until DeleteAll is
  // called under the lock.
  EXPECT_EQ(Ids(container).size(), static_cast<size_t>(kItems)) << "the items stay until DeleteAll";
  {
    CJexXLockGuard guard(container.GetLock());
    for (int i = 0; i < container.GetCount(); ++i) EXPECT_EQ(container.GetItem(i)->GetProcessId(), 0u);
    container.DeleteAll();
  }
  EXPECT_EQ(container.deleted, kItems);
  EXPECT_TRUE(Ids(container).empty());
}

TEST_F(ProcessContainer, StopAllOfAnEmptyContainerReturnsAtOnceWithAnEmptyError) {
  CJexXProcessContainer container;
  std::string error = "unset";
  EXPECT_TRUE(container.StopAll(true, true, &error));
  // With no items no thread starts, so the counter is already 0 and *error only gets emptied.
  EXPECT_EQ(error, "");
  EXPECT_TRUE(container.StartAll(false, true, &error));
  EXPECT_EQ(error, "");
}

TEST_F(ProcessContainer, ItemsAreFoundRemovedAndDeletedById) {
  WorkerContainer container;
  AddItems(container, 3, 7);
  // A second item with id 8 goes at index 3, after 7, 8, 9, so FindById must return the one at
  // index 1.
  AddItems(container, 1, 8);
  {
    CJexXLockGuard guard(container.GetLock());
    ASSERT_NE(container.FindById(8), nullptr);
    EXPECT_EQ(container.FindById(8), container.GetItem(1)) << "the first item with the id";
    EXPECT_EQ(container.FindById(99), nullptr);
  }
  std::vector<CJexXProcessItem *> removed;
  {
    CJexXLockGuard guard(container.GetLock());
    // Both id 8 items are kept beforehand: RemoveById hands them to the caller, who must delete
    // them.
    removed = {container.GetItem(1), container.GetItem(3)};
  }
  container.RemoveById(8);
  EXPECT_EQ(Ids(container), (std::vector<int64_t>{7, 9}));
  EXPECT_EQ(container.deleted, 0) << "a removed item belongs to the caller";
  for (CJexXProcessItem *item : removed) delete item;
  EXPECT_EQ(container.deleted, 2);
}

TEST_F(ProcessContainer, IdsByStatusFilterOnTheRecordedOrRefreshedState) {
  WorkerContainer container;
  AddItems(container, 4);
  {
    CJexXLockGuard guard(container.GetLock());
    // States 3, 2, 3, 2 for ids 1 to 4.
    for (int i = 0; i < 4; ++i) container.GetItem(i)->GetStatusCell().SetValue(i % 2 == 0 ? 3 : 2);
  }
  CJexXIdMap ids;
  auto IdList = [&] {
    std::vector<int64_t> list;
    for (const auto &entry : ids) list.push_back(entry.first);
    return list;
  };
  // refresh without filter does not refresh, so the states set above are still in place for the
  // next call.
  ASSERT_TRUE(container.GetIdsByStatus(ids, true, 3, false));
  EXPECT_EQ(IdList(), (std::vector<int64_t>{1, 2, 3, 4})) << "without the filter every id, whatever its state";
  ASSERT_TRUE(container.GetIdsByStatus(ids, false, 3, true));
  EXPECT_EQ(IdList(), (std::vector<int64_t>{1, 3}));
  // Refreshed first, workers that do not answer (none runs here) are in state 1.
  ASSERT_TRUE(container.GetIdsByStatus(ids, true, 3, true));
  EXPECT_TRUE(IdList().empty());
  // That state matches all four items after the refresh.
  ASSERT_TRUE(container.GetIdsByStatus(ids, false, kProcessStatusUnknown, true));
  EXPECT_EQ(IdList(), (std::vector<int64_t>{1, 2, 3, 4}));
}

// An item whose start is held inside OnProcessStarted, so that a stop of it is refused.
class HeldItem : public CJexXProcessItem {
 public:
  HeldItem() {
    m_FileName = pipetest::TestChildPath();
    // The "exit" child is enough here: the item only has to be inside its start hook.
    m_Parameters = "exit";
  }
  void OnProcessStarted() override {
    inside = true;
    while (!release) platform::SleepMillis(1);
  }
  std::atomic<bool> inside{false}, release{false};
};

TEST_F(ProcessContainer, StopByIdsDeletesWhatItStoppedAndGoesOnOnlyWhenAsked) {
  for (const bool goOn : {true, false}) {
    WorkerContainer container;
    // Ids 1 and 2 are workers, 3 is the held item and 4 and 5 are workers. None of the workers has
    // been started.
    AddItems(container, 2, 1);
    auto *held = new HeldItem;
    held->m_Id = 3;
    ASSERT_TRUE(container.Add(held));
    AddItems(container, 2, 4);
    std::string error;
    testutil::JoinedThread starter([&] { EXPECT_TRUE(held->Start(false, false, 0, &error)) << error; },
                                   [&] { held->release = true; });
    while (!held->inside) platform::SleepMillis(1);

    CJexXArray<int64_t> ids;
    // The ids are given out of order, but StopByIds walks the list, so it meets 1, 3, 4 and 5 in
    // that order.
    for (int64_t id : {5, 1, 3, 4}) ASSERT_TRUE(ids.Add(id));
    std::string stopError;
    const bool stopped = container.StopByIds(ids, true, true, goOn, &stopError);
    EXPECT_EQ(stopError, "Start process in progress.");
    if (goOn) {
      EXPECT_TRUE(stopped) << "the pass reached the end";
      EXPECT_EQ(Ids(container), (std::vector<int64_t>{2, 3})) << "the refused item stays, the stopped ones go";
      // Items 1, 4 and 5 were deleted. The held item is not a WorkerItem, so it does not count.
      EXPECT_EQ(container.deleted, 3);
    } else {
      EXPECT_FALSE(stopped);
      // Item 1 was stopped before the pass ended at 3, yet it stays listed.
      EXPECT_EQ(Ids(container), (std::vector<int64_t>{1, 2, 3, 4, 5})) << "an ended pass deletes nothing";
      EXPECT_EQ(container.deleted, 0);
    }
    held->release = true;
    starter.Join();
    // The held item stays owned by the container, which deletes it at the end of this loop pass.
    EXPECT_TRUE(held->Stop(true, &error)) << error;
  }
}

TEST_F(ProcessContainer, TheDestructorDeletesEveryItem) {
  std::atomic<int> deleted{0};
  Overlap unused;
  {
    CJexXProcessContainer container;
    // A plain container holds WorkerItems here, so only its destructor can have counted the
    // deletions.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(container.Add(new WorkerItem(&unused, &unused, &deleted)));
  }
  EXPECT_EQ(deleted, 3);
}

TEST_F(ProcessContainer, WorkersThatEndByThemselvesAreReapedTheOthersKeepRunning) {
  WorkerContainer container;
  AddItems(container, 3);
  std::string error;
  ASSERT_TRUE(container.StartAll(false, true, &error));
  std::vector<uint64_t> pids;
  {
    CJexXLockGuard guard(container.GetLock());
    for (int i = 0; i < container.GetCount(); ++i) pids.push_back(container.GetItem(i)->GetProcessId());
  }
  EXPECT_EQ(container.ReapEndedProcesses(), 0) << "every worker runs";
  ASSERT_EQ(kill(static_cast<pid_t>(pids[1]), SIGKILL), 0);
  int reaped = 0;
  // Polls for up to 500 rounds of 10 ms until the killed worker has been reaped.
  for (int i = 0; i < 500 && reaped == 0; ++i) {
    reaped = container.ReapEndedProcesses();
    platform::SleepMillis(10);
  }
  EXPECT_EQ(reaped, 1);
  EXPECT_FALSE(ProcessExists(pids[1]));
  // A SIGKILL shows as exit code -9 in the reap message.
  EXPECT_NE(Log().find("(" + std::to_string(pids[1]) + ") ended by itself with exit code -9."), std::string::npos)
      << Log();
  {
    CJexXLockGuard guard(container.GetLock());
    ASSERT_EQ(container.GetCount(), 3) << "the item stays, without its process";
    EXPECT_EQ(container.GetItem(1)->GetProcessId(), 0u);
    // The reaped item is left without a process and in the unknown state, while its neighbours
    // keep theirs.
    EXPECT_EQ(container.GetItem(1)->GetStatusCell().GetValue(), kProcessStatusUnknown);
    EXPECT_EQ(container.GetItem(0)->GetProcessId(), pids[0]);
  }
  EXPECT_TRUE(pipetest::WaitForPipeGone(MakeWorkerPipeName(pids[1]), 0)) << "its pipe's socket is removed";
  EXPECT_EQ(container.ReapEndedProcesses(), 0);
  EXPECT_TRUE(container.StopAll(true, true, &error));
  // The guard is declared after the container, so it is destroyed first and the destructor can
  // take the lock again.
  CJexXLockGuard guard(container.GetLock());
  container.DeleteAll();
}

}  // namespace
