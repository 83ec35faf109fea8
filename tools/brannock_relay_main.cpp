// brannock_relay LISTEN_PORT DEST_HOST DEST_PORT [MAX_CONNECTIONS] [TIMEOUT_SECONDS]
// Runs one mapping server in this process, as the worker does, until SIGTERM or SIGINT: every
// TCP connection to LISTEN_PORT is relayed to DEST_HOST:DEST_PORT. MAX_CONNECTIONS pairs at most
// (default and largest: half the library's thread limit), each ended after TIMEOUT_SECONDS
// without traffic (default 0: never).
//
// Exit codes: 0 after a stop signal; 1 the mapping could not start; 2 wrong arguments.
#include <string>

#include "foundation/jexxthread.h"
#include "ipc/jexxworkerlaunch.h"
#include "tools/tooloptions.h"
#include "tools/toolprocess.h"
#include "worker/jexxbrannock.h"
#include "worker/jexxhostport.h"

namespace {

constexpr const char *kProgram = "brannock_relay";
constexpr const char *kUsage =
    "usage: brannock_relay LISTEN_PORT DEST_HOST DEST_PORT [MAX_CONNECTIONS] [TIMEOUT_SECONDS]\n";

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4 || argc > 6) return RefuseCommandLine(kProgram, "wrong number of arguments", kUsage);
  const std::string host = argv[2];
  int64_t listenPort = 0;
  int64_t destinationPort = 0;
  // No limit asked: the mapping takes its largest.
  int64_t maximum = -1;
  int64_t timeoutSeconds = 0;
  std::string problem;
  if (!ParseNumberInRange("LISTEN_PORT", argv[1], kLowestLaunchPort, kHighestLaunchPort, &listenPort, &problem) ||
      !ParseNumberInRange("DEST_PORT", argv[3], kLowestLaunchPort, kHighestLaunchPort, &destinationPort, &problem) ||
      (argc > 4 && !ParseNumberInRange("MAX_CONNECTIONS", argv[4], 1, GetMaxThreadCount() / 2, &maximum, &problem)) ||
      (argc > 5 &&
       !ParseNumberInRange("TIMEOUT_SECONDS", argv[5], 0, kHighestTimeoutSeconds, &timeoutSeconds, &problem)))
    return RefuseCommandLine(kProgram, problem, kUsage);
  if (host.empty()) return RefuseCommandLine(kProgram, "DEST_HOST is empty", kUsage);
  StartServingProcess();

  std::string error;
  CJexXBrannockManager manager;
  const bool started = manager.Add(kTransportTcp, kFamilyIPv4, static_cast<int32_t>(listenPort),
                                   static_cast<uint32_t>(timeoutSeconds * kMillisPerSecond),
                                   JoinHostPort(host, static_cast<int32_t>(destinationPort)), kTransportTcp,
                                   kFamilyIPv4, static_cast<int32_t>(maximum), &error) &&
                       manager.StartAll(false, &error);
  return ServeUntilStopped(kProgram, started, error, [&] { manager.StopAll(); });
}
