// A child program for the supervision tests, built on the application skeleton like the real
// worker: it serves the worker status pipe named after its own process id and ends on the quit
// message, or misbehaves in one chosen way. The first parameter names the mode:
//   serve [MARKER]   status 3, the pipe with an "echo" command, the message loop; at the end
//                    writes "stopped-pipe=<0|1>" (whether the pipe was stopped before the quit)
//                    to MARKER when given
//   ignore-quit      as serve, but goes on running after the quit (ends after kLifetimeMillis)
//   counts           as serve, but every command is answered true with the counts of a mapping
//                    worker: mapping_servers_count="1" mapping_server_clients_count="2"
//   no-pipe          status 3 and the message loop, never a pipe
//   mute             listens on the pipe's socket, takes connections and never answers
//   exit [CODE]      ends at once with CODE (default 0)
//   args FILE ...    writes every parameter, one per line, to FILE and ends
//   inspect FILE     before the skeleton changes anything, writes to FILE what the process
//                    got from its starter: "sigblk=", "sigign=" (hexadecimal masks of
//                    /proc/self/status), "session-leader=<0|1>", "fds=" (its open descriptors,
//                    ascending, comma-separated) and "stdin=", "stdout=", "stderr=" (their targets)
// Any other mode ends with exit code 2.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/jexxapp.h"
#include "foundation/jexxthread.h"
#include "foundation/jexxtinyxmldoc.h"
#include "foundation/jexxtimeout.h"
#include "ipc/apppubdefs.h"
#include "ipc/jexxprocess.h"
#include "ipc/jexxprocessitem.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "platform/thread.h"
#include "platform/unixpipe.h"
#include "platform/wakeevent.h"

namespace {

// No child outlives a test run that lost track of it.
constexpr uint32_t kLifetimeMillis = 120000;
constexpr uint32_t kPauseMillis = 50;
constexpr const char *kEchoCommand = "echo";

// "echo": a reply with return_value true and the request's attributes after it.
// A reply that cannot be built (no memory) goes out as far as it got; the test then fails.
void OnEcho(void *, CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply) {
  reply.Clear();
  bool built = reply.SetDeclaration(kXmlCharsetUtf8);
  tinyxml2::XMLElement *root = reply.CreateRootElement(kPipeRootElement);
  const tinyxml2::XMLElement *from = request.GetRootElement();
  const bool known = CJexXTinyXmlDoc::GetAttributeText(from, kPipeCommandAttribute) == kEchoCommand;
  built = CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, known) && built;
  if (!known) {
    built = CJexXTinyXmlDoc::SetAttributeText(root, kPipeReturnMessageAttribute, "unknown command") && built;
    return;
  }
  for (const tinyxml2::XMLAttribute *a = from->FirstAttribute(); a != nullptr && built; a = a->Next())
    built = CJexXTinyXmlDoc::SetAttributeText(root, a->Name(), a->Value());
}

// Any command: the counts of a worker with one mapping and two clients.
void OnCounts(void *, CJexXTinyXmlDoc &, CJexXTinyXmlDoc &reply) {
  reply.Clear();
  (void)reply.SetDeclaration(kXmlCharsetUtf8);  // a reply that cannot be built fails the test
  tinyxml2::XMLElement *root = reply.CreateRootElement(kPipeRootElement);
  (void)CJexXTinyXmlDoc::SetAttributeInt(root, "mapping_servers_count", 1);
  (void)CJexXTinyXmlDoc::SetAttributeInt(root, "mapping_server_clients_count", 2);
  (void)CJexXTinyXmlDoc::SetAttributeBool(root, kPipeReturnValueAttribute, true);
}

void SleepOutLifetime() {
  CJexXTimeout lifetime;
  while (!lifetime.IsExpired(kLifetimeMillis)) platform::SleepMillis(kPauseMillis);
}

