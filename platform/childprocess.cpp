/*
 * Starts child processes with posix_spawn, holds each through a pidfd, signals it through that
 * pidfd and reaps it with waitpid. Spawn fills a SpawnSetup (new session, empty signal mask,
 * default signal actions, standard streams on /dev/null, higher descriptors closed), spawns, then
 * opens the pidfd. WaitForExit polls the pidfd and calls TryReap once it turns readable. Release
 * moves a child that has not ended to a process-wide pending list, which ReapPending sweeps under
 * a mutex on each Spawn and Release of any object.
 */
#include "platform/childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/errortext.h"
#include "platform/mutex.h"

// The environment of this process, handed unchanged to every program started by Spawn or
// ExecProgram.
extern char **environ;

namespace platform {

namespace {

constexpr const char *kNullDevice = "/dev/null";
constexpr int kFirstInheritedLimit = 3;  // descriptors from here on are closed in the child

// glibc's own wrappers of these two calls lack C linkage in C++ on this system.
int PidFdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// No siginfo and no flags; returns 0, or -1 with errno set as the raw system call does.
int PidFdSendSignal(int pidFd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
}

// Children that were let go before they ended; reaped when they have.
struct PendingChildren {
  Mutex mutex;
  // Shared by every ChildProcess object, so each access holds the mutex.
  std::vector<pid_t> pids GUARDED_BY(mutex);
};

PendingChildren &Pending() {
  // Allocated once and never deleted, so the list stays usable even from objects destroyed while
  // the program exits.
  static PendingChildren *pending = new PendingChildren;
  return *pending;
}

void ReapPending() {
  PendingChildren &pending = Pending();
  MutexLock guard(pending.mutex);
  pending.pids.erase(std::remove_if(pending.pids.begin(), pending.pids.end(),
                                    [](pid_t pid) {
                                      int status = 0;
                                      // WNOHANG: a child still running gives 0 and stays in the
                                      // list.
                                      const pid_t done = waitpid(pid, &status, WNOHANG);
                                      // ECHILD means the id is no longer a child of this process,
                                      // so it is dropped rather than kept forever.
                                      return done == pid || (done < 0 && errno == ECHILD);
                                    }),
                     pending.pids.end());
}

void AddPending(pid_t pid) {
  PendingChildren &pending = Pending();
  MutexLock guard(pending.mutex);
  pending.pids.push_back(pid);
}

// Owns the spawn attributes and file actions for the duration of one spawn.
class SpawnSetup {
 public:
  SpawnSetup() {
    // Both inits run even when the first fails; m_Ready is true only when both succeeded, and
    // Prepare then reports ENOMEM.
    m_Ready = posix_spawn_file_actions_init(&m_Actions) == 0;
    m_Ready = posix_spawnattr_init(&m_Attributes) == 0 && m_Ready;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&m_Actions);
    posix_spawnattr_destroy(&m_Attributes);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;

  // 0, or the error number of the first step that failed.
  int Prepare() {
    if (!m_Ready) return ENOMEM;
    sigset_t none;
    sigemptyset(&none);
    // Every signal whose action this process changed (SIGPIPE ignored, for one) goes back to
    // the default; the stop signals this process blocks are unblocked.
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    // The child starts with nothing blocked, whatever the spawning thread blocks.
    int rc = posix_spawnattr_setsigmask(&m_Attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&m_Attributes, &all);
    if (rc == 0)
      rc = posix_spawnattr_setflags(&m_Attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&m_Actions, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&m_Actions, STDOUT_FILENO, kNullDevice, O_WRONLY, 0);
    // Runs after the open of descriptor 1, so standard error becomes a copy of the /dev/null
    // output.
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&m_Actions, STDOUT_FILENO, STDERR_FILENO);
    // Descriptors are close-on-exec already; this also covers any a library opened without it.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&m_Actions, kFirstInheritedLimit);
    // Each step runs only while rc is 0, so this is the error of the first failed step.
    return rc;
  }

  const posix_spawn_file_actions_t *Actions() const { return &m_Actions; }
  const posix_spawnattr_t *Attributes() const { return &m_Attributes; }

 private:
  bool m_Ready = false;
  posix_spawn_file_actions_t m_Actions;
  posix_spawnattr_t m_Attributes;
};

}  // namespace

void ExecProgram(const std::string &path, const std::vector<std::string> &args, std::string *error) {
  std::vector<char *> argv;
  // execve wants non-const pointers; args outlives the call, so the pointers stay valid.
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  // Returns only when it failed; on success this process image is gone, so the error is set only
  // on failure.
  execve(path.c_str(), argv.data(), environ);
  SetError(error, ErrnoText("execve " + path, errno));
}

