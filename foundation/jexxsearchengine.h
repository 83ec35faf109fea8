// The word dictionaries that keyword searches can draw on: the words, the words to ignore,
// and for each word the words that count as similar to it, loaded from dictionary folders
// below "search_engine_words". Any thread; each dictionary has its own lock, taken in the
// order words, ignore words, similar words, dictionary names.
#pragma once

#include <string>

#include "foundation/jexxkeywordsmap.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxmap.h"
#include "platform/threadsafety.h"

// The dictionary folder, two levels above the program's folder; each dictionary is a
// sub-folder of it holding up to three files.
inline constexpr const char *kSearchEngineWordsFolder = "search_engine_words";
inline constexpr const char *kWordsFileName = "words.txt";
inline constexpr const char *kIgnoreWordsFileName = "ignore_words.txt";
inline constexpr const char *kSimilarWordsFileName = "similar_words.txt";
// Begins a comment line in the three files.
inline constexpr const char *kDictionaryCommentPrefix = ";;;";
// The ignore words that every reload puts back: CR, LF, TAB, blank and ";", weight 1 each.
inline constexpr const char *kSeparatorIgnoreWords[] = {"\r", "\n", "\t", " ", ";"};

class CJexXSearchEngine {
 public:
  CJexXSearchEngine() = default;
  virtual ~CJexXSearchEngine();
  CJexXSearchEngine(const CJexXSearchEngine &) = delete;
  CJexXSearchEngine &operator=(const CJexXSearchEngine &) = delete;

  // ReloadDictionaries, then OnLoaded; only OnLoaded can make it fail.
  [[nodiscard]] bool Reload(std::string *error);
  // Empties the words and the ignore words (the similar words only grow), loads every named
  // dictionary in name order (their failures are not reported), puts the separator ignore
  // words back and recomputes both largest weights. Always true.
  [[nodiscard]] bool ReloadDictionaries(std::string *error);
  // Adds the dictionary's "words.txt" to the words and "ignore_words.txt" to the ignore
  // words (word lists, ";;;" comments, weight = length), and each "word"="similar" pair of
  // "similar_words.txt" (key-value format, quoted mode) as similar in both directions. A
  // missing file is no error. The first failure ends the dictionary, false with
  // "CJexXSearchEngine->Load words file %s failed." (or the ignore or similar words' message)
  // naming the file; what was added before stays.
  [[nodiscard]] bool LoadDictionary(const std::string &name, std::string *error);
  // Records similar under word (nothing for an empty text) and adds word to the words with
  // its length as weight. False when memory runs out.
  [[nodiscard]] bool AddSimilar(const std::string &word, const std::string &similar);
  // Names a dictionary for the reloads. False when memory runs out.
  [[nodiscard]] bool AddDictionaryName(const std::string &name);

  // The folder that holds the dictionaries: kSearchEngineWordsFolder two levels above the
  // program's folder (a shell link of that name is followed where links exist), unless set.
  std::string GetDictionaryFolder();
  void SetDictionaryFolder(const std::string &folder);

  // Copies for those who read the dictionaries.
  bool FindWord(const std::string &word, double *weight);
  bool FindIgnoreWord(const std::string &word, double *weight);
  int GetIgnoreWordCount();
  // The words recorded as similar to word, in key order; empty when none.
  std::string GetSimilarWords(const std::string &word, const std::string &separator);

 protected:
  // Called after a successful reload. True.
  virtual bool OnLoaded();

 private:
  [[nodiscard]] bool LoadDictionaryLocked(const std::string &name, std::string *error)
      REQUIRES(m_WordsLock, m_IgnoreWordsLock, m_SimilarWordsLock);
  [[nodiscard]] bool AddSimilarLocked(const std::string &word, const std::string &similar)
      REQUIRES(m_WordsLock, m_SimilarWordsLock);

  CJexXLock m_DictionaryNamesLock;
  CJexXSingleStringMap m_DictionaryNames GUARDED_BY(m_DictionaryNamesLock);
  CJexXLock m_WordsLock;
  CJexXKeywordsMap m_Words GUARDED_BY(m_WordsLock);
  CJexXLock m_IgnoreWordsLock;
  CJexXKeywordsMap m_IgnoreWords GUARDED_BY(m_IgnoreWordsLock);
  CJexXLock m_SimilarWordsLock;
  CJexXNameObjectMap<CJexXKeywordsMap *> m_SimilarWords GUARDED_BY(m_SimilarWordsLock);  // owns its maps
  CJexXLock m_FolderLock;
  std::string m_DictionaryFolder GUARDED_BY(m_FolderLock);  // empty: the program's folder decides
};
