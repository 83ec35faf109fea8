// What stands in for the service control manager's record of a service: the state file
// <run dir>/service.<name>.state, holding "pid state", written and locked by the running service
// for its whole life, and the notifications to systemd.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class ServiceLockResult {
  kAcquired,       // this object now holds the file
  kHeldElsewhere,  // a live process (or another open in this one) holds it
  kFailed,         // *error says why
};

// The running service's side of its state file. The lock is an open-file-description write
// lock (fcntl F_OFD_SETLK) on a descriptor opened with O_CLOEXEC: it lasts while the object
// holds the file, or until the process ends, and no child inherits it. One thread at a time.
class ServiceStateFile {
 public:
  ServiceStateFile() = default;
  // Release.
  ~ServiceStateFile();
  ServiceStateFile(const ServiceStateFile &) = delete;
  ServiceStateFile &operator=(const ServiceStateFile &) = delete;

  // Opens (creating it, mode 0600) and locks the state file of the service name, without
  // waiting. The name must be a plain file name. Fails when the object holds a file already, and
  // with "The service state file PATH is not a regular file" for anything else at its path (a
  // FIFO, a folder, a symbolic link), which is never opened in a way that could block.
  [[nodiscard]] ServiceLockResult Acquire(const std::string &name, std::string *error);
  // Replaces the file's content with "<this process's id> <state>\n". False with the reason.
  [[nodiscard]] bool Write(int32_t state, std::string *error);
  // Lets go of the file and its lock; the file stays.
  void Release();
  bool IsHeld() const { return m_Fd >= 0; }

 private:
  int m_Fd = -1;
};

enum class ServiceStateRead {
  kHeld,      // a live process holds the file: *pid and *state are what it wrote
  kNotHeld,   // the file exists but no live process holds it
  kMissing,   // no state file of that name
  kFailed,    // the run folder or the file could not be read; *error says why
};

// Reads the state file of the service name without taking its lock, never blocking: anything
// but a regular file at its path is kFailed. *pid and *state are 0 unless the result is kHeld
// (and also then when the holder has not written yet). Any thread.
[[nodiscard]] ServiceStateRead ReadServiceState(const std::string &name, int32_t *pid, int32_t *state,
                                                std::string *error);

// Asks the process to stop: SIGTERM, the stop control of every program here. False with the
// reason when it cannot be sent. Any thread.
[[nodiscard]] bool SendStopSignal(int32_t pid, std::string *error);

// Sends the state text ("READY=1", "STOPPING=1") to systemd when NOTIFY_SOCKET names its
// socket; true when it was sent, false when there is none to send it to or sending failed
// (*error then says why). Any thread.
bool NotifyServiceManager(const std::string &state, std::string *error);

}  // namespace platform