std::vector<std::string> SplitCommandLine(const std::string &commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  size_t i = 0;
  while (i < commandLine.size()) {
    const char c = commandLine[i];
    // Blanks inside quotes fall through and become part of the word.
    if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    // A whole run of backslashes is taken at once, because its meaning depends on whether a double
    // quote follows it.
    if (c == '\\') {
      size_t backslashes = 0;
      while (i < commandLine.size() && commandLine[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < commandLine.size() && commandLine[i] == '"') {
        // Example: three backslashes then a quote append one backslash and a literal quote; two
        // append one backslash and leave i on the quote, which the next pass takes as opening or
        // closing.
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word += '"';
          ++i;
        }
      } else {
        // No quote follows (or the text ends): every backslash is kept, so a trailing backslash
        // survives.
        word.append(backslashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      // The quote is dropped, but inWord is already set, so "" still yields an empty word.
      quoted = !quoted;
      ++i;
      continue;
    }
    word += c;
    ++i;
  }
  // A quote left open just ends with the text; its word is kept.
  if (inWord) words.push_back(word);
  return words;
}

ChildProcess::~ChildProcess() { Release(); }

bool ChildProcess::Spawn(const std::string &path, const std::vector<std::string> &args, std::string *error) {
  if (IsHeld()) {
    SetError(error, "A process is held already");
    return false;
  }
  // Each Spawn also reaps released children that have ended since, so they do not stay zombies.
  ReapPending();
  // A mutable copy, because argv needs char pointers into strings that live until posix_spawn
  // returns; empty args give argv of just the path.
  std::vector<std::string> words = args.empty() ? std::vector<std::string>{path} : args;
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  int rc = setup.Prepare();
  if (rc != 0) {
    SetError(error, ErrnoText("posix_spawn set-up", rc));
    return false;
  }
  pid_t pid = 0;
  rc = posix_spawn(&pid, path.c_str(), setup.Actions(), setup.Attributes(), argv.data(), environ);
  if (rc != 0) {
    // posix_spawn returns its error number instead of setting errno, so rc is what gets reported.
    SetError(error, ErrnoText("posix_spawn(" + path + ")", rc));
    return false;
  }
  // The child cannot be reaped before this, so its id still names it here.
  const int pidFd = PidFdOpen(pid);
  if (pidFd < 0) {
    // Saved first, because kill and waitpid may change errno.
    const int err = errno;
    // A child without a pidfd cannot be held, so it is ended and waited for here rather than left
    // running or as a zombie.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    SetError(error, ErrnoText("pidfd_open", err));
    return false;
  }
  m_PidFd = pidFd;
  m_Pid = static_cast<int32_t>(pid);
  // Reset on each spawn so the state of an earlier reaped child does not carry over.
  m_Reaped = false;
  m_ExitCode = -1;
  return true;
}

SignalResult ChildProcess::SendSignal(int signal, std::string *error) {
  // A reaped child is reported gone without a system call.
  if (!IsHeld() || m_Reaped) return SignalResult::kGone;
  if (PidFdSendSignal(m_PidFd, signal) == 0) return SignalResult::kSent;
  // ESRCH from the kernel counts as the process being gone, not as a failure.
  if (errno == ESRCH) return SignalResult::kGone;
  SetError(error, ErrnoText("pidfd_send_signal", errno));
  return SignalResult::kFailed;
}

SignalResult ChildProcess::PostQuit(std::string *error) { return SendSignal(SIGTERM, error); }

SignalResult ChildProcess::Kill(std::string *error) { return SendSignal(SIGKILL, error); }

bool ChildProcess::TryReap() {
  if (m_Reaped) return true;
  int status = 0;
  const pid_t done = waitpid(static_cast<pid_t>(m_Pid), &status, WNOHANG);
  if (done == static_cast<pid_t>(m_Pid)) {
    m_Reaped = true;
    // Example: a child that calls exit(3) gives 3, one ended by SIGKILL gives -9; any other status
    // leaves -1.
    m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    return true;
  }
  // ECHILD: the child was reaped elsewhere, so it counts as reaped while the exit code stays -1.
  if (done < 0 && errno == ECHILD) {
    m_Reaped = true;
    return true;
  }
  return false;
}

ProcessWaitResult ChildProcess::WaitForExit(uint32_t timeoutMillis, std::string *error) {
  if (!IsHeld()) {
    SetError(error, "No process is held");
    return ProcessWaitResult::kFailed;
  }
  // A child that has already ended returns at once without polling.
  if (TryReap()) return ProcessWaitResult::kExited;
  pollfd fd{m_PidFd, POLLIN, 0};
  int ready;
  do {
    // Clamped so a timeout above INT32_MAX does not turn negative, which poll takes as waiting
    // forever.
    ready = poll(&fd, 1, static_cast<int>(std::min<uint32_t>(timeoutMillis, INT32_MAX)));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    SetError(error, ErrnoText("poll(pidfd)", errno));
    return ProcessWaitResult::kFailed;
  }
  // The pidfd turns readable when the process ends; the reap right after cannot miss it.
  if (ready > 0 && TryReap()) return ProcessWaitResult::kExited;
  // Covers both poll timing out and a readable pidfd whose reap did not succeed.
  return ProcessWaitResult::kTimeout;
}

void ChildProcess::Release() {
  if (!IsHeld()) return;
  // A child still running is left for ReapPending instead of waited for, so Release never blocks.
  if (!TryReap()) AddPending(static_cast<pid_t>(m_Pid));
  close(m_PidFd);
  // With the pidfd at -1, IsHeld is false and the object can Spawn again.
  m_PidFd = -1;
  m_Pid = 0;
  // Also sweeps children released by other objects.
  ReapPending();
}

}  // namespace platform
