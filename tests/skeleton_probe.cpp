// A program built on the application skeleton. The skeleton tests run copies of it; its
// first argument picks what its hooks do, and it reports on standard output.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/jexxapp.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxsystem.h"
#include "foundation/jexxthread.h"
#include "foundation/jexxtimeout.h"
#include "ipc/jexxprocess.h"

// Declared here for posix_spawn in SpawnChild, which passes this process's environment on to
// /bin/sleep.
extern char **environ;

namespace {

// How long the first "instance" copy waits for the release file before giving up with exit code 3;
// the test's own waits are longer, at 30000 ms.
constexpr int kReleaseWaitMillis = 20000;

// Flushes after every line, so the lines written before an _exit in AfterStart, or before an
// exception ends the process, still reach the file the test reads.
void Say(const std::string &line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The test only waits for the file to exist; the process id written into it is never compared.
void Touch(const std::string &path) { std::ofstream(path) << getpid() << "\n"; }

// Polls every 10 ms and returns true at once if the file is already there; with millis 20000 it
// gives up after about 2000 checks.
bool WaitForFile(const std::string &path, int millis) {
  for (int waited = 0; !std::filesystem::exists(path); waited += 10) {
    if (waited >= millis) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Locked and unlocked before the library is started.
CJexXLock g_EarlyLock;
// Set only in PreStart, so it stays null in every mode but "pre-start", which reads and deletes it
// in AfterStart.
CJexXTimeout *g_EarlyTimeout = nullptr;

// Runs from main before ProgramMain; the test expects id=-1, ticks=0, timeout-start=0 and
// post-quit=0 here, and one emergency-log line each for the Lock and Unlock.
void PreStart() {
  g_EarlyLock.Lock();
  g_EarlyLock.Unlock();
  g_EarlyTimeout = new CJexXTimeout(true);
  Say("pre-start id=" + std::to_string(GetCallingThreadId()) + " ticks=" + std::to_string(GetTicks()) +
      " timeout-start=" + std::to_string(g_EarlyTimeout->GetStartTick()) +
      " post-quit=" + std::to_string(PostQuitToMainThread()));
}

// Reports whether another thread can take g_EarlyLock now (a lock left held would block it).
void AfterStart() {
  // Atomic because the other thread sets it while this thread polls it.
  std::atomic<bool> locked{false};
  std::thread other([&] {
    g_EarlyLock.Lock();
    locked = true;
    g_EarlyLock.Unlock();
  });
  // Waits at most 5000 ms in steps of 10 ms.
  for (int waited = 0; !locked && waited < 5000; waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!locked) {
    Say("lock held");
    std::fflush(stdout);
    // _exit ends the process without joining other, which is still blocked in Lock; returning
    // instead would destroy a joinable std::thread, and that calls std::terminate.
    _exit(99);
  }
  other.join();
  // id-recorded is 1 when GetCallingThreadId on the main thread equals the process id.
  Say("after lock-free=1 id-recorded=" + std::to_string(GetCallingThreadId() == getpid()) +
      " early-timeout-expired=" + std::to_string(g_EarlyTimeout->IsExpired(1)));
  delete g_EarlyTimeout;
}

void SayProcessState() {
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  struct sigaction pipe {};
  // With no new action given, sigaction only reads the current handler for SIGPIPE.
  sigaction(SIGPIPE, nullptr, &pipe);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  char octal[8];
  // Three octal digits: a mask of 027 prints as "027", which is the value the test expects.
  std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mask));
  Say(std::string("umask=") + octal + " sigpipe-ignored=" + std::to_string(pipe.sa_handler == SIG_IGN) +
      " nofile-at-hard=" + std::to_string(files.rlim_cur == files.rlim_max || files.rlim_max == RLIM_INFINITY) +
      " stop-signals-blocked=" +
      std::to_string(sigismember(&blocked, SIGTERM) && sigismember(&blocked, SIGINT) && sigismember(&blocked, SIGHUP)));
}

// Starts /bin/sleep as a child that outlives this process and writes its pid to the file.
bool SpawnChild(const std::string &pidFile) {
  // posix_spawn takes a non-const argv, so the words are held in writable arrays.
  char program[] = "/bin/sleep";
  char seconds[] = "30";
  char *argv[] = {program, seconds, nullptr};
  pid_t pid = -1;
  // The child is never waited for; it keeps running after this process ends, and the pid file is
  // written only when the spawn succeeded.
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  std::ofstream(pidFile) << pid << "\n";
  return true;
}

// Every hook prints its name, so the test can check the order of the calls from standard output
// alone.
class CProbeApp : public CJexXApp {
 public:
  bool Init() override {
    Say("Init");
    // Only "init-false" fails Init; the test shows that Main is then skipped while both clean-up
    // hooks still run.
    return GetParam(1) != "init-false";
  }

  void OnAnotherInstance() override { Say("OnAnotherInstance"); }

  void BeforeCleanup() override {
    Say("BeforeCleanup");
    // Opened and set here so that AfterCleanup can show the library clean-up ran in between.
    if (!GetJexXLog().Open("") || !SetThreadLanguage("probe")) Say("BeforeCleanup set-up failed");
  }

  void AfterCleanup() override {
    // The tests always expect log-open=0 and languages-freed=1, which shows that the library
    // clean-up closed the log and dropped the thread language between the two hooks.
    Say("AfterCleanup log-open=" + std::to_string(!GetJexXLog().GetFilePath().empty()) +
        " languages-freed=" + std::to_string(GetThreadLanguage() != "probe"));
  }

  int32_t Main() override {
    const std::string mode = GetParam(1);
    Say("Main");
    // A missing or non-numeric second parameter makes std::stoi throw.
    if (mode == "exit") return std::stoi(GetParam(2));
    if (mode == "params") {
      // Runs from -1 to the count plus one to show the indexes out of range; with "params", "two
      // words" and "" the count is 3, so indexes -1 to 4 are printed.
      for (int32_t i = -1; i <= GetParamCount() + 1; ++i) Say("param " + std::to_string(i) + "=[" + GetParam(i) + "]");
      return 0;
    }
    if (mode == "throw" || mode == "throw-other") {
      SetTitle("Probe Title");
      // The thread sleeps 300 ms, so it is still running when Main throws; "thread finished" in
      // the output shows the process waited for it.
      const bool started = StartNamedThread(
          "late",
          [](void *, CJexXThread *) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Say("thread finished");
          },
          nullptr, nullptr);
      if (!started) Say("thread start failed");
      if (mode == "throw") throw std::runtime_error("probe main failed");
      // Not a std::exception, so the test sees the title followed by an empty message.
      throw 42;
    }
    if (mode == "instance") {
      Say("another=" + std::to_string(IsAnotherInstance()));
      // Only the copy that holds the instance lock marks itself ready and waits for the release; a
      // second copy returns at once.
      if (!IsAnotherInstance()) {
        Touch(GetParam(2));
        if (!WaitForFile(GetParam(3), kReleaseWaitMillis)) return 3;
      }
      return 0;
    }
    if (mode == "child") {
      Say("another=" + std::to_string(IsAnotherInstance()));
      // Exit code 3 means posix_spawn failed.
      return SpawnChild(GetParam(2)) ? 0 : 3;
    }
    if (mode == "signal-early") {
      // The signal is raised before the loop starts; the test expects the loop to end anyway and
      // Main to return 5.
      kill(getpid(), SIGTERM);
      RunMessageLoop();
      Say("loop ended");
      return 5;
    }
    if (mode == "wait-signal") {
      Touch(GetParam(2));
      RunMessageLoop();
      Say("loop ended");
      return 6;
    }
    if (mode == "post-quit") {
      // The quit is posted after 50 ms from a thread that is not the main one.
      const bool started = StartThread(
          [](void *, CJexXThread *) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            PostQuitToMainThread();
          },
          nullptr, nullptr);
      if (!started) return 4;
      RunMessageLoop();
      Say("loop ended");
      return 7;
    }
    if (mode == "state") {
      SayProcessState();
      Say("status=" + std::to_string(GetProcessStatusCell().GetValue()));
      return 0;
    }
    if (mode == "error-texts") {
      for (const int32_t code : {ENOENT, EACCES, 99999, -1}) Say(std::to_string(code) + "=" + GetSystemErrorText(code));
      errno = EPIPE;
      const std::string last = GetLastErrorText();
      Say("last=" + last + " errno-kept=" + std::to_string(errno == EPIPE));
      return 0;
    }
    if (mode == "pre-start") {
      AfterStart();
      return 0;
    }
    // Any unknown mode returns 2.
    return 2;
  }
};

CProbeApp g_App;

}  // namespace

int main(int argc, char **argv) {
  // Only "pre-start" uses the locks and the clock before ProgramMain starts the library.
  if (argc > 1 && std::string(argv[1]) == "pre-start") PreStart();
  return ProgramMain(argc, argv);
}
