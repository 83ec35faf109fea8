// Stores the forwarding server's login options in a mapping database, since no pipe command
// sets them: the server's address, the account's user name and its password, enciphered under
// the login key (BRANNOCK_LOGIN_KEY, the same as the manager's).
//
//   brannock_set_login [--database FILE] HOST USERNAME
//
// The password is read from standard input: one line, typed without echo at a terminal (a
// process's arguments are public, so it is never an argument). It is not shown or logged.
// FILE is by default Brannock.bndb in the install tree's Database folder.
//
// Exit codes: 0 stored; 2 wrong arguments or no password; 3 the database could not be opened
// or written.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/jexxlock.h"
#include "foundation/jexxthread.h"
#include "ipc/apppubdefs.h"
#include "manager/jexxtcpforwardingclient.h"
#include "storage/jexxbrannockdb.h"

namespace {

constexpr const char *kProgram = "brannock_set_login";
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;

int Usage(const std::string &problem) {
  std::fprintf(stderr,
               "%s: %s\n"
               "usage: %s [--database FILE] HOST USERNAME   (the password comes on standard input)\n",
               kProgram, problem.c_str(), kProgram);
  return kExitUsage;
}

// One line of standard input without its line end; at a terminal asked for with echo off.
bool ReadPassword(std::string *password) {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::fprintf(stderr, "Password: ");
    std::fflush(stderr);
    (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    const bool read = static_cast<bool>(std::getline(std::cin, *password));
    (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
    if (!read) return false;
  } else if (!std::getline(std::cin, *password)) {
    return false;
  }
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  SetLibraryStarted();
  RecordMainThread();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string path = GetDatabaseFolder() + kBrannockDbFileName;
  if (args.size() >= 2 && args[0] == "--database") {
    path = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) return Usage("expected HOST and USERNAME");
  CJexXLoginSettings settings;
  settings.host = args[0];
  settings.userName = args[1];
  if (settings.host.empty() || settings.userName.empty()) return Usage("HOST and USERNAME may not be empty");
  if (!ReadPassword(&settings.password) || settings.password.empty())
    return Usage("no password on standard input");

  CJexXBrannockDb database;
  std::string error;
  if (!database.OpenFile(path, &error) || !WriteLoginSettings(database, settings, &error)) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, path.c_str(), error.c_str());
    return kExitFailed;
  }
  database.Close();
  std::fprintf(stderr, "%s: the login options are stored in %s\n", kProgram, path.c_str());
  return 0;
}
