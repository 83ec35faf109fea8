// A dictionary of keywords with numeric weights, compared without the case of the letters
// A to Z; filled by hand or from a word-list file, one keyword per line. No lock: the owner
// guards it (the search engine keeps each map behind a lock of its own). Nothing throws.
#pragma once

#include <map>
#include <string>

#include "foundation/jexxmap.h"

class CJexXKeywordsMap {
 public:
  CJexXKeywordsMap() = default;
  virtual ~CJexXKeywordsMap();
  CJexXKeywordsMap(const CJexXKeywordsMap &) = delete;
  CJexXKeywordsMap &operator=(const CJexXKeywordsMap &) = delete;

  // Adds a keyword. An empty one is not stored (true). A new one is stored with 'A'..'Z'
  // lowered and the weight; false when memory runs out. One already present keeps its
  // stored form; with accumulate and a weight other than 0 its weight grows by
  // weight * factor, otherwise it stays. True.
  [[nodiscard]] bool Add(const std::string &keyword, bool accumulate, double weight, double factor);
  // The largest weight of all entries, 0 for none; computed only here.
  void UpdateMaxWeight();
  // Removes every entry; the largest weight stays as last computed.
  void Clear();
  // Reads a word list: unless append, Clear first; the file is decoded by its byte-order mark
  // (UTF-8, UTF-16LE, UTF-16BE), else from the system ANSI code page, and split into lines at
  // CR, LF and CR LF. Each line, trimmed of blanks and control characters, is skipped when
  // empty or when it begins with the comment prefix (an empty prefix begins nothing), else
  // added with its length in UTF-16 code units as weight (a repeated word keeps its first
  // entry). False when the file cannot be read or memory runs out.
  [[nodiscard]] bool LoadFromFile(const std::string &path, bool append, const std::string &commentPrefix);

  // The weight stored for the keyword (found without the case of A to Z).
  bool Find(const std::string &keyword, double *weight) const;
  int GetCount() const { return static_cast<int>(m_Keywords.size()); }
  double GetMaxWeight() const { return m_MaxWeight; }
  // The entries in key order, keys as stored.
  const std::map<std::string, double, WSTR_IGNORE_CASE_LESS> &GetEntries() const { return m_Keywords; }

 private:
  std::map<std::string, double, WSTR_IGNORE_CASE_LESS> m_Keywords;
  double m_MaxWeight = 0;
};
