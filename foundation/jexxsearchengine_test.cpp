/*
 * Tests CJexXSearchEngine against dictionaries written into a temporary folder. SetUp points the
 * engine's dictionary folder there, so each dictionary name resolves below it. The tests cover a
 * reload with no dictionaries, similar-word pairs kept over two reloads, optional dictionary
 * files, and a file that cannot be read.
 */
#include "foundation/jexxsearchengine.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "foundation/jexxfilelib.h"
#include "tests/support/testutil.h"

namespace {

class SearchEngine : public testing::Test {
 protected:
  // Setting the folder before each test keeps the engine from looking two levels above the
  // program's folder.
  void SetUp() override { m_Engine.SetDictionaryFolder(m_Dir.Path()); }

  void WriteDictionary(const std::string &name, const std::string &file, const std::string &content) {
    ASSERT_TRUE(CreateFolders(m_Dir.File(name)));
    ASSERT_TRUE(testutil::WriteFile(m_Dir.File(name + "/" + file), content));
  }

  double WordWeight(const std::string &word) {
    // Starting at -1 makes a missing word show as weight -1 as well as a failed expectation.
    double weight = -1;
    EXPECT_TRUE(m_Engine.FindWord(word, &weight)) << word;
    return weight;
  }

  testutil::TempDir m_Dir;
  CJexXSearchEngine m_Engine;
};

TEST_F(SearchEngine, AReloadWithoutDictionariesLeavesTheFiveSeparators) {
  std::string error;
  ASSERT_TRUE(m_Engine.Reload(&error));
  EXPECT_EQ(m_Engine.GetIgnoreWordCount(), 5);
  for (const char *separator : {"\r", "\n", "\t", " ", ";"}) {
    double weight = 0;
    ASSERT_TRUE(m_Engine.FindIgnoreWord(separator, &weight));
    EXPECT_EQ(weight, 1);
  }
}

TEST_F(SearchEngine, SimilarWordsGoBothWaysAndReloadsKeepThemOnce) {
  WriteDictionary("animals", kSimilarWordsFileName, ";;; pairs\r\n\"cat\"=\"feline\"\r\n");
  ASSERT_TRUE(m_Engine.AddDictionaryName("animals"));
  std::string error;
  // Two rounds, because the similar words only grow across reloads: the second round checks that
  // each direction still yields the one word. The weights are the word lengths, 3 and 6.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(m_Engine.Reload(&error)) << error;
    EXPECT_EQ(m_Engine.GetSimilarWords("cat", ","), "feline");
    EXPECT_EQ(m_Engine.GetSimilarWords("feline", ","), "cat");
    EXPECT_EQ(WordWeight("cat"), 3);
    EXPECT_EQ(WordWeight("feline"), 6);
  }
}

TEST_F(SearchEngine, EachFileOfADictionaryIsOptional) {
  WriteDictionary("plain", kIgnoreWordsFileName, "the\n;;; comment\nand\n");
  WriteDictionary("plain", "unrelated.txt", "x");
  std::string error;
  ASSERT_TRUE(m_Engine.LoadDictionary("plain", &error)) << error;
  double weight = 0;
  // The file holds "and", so finding "AND" expects ignore words to match without regard to case; 3
  // is the length of "and".
  ASSERT_TRUE(m_Engine.FindIgnoreWord("AND", &weight));
  EXPECT_EQ(weight, 3);
  // Ignore words go only to the ignore map, never to the words.
  EXPECT_FALSE(m_Engine.FindWord("and", &weight));
  // A dictionary folder that does not exist still loads as true.
  EXPECT_TRUE(m_Engine.LoadDictionary("no such dictionary", &error));
}

// A socket's name: a file that exists and that no one, root included, can read.
bool MakeUnreadableFile(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Closing the descriptor leaves the socket file in place, which is all the test needs.
  const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// words.txt is read before ignore_words.txt, so "alpha" is already in when the second file fails.
// The reload still succeeds because ReloadDictionaries does not report dictionary failures, and it
// leaves only the five separators as ignore words.
TEST_F(SearchEngine, AFileThatCannotBeReadEndsItsDictionaryWithItsName) {
  WriteDictionary("broken", kWordsFileName, "alpha\n");
  ASSERT_TRUE(MakeUnreadableFile(m_Dir.File("broken/ignore_words.txt")));
  std::string error;
  EXPECT_FALSE(m_Engine.LoadDictionary("broken", &error));
  EXPECT_EQ(error, "Load ignore words file " + m_Dir.File("broken/ignore_words.txt") + " failed.");
  // Words added before the failure stay; a reload still succeeds.
  EXPECT_EQ(WordWeight("alpha"), 5);
  ASSERT_TRUE(m_Engine.AddDictionaryName("broken"));
  EXPECT_TRUE(m_Engine.Reload(&error));
  EXPECT_EQ(m_Engine.GetIgnoreWordCount(), 5);
}

}  // namespace
