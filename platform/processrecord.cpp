#include "platform/processrecord.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "platform/clock.h"
#include "platform/errortext.h"
#include "platform/rundir.h"

namespace platform {

namespace {

constexpr const char *kBootIdPath = "/proc/sys/kernel/random/boot_id";
constexpr const char *kBootLinePrefix = "boot ";
constexpr const char *kNewFileSuffix = ".new";
constexpr const char *kDeletedSuffix = " (deleted)";
constexpr mode_t kRecordMode = 0600;
// A record lists at most some thousand processes; a longer file is no record of ours.
constexpr size_t kRecordMaxBytes = 1024 * 1024;
// The start time is the 22nd field of /proc/PID/stat, the 20th after the command's ")".
constexpr int kStartTimeFieldAfterCommand = 20;

int PidFdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidFdSendSignal(int pidFd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
}

// The whole of a small file that must be a regular file: never blocks on a FIFO or a device.
// *missing (may be null) says that it does not exist. False with the reason.
bool ReadSmallFile(const std::string &path, std::string *text, bool *missing, std::string *error) {
  if (missing != nullptr) *missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (missing != nullptr && errno == ENOENT) *missing = true;
    SetError(error, ErrnoText("open(" + path + ")", errno));
    return false;
  }
  struct stat info{};
  bool read = fstat(fd, &info) == 0;
  if (!read) SetError(error, ErrnoText("fstat(" + path + ")", errno));
  if (read && !S_ISREG(info.st_mode)) {
    SetError(error, path + " is not a regular file");
    read = false;
  }
  text->clear();
  char buffer[4096];
  while (read) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(error, ErrnoText("read(" + path + ")", errno));
      read = false;
    } else if (text->size() + static_cast<size_t>(n) > kRecordMaxBytes) {
      SetError(error, path + " is too long");
      read = false;
    } else {
      text->append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return read;
}

std::string BootId() {
  std::string text;
  if (!ReadSmallFile(kBootIdPath, &text, nullptr, nullptr)) return std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string RecordPath(const std::string &fileName, std::string *error) {
  if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos) {
    SetError(error, "Not a plain file name: " + fileName);
    return std::string();
  }
  std::string folder;
  if (!GetRunDirectory(&folder, error)) return std::string();
  return folder + "/" + fileName;
}

// Whether the live process pid runs the program at path: its executable is that file, or was
// until the file was replaced.
bool RunsProgram(int32_t pid, const std::string &path) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return false;
  std::string program(target, static_cast<size_t>(length));
  const std::string deleted = kDeletedSuffix;
  if (program.size() > deleted.size() && program.compare(program.size() - deleted.size(), deleted.size(), deleted) == 0)
    program.resize(program.size() - deleted.size());
  char resolved[PATH_MAX];
  const std::string expected = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  return program == expected;
}

// Waits until every pidfd of the list is readable (its process ended) or the time passes;
// removes those that ended from the list and closes them.
void WaitForEnds(std::vector<int> *pidFds, uint32_t limitMillis) {
  const uint64_t start = GetMonotonicMillis();
  while (!pidFds->empty()) {
    const uint64_t passed = GetMonotonicMillis() - start;
    if (passed >= limitMillis) return;
    std::vector<pollfd> fds;
    for (const int fd : *pidFds) fds.push_back({fd, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(limitMillis - passed));
    if (ready < 0 && errno != EINTR) return;
    for (const pollfd &fd : fds) {
      if (fd.revents == 0) continue;
      close(fd.fd);
      pidFds->erase(std::find(pidFds->begin(), pidFds->end(), fd.fd));
    }
  }
}

}  // namespace

bool GetProcessIdentity(int32_t pid, RecordedProcess *process) {
  if (pid <= 0) return false;
  std::string text;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", &text, nullptr, nullptr)) return false;
  // The command may hold blanks and parentheses: the fields go on after its last ")".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 0; i < kStartTimeFieldAfterCommand && fields >> field; ++i) {
  }
  if (!fields) return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
  if (errno != 0 || end == field.c_str() || *end != '\0') return false;
  process->pid = pid;
  process->startTicks = ticks;
  return true;
}

