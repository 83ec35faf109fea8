#include "foundation/jexxlog.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/jexxemergencylog.h"
#include "foundation/jexxfilelib.h"
#include "foundation/jexxproduct.h"
#include "foundation/jexxutf16.h"

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr const char *kLineEnd = "\r\n";

// The path without its extension; the whole path when it has none.
std::string WithoutExtension(const std::string &path) { return path.substr(0, path.size() - GetFileExt(path).size()); }

// "yyyymmdd" of today.
std::string FormatToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return stamp;
}

bool PathExists(const std::string &path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

CJexXLog::~CJexXLog() { Close(); }

bool CJexXLog::Open(const std::string &name) {
  try {
    const std::string folder = JoinPath(GetExeFolder(), kLogFolderPath);
    (void)CreateFolders(folder);  // a failure shows when the file cannot be opened
    const std::string file = name.empty() ? GetFileNameWithoutExt(GetExePath()) : name;
    return OpenFile(JoinPath(folder, file + kLogFileExtension));
  } catch (const std::exception &) {
    return false;
  }
}

bool CJexXLog::OpenFile(const std::string &path) {
  CJexXLockGuard guard(m_Lock);
  return OpenFileLocked(path);
}

bool CJexXLog::OpenFileLocked(const std::string &path) {
  CloseLocked();
  std::string error;
  if (!m_File.Open(path, &error)) return false;
  try {
    m_FilePath = path;
  } catch (const std::exception &) {
    CloseLocked();
    return false;
  }
  m_CurrentSize.SetValue(0);
  int64_t size = m_File.GetSize();
  if (size == 0) {
    // Another process may be beginning the same file: whoever locks it first writes the
    // header, the others find it written. A file system without locks leaves the processes
    // uncoordinated here and below; each still writes whole entries.
    (void)m_File.LockExclusive();
    size = m_File.GetSize();
    bool written = true;
    if (size == 0) {
      m_WritingHeader = true;
      written = WriteHeader();
      m_WritingHeader = false;
    }
    m_File.Unlock();
    if (!written) {
      CloseLocked();
      return false;
    }
  }
  if (size < 0) {
    CloseLocked();
    return false;
  }
  m_CurrentSize.Add(size);
  return true;
}

bool CJexXLog::Close() {
  CJexXLockGuard guard(m_Lock);
  CloseLocked();
  return true;
}

void CJexXLog::CloseLocked() {
  if (!m_File.IsOpen()) return;
  m_File.Close();
  m_FilePath.clear();
  m_CurrentSize.SetValue(0);
}

bool CJexXLog::Write(const std::string &message) { return WriteText(message.data(), static_cast<int64_t>(message.size())); }

bool CJexXLog::WriteText(const char *text, int64_t length) {
  if (text == nullptr) return false;
  try {
    const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    const std::string line = FormatLogLine(std::string(text, size), std::time(nullptr));
    return WriteBytes(line.data(), line.size());
  } catch (const std::exception &) {
    return false;
  }
}

bool CJexXLog::WriteUtf8(const char *buffer, size_t length) {
  if (buffer == nullptr) return false;
  try {
    const std::string text = SanitizeUtf8(std::string_view(buffer, length));
    return WriteText(text.data(), static_cast<int64_t>(text.size()));
  } catch (const std::exception &) {
    return false;
  }
}

bool CJexXLog::WriteStream(const CJexXStream &stream) {
  const uint8_t *data = stream.GetBuffer();
  return WriteUtf8(data != nullptr ? reinterpret_cast<const char *>(data) : "", stream.GetSize());
}

bool CJexXLog::WriteHeader() {
  try {
    // One write: the size is still 0 while it runs, so the limit can never move a file
    // aside in the middle of its own header, whatever the limit.
    const std::string header = std::string(kByteOrderMark) + "#Software: " + AppProductName.Get().c_str() + kLineEnd +
                               "#Version: " + AppVersion.Get().c_str() + kLineEnd + "#Date: " +
                               FormatLogTime(std::time(nullptr)) + kLineEnd + "#Fields: " + m_Fields + kLineEnd;
    return WriteBytesLocked(header.data(), header.size());
  } catch (const std::exception &) {
    return false;
  }
}

std::string CJexXLog::GetFilePath() {
  CJexXLockGuard guard(m_Lock);
  try {
    return m_FilePath;
  } catch (const std::exception &) {
    return std::string();
  }
}

bool CJexXLog::WriteBytes(const void *data, size_t size) {
  CJexXLockGuard guard(m_Lock);
  return WriteBytesLocked(data, size);
}

bool CJexXLog::WriteBytesLocked(const void *data, size_t size) {
  if (size == 0) return true;
  if (!m_File.IsOpen()) return false;
  if (m_WritingHeader) return AppendCounted(data, size);
  const int64_t maximum = m_MaxSize.GetValue();
  if (maximum > 0 && m_CurrentSize.GetValue() >= maximum && !Rotate()) return false;
  // Another process may have moved the file aside since our last entry: follow the path to
  // the file that now bears it. A process that rotates holds the file exclusively, so the
  // shared lock keeps the check and the write on the same side of any rename.
  (void)m_File.LockShared();  // see OpenFile on file systems without locks
  for (int round = 0; round < kLogReopenRounds && !m_File.IsNamedBy(m_FilePath); ++round) {
    m_File.Unlock();
    if (!Reopen()) return false;
    (void)m_File.LockShared();  // see OpenFile on file systems without locks
  }
  const bool written = AppendCounted(data, size);
  m_File.Unlock();
  return written;
}

bool CJexXLog::Reopen() {
  try {
    const std::string path = m_FilePath;  // OpenFile empties m_FilePath before it opens
    return OpenFileLocked(path);
  } catch (const std::exception &) {
    return false;
  }
}

bool CJexXLog::AppendCounted(const void *data, size_t size) {
  const size_t written = m_File.Append(data, size);
  m_CurrentSize.Add(static_cast<int64_t>(written));
  return written == size;
}

bool CJexXLog::Rotate() {
  try {
    const std::string path = m_FilePath;
    // Exclusive: no process of this program writes to the file or moves it meanwhile.
    (void)m_File.LockExclusive();  // see OpenFile on file systems without locks
    if (!m_File.IsNamedBy(path)) return Reopen();  // another process moved it aside first
    const std::string extension = GetFileExt(path);
    const std::string stem = WithoutExtension(path) + "_" + FormatToday();
    std::string target = stem + extension;
    for (unsigned n = 1; PathExists(target); ++n) target = stem + "_" + std::to_string(n) + extension;
    std::error_code renameError;
    std::filesystem::rename(path, target, renameError);
    // Failed: the full file keeps its name and is reopened; the next entry tries again.
    if (renameError) return OpenFileLocked(path);
    // The old file stays locked until the new one has its header, so that the processes
    // waiting on it find a finished file when they follow the name.
    const platform::SharedFile moved(std::move(m_File));
    return OpenFileLocked(path);
  } catch (const std::exception &) {
    return false;
  }
}

CJexXLog &GetJexXLog() {
  static CJexXLog *log = new CJexXLog;
  return *log;
}
