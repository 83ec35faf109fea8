// Unix stream sockets in the run-time folder: the stand-in for named pipes. A pipe's full
// name keeps its "\\.\pipe\NAME" form; GetPipePath maps it to the socket "<run dir>/NAME".
// Never the abstract socket namespace: the file's mode and group decide who may connect.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pipeaccess.h"

namespace platform {

// The prefix of every pipe's full name.
inline constexpr const char *kPipeNamePrefix = "\\\\.\\pipe\\";
// Clients that may wait to be taken while a listener holds as many as it serves at once.
inline constexpr int kPipeListenBacklog = 255;

// Maps a full pipe name to its socket path for a server: in the run-time folder of
// GetRunDirectory, which is created when missing. The name after the prefix must be a plain
// file name (not empty, no "/", not "." or "..") and the path must fit a socket address. False
// with the reason in *error otherwise, or when the run-time folder cannot be had. Any thread.
[[nodiscard]] bool GetPipePath(const std::string &fullName, std::string *path, std::string *error);
// The same for a client: in the folder where FindRunDirectory finds the pipe (the first of the
// servers' folders that holds it), which this needs no write access to; fails also for a folder
// that others than its owner may write. *serviceUid (may be null)
// receives the user whom, besides root, the client trusts to serve the pipe: the folder's owner.
[[nodiscard]] bool FindPipePath(const std::string &fullName, std::string *path, uint32_t *serviceUid,
                                std::string *error);
[[nodiscard]] bool FindPipePath(const std::string &fullName, std::string *path, std::string *error);

enum class PipeWaitResult {
  kReady,    // the socket can be read (or written)
  kWoken,    // the wake descriptor became readable first
  kTimeout,  // the time passed first
  kFailed,   // poll failed; the error text says why
};

enum class PipeIoResult {
  kDone,    // bytes moved
  kAgain,   // nothing can move now
  kEnd,     // the peer ended the stream (reads only)
  kFailed,  // an error; the error text says why
};

// One descriptor of WaitForPipes: what to wait for, and what came.
struct PipePollItem {
  int fd = -1;
  bool wantRead = false;
  bool wantWrite = false;
  // Set by WaitForPipes: a read (write) would not block; it may report an end or an error.
  bool readable = false;
  bool writable = false;
};

// Waits until an item can be read or written as it asks (an item that asks for neither is not
// watched), wakeFd (-1 for none) is readable, or timeoutMillis pass (-1 for no limit). Every
// item's readable and writable are set, also when the wake came first (kWoken). kFailed with
// the reason in *error when poll fails.
PipeWaitResult WaitForPipes(std::vector<PipePollItem> *items, int wakeFd, int timeoutMillis, std::string *error);

// One connected stream socket, non-blocking and close-on-exec, owned by the object; closed by
// Close or the destructor. One thread uses an object at a time.
class PipeSocket {
 public:
  PipeSocket() = default;
  ~PipeSocket() { Close(); }
  PipeSocket(const PipeSocket &) = delete;
  PipeSocket &operator=(const PipeSocket &) = delete;

  bool IsOpen() const { return m_Fd >= 0; }
  int GetFd() const { return m_Fd; }
  // Takes over fd (closing any socket held before).
  void Adopt(int fd);
  // Gives up the descriptor without closing it: the caller owns it (-1 when none was held).
  int Release();
  // False when the close reported an error; the descriptor is gone either way.
  bool Close();

  // Connects to the listener at path. Fails at once (no waiting) when nothing listens there
  // or its backlog is full. False with the reason in *error.
  [[nodiscard]] bool Connect(const std::string &path, std::string *error);

  // Waits until the socket is readable (writable with forWrite; a hang-up counts as ready),
  // wakeFd (-1 for none) is readable, or timeoutMillis pass (-1 for no limit).
  PipeWaitResult Wait(bool forWrite, int wakeFd, int timeoutMillis, std::string *error);
  // Moves at most size bytes without blocking; *moved receives the count for kDone.
  PipeIoResult Receive(void *buffer, size_t size, size_t *moved, std::string *error);
  // Never raises SIGPIPE: a peer that is gone gives kFailed.
  PipeIoResult Send(const void *bytes, size_t size, size_t *moved, std::string *error);

 private:
  int m_Fd = -1;
};

// A listening socket bound at a path. Closing it removes the socket file, but only while the
// path still names the file this listener bound (another listener may have taken the name).
// One thread uses an object at a time.
class PipeListener {
 public:
  PipeListener() = default;
  ~PipeListener() { Close(); }
  PipeListener(const PipeListener &) = delete;
  PipeListener &operator=(const PipeListener &) = delete;

  // Binds and listens at path with the access's mode and group, closing any earlier socket.
  // A socket file already at path that no server answers (one whose listener went away without
  // removing it) is replaced. A socket that a server answers is left to it, and the call fails
  // with "The pipe PATH is served by another process"; any other kind of file there is left too
  // and the call fails. False with the reason in *error.
  [[nodiscard]] bool Listen(const std::string &path, const PipeAccess &access, std::string *error);
  bool IsOpen() const { return m_Fd >= 0; }
  int GetFd() const { return m_Fd; }
  const std::string &GetPath() const { return m_Path; }
  // Waits until a client waits to be taken, wakeFd (-1 for none) is readable, or timeoutMillis
  // pass (-1 for no limit).
  PipeWaitResult WaitForClient(int wakeFd, int timeoutMillis, std::string *error);
  // Takes one waiting client into *client without blocking. kAgain when none waits.
  PipeIoResult Accept(PipeSocket *client, std::string *error);
  void Close();

 private:
  int m_Fd = -1;
  std::string m_Path;
  dev_t m_Device = 0;
  ino_t m_Inode = 0;
};

enum class PipeProbeResult {
  kAnswering,  // a listener takes connections (or has as many waiting as it lets wait)
  kMissing,    // nothing listens at path
  kRefused,    // the file's access keeps this process out
};

// Tries a connection to path and closes it at once.
PipeProbeResult ProbePipe(const std::string &path);
// ProbePipe(path) == kAnswering.
bool IsPipeAnswering(const std::string &path);

// Removes the socket file at path when nothing listens on it any more (a listener that ended
// without removing it, for example one killed). Anything else at path is left alone. True when
// nothing is left at path: there was nothing, or a stale socket that is now removed.
bool RemoveStalePipe(const std::string &path);

}  // namespace platform
