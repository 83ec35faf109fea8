// brannock_forward SERVER_PORT LOCAL_PORT [POOL_SIZE]
// Runs one forwarding client in this process, as the worker does, until SIGTERM or SIGINT: its
// tunnels go to the forwarding server on 127.0.0.1:SERVER_PORT, its pairs to the local service
// on 127.0.0.1:LOCAL_PORT; POOL_SIZE waiting tunnels (default: the worker's pool).
#include <cstdio>
#include <string>

#include "foundation/jexxstrings.h"
#include "foundation/jexxthread.h"
#include "tests/support/testutil.h"
#include "worker/jexxforwardingclient.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: brannock_forward SERVER_PORT LOCAL_PORT [POOL_SIZE]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) return Usage();
  testutil::StartServingProcess();

  const int32_t serverPort = ParseInt(argv[1], -1);
  const int32_t localPort = ParseInt(argv[2], -1);
  CJexXForwardingTimings timings;
  timings.poolSize = argc > 3 ? ParseInt(argv[3], -1) : kForwardingPoolSize;
  if (serverPort < 1 || localPort < 1 || timings.poolSize < 1) return Usage();

  std::string error;
  CJexXTcpForwardingClientManager manager;
  manager.SetTimings(timings);
  if (!manager.Add(0, "127.0.0.1", serverPort, kTransportTcp, kFamilyIPv4, "127.0.0.1", localPort, kTransportTcp,
                   kFamilyIPv4, &error) ||
      !manager.StartAll(&error)) {
    std::fprintf(stderr, "brannock_forward: %s\n", error.c_str());
    return 1;
  }
  testutil::WaitForStopSignal();
  manager.StopAll();
  WaitForAllThreads();
  return 0;
}
