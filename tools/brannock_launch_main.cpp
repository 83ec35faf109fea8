// Runs one worker by hand: builds its command line for a mapping or a forwarding job the way the
// manager does, then becomes that worker (same process id, standard streams and terminal), which
// serves until SIGTERM or SIGINT.
//
//   brannock_launch [--worker PATH] mapping --listen-port N --host HOST --port N [OPTIONS]
//   brannock_launch [--worker PATH] forwarding --forwarding-host HOST --forwarding-port N
//                   --host HOST --port N [--username NAME] [--listen-port N] [OPTIONS]
//
// OPTIONS: --timeout-seconds N (idle time-out, 0 for none), --net-type tcp|udp, --net-protocol
// ipv4|ipv6 (the listening side of a mapping, the side towards the forwarding server of a
// forwarding), --destination-net-type tcp|udp, --destination-net-protocol ipv4|ipv6 (towards HOST).
// The worker is PATH, by default BrannockDaemon beside this program. Its pipe is
// "BrannockDaemon_Pipe_" followed by this program's process id.
//
// Exit codes: the worker's own; 2 wrong arguments; 3 the command line could not be made or the
// worker could not be started.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/jexxforwardingitem.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxthread.h"
#include "ipc/apppubdefs.h"
#include "ipc/jexxprocessitem.h"
#include "ipc/jexxworkerlaunch.h"
#include "platform/childprocess.h"
#include "tools/tooloptions.h"

namespace {

constexpr const char *kProgram = "brannock_launch";
constexpr int kExitFailed = 3;

int Usage(const std::string &problem) {
  return RefuseCommandLine(
      kProgram, problem,
      "usage: brannock_launch [--worker PATH] mapping --listen-port N --host HOST --port N [OPTIONS]\n"
      "       brannock_launch [--worker PATH] forwarding --forwarding-host HOST --forwarding-port N --host HOST --port N\n"
      "                       [--username NAME] [--listen-port N] [OPTIONS]\n"
      "OPTIONS: --timeout-seconds N, --net-type tcp|udp, --net-protocol ipv4|ipv6,\n"
      "         --destination-net-type tcp|udp, --destination-net-protocol ipv4|ipv6\n");
}

// The options given, by name without the leading "--".
using Options = std::map<std::string, std::string>;

bool ReadOptions(const std::vector<std::string> &args, size_t from, Options *options, std::string *problem) {
  for (size_t i = from; i < args.size(); i += 2) {
    if (args[i].rfind("--", 0) != 0 || i + 1 >= args.size()) {
      *problem = "expected --NAME VALUE at \"" + args[i] + "\"";
      return false;
    }
    (*options)[args[i].substr(2)] = args[i + 1];
  }
  return true;
}

// Reads the options of a job into the fields it names: numbers, transports and families. Every
// option given must be one of them; every required one must be given.
class JobOptions {
 public:
  explicit JobOptions(Options options) : m_Options(std::move(options)) {}