class CTestChildApp : public CJexXApp {
 public:
  int32_t Main() override {
    const std::string mode = GetParam(1);
    if (mode == "exit") return std::atoi(GetParam(2).c_str());
    if (mode == "args") return WriteArgs();
    if (mode == "no-pipe") {
      GetProcessStatusCell().SetValue(kProcessStatusServing);
      RunMessageLoop();
      return 0;
    }
    if (mode == "mute") return Mute();
    if (mode == "serve" || mode == "ignore-quit") return Serve(mode == "ignore-quit", &OnEcho);
    if (mode == "counts") return Serve(false, &OnCounts);
    return 2;
  }

 private:
  int32_t WriteArgs() {
    std::ofstream out(GetParam(2), std::ios::binary);
    for (int32_t i = 1; i <= GetParamCount(); ++i) out << GetParam(i) << '\n';
    return out ? 0 : 1;
  }

  int32_t Serve(bool ignoreQuit, JexXPipeCommandHandler handler) {
    // As the worker, whose job serves before its pipe does.
    GetProcessStatusCell().SetValue(kProcessStatusServing);
    CJexXXmlNamedPipeServer server(this);
    const std::string name = std::string(kWorkerPipeName) + "_" + std::to_string(platform::GetCurrentThreadId());
    std::string error;
    if (!server.Start(name, handler, nullptr, &error)) return 3;
    RunMessageLoop();
    const bool stoppedBefore = server.IsStopped();
    if (!GetParam(2).empty()) std::ofstream(GetParam(2)) << "stopped-pipe=" << (stoppedBefore ? 1 : 0) << '\n';
    if (ignoreQuit) SleepOutLifetime();
    return 0;
  }

  // Takes connections on the pipe's socket and keeps them, unanswered, until the quit.
  int32_t Mute() {
    MuteListener mute;
    std::string path;
    platform::PipeAccess access;
    if (!platform::LoadPipeAccess(&access, nullptr) ||
        !platform::GetPipePath(MakeWorkerPipeName(platform::GetCurrentThreadId()), &path, nullptr) ||
        !mute.listener.Listen(path, access, nullptr))
      return 3;
    if (!StartThread(&CTestChildApp::HoldConnections, &mute, nullptr)) return 3;
    RunMessageLoop();
    mute.stop = true;
    mute.wake.Signal();
    WaitForAllThreads();
    return 0;
  }

  struct MuteListener {
    platform::PipeListener listener;
    platform::WakeEvent wake;
    std::atomic<bool> stop{false};
  };

  static void HoldConnections(void *context, CJexXThread *) {
    auto *mute = static_cast<MuteListener *>(context);
    std::vector<platform::PipeSocket *> held;
    while (!mute->stop) {
      auto *client = new platform::PipeSocket;
      if (mute->listener.Accept(client, nullptr) == platform::PipeIoResult::kDone) {
        held.push_back(client);
        continue;
      }
      delete client;
      (void)mute->listener.WaitForClient(mute->wake.GetFd(), -1, nullptr);
    }
    for (platform::PipeSocket *client : held) delete client;
  }
};

CTestChildApp g_TestChildApp;

std::string StatusField(const std::string &name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return "?";
}

std::string LinkTarget(const std::string &path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n < 0 ? "?" : std::string(target, static_cast<size_t>(n));
}

int Inspect(const char *file) {
  std::string fds;
  if (DIR *dir = opendir("/proc/self/fd")) {
    std::vector<int> open;
    while (dirent *entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != dirfd(dir)) open.push_back(fd);
    }
    closedir(dir);
    std::sort(open.begin(), open.end());
    for (int fd : open) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
  }
  std::ofstream out(file);
  out << "sigblk=" << StatusField("SigBlk") << "\nsigign=" << StatusField("SigIgn")
      << "\nsession-leader=" << (getsid(0) == getpid() ? 1 : 0) << "\nfds=" << fds
      << "\nstdin=" << LinkTarget("/proc/self/fd/0") << "\nstdout=" << LinkTarget("/proc/self/fd/1")
      << "\nstderr=" << LinkTarget("/proc/self/fd/2") << "\n";
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "inspect") return Inspect(argv[2]);
  return ProgramMain(argc, argv);
}
