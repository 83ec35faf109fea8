// pipe_cost: what the costliest requests of each kind cost a worker's pipe. For each: the time
// from the first byte sent to the whole reply, against the time the same bytes take to a raw
// pipe peer that parses nothing, measured in the same run; the worker's resident memory after
// it and the most it ever held; and how long a SIGTERM sent right after the costliest accepted
// request takes to end the worker.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/pipetest.h"
#include "tests/support/sockettest.h"
#include "tests/support/workertest.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kMappingStatus = "get_mapping_daemon_mapping_server_status";
constexpr double kKiBPerMiB = 1024.0;
constexpr double kBytesPerMB = 1e6;

[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "pipe_cost: %s\n", what.c_str());
  std::_Exit(1);
}

// Milliseconds from the first byte of the request to the whole reply on a new connection.
double Exchange(const std::string &pipe, const std::string &request) {
  pipetest::RawPipeClient client;
  if (!client.Connect(pipe)) Fail("connect to " + pipe);
  const auto start = Clock::now();
  std::string reply;
  if (!client.Send(request) || !client.ReadMessage(&reply)) Fail("no reply on " + pipe);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  workertest::DaemonTree tree(BRANNOCK_STAGE);
  if (!tree.IsReady()) Fail("the install tree");
  sockettest::TestServer echo;
  int port = 0;
  auto worker = workertest::StartMappingWorker(tree, "127.0.0.1", echo.Port(), &port);
  if (worker == nullptr) Fail("the worker did not start");
  const std::string sinkName = std::string(platform::kPipeNamePrefix) + "pipe_cost_sink";
  const std::string reply = "<result return_value=\"true\"/>";

  std::printf("%-36s %8s %10s %10s %7s %10s %10s\n", "request", "MB", "worker ms", "peer ms", "ratio", "RSS MiB",
              "peak MiB");
  std::printf("%-36s %8s %10s %10s %7s %10.1f %10.1f\n", "(idle worker)", "", "", "", "",
              static_cast<double>(worker->MemoryKiB("VmRSS")) / kKiBPerMiB,
              static_cast<double>(worker->MemoryKiB("VmHWM")) / kKiBPerMiB);
  for (const pipetest::CostlyRequest kind : pipetest::kCostlyRequests) {
    const std::string request = pipetest::MakeCostlyRequest(kind, kMappingStatus);
    const double workerMillis = Exchange(worker->PipeName(), request);
    double peerMillis = 0;
    {
      pipetest::RawPipeServer sink(sinkName, {reply});
      peerMillis = Exchange(sinkName, request);
    }
    std::printf("%-36s %8.2f %10.1f %10.1f %7.2f %10.1f %10.1f\n", pipetest::CostlyRequestName(kind),
                static_cast<double>(request.size()) / kBytesPerMB, workerMillis, peerMillis, workerMillis / peerMillis,
                static_cast<double>(worker->MemoryKiB("VmRSS")) / kKiBPerMiB,
                static_cast<double>(worker->MemoryKiB("VmHWM")) / kKiBPerMiB);
  }

  // A stop while the costliest request that is parsed is being served.
  pipetest::RawPipeClient client;
  if (!client.Connect(worker->PipeName()) ||
      !client.Send(pipetest::MakeCostlyRequest(pipetest::CostlyRequest::kWorstWithinBounds, kMappingStatus)))
    Fail("the last request");
  const auto stop = Clock::now();
  if (!worker->Signal(SIGTERM)) Fail("SIGTERM");
  const int code = worker->Wait();
  std::printf("SIGTERM after the request at the bounds: exit code %d after %.1f ms\n", code,
              std::chrono::duration<double, std::milli>(Clock::now() - stop).count());
  return 0;
}