  void Text(const char *name, std::string *value, bool required) {
    const auto it = m_Options.find(name);
    if (it == m_Options.end()) {
      if (required) Problem(std::string("--") + name + " is missing");
      return;
    }
    *value = it->second;
    m_Options.erase(it);
  }
  // A whole number from minimum to maximum; the worker would refuse, or misread, any other.
  void Number(const char *name, int32_t *value, bool required, int32_t minimum, int32_t maximum) {
    std::string text;
    Text(name, &text, required);
    if (text.empty()) return;
    int64_t number = 0;
    std::string problem;
    if (ParseNumberInRange(std::string("--") + name, text, minimum, maximum, &number, &problem))
      *value = static_cast<int32_t>(number);
    else
      Problem(problem);
  }
  void Port(const char *name, int32_t *value, bool required) {
    Number(name, value, required, kLowestLaunchPort, kHighestLaunchPort);
  }
  // The worker gets the time-out in milliseconds as a 32-bit number.
  void TimeoutSeconds(int32_t *value) {
    Number("timeout-seconds", value, false, 0, static_cast<int32_t>(INT32_MAX / kMillisPerSecond));
  }
  // One of two words, stored as 0 or 1.
  void Choice(const char *name, const char *zero, const char *one, int32_t *value) {
    std::string text;
    Text(name, &text, false);
    if (text.empty()) return;
    if (text == zero || text == one)
      *value = text == one ? 1 : 0;
    else
      Problem(std::string("--") + name + " is " + zero + " or " + one + ", not \"" + text + "\"");
  }
  // The net options shared by both jobs.
  void Net(int32_t *netType, int32_t *netProtocol, int32_t *destinationNetType, int32_t *destinationNetProtocol) {
    Choice("net-type", "tcp", "udp", netType);
    Choice("net-protocol", "ipv4", "ipv6", netProtocol);
    Choice("destination-net-type", "tcp", "udp", destinationNetType);
    Choice("destination-net-protocol", "ipv4", "ipv6", destinationNetProtocol);
  }
  // The first problem met, also an option that no field took.
  std::string GetProblem() const {
    if (!m_Problem.empty() || m_Options.empty()) return m_Problem;
    return "unknown option --" + m_Options.begin()->first;
  }

 private:
  void Problem(const std::string &problem) {
    if (m_Problem.empty()) m_Problem = problem;
  }

  Options m_Options;
  std::string m_Problem;
};

}  // namespace

int main(int argc, char **argv) {
  SetLibraryStarted();
  RecordMainThread();

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string worker = GetWorkerExecutablePath();
  size_t at = 0;
  if (args.size() >= 2 && args[0] == "--worker") {
    worker = args[1];
    at = 2;
  }
  if (at >= args.size()) return Usage("no job given");
  const std::string job = args[at];
  Options given;
  std::string problem;
  if (!ReadOptions(args, at + 1, &given, &problem)) return Usage(problem);
  JobOptions options(std::move(given));

  CJexXProcessItem item;
  std::string error;
  bool built = false;
  if (job == "mapping") {
    CJexXMappingLaunchValues mapping;
    options.Port("listen-port", &mapping.listenPort, true);
    options.Text("host", &mapping.hostAddr, true);
    options.Port("port", &mapping.port, true);
    options.TimeoutSeconds(&mapping.timeoutSeconds);
    options.Net(&mapping.netType, &mapping.netProtocol, &mapping.destinationNetType, &mapping.destinationNetProtocol);
    if (!options.GetProblem().empty()) return Usage(options.GetProblem());
    built = BuildMappingServerLaunchParameters(mapping, &item, worker, &error);
  } else if (job == "forwarding") {
    CJexXForwardingItem forwarding;
    options.Text("forwarding-host", &forwarding.m_ForwardingHostAddr, true);
    options.Port("forwarding-port", &forwarding.m_ForwardingListenPort, true);
    options.Text("host", &forwarding.m_HostAddr, true);
    options.Port("port", &forwarding.m_Port, true);
    options.Text("username", &forwarding.m_Username, false);
    options.Port("listen-port", &forwarding.m_ListenPort, false);
    options.TimeoutSeconds(&forwarding.m_TimeoutSeconds);
    options.Net(&forwarding.m_NetType, &forwarding.m_NetProtocol, &forwarding.m_DestinationNetType,
                &forwarding.m_DestinationNetProtocol);
    if (!options.GetProblem().empty()) return Usage(options.GetProblem());
    // The forwarding server is the one given, not the manager's login host.
    forwarding.m_HostId = 0;
    built = BuildForwardingClientLaunchParameters(forwarding, &item, worker, std::string(), &error);
  } else {
    return Usage("the job is mapping or forwarding, not \"" + job + "\"");
  }
  if (!built) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kExitFailed;
  }
  // The words the worker gets from the manager.
  platform::ExecProgram(worker, item.GetArgumentWords(""), &error);
  std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
  return kExitFailed;
}
