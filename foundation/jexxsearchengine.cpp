/*
 * Keeps a search engine's dictionaries: scored words, ignore words and a map from each word to its
 * similar words, each behind its own lock. Dictionaries are folders of optional files under one
 * folder; Reload clears the words and ignore words, loads every named dictionary and adds the
 * separators, and the Locked helpers expect the caller to hold the locks of what they change.
 */
#include "foundation/jexxsearchengine.h"

#include <memory>
#include <new>

#include "foundation/jexxfilelib.h"
#include "foundation/jexxkeyvalue.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxutf16.h"
#include "platform/errortext.h"

namespace {

using platform::SetError;

}  // namespace

CJexXSearchEngine::~CJexXSearchEngine() = default;

// OnLoaded runs only after the dictionaries load; its result is Reload's.
bool CJexXSearchEngine::Reload(std::string *error) {
  if (!ReloadDictionaries(error)) return false;
  return OnLoaded();
}

bool CJexXSearchEngine::ReloadDictionaries(std::string *) {
  // Locks go words, ignore words, similar words, the order LoadDictionary and AddSimilar also use,
  // so no two callers wait on each other.
  CJexXLockGuard words(m_WordsLock);
  CJexXLockGuard ignoreWords(m_IgnoreWordsLock);
  CJexXLockGuard similarWords(m_SimilarWordsLock);
  m_Words.Clear();
  m_IgnoreWords.Clear();
  {
    CJexXLockGuard names(m_DictionaryNamesLock);
    // The names lock is held across loading, so names added meanwhile wait for the next reload.
    for (m_DictionaryNames.First(); !m_DictionaryNames.IsEnd(); m_DictionaryNames.Next()) {
      // A dictionary that fails keeps what it loaded; the others still load.
      std::string ignored;
      (void)LoadDictionaryLocked(m_DictionaryNames.GetCurrent(), &ignored);
    }
  }
  // The separators cannot fail to be added short of memory, and a reload reports no failure.
  for (const char *separator : kSeparatorIgnoreWords) (void)m_IgnoreWords.Add(separator, false, 1, 1);
  // Weights are refreshed after every add, the separators included.
  m_Words.UpdateMaxWeight();
  m_IgnoreWords.UpdateMaxWeight();
  return true;
}

bool CJexXSearchEngine::LoadDictionary(const std::string &name, std::string *error) {
  CJexXLockGuard words(m_WordsLock);
  CJexXLockGuard ignoreWords(m_IgnoreWordsLock);
  CJexXLockGuard similarWords(m_SimilarWordsLock);
  return LoadDictionaryLocked(name, error);
}

// Each of the three files may be absent; a present one that fails stops this dictionary, leaving
// earlier files loaded.
bool CJexXSearchEngine::LoadDictionaryLocked(const std::string &name, std::string *error) {
  const std::string folder = JoinPath(GetDictionaryFolder(), name);
  const std::string wordsPath = JoinPath(folder, kWordsFileName);
  if (IsFileExisting(wordsPath) && !m_Words.LoadFromFile(wordsPath, true, kDictionaryCommentPrefix)) {
    SetError(error, FormatLanguageText("CJexXSearchEngine->Load words file %s failed.", wordsPath));
    return false;
  }
  const std::string ignorePath = JoinPath(folder, kIgnoreWordsFileName);
  if (IsFileExisting(ignorePath) && !m_IgnoreWords.LoadFromFile(ignorePath, true, kDictionaryCommentPrefix)) {
    SetError(error, FormatLanguageText("CJexXSearchEngine->Load ignore words file %s failed.", ignorePath));
    return false;
  }
  const std::string similarPath = JoinPath(folder, kSimilarWordsFileName);
  if (!IsFileExisting(similarPath)) return true;
  // The message is built once for the two failure paths below.
  const std::string similarError =
      FormatLanguageText("CJexXSearchEngine->Load similar words file %s failed.", similarPath);
  CJexXKeyValueContainer pairs;
  if (!pairs.LoadFromFile(false, similarPath, true)) {
    SetError(error, similarError);
    return false;
  }
  std::string word;
  CJexXVariant similar;
  for (pairs.First(); pairs.GetCurrent(word, similar); pairs.Next()) {
    // Both directions: the pair car=auto gives car → auto and auto → car, and both become words.
    if (!AddSimilarLocked(word, similar.GetText()) || !AddSimilarLocked(similar.GetText(), word)) {
      SetError(error, similarError);
      return false;
    }
  }
  return true;
}

