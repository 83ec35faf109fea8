// brannock_relay LISTEN_PORT DEST_HOST DEST_PORT [MAX_CONNECTIONS] [TIMEOUT_SECONDS]
// Runs one mapping server in this process, as the worker does, until SIGTERM or SIGINT.
#include <cstdio>
#include <string>

#include "foundation/jexxstrings.h"
#include "foundation/jexxthread.h"
#include "tests/support/testutil.h"
#include "worker/jexxbrannock.h"
#include "worker/jexxhostport.h"

namespace {

constexpr int32_t kDefaultMaxConnections = -1;
constexpr int32_t kMillisPerSecond = 1000;

int Usage() {
  std::fprintf(stderr, "usage: brannock_relay LISTEN_PORT DEST_HOST DEST_PORT [MAX_CONNECTIONS] [TIMEOUT_SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4 || argc > 6) return Usage();
  testutil::StartServingProcess();

  // ParseInt falls back to -1 here, so an unreadable port fails the check below and prints the
  // usage.
  const int32_t listenPort = ParseInt(argv[1], -1);
  const int32_t destinationPort = ParseInt(argv[3], -1);
  const int32_t maximum = argc > 4 ? ParseInt(argv[4], kDefaultMaxConnections) : kDefaultMaxConnections;
  const int32_t timeoutSeconds = argc > 5 ? ParseInt(argv[5], 0) : 0;
  if (listenPort < 1 || destinationPort < 1 || timeoutSeconds < 0) return Usage();

  std::string error;
  CJexXBrannockManager manager;
  // Seconds become milliseconds, e.g. 30 gives 30000; the destination is joined from DEST_HOST and
  // DEST_PORT.
  if (!manager.Add(kTransportTcp, kFamilyIPv4, listenPort, static_cast<uint32_t>(timeoutSeconds) * kMillisPerSecond,
                   JoinHostPort(argv[2], destinationPort), kTransportTcp, kFamilyIPv4, maximum, &error) ||
      !manager.StartAll(false, &error)) {
    std::fprintf(stderr, "brannock_relay: %s\n", error.c_str());
    return 1;
  }
  // Blocks until SIGTERM or SIGINT; the servers are stopped before the wait for the process's
  // threads.
  testutil::WaitForStopSignal();
  manager.StopAll();
  WaitForAllThreads();
  return 0;
}