bool ProcessRecord::Open(const std::string &fileName, std::string *error) {
  const std::string path = RecordPath(fileName, error);
  if (path.empty()) return false;
  MutexLock lock(m_Mutex);
  m_Path = path;
  m_Processes.clear();
  // What an earlier owner recorded is over: its processes were ended or are no more.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    SetError(error, ErrnoText("unlink(" + path + ")", errno));
    return false;
  }
  return true;
}

bool ProcessRecord::Add(int32_t pid, std::string *error) {
  RecordedProcess process;
  if (!GetProcessIdentity(pid, &process)) return true;  // gone already: nothing to end later
  MutexLock lock(m_Mutex);
  m_Processes.push_back(process);
  return Write(error);
}

bool ProcessRecord::Remove(int32_t pid, std::string *error) {
  MutexLock lock(m_Mutex);
  const auto recorded = std::find_if(m_Processes.begin(), m_Processes.end(),
                                     [pid](const RecordedProcess &process) { return process.pid == pid; });
  if (recorded == m_Processes.end()) return true;
  m_Processes.erase(recorded);
  return Write(error);
}

std::vector<RecordedProcess> ProcessRecord::GetProcesses() {
  MutexLock lock(m_Mutex);
  return m_Processes;
}

bool ProcessRecord::Write(std::string *error) {
  if (m_Path.empty()) {
    SetError(error, "The process record is not open");
    return false;
  }
  if (m_Processes.empty()) {
    if (unlink(m_Path.c_str()) == 0 || errno == ENOENT) return true;
    SetError(error, ErrnoText("unlink(" + m_Path + ")", errno));
    return false;
  }
  std::string text = kBootLinePrefix + BootId() + "\n";
  for (const RecordedProcess &process : m_Processes)
    text += std::to_string(process.pid) + " " + std::to_string(process.startTicks) + "\n";
  const std::string newPath = m_Path + kNewFileSuffix;
  const int fd = open(newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kRecordMode);
  if (fd < 0) {
    SetError(error, ErrnoText("open(" + newPath + ")", errno));
    return false;
  }
  struct stat info{};
  bool written = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!written) SetError(error, newPath + " is not a regular file");
  if (written && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    SetError(error, ErrnoText("write(" + newPath + ")", errno));
    written = false;
  }
  close(fd);
  if (written && rename(newPath.c_str(), m_Path.c_str()) != 0) {
    SetError(error, ErrnoText("rename(" + newPath + ")", errno));
    written = false;
  }
  if (!written) unlink(newPath.c_str());
  return written;
}

bool EndRecordedProcesses(const std::string &fileName, const std::string &programPath, uint32_t stopMillis,
                          uint32_t killMillis, int *ended, std::string *error) {
  *ended = 0;
  const std::string path = RecordPath(fileName, error);
  if (path.empty()) return false;
  std::string text;
  bool missing = false;
  if (!ReadSmallFile(path, &text, &missing, error)) return missing;
  std::istringstream lines(text);
  std::string line;
  // A record of another boot names processes that are gone; their ids mean nothing now.
  if (!std::getline(lines, line) || line != kBootLinePrefix + BootId()) return true;
  std::vector<int> told;
  while (std::getline(lines, line)) {
    RecordedProcess recorded;
    unsigned long long ticks = 0;
    if (std::sscanf(line.c_str(), "%d %llu", &recorded.pid, &ticks) != 2 || recorded.pid <= 0) continue;
    recorded.startTicks = ticks;
    // The pidfd holds on to the process of that id now; the checks that follow are about that
    // process, so a signal never reaches one that took the id afterwards.
    const int pidFd = PidFdOpen(recorded.pid);
    if (pidFd < 0) continue;
    RecordedProcess now;
    if (!GetProcessIdentity(recorded.pid, &now) || now.startTicks != recorded.startTicks ||
        !RunsProgram(recorded.pid, programPath) || PidFdSendSignal(pidFd, SIGTERM) != 0) {
      close(pidFd);
      continue;
    }
    told.push_back(pidFd);
  }
  *ended = static_cast<int>(told.size());
  WaitForEnds(&told, stopMillis);
  for (const int pidFd : told) (void)PidFdSendSignal(pidFd, SIGKILL);
  WaitForEnds(&told, killMillis);
  for (const int pidFd : told) close(pidFd);
  return true;
}

}  // namespace platform