bool CJexXSearchEngine::AddSimilar(const std::string &word, const std::string &similar) {
  CJexXLockGuard words(m_WordsLock);
  CJexXLockGuard similarWords(m_SimilarWordsLock);
  return AddSimilarLocked(word, similar);
}

bool CJexXSearchEngine::AddSimilarLocked(const std::string &word, const std::string &similar) {
  // An empty side adds nothing and still succeeds.
  if (word.empty() || similar.empty()) return true;
  CJexXKeywordsMap *similars = m_SimilarWords.Find(word.c_str());
  if (similars == nullptr) {
    // unique_ptr frees the new map if either Add fails; release hands it to m_SimilarWords once it
    // is stored.
    std::unique_ptr<CJexXKeywordsMap> created(new (std::nothrow) CJexXKeywordsMap());
    if (created == nullptr || !created->Add(similar, false, 0, 0) || !m_SimilarWords.Add(word.c_str(), created.get()))
      return false;
    created.release();
  } else if (!similars->Add(similar, false, 0, 0)) {
    return false;
  }
  // The word is a word of the dictionary whether or not this succeeds.
  (void)m_Words.Add(word, false, static_cast<double>(GetUtf16Length(word)), 1);
  return true;
}

bool CJexXSearchEngine::AddDictionaryName(const std::string &name) {
  CJexXLockGuard names(m_DictionaryNamesLock);
  return m_DictionaryNames.Add(name.c_str());
}

std::string CJexXSearchEngine::GetDictionaryFolder() {
  {
    CJexXLockGuard guard(m_FolderLock);
    // A folder set by SetDictionaryFolder wins; the lock is dropped before the fallback is
    // resolved.
    if (!m_DictionaryFolder.empty()) return m_DictionaryFolder;
  }
  // The fallback is worked out on each call and not stored.
  return ResolveFolder(GetAppRelativeFolder(kSearchEngineWordsFolder, false));
}

void CJexXSearchEngine::SetDictionaryFolder(const std::string &folder) {
  CJexXLockGuard guard(m_FolderLock);
  m_DictionaryFolder = folder;
}

bool CJexXSearchEngine::FindWord(const std::string &word, double *weight) {
  CJexXLockGuard guard(m_WordsLock);
  return m_Words.Find(word, weight);
}

bool CJexXSearchEngine::FindIgnoreWord(const std::string &word, double *weight) {
  CJexXLockGuard guard(m_IgnoreWordsLock);
  return m_IgnoreWords.Find(word, weight);
}

int CJexXSearchEngine::GetIgnoreWordCount() {
  CJexXLockGuard guard(m_IgnoreWordsLock);
  return m_IgnoreWords.GetCount();
}

std::string CJexXSearchEngine::GetSimilarWords(const std::string &word, const std::string &separator) {
  CJexXLockGuard guard(m_SimilarWordsLock);
  const CJexXKeywordsMap *similars = m_SimilarWords.Find(word.c_str());
  std::string text;
  // An unknown word gives an empty text, not an error.
  if (similars == nullptr) return text;
  for (const auto &entry : similars->GetEntries()) {
    // The separator only goes between entries: x and y with ", " give "x, y".
    if (!text.empty()) text += separator;
    text += entry.first;
  }
  return text;
}

// The default hook has nothing to do after a load and succeeds.
bool CJexXSearchEngine::OnLoaded() { return true; }
