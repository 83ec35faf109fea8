/*
 * Applies the process-wide settings the programs need at start. InitProcess ignores SIGPIPE, sets
 * the umask, raises the soft descriptor limit and calls ReturnLargeBlocks, and it keeps going
 * after a failed step. AddError joins the reasons of several failures into one text.
 */
#include "platform/processinit.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/errortext.h"
#include "platform/memory.h"

namespace platform {

namespace {

constexpr mode_t kProcessUmask = 027;
constexpr const char *kNrOpenPath = "/proc/sys/fs/nr_open";

// Appends text to *error after a "; " when reasons are already there, so one failing step does not
// hide another; a null error drops it.
void AddError(std::string *error, const std::string &text) {
  if (error == nullptr) return;
  if (!error->empty()) *error += "; ";
  *error += text;
}

// The largest descriptor count the kernel allows one process; 0 when unknown.
rlim_t ReadNrOpen() {
  std::FILE *file = std::fopen(kNrOpenPath, "re");
  if (file == nullptr) return 0;
  unsigned long long value = 0;
  const bool read = std::fscanf(file, "%llu", &value) == 1;
  std::fclose(file);
  return read ? static_cast<rlim_t>(value) : 0;
}

bool RaiseDescriptorLimit(std::string *error) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    AddError(error, ErrnoText("getrlimit(RLIMIT_NOFILE)", errno));
    return false;
  }
  // For example, a soft limit of 1024 and a hard limit of 4096 give a soft limit of 4096; a hard
  // limit of RLIM_INFINITY takes the value read from nr_open instead.
  rlim_t target = limit.rlim_max;
  // An unlimited hard limit cannot be the soft one: the kernel caps descriptors at nr_open.
  if (target == RLIM_INFINITY) target = ReadNrOpen();
  // A target of 0 (nr_open unreadable) or one not above the current soft limit leaves the limit as
  // it is, so the limit is never lowered.
  if (target == 0 || target <= limit.rlim_cur) return true;
  limit.rlim_cur = target;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    AddError(error, ErrnoText("setrlimit(RLIMIT_NOFILE)", errno));
    return false;
  }
  return true;
}

}  // namespace

bool BlockStopSignals(std::string *error) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // pthread_sigmask returns its error number instead of setting errno, so rc goes to ErrnoText.
  const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) {
    AddError(error, ErrnoText("pthread_sigmask", rc));
    return false;
  }
  return true;
}

bool InitProcess(std::string *error) {
  bool ok = true;
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    AddError(error, ErrnoText("sigaction(SIGPIPE)", errno));
    ok = false;
  }
  umask(kProcessUmask);
  if (!RaiseDescriptorLimit(error)) ok = false;
  ReturnLargeBlocks();
  return ok;
}

}  // namespace platform
