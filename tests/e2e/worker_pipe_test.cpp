// Sends the costliest requests of each kind to the pipe of a real worker: each is answered, or
// refused by the request bounds, and the worker's memory is back under 64 MiB after each.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pipetest.h"
#include "tests/support/sockettest.h"
#include "tests/support/testutil.h"
#include "tests/support/workertest.h"

namespace {

constexpr const char *kMappingStatus = "get_mapping_daemon_mapping_server_status";
constexpr uint64_t kResidentLimitKiB = 64 * 1024;

TEST(WorkerPipe, TheCostliestRequestsAreAnsweredAndLeaveTheWorkerSmall) {
  workertest::DaemonTree tree(BRANNOCK_STAGE);
  ASSERT_TRUE(tree.IsReady());
  sockettest::TestServer echo;
  int port = 0;
  const auto worker = workertest::StartMappingWorker(tree, "127.0.0.1", echo.Port(), &port);
  ASSERT_NE(worker, nullptr);
  for (const pipetest::CostlyRequest kind : pipetest::kCostlyRequests) {
    const char *name = pipetest::CostlyRequestName(kind);
    std::string reply;
    {
      pipetest::RawPipeClient client;
      ASSERT_TRUE(client.Connect(worker->PipeName())) << name;
      ASSERT_TRUE(client.Send(pipetest::MakeCostlyRequest(kind, kMappingStatus))) << name;
      ASSERT_TRUE(client.ReadMessage(&reply)) << name;
    }
    const std::string refusal = pipetest::CostlyRequestRefusal(kind);
    if (refusal.empty()) {
      EXPECT_NE(reply.find("mapping_servers_count=\"1\""), std::string::npos) << name << ": " << reply;
    } else {
      EXPECT_NE(reply.find("return_value=\"false\" return_msg=\"" + refusal + "\""), std::string::npos)
          << name << ": " << reply;
    }
    if (!testutil::kAddressSanitizer) {
      EXPECT_LT(worker->MemoryKiB("VmRSS"), kResidentLimitKiB) << "after " << name;
    }
  }
  EXPECT_EQ(worker->ProcessStatus(), 3) << "the pipe serves on";
}

}  // namespace
