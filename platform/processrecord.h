// A record, in the run-time folder, of the processes a program started and still runs, so that a
// later life of the program can end those that an earlier one left behind when it was killed
// without its stop (SIGKILL outside systemd, whose control group would end them anyway).
//
// The file holds the boot it belongs to, then one line per process: its id and its start time
// in clock ticks after boot (/proc/PID/stat). Together they name one process of one boot, so a
// process id that the system has given to another process meanwhile is never taken for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/threadsafety.h"

namespace platform {

// One process as the record keeps it.
struct RecordedProcess {
  int32_t pid = 0;
  uint64_t startTicks = 0;
};

// The identity of the live process pid; false when there is none (or it cannot be read).
[[nodiscard]] bool GetProcessIdentity(int32_t pid, RecordedProcess *process);

// The record's file <run dir>/<fileName>. The owner adds each process it starts and removes each
// that ended; each change replaces the whole file at once (a new file renamed over it), so a
// process killed at any moment leaves a whole record; the file is removed when the last process
// leaves it. Any thread.
class ProcessRecord {
 public:
  ProcessRecord() = default;
  ProcessRecord(const ProcessRecord &) = delete;
  ProcessRecord &operator=(const ProcessRecord &) = delete;

  // Names the file (a plain file name in the run-time folder, created when missing) and
  // forgets the processes known so far; writes nothing yet. False with the reason.
  [[nodiscard]] bool Open(const std::string &fileName, std::string *error);
  // Adds the live process pid (nothing for one that is gone already) or removes it, and writes
  // the file. False with the reason when the file cannot be written (the process still counts:
  // the next change writes it again), or before Open.
  [[nodiscard]] bool Add(int32_t pid, std::string *error);
  [[nodiscard]] bool Remove(int32_t pid, std::string *error);
  // The processes recorded now.
  std::vector<RecordedProcess> GetProcesses();

 private:
  bool Write(std::string *error) REQUIRES(m_Mutex);

  Mutex m_Mutex;
  std::string m_Path GUARDED_BY(m_Mutex);
  std::vector<RecordedProcess> m_Processes GUARDED_BY(m_Mutex);
};

// Ends the processes that the record file <run dir>/<fileName> names and that still run the
// program at programPath, as its earlier owner left them: SIGTERM to each at once, a wait of at
// most stopMillis for all of them to end, then SIGKILL to those left and a wait of at most
// killMillis. A process of another boot, one whose start time differs (its id was reused) and
// one that runs another program are left alone. The file stays (the caller's record replaces
// it). *ended: how many processes were told to end. A missing file ends nothing. False with the
// reason when the file cannot be read or is no regular file.
[[nodiscard]] bool EndRecordedProcesses(const std::string &fileName, const std::string &programPath, uint32_t stopMillis,
                                        uint32_t killMillis, int *ended, std::string *error);

}  // namespace platform
