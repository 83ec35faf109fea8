/*
 * Keeps keywords with weights in a map whose comparator ignores case, and stores each new keyword
 * with 'A'..'Z' lowered. LoadFromFile decodes a word file by its byte-order mark or else by the
 * ANSI code page, splits it into trimmed lines and passes each through Add with its UTF-16 length
 * as weight. UpdateMaxWeight scans the map when called, and nothing else changes m_MaxWeight.
 */
#include "foundation/jexxkeywordsmap.h"

#include <new>
#include <string_view>
#include <vector>

#include "foundation/jexxstream.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxutf16.h"

namespace {

// UTF-16BE bytes to UTF-8: swap each pair and read them as UTF-16LE.
std::string Utf16BEToUtf8(std::string_view bytes) {
  std::string swapped(bytes);
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  return Utf16LEToUtf8(swapped);
}

// The file's text, decoded as the platform's string list reads a file without a given
// encoding: by its byte-order mark, else in the system ANSI code page.
std::string DecodeWordList(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return SanitizeUtf8(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16LEToUtf8(bytes.substr(2));
  if (bytes.substr(0, 2) == "\xFE\xFF") return Utf16BEToUtf8(bytes.substr(2));
  return AnsiBytesToUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

// Without the blanks and control characters (every byte up to the space) at both ends.
std::string_view Trim(std::string_view line) {
  size_t begin = 0, end = line.size();
  while (begin < end && static_cast<unsigned char>(line[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(line[end - 1]) <= ' ') --end;
  return line.substr(begin, end - begin);
}

}  // namespace

CJexXKeywordsMap::~CJexXKeywordsMap() = default;

bool CJexXKeywordsMap::Add(const std::string &keyword, bool accumulate, double weight, double factor) {
  // An empty keyword counts as success without an entry.
  if (keyword.empty()) return true;
  auto found = m_Keywords.find(keyword);
  if (found != m_Keywords.end()) {
    // The lookup uses the map's comparator, so "WORD" finds "word"; for example, a stored weight
    // of 4 plus 3 * 2 becomes 10.
    if (accumulate && weight != 0) found->second += weight * factor;
    return true;
  }
  try {
    std::string lowered = keyword;
    // Only ASCII letters are lowered; every other byte, accented letters included, stays as given.
    for (char &c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    m_Keywords.emplace(std::move(lowered), weight);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void CJexXKeywordsMap::UpdateMaxWeight() {
  double largest = 0;
  bool first = true;
  for (const auto &entry : m_Keywords) {
    // The first entry sets the starting value, so a map of negative weights gets its largest
    // negative, and only an empty map gives 0.
    if (first || entry.second > largest) largest = entry.second;
    first = false;
  }
  m_MaxWeight = largest;
}

void CJexXKeywordsMap::Clear() { m_Keywords.clear(); }

bool CJexXKeywordsMap::LoadFromFile(const std::string &path, bool append, const std::string &commentPrefix) {
  // Cleared before the read, so a missing file without append leaves the map empty.
  if (!append) Clear();
  CJexXStream file;
  if (!file.LoadFromFile(path)) return false;
  try {
    const std::string text = DecodeWordList(
        std::string_view(reinterpret_cast<const char *>(file.GetBuffer()), file.GetSize()));
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line = Trim(std::string_view(text).substr(start, end - start));
      // CR LF ends one line.
      start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
      // The prefix is tested after trimming, so a comment indented by blanks is skipped as well.
      if (line.empty() || (!commentPrefix.empty() && line.substr(0, commentPrefix.size()) == commentPrefix))
        continue;
      // The weight is the line's UTF-16 length, e.g. 5 for "alpha"; with accumulate false, a
      // repeated word keeps its first weight.
      if (!Add(std::string(line), false, static_cast<double>(GetUtf16Length(line)), 1)) return false;
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

bool CJexXKeywordsMap::Find(const std::string &keyword, double *weight) const {
  auto found = m_Keywords.find(keyword);
  if (found == m_Keywords.end()) return false;
  *weight = found->second;
  return true;
}
