/*
 * Path helpers, file helpers and a read-only INI reader built on std::filesystem. The path
 * splitters cut the text around two indices: FileNameStart finds where the name begins, and
 * ExtensionDot finds the dot of the extension. Library messages go through FormatMessage, which
 * uses the formatter stored atomically by SetFileLibMessageFormatter, or else the English text.
 * CJexXIniFile holds a Contents that Open creates. In memory mode Open loads it once; otherwise
 * every ReadString reloads it before searching.
 */
#include "foundation/jexxfilelib.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/jexxproduct.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxutf16.h"
#include "platform/errortext.h"
#include "platform/executable.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDelimiter = '/';
constexpr char kDelimiters[] = "/\\";
constexpr char kShortcutExt[] = ".lnk";
constexpr char kTwoLevelsUp[] = "/../..";

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// Index where the file name starts (after the last delimiter).
std::size_t FileNameStart(std::string_view path) {
  std::size_t last = path.find_last_of(kDelimiters);
  return last == std::string_view::npos ? 0 : last + 1;
}

// Index of the "." that starts the extension, npos when the file name has none; a "."
// that starts the file name is none.
std::size_t ExtensionDot(std::string_view path) {
  std::size_t start = FileNameStart(path);
  std::size_t dot = path.find_last_of('.');
  // A dot at or before the start of the name counts as none: in "/a.d/b" the dot lies in the
  // folder part, and in "/a/.hidden" it starts the name.
  return (dot == std::string_view::npos || dot <= start) ? std::string_view::npos : dot;
}

std::atomic<JexXFileLibMessageFormatter> g_MessageFormatter{nullptr};

// Drops everything up to and including the first "->" and fills only the first "%s":
// "CJexXFileLib->File \"%s\" not exist." with "/x" gives "File \"/x\" not exist.".
std::string EnglishMessage(const char *format, const std::string &argument) {
  std::string text = format;
  const std::size_t arrow = text.find("->");
  if (arrow != std::string::npos) text.erase(0, arrow + 2);
  const std::size_t placeholder = text.find("%s");
  if (placeholder != std::string::npos) text.replace(placeholder, 2, argument);
  return text;
}

std::string FormatMessage(const char *format, const std::string &argument) {
  const JexXFileLibMessageFormatter formatter = g_MessageFormatter.load(std::memory_order_acquire);
  return formatter != nullptr ? formatter(format, argument) : EnglishMessage(format, argument);
}

