// Small helpers shared by the test programs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <locale>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/memory.h"
#include "platform/mutex.h"
#include "platform/threadsafety.h"

namespace testutil {

// True in a build with AddressSanitizer, whose allocator holds freed memory back: the memory
// figures of such a build say nothing about the program's own.
inline constexpr bool kAddressSanitizer = platform::kSanitizerHeap;

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &Path() const { return m_Path; }
  // Path() + "/" + name.
  std::string File(const std::string &name) const { return m_Path + "/" + name; }

 private:
  std::string m_Path;
};

// The whole content of a file; "" when it cannot be read.
std::string ReadFile(const std::string &path);

// Writes the content, replacing the file; false on failure.
bool WriteFile(const std::string &path, const std::string &content);

// The threads of a test server, one per piece of work: those that finished are joined when the
// next one starts, the others by JoinAll or the destructor. Any thread may Start.
class ServingThreads {
 public:
  ServingThreads() = default;
  ~ServingThreads() { JoinAll(); }
  ServingThreads(const ServingThreads &) = delete;
  ServingThreads &operator=(const ServingThreads &) = delete;

  void Start(std::function<void()> work);
  // Joins every thread, also those that the joined ones start meanwhile.
  void JoinAll();

 private:
  platform::Mutex m_Mutex;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> m_Threads GUARDED_BY(m_Mutex);
};

// A thread that a test starts, joined whichever way the test leaves the guard's scope: a failed
// ASSERT returns at once, and a std::thread still joinable at its end would end the whole test
// program, so that one failure would hide every later test. When the scope is left before Join,
// stop (when given) runs first, so that a thread waiting for the test's signal ends. Declare the
// guard after what the thread uses. The test's thread only.
class JoinedThread {
 public:
  explicit JoinedThread(std::function<void()> body, std::function<void()> stop = nullptr);
  ~JoinedThread();
  JoinedThread(const JoinedThread &) = delete;
  JoinedThread &operator=(const JoinedThread &) = delete;

  // Waits for the body to end (at once when it was joined before); stop does not run.
  void Join();

 private:
  std::function<void()> m_Stop;
  std::thread m_Thread;
};

// Text like the tunnel carries, the same in every run: HTTP requests and JSON with varying numbers.
std::string TunnelText(size_t size);

// The number of non-overlapping occurrences of needle in text.
size_t CountOccurrences(const std::string &text, const std::string &needle);

// What a finished program left: its exit code (the negated signal number when a signal
// ended it, kTimedOut when it had to be killed) and what it wrote to its two streams.
struct ProcessResult {
  int exitCode = 0;
  std::string out;
  std::string err;
};
inline constexpr int kTimedOut = -1000;

// Starts program with the arguments (no shell), its standard output and error going to the
// two files and its input from /dev/null (closed with closeInput); the environment is this
// process's. Returns the pid, or -1 when it could not be started.
pid_t StartProcess(const std::string &program, const std::vector<std::string> &args, const std::string &outFile,
                   const std::string &errFile, bool closeInput = false);
// The same with standard input read from inputFile.
pid_t StartProcessWithInput(const std::string &program, const std::vector<std::string> &args,
                            const std::string &inputFile, const std::string &outFile, const std::string &errFile);
// Waits at most timeoutMillis for the process to end; kills it (SIGKILL) when it does not.
// Returns the exit code, the negated signal number or kTimedOut.
int WaitProcess(pid_t pid, int timeoutMillis);
// StartProcess, WaitProcess and the two streams read back; the stream files go to folder.
ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &args, const std::string &folder,
                         int timeoutMillis, bool closeInput = false);

// Waits at most timeoutMillis for the file to exist.
bool WaitForFile(const std::string &path, int timeoutMillis);
// Copies an executable file, creating the target's folders; false on failure.
bool CopyExecutable(const std::string &from, const std::string &to);
// Makes root a fresh install tree from the staged one: the programs of app/bin and the
// language files that the build stages (not what runs of the staged tree left there,
// such as logs, lang.cfg or databases). False on failure.
bool CopyStagedTree(const std::string &stage, const std::string &root);

// For its lifetime the process formats and reads numbers with "," as decimal separator: the
// C locale becomes de_DE.UTF-8 (scripts/install-deps.sh generates it) and the C++ global
// locale gets a "," decimal point. Both are restored on destruction. Main thread only.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale();
  ~CommaDecimalLocale();
  CommaDecimalLocale(const CommaDecimalLocale &) = delete;
  CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

  // True when the C locale was switched (a missing de_DE.UTF-8 leaves it as it was).
  bool HasCLocale() const { return m_CLocale; }

 private:
  std::string m_SavedCLocale;
  std::locale m_SavedGlobal;
  bool m_CLocale = false;
};

// An environment variable set to value (unset with null) for the object's lifetime, then given
// back its former value or unset again. Set it while no other thread reads the environment.
class ScopedVariable {
 public:
  ScopedVariable(const char *name, const char *value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable &) = delete;
  ScopedVariable &operator=(const ScopedVariable &) = delete;

 private:
  std::string m_Name;
  std::string m_Old;
  bool m_HadValue = false;
};

}  // namespace testutil
