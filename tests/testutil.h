// Small helpers shared by the test programs.
#pragma once

#include <string>

namespace testutil {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &Path() const { return m_Path; }
  // Path() + "/" + name.
  std::string File(const std::string &name) const { return m_Path + "/" + name; }

 private:
  std::string m_Path;
};

// The whole content of a file; "" when it cannot be read.
std::string ReadFile(const std::string &path);

// Writes the content, replacing the file; false on failure.
bool WriteFile(const std::string &path, const std::string &content);

// The number of non-overlapping occurrences of needle in text.
size_t CountOccurrences(const std::string &text, const std::string &needle);

}  // namespace testutil
