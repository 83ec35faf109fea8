// The program's log. Its entries have the form of the emergency log's (jexxemergencylog.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"
#include "platform/sharedfile.h"

// The size limit both programs give their log (100 MiB).
inline constexpr int64_t kProgramLogMaxSize = 104857600;
// The log folder, relative to the program's folder.
inline constexpr const char *kLogFolderPath = "../logs";
inline constexpr const char *kLogFileExtension = ".log";
// The field list of the header's "#Fields: " line.
inline constexpr const char *kLogFields = "date time message";
// How often one entry follows the file's name to a new file before it is written where it
// is: each round means another process moved the file aside in the meantime.
inline constexpr int kLogReopenRounds = 3;

// A log file: UTF-8 with a byte-order mark, a four-line header, then one entry per message.
// At the size limit the file is moved aside as <base>_<yyyymmdd><ext> (then _1, _2 ... when
// taken) and a new file is begun. Every operation runs under the object's one lock, so
// entries of the threads of one process never mix; any thread may call any operation.
// Nothing throws: failures answer false and the message is lost.
//
// Several processes may append to the same file; each keeps its own count of the size.
// They coordinate through locks on the file itself (platform::SharedFile): an entry is
// written under a shared lock after checking that the path still names the open file (when
// another process has moved it aside, the writer reopens the path first); a file is moved
// aside under an exclusive lock, and only while the path still names it; the header of a
// new file is written under an exclusive lock by whoever finds the file empty first.
class CJexXLog {
 public:
  CJexXLog() = default;
  virtual ~CJexXLog();
  CJexXLog(const CJexXLog &) = delete;
  CJexXLog &operator=(const CJexXLog &) = delete;

  // Opens <program folder>/../logs/<name>.log (the path kept as built, ".." included), with
  // the executable's file name (less its extension) for an empty name; the folders are
  // created when missing.
  [[nodiscard]] bool Open(const std::string &name) EXCLUDES(m_Lock);
  // Closes any open file, then opens or creates the file at the path and goes to its end.
  // A new or empty file gets the header; a failed header write leaves the log closed.
  [[nodiscard]] bool OpenFile(const std::string &path) EXCLUDES(m_Lock);
  // Closes the file, forgets its path and sets the current size to 0. Always true.
  bool Close() EXCLUDES(m_Lock);

  // Writes one entry for the message (FormatLogLine). False when no file is open, the
  // size limit forced a move aside that failed, or not every byte was written. A message
  // that cannot be written is lost and reported nowhere else, so callers need not look at
  // the result (it is not [[nodiscard]]).
  bool Write(const std::string &message) EXCLUDES(m_Lock);
  // The same for UTF-8 text of the given length in bytes (-1: up to the terminating zero).
  bool WriteText(const char *text, int64_t length) EXCLUDES(m_Lock);
  // The same for bytes from outside: ill-formed UTF-8 is written as U+FFFD.
  bool WriteUtf8(const char *buffer, size_t length) EXCLUDES(m_Lock);
  // The stream's whole content, from its start whatever its position, as one entry of
  // UTF-8 text (WriteUtf8); the position does not move.
  bool WriteStream(const CJexXStream &stream) EXCLUDES(m_Lock);

  // The size limit in bytes, 0 for none; the owner sets it after Open. The limit is tested
  // before each entry, so a file may pass it by its last entry.
  CJexXInt64Lock &GetMaxSizeCell() { return m_MaxSize; }
  // The size of the open file as this process counts it.
  CJexXInt64Lock &GetCurrentSizeCell() { return m_CurrentSize; }
  // The path of the open file, "" when closed.
  std::string GetFilePath() EXCLUDES(m_Lock);

 protected:
  // Writes the byte-order mark and the lines "#Software: ", "#Version: " (the product texts
  // of jexxproduct.h), "#Date: " and "#Fields: ", each ending in CR LF, through
  // WriteBytesLocked. OpenFile calls it, with the lock held, for a new or empty file.
  [[nodiscard]] virtual bool WriteHeader() REQUIRES(m_Lock);
  // Appends the bytes, first moving the file aside when the size limit is reached. A write
  // of 0 bytes succeeds at once; without an open file it fails.
  [[nodiscard]] bool WriteBytes(const void *data, size_t size) EXCLUDES(m_Lock);
  [[nodiscard]] bool WriteBytesLocked(const void *data, size_t size) REQUIRES(m_Lock);

 private:
  [[nodiscard]] bool OpenFileLocked(const std::string &path) REQUIRES(m_Lock);
  void CloseLocked() REQUIRES(m_Lock);
  // Moves the full file aside and begins a new one; when another process has moved it
  // already, only reopens the path.
  [[nodiscard]] bool Rotate() REQUIRES(m_Lock);
  // Opens the file's path again (OpenFile).
  [[nodiscard]] bool Reopen() REQUIRES(m_Lock);
  // Appends and counts the bytes written.
  [[nodiscard]] bool AppendCounted(const void *data, size_t size) REQUIRES(m_Lock);

  CJexXLock m_Lock;
  platform::SharedFile m_File GUARDED_BY(m_Lock);
  std::string m_FilePath GUARDED_BY(m_Lock);
  bool m_WritingHeader GUARDED_BY(m_Lock) = false;  // OpenFile holds the new file exclusively
  CJexXInt64Lock m_MaxSize;      // 0: no limit
  CJexXInt64Lock m_CurrentSize;  // size at opening plus every byte written since
  const std::string m_Fields = kLogFields;
};

// The program's log. Created on first use and never destroyed, so library threads may log
// until the process ends; the skeleton closes it after Main. Any thread.
CJexXLog &GetJexXLog();
