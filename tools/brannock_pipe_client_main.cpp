// Sends one XML command to a pipe of the system and prints the reply.
//
//   brannock_pipe_client [--timeout MS] PIPE COMMAND [NAME=VALUE ...]
//   brannock_pipe_client [--timeout MS] PIPE --file REQUEST.xml
//
// PIPE is a pipe's name ("BrannockService_Pipe", "BrannockDaemon_Pipe_1234") or its full name
// ("\\.\pipe\..."); the run-time folder is found as the programs find it (BRANNOCK_RUN_DIR ...).
// The first form sends a request whose root "result" carries command=COMMAND and the attributes
// in the order given; the second sends the document of the file. The reply document goes to
// standard output. A request waits at most MS milliseconds (default 120000, 0 for no limit).
//
// Exit codes: 0 the reply's return_value is true; 1 it is false (its return_msg goes to standard
// error); 2 wrong arguments or an unreadable request file; 3 no server serves the pipe; 4 the pipe
// refused this user, the pipe cannot be trusted (its run-time folder may be written by other
// users, or its server runs neither as the folder's owner nor as root), or the exchange failed
// (the server ended the connection, the time passed, the reply was no document).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxthread.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxnamedpipe.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "platform/unixpipe.h"

namespace {

constexpr const char *kProgram = "brannock_pipe_client";
constexpr uint32_t kDefaultTimeoutMillis = 120000;
constexpr int kExitTrue = 0;
constexpr int kExitFalse = 1;
constexpr int kExitUsage = 2;
constexpr int kExitMissing = 3;
constexpr int kExitFailed = 4;

int Usage(const std::string &problem) {
  std::fprintf(stderr,
               "%s: %s\n"
               "usage: %s [--timeout MS] PIPE COMMAND [NAME=VALUE ...]\n"
               "       %s [--timeout MS] PIPE --file REQUEST.xml\n",
               kProgram, problem.c_str(), kProgram, kProgram);
  return kExitUsage;
}

int Fail(int code, const std::string &message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return code;
}

bool ParseMillis(const std::string &text, uint32_t *value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

// An attribute name XML can hold: a letter, "_" or ":" first, then also digits, "-" and ".".
bool IsAttributeName(const std::string &name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return false;
  }
  return true;
}

// The request of the command line: command, then NAME=VALUE pairs.
bool BuildRequest(const std::vector<std::string> &words, CJexXTinyXmlDoc &request, std::string *problem) {
  tinyxml2::XMLElement *root = request.CreateRootElement(kPipeRootElement);
  if (!CJexXTinyXmlDoc::SetAttributeText(root, kPipeCommandAttribute, words[0])) {
    *problem = "cannot build the request";
    return false;
  }
  for (size_t i = 1; i < words.size(); ++i) {
    const size_t equals = words[i].find('=');
    if (equals == std::string::npos || !IsAttributeName(words[i].substr(0, equals))) {
      *problem = "an attribute must be NAME=VALUE with an XML name: " + words[i];
      return false;
    }
    if (!CJexXTinyXmlDoc::SetAttributeText(root, words[i].substr(0, equals).c_str(), words[i].substr(equals + 1))) {
      *problem = "cannot set the attribute " + words[i];
      return false;
    }
  }
  return true;
}

bool LoadRequest(const std::string &file, CJexXTinyXmlDoc &request, std::string *problem) {
  CJexXSerializationStream stream;
  if (!stream.LoadFromFile(file)) {
    *problem = "cannot read " + file;
    return false;
  }
  std::string error;
  if (!request.LoadFromStream(stream, &error)) {
    *problem = file + " is not an XML document: " + error;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  SetLibraryStarted();
  RecordMainThread();

  std::vector<std::string> args(argv + 1, argv + argc);
  uint32_t timeout = kDefaultTimeoutMillis;
  if (args.size() >= 2 && args[0] == "--timeout") {
    if (!ParseMillis(args[1], &timeout)) return Usage("--timeout takes milliseconds: " + args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2) return Usage("a pipe and a command are needed");
  const std::string fullName =
      args[0].rfind(kNamedPipePrefix, 0) == 0 ? args[0] : std::string(kNamedPipePrefix) + args[0];

  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false);
  std::string problem;
  if (args[1] == "--file") {
    if (args.size() != 3) return Usage("--file takes one file");
    if (!LoadRequest(args[2], request, &problem)) return Usage(problem);
  } else if (!BuildRequest(std::vector<std::string>(args.begin() + 1, args.end()), request, &problem)) {
    return Usage(problem);
  }

  std::string path;
  if (!platform::FindPipePath(fullName, &path, &problem))
    return Fail(kExitFailed, "cannot use the pipe " + fullName + ": " + problem);
  switch (platform::ProbePipe(path)) {
    case platform::PipeProbeResult::kMissing:
      return Fail(kExitMissing, "no server serves the pipe " + fullName + " (" + path + ")");
    case platform::PipeProbeResult::kRefused:
      return Fail(kExitFailed, "this user may not open the pipe " + fullName + " (" + path + ")");
    case platform::PipeProbeResult::kAnswering:
      break;
  }

  CJexXXmlNamedPipeClient client;
  client.SetName(fullName);
  client.SetRequestTimeLimit(timeout);
  CJexXTinyXmlDoc reply(kXmlCharsetUtf8, false);
  std::string error;
  if (!client.SendRequest(request, reply, &error))
    return Fail(kExitFailed, "no reply on the pipe " + fullName + ": " + error);

  std::string printed;
  if (!reply.PrintUtf8(printed, &error)) return Fail(kExitFailed, "the reply cannot be printed: " + error);
  std::fwrite(printed.data(), 1, printed.size(), stdout);
  const tinyxml2::XMLElement *root = reply.GetRootElement();
  if (CJexXTinyXmlDoc::GetAttributeBool(root, kPipeReturnValueAttribute)) return kExitTrue;
  return Fail(kExitFalse, "the server answered false: " +
                              CJexXTinyXmlDoc::GetAttributeText(root, kPipeReturnMessageAttribute));
}
