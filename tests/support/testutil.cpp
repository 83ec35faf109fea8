/*
 * Holds process, file, thread and environment helpers for the tests. Spawn starts a child with
 * posix_spawn, its standard streams redirected to files and no signal blocked. WaitProcess polls
 * the child up to a deadline and kills it past that, and RunProcess joins the two and reads the
 * output files back. TempDir, ScopedVariable, CommaDecimalLocale and JoinedThread each undo in
 * their destructor what their constructor set up. ServingThreads keeps the threads it starts until
 * JoinAll.
 */
#include "tests/support/testutil.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>


// Passed to posix_spawn, so children get the test's current environment, including changes made by
// ScopedVariable.
extern char **environ;

namespace testutil {

namespace {

constexpr int kPollMillis = 5;

}  // namespace

// Uses TMPDIR when it is set and not empty, else /tmp. mkdtemp rewrites the XXXXXX in place, so it
// needs a writable buffer ending in NUL rather than the string's own data.
TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/brannock-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_Path = buffer.data();
}

// Errors are swallowed so the destructor never throws; a folder that cannot be removed stays
// behind.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_Path, ignored);
}

// A file that cannot be opened gives an empty text, with no error.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// True only when the open, the write and the flush all succeeded.
bool WriteFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

// Seeded with 1, so the same size always gives the same text. Whole records are appended until the
// text is long enough, then the last one is cut at size; size 0 gives an empty text.
std::string TunnelText(size_t size) {
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < size) {
    s += "GET /api/v1/items/" + std::to_string(rng() % 100000) +
         " HTTP/1.1\r\nHost: relay.example\r\nAccept: application/json\r\n\r\n{\"id\":" +
         std::to_string(rng() % 1000000) + ",\"name\":\"item " + std::to_string(rng() % 977) +
         "\",\"tags\":[\"a\",\"b\"],\"price\":" + std::to_string(rng() % 10000) + "}\n";
  }
  s.resize(size);
  return s;
}

// Matches do not overlap, because the search resumes after each one: "aa" occurs once in "aaa". An
// empty needle counts 0.
size_t CountOccurrences(const std::string &text, const std::string &needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); !needle.empty() && at != std::string::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

namespace {

// An empty inputFile closes standard input.
pid_t Spawn(const std::string &program, const std::vector<std::string> &args, const std::string &inputFile,
            const std::string &outFile, const std::string &errFile) {
  // argv points into all, which must live until posix_spawn has used it.
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without an input file, descriptor 0 is closed in the child rather than left as the test's own
  // input.
  if (inputFile.empty())
    posix_spawn_file_actions_addclose(&actions, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
  // Output files are created or truncated, and only their owner may read them (0600).
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts with no signal blocked, whatever the test program blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // The mask takes effect only together with the POSIX_SPAWN_SETSIGMASK flag set next.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // Gives -1 when posix_spawn failed, and pid is not used then.
  return rc == 0 ? pid : -1;
}

}  // namespace

// Each thread sets its own shared flag when work returns, so Start can tell finished threads from
// running ones without blocking on a join.
void ServingThreads::Start(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  platform::MutexLock lock(m_Mutex);
  // Threads that finished are joined here, so that a long run does not pile them up.
  for (auto it = m_Threads.begin(); it != m_Threads.end();) {
    if (it->second->load()) {
      it->first.join();
      it = m_Threads.erase(it);
    } else {
      ++it;
    }
  }
  m_Threads.emplace_back(std::thread([work = std::move(work), done] {
                           work();
                           done->store(true);
                         }),
                         done);
}

// Swaps the list out under the lock and joins outside it, so threads being joined may still call
// Start. The loop repeats until a swap finds no threads, picking up any started in the meantime.
void ServingThreads::JoinAll() {
  for (;;) {
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
    {
      platform::MutexLock lock(m_Mutex);
      threads.swap(m_Threads);
    }
    if (threads.empty()) return;
    for (auto &thread : threads) thread.first.join();
  }
}

JoinedThread::JoinedThread(std::function<void()> body, std::function<void()> stop)
    : m_Stop(std::move(stop)), m_Thread(std::move(body)) {}

// Leaves a thread already joined through Join alone. Otherwise m_Stop, when set, runs first so
// that body can end before the join blocks.
JoinedThread::~JoinedThread() {
  if (!m_Thread.joinable()) return;
  if (m_Stop) m_Stop();
  m_Thread.join();
}

void JoinedThread::Join() {
  if (m_Thread.joinable()) m_Thread.join();
}

// When closeInput is false, standard input becomes /dev/null instead of a closed descriptor.
pid_t StartProcess(const std::string &program, const std::vector<std::string> &args, const std::string &outFile,
                   const std::string &errFile, bool closeInput) {
  return Spawn(program, args, closeInput ? std::string() : "/dev/null", outFile, errFile);
}

pid_t StartProcessWithInput(const std::string &program, const std::vector<std::string> &args,
                            const std::string &inputFile, const std::string &outFile, const std::string &errFile) {
  return Spawn(program, args, inputFile, outFile, errFile);
}

// Returns the exit code, or the negative signal number for a child a signal ended (-9 after
// SIGKILL). A pid that cannot be waited for also gives kTimedOut. Past the deadline the child is
// killed and reaped.
int WaitProcess(pid_t pid, int timeoutMillis) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (done < 0) return kTimedOut;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
  }
}

ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &args, const std::string &folder,
                         int timeoutMillis, bool closeInput) {
  const std::string out = folder + "/stdout.txt";
  const std::string err = folder + "/stderr.txt";
  ProcessResult result;
  const pid_t pid = StartProcess(program, args, out, err, closeInput);
  // A child that did not start counts as kTimedOut; the output files are read even then.
  result.exitCode = pid < 0 ? kTimedOut : WaitProcess(pid, timeoutMillis);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

bool WaitForFile(const std::string &path, int timeoutMillis) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
  }
  return true;
}

