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
  // A whole number in decimal digits.
  void Number(const char *name, int32_t *value, bool required) {
    std::string text;
    Text(name, &text, required);
    if (text.empty()) return;
    // Any 32-bit number reaches the job's check, which says what the worker can serve.
    int64_t number = 0;
    std::string problem;
    if (ParseNumberInRange(std::string("--") + name, text, INT32_MIN, INT32_MAX, &number, &problem))
      *value = static_cast<int32_t>(number);
    else
      Problem(problem);
  }
  // The worker gets the time-out in milliseconds.
  void TimeoutSeconds(int64_t *millis) {
    int32_t seconds = 0;
    Number("timeout-seconds", &seconds, false);
    *millis = int64_t{seconds} * kMillisPerSecond;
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
  // The options both jobs take.
  void Shared(CJexXMappingJob *job) {
    Text("host", &job->mappingHost, true);
    Number("port", &job->mappingPort, true);
    TimeoutSeconds(&job->timeoutMillis);
    Choice("net-type", "tcp", "udp", &job->netType);
    Choice("net-protocol", "ipv4", "ipv6", &job->netProtocol);
    Choice("destination-net-type", "tcp", "udp", &job->destinationNetType);
    Choice("destination-net-protocol", "ipv4", "ipv6", &job->destinationNetProtocol);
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
  std::vector<std::string> invalid;
  bool built = false;
  if (job == "mapping") {
    CJexXMappingJob mapping;
    options.Number("listen-port", &mapping.listenPort, true);
    options.Shared(&mapping);
    if (!options.GetProblem().empty()) return Usage(options.GetProblem());
    if (!CheckMappingJob(mapping, &invalid)) return Usage(invalid.front());
    built = BuildMappingServerLaunchParameters(mapping, 0, &item, worker, &error);
  } else if (job == "forwarding") {
    CJexXForwardingJob forwarding;
    options.Text("forwarding-host", &forwarding.forwardingHost, true);
    options.Number("forwarding-port", &forwarding.forwardingPort, true);
    options.Text("username", &forwarding.username, false);
    options.Number("listen-port", &forwarding.listenPort, false);
    options.Shared(&forwarding);
    if (!options.GetProblem().empty()) return Usage(options.GetProblem());
    if (!CheckForwardingJob(forwarding, &invalid)) return Usage(invalid.front());
    built = BuildForwardingClientLaunchParameters(forwarding, 0, &item, worker, &error);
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
