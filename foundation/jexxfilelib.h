// Paths of the program and its folders, file helpers, and the read-only INI reader.
//
// Paths are UTF-8 texts with "/" as the delimiter. When a path is taken apart, "\" counts as
// a delimiter too; there are no drives, so ":" is an ordinary character. A "." that starts
// a file name (a hidden file) begins no extension. No function throws; the path functions
// keep no state and any thread may call them.
#pragma once

#include <memory>
#include <string>

// "/".
std::string GetPathDelimiter();
// The full path of the running executable; empty when the system does not say.
std::string GetExePath();
// ExtractFolderPath of GetExePath.
std::string GetExeFolder();
// Everything up to the last delimiter, without it ("/a/b.exe" gives "/a"); "/" for a file
// in the root; empty when the path has no folder part.
std::string ExtractFolderPath(const std::string &path);
// The path up to (not including) the last "." of its file name; empty when the file name
// has no such "." (not the path itself), and for an empty path.
std::string GetPathWithoutExt(const std::string &path);
// The last "." of the file name and what follows it; empty when there is none, so
// "/a.d/b" has no extension.
std::string GetFileExt(const std::string &path);
// The file name (after the last delimiter) without its extension.
std::string GetFileNameWithoutExt(const std::string &path);
// The absolute form of the path, relative parts resolved against the current folder and
// "." and ".." folded; empty for an empty path or when the current folder is unknown.
std::string ExpandPath(const std::string &path);
// The path with a delimiter at its end; an empty path stays empty.
std::string IncludeTrailingDelimiter(const std::string &path);
// IncludeTrailingDelimiter(folder) + name; an empty folder gives the name alone.
std::string JoinPath(const std::string &folder, const std::string &name);
// The folder two levels above the program's folder ("<program folder>/../.."), with the
// name below it when not empty, and a delimiter at the end when trailing is set:
// ("lang", true) gives "<program folder>/../../lang/", ("Database", false)
// "<program folder>/../../Database".
std::string GetAppRelativeFolder(const std::string &name, bool trailing);
// Removes every trailing delimiter, then leading and trailing bytes at or below the space.
std::string RemoveTrailingDelimiters(const std::string &path);
// Creates the folders of the path level by level (each text before a "/", and the whole
// path); a trailing delimiter changes nothing. False when a missing level cannot be made.
[[nodiscard]] bool CreateFolders(const std::string &path);
// True when the path names an existing file that is not a folder (links followed).
bool IsFileExisting(const std::string &path);
// Copies a file; without overwrite an existing destination makes it fail. True on success.
[[nodiscard]] bool CopyFileTo(const std::string &source, const std::string &destination, bool overwrite);
// ".lnk".
std::string GetShortcutExt();
// Shell links do not exist here (symbolic links already resolve): always false, target empty.
[[nodiscard]] bool ResolveShortcut(const std::string &link, std::string &target);
// The path when it names an existing folder; else the target of the shell link beside it
// when that resolves (never, see ResolveShortcut); else the path unchanged.
std::string ResolveFolder(const std::string &path);
// The current product name (AppProductName).
std::string GetAppProductName();

// Translates and fills a message of the file library: format is the whole English literal
// ("Class->text" with one "%s"), argument the text for its "%s".
using JexXFileLibMessageFormatter = std::string (*)(const char *format, const std::string &argument);
// The language unit, which stands above this one, sets its formatter here when it loads
// strings (jexxlocale.h). Until then, and after a null formatter, a message is its text after
// the first "->" with the argument in place of "%s". Any thread.
void SetFileLibMessageFormatter(JexXFileLibMessageFormatter formatter);

// A read-only INI file: "[section]" lines and "key=value" lines. Section and key names are
// matched without ASCII case and trimmed; values are trimmed and lose one pair of
// enclosing double or single quotes; the first match wins. Lines are read as the stream
// line reader reads them (UTF-8 with or without mark, UTF-16LE). Used by one thread at a time.
class CJexXIniFile {
 public:
  // memoryMode: Open reads the whole file once; otherwise each ReadString reads the file.
  explicit CJexXIniFile(bool memoryMode);
  virtual ~CJexXIniFile();
  CJexXIniFile(const CJexXIniFile &) = delete;
  CJexXIniFile &operator=(const CJexXIniFile &) = delete;

  // Closes, expands the path and opens it. Without create a missing file fails with the
  // translated (SetFileLibMessageFormatter) "CJexXFileLib->File \"%s\" not exist." naming
  // the expanded path; with create
  // a missing file reads as empty (nothing is created). A file that exists but cannot be
  // read fails with the system's reason. True when open.
  [[nodiscard]] bool Open(const std::string &path, bool create, std::string *error);
  // The value, or def when closed, when the key is absent or the file cannot be read.
  std::string ReadString(const std::string &section, const std::string &key, const std::string &def);
  void Close();

 private:
  class Contents;
  bool m_MemoryMode;
  std::unique_ptr<Contents> m_Reader;  // null while closed
};
