/*
 * Test helpers: a throw-away folder made with mkdtemp and removed with all its content, whole-file
 * reads and writes in binary mode, and a count of matches that do not overlap.
 */
#include "tests/testutil.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testutil {

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp, and mkdtemp replaces the six X's with a unique
  // suffix.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/brannock-test-XXXXXX";
  // mkdtemp rewrites its argument in place, so the pattern is copied into a writable buffer that
  // ends in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_Path = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failures into the ignored code instead of throwing, so the
  // destructor never throws.
  std::filesystem::remove_all(m_Path, ignored);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool WriteFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

size_t CountOccurrences(const std::string &text, const std::string &needle) {
  size_t count = 0;
  // The search resumes after the whole match, so "aaaa" holds "aa" twice (at 0 and 2), not three
  // times. An empty needle counts 0.
  for (size_t at = text.find(needle); !needle.empty() && at != std::string::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

}  // namespace testutil
