// brannock_forward SERVER_PORT LOCAL_PORT [POOL_SIZE]
// Runs one forwarding client in this process, as the worker does, until SIGTERM or SIGINT: its
// tunnels go to the forwarding server on 127.0.0.1:SERVER_PORT, its pairs to the local service
// on 127.0.0.1:LOCAL_PORT; POOL_SIZE waiting tunnels (default: the worker's pool; at most half the
// library's thread limit, each waiting tunnel holding a thread).
//
// Exit codes: 0 after a stop signal; 1 the client could not start; 2 wrong arguments.
#include <string>

#include "foundation/jexxthread.h"
#include "ipc/jexxworkerlaunch.h"
#include "tools/tooloptions.h"
#include "tools/toolprocess.h"
#include "worker/jexxforwardingclient.h"

namespace {

constexpr const char *kProgram = "brannock_forward";
constexpr const char *kUsage = "usage: brannock_forward SERVER_PORT LOCAL_PORT [POOL_SIZE]\n";

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) return RefuseCommandLine(kProgram, "wrong number of arguments", kUsage);
  int64_t serverPort = 0;
  int64_t localPort = 0;
  int64_t poolSize = kForwardingPoolSize;
  std::string problem;
  if (!ParseNumberInRange("SERVER_PORT", argv[1], kLowestLaunchPort, kHighestLaunchPort, &serverPort, &problem) ||
      !ParseNumberInRange("LOCAL_PORT", argv[2], kLowestLaunchPort, kHighestLaunchPort, &localPort, &problem) ||
      (argc > 3 && !ParseNumberInRange("POOL_SIZE", argv[3], 1, GetMaxThreadCount() / 2, &poolSize, &problem)))
    return RefuseCommandLine(kProgram, problem, kUsage);
  StartServingProcess();

  std::string error;
  CJexXForwardingTimings timings;
  timings.poolSize = static_cast<int32_t>(poolSize);
  CJexXTcpForwardingClientManager manager;
  manager.SetTimings(timings);
  const bool started = manager.Add(0, "127.0.0.1", static_cast<int32_t>(serverPort), kTransportTcp, kFamilyIPv4,
                                   "127.0.0.1", static_cast<int32_t>(localPort), kTransportTcp, kFamilyIPv4,
                                   &error) &&
                       manager.StartAll(&error);
  return ServeUntilStopped(kProgram, started, error, [&] { manager.StopAll(); });
}