// Creates the destination folder first. Errors go to ec, so nothing throws.
bool CopyExecutable(const std::string &from, const std::string &to) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
}

// Stops with false at the first failure. The language files are copied without overwrite, so a
// root that already has one of them fails.
bool CopyStagedTree(const std::string &stage, const std::string &root) {
  for (const char *program : {"BrannockService", "BrannockDaemon"})
    if (!CopyExecutable(stage + "/app/bin/" + program, root + "/app/bin/" + program)) return false;
  std::error_code ec;
  std::filesystem::create_directories(root + "/lang", ec);
  for (const char *file : {"lang.default.cfg", "jexx_lang.chs", "Brannock_lang.chs"})
    if (!std::filesystem::copy_file(stage + "/lang/" + file, root + "/lang/" + file, ec)) return false;
  return true;
}

namespace {

// Uses a decimal comma, a dot between thousands and groups of three, so streams that take the
// global locale write 1234567 as 1.234.567 and 2.5 as 2,5.
class CommaDecimalPoint : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

}  // namespace

// Saves both locales for the destructor. m_CLocale records whether the C library's locale could be
// switched, since that locale may not be installed; the C++ global locale is switched either way.
CommaDecimalLocale::CommaDecimalLocale() : m_SavedGlobal(std::locale()) {
  const char *current = std::setlocale(LC_ALL, nullptr);
  m_SavedCLocale = current != nullptr ? current : "C";
  m_CLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  std::locale::global(std::locale(std::locale::classic(), new CommaDecimalPoint));
}

CommaDecimalLocale::~CommaDecimalLocale() {
  std::locale::global(m_SavedGlobal);
  std::setlocale(LC_ALL, m_SavedCLocale.c_str());
}

// A null value unsets the variable. The old value is copied before setenv, which may replace the
// text getenv pointed to.
ScopedVariable::ScopedVariable(const char *name, const char *value) : m_Name(name) {
  const char *old = std::getenv(name);
  m_HadValue = old != nullptr;
  if (m_HadValue) m_Old = old;
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// Puts the saved value back, or removes the variable when it had none before.
ScopedVariable::~ScopedVariable() {
  if (m_HadValue)
    setenv(m_Name.c_str(), m_Old.c_str(), 1);
  else
    unsetenv(m_Name.c_str());
}

}  // namespace testutil