std::string_view TrimBlanks(std::string_view text) {
  // The cast makes bytes 0x80 and above non-blank, so UTF-8 sequences stay whole while control
  // characters and the space are trimmed.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string GetPathDelimiter() { return std::string(1, kDelimiter); }

std::string GetExePath() { return platform::GetExecutablePath(); }

std::string GetExeFolder() { return ExtractFolderPath(GetExePath()); }

std::string ExtractFolderPath(const std::string &path) {
  std::size_t start = FileNameStart(path);
  if (start == 0) return std::string();
  // For "/b" the name starts at 1, and taking start - 1 characters would give an empty folder.
  if (start == 1) return path.substr(0, 1);  // the root keeps its delimiter
  return path.substr(0, start - 1);
}

std::string GetPathWithoutExt(const std::string &path) {
  std::size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? std::string() : path.substr(0, dot);
}

std::string GetFileExt(const std::string &path) {
  std::size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string GetFileNameWithoutExt(const std::string &path) {
  std::size_t start = FileNameStart(path);
  std::size_t dot = ExtensionDot(path);
  // For "/a/b.x.log" start is 3 and dot is 6, so the three characters "b.x" are taken; without an
  // extension, everything after start is taken.
  return path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

std::string ExpandPath(const std::string &path) {
  if (path.empty()) return std::string();
  try {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    // lexically_normal folds "." and ".." by text alone, without looking at the disk, and keeps a
    // trailing delimiter: "/a/./b/../c" gives "/a/c".
    return error ? std::string() : absolute.lexically_normal().string();
  } catch (const std::exception &) {
    return std::string();
  }
}

std::string IncludeTrailingDelimiter(const std::string &path) {
  if (path.empty() || IsDelimiter(path.back())) return path;
  return path + kDelimiter;
}

std::string JoinPath(const std::string &folder, const std::string &name) {
  return IncludeTrailingDelimiter(folder) + name;
}

std::string GetAppRelativeFolder(const std::string &name, bool trailing) {
  // ("lang", true) builds folder + "/../.." + "/" + "lang" + "/", while ("", false) leaves folder
  // + "/../..".
  std::string folder = GetExeFolder() + kTwoLevelsUp;
  if (trailing) folder += kDelimiter;
  if (!name.empty()) {
    if (!trailing) folder += kDelimiter;
    folder += name;
    if (trailing) folder += kDelimiter;
  }
  return folder;
}

std::string RemoveTrailingDelimiters(const std::string &path) {
  std::string_view trimmed = path;
  while (!trimmed.empty() && IsDelimiter(trimmed.back())) trimmed.remove_suffix(1);
  // Delimiters are removed before blanks, so in "/a/ " the loop stops at the blank and the trim
  // then gives "/a/".
  return std::string(TrimBlanks(trimmed));
}

bool CreateFolders(const std::string &path) {
  // Only "/" separates levels for the system; a "\" is part of a folder's name.
  for (std::size_t end = 0; end <= path.size(); ++end) {
    // end runs one past the last character, so the whole path is a level too: "x/y/" gives the
    // levels "x", "x/y" and "x/y/".
    if (end < path.size() && path[end] != kDelimiter) continue;
    std::string level = path.substr(0, end);
    if (level.empty()) continue;
    std::error_code error;
    if (fs::is_directory(level, error)) continue;
    // create_directory gives false when the level already exists, so is_directory decides: a level
    // made in the meantime passes, and a file standing there fails.
    if (!fs::create_directory(level, error) && !fs::is_directory(level, error)) return false;
  }
  return true;
}

bool IsFileExisting(const std::string &path) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  return !error && fs::exists(status) && !fs::is_directory(status);
}

bool CopyFileTo(const std::string &source, const std::string &destination, bool overwrite) {
  std::error_code error;
  const auto options = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
  return fs::copy_file(source, destination, options, error) && !error;
}

std::string GetShortcutExt() { return kShortcutExt; }

bool ResolveShortcut(const std::string &, std::string &target) {
  target.clear();
  return false;
}

std::string ResolveFolder(const std::string &path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return path;
  std::string target;
  // With "data/" the link looked for is "data.lnk", because the trailing delimiters are removed
  // first.
  if (ResolveShortcut(RemoveTrailingDelimiters(path) + kShortcutExt, target)) return target;
  return path;
}

std::string GetAppProductName() { return AppProductName.Get().c_str(); }

void SetFileLibMessageFormatter(JexXFileLibMessageFormatter formatter) {
  g_MessageFormatter.store(formatter, std::memory_order_release);
}

// The entries of one INI file, in file order.
class CJexXIniFile::Contents {
 public:
  explicit Contents(std::string path) : m_Path(std::move(path)) {}

  // Reads and parses the file; a missing file has no entries. False, with the system's
  // reason in error, when the file exists but cannot be read.
  bool Load(std::string *error) {
    // Cleared first so that a reload in plain mode does not add the entries a second time.
    m_Entries.clear();
    std::error_code statusError;
    fs::file_status status = fs::status(m_Path, statusError);
    if (!fs::exists(status)) return true;
    if (fs::is_directory(status)) {
      platform::SetError(error, platform::ErrnoText("open(" + m_Path + ")", EISDIR));
      return false;
    }
    CJexXStream stream;
    // errno is reset so that an earlier value is not reported; EIO is used when the stream leaves
    // errno at zero.
    errno = 0;
    if (!stream.LoadFromFile(m_Path)) {
      platform::SetError(error, platform::ErrnoText("read(" + m_Path + ")", errno != 0 ? errno : EIO));
      return false;
    }
    Parse(stream);
    return true;
  }

  bool Find(const std::string &section, const std::string &key, std::string &value) const {
    for (const Entry &entry : m_Entries) {
      // The stored names were trimmed while parsing, so only the query is trimmed here. The scan
      // runs in file order, so the first match wins.
      if (CompareUtf16IgnoreAsciiCase(entry.section, TrimBlanks(section)) == 0 &&
          CompareUtf16IgnoreAsciiCase(entry.key, TrimBlanks(key)) == 0) {
        value = entry.value;
        return true;
      }
    }
    return false;
  }

 private:
  struct Entry {
    std::string section, key, value;
  };

  void Parse(CJexXStream &stream) {
    std::string section, line;
    stream.Seek(0, 0);
    while (stream.ReadLine(false, line, kJexXLineLimit)) {
      std::string_view text = TrimBlanks(line);
      // A ";" marks a comment only as the first non-blank character. Lines before any "[" keep the
      // empty section.
      if (text.empty() || text.front() == ';') continue;
      if (text.front() == '[') {
        std::size_t close = text.find(']');
        // Without a "]" the rest of the line is the name; "  [ Other ]" gives "Other".
        section = TrimBlanks(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        continue;
      }
      // The first "=" splits the line, so "path=a=b" has the value "a=b"; a line without "=" is
      // skipped.
      std::size_t equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      std::string_view value = TrimBlanks(text.substr(equals + 1));
      // One pair of matching quotes is removed after trimming, and the blanks inside stay: "\"
      // spaced \"" gives " spaced ". A single or unmatched quote is kept.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      m_Entries.push_back({section, std::string(TrimBlanks(text.substr(0, equals))), std::string(value)});
    }
  }

  std::string m_Path;
  std::vector<Entry> m_Entries;
};

CJexXIniFile::CJexXIniFile(bool memoryMode) : m_MemoryMode(memoryMode) {}

CJexXIniFile::~CJexXIniFile() { Close(); }

bool CJexXIniFile::Open(const std::string &path, bool create, std::string *error) {
  // Closing first means any failure below leaves the object closed, and ReadString then returns
  // its default.
  Close();
  try {
    const std::string expanded = ExpandPath(path);
    if (!create && !IsFileExisting(expanded)) {
      platform::SetError(error, FormatMessage("CJexXFileLib->File \"%s\" not exist.", expanded));
      return false;
    }
    auto reader = std::make_unique<Contents>(expanded);
    if (m_MemoryMode && !reader->Load(error)) return false;
    m_Reader = std::move(reader);
    return true;
  } catch (const std::exception &e) {
    platform::SetError(error, e.what());
    return false;
  }
}

std::string CJexXIniFile::ReadString(const std::string &section, const std::string &key, const std::string &def) {
  if (m_Reader == nullptr) return def;
  try {
    std::string value;
    // In plain mode the file is read and parsed again on every call, so later changes to it are
    // seen; an unreadable file gives def.
    if (!m_MemoryMode && !m_Reader->Load(nullptr)) return def;
    return m_Reader->Find(section, key, value) ? value : def;
  } catch (const std::exception &) {
    return def;
  }
}

void CJexXIniFile::Close() { m_Reader.reset(); }
