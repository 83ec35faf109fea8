// Child processes: started with posix_spawn, held through a pidfd, told to end with a signal
// sent through that pidfd, and reaped by this process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// How long a process ended with SIGKILL may take to go before its holder gives up waiting.
inline constexpr uint32_t kKilledProcessWaitMillis = 5000;

// Splits a command line into words by the rule Windows programs read their command line with,
// so that texts joined for a Windows command line reach the program as the same words: blanks
// and tabs separate words outside double quotes; a double quote opens or closes a quoted part
// and is removed ("" gives an empty word); 2n backslashes before a double quote give n
// backslashes and the quote keeps its meaning, 2n+1 give n backslashes and a literal quote;
// other backslashes are literal. No shell ever reads the words.
std::vector<std::string> SplitCommandLine(const std::string &commandLine);

enum class SignalResult {
  kSent,
  kGone,    // the process no longer exists
  kFailed,  // the error text says why
};

enum class ProcessWaitResult {
  kExited,   // the process has ended and is reaped (or was reaped elsewhere)
  kTimeout,  // it still runs
  kFailed,   // the wait itself failed; the error text says why
};

// One child process. One thread uses an object at a time.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Release.
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Starts the program at path with args as argv (args[0] is the program's name) in a new
  // session, standard input, output and error on /dev/null, no signal blocked, every signal's
  // action the default one, no descriptor but those three inherited; this process's environment
  // and current folder. The process is held from then on. Fails when a process is held already.
  // False with the reason in *error.
  [[nodiscard]] bool Spawn(const std::string &path, const std::vector<std::string> &args, std::string *error);

  bool IsHeld() const { return m_PidFd >= 0; }
  // The process id; 0 while none is held.
  int32_t GetPid() const { return m_Pid; }

  // Asks the process to end (SIGTERM, which the programs' main loops take as their quit
  // message), or ends it (SIGKILL), through the pidfd. Sent also to a process that has ended
  // but is not reaped yet; kGone once it is reaped or none is held.
  SignalResult PostQuit(std::string *error);
  SignalResult Kill(std::string *error);
  // Waits at most timeoutMillis for the process to end, and reaps it when it has.
  ProcessWaitResult WaitForExit(uint32_t timeoutMillis, std::string *error);
  // The exit code of a reaped process (the negated signal number when a signal ended it);
  // -1 before it is reaped.
  int GetExitCode() const { return m_ExitCode; }

  // Lets go of the process: closes the pidfd. A process that has not ended yet is reaped
  // later, when it has, by a later Spawn or Release of any object.
  void Release();

 private:
  bool TryReap();
  SignalResult SendSignal(int signal, std::string *error);

  int m_PidFd = -1;
  int32_t m_Pid = 0;
  bool m_Reaped = false;
  int m_ExitCode = -1;
};

}  // namespace platform
