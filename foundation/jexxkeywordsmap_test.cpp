/*
 * Checks CJexXKeywordsMap's folding of A to Z, weight accumulation, the largest weight computed
 * only on request, and loading word files in four encodings with comments, blanks and repeats.
 * WeightOf returns -1 and reports a failure when Find misses.
 */
#include "foundation/jexxkeywordsmap.h"

#include <gtest/gtest.h>

#include "foundation/jexxutf16.h"
#include "tests/support/testutil.h"

namespace {

double WeightOf(const CJexXKeywordsMap &map, const std::string &keyword) {
  double weight = -1;
  EXPECT_TRUE(map.Find(keyword, &weight)) << keyword;
  return weight;
}

TEST(KeywordsMap, KeywordsIgnoreTheCaseOfAToZOnly) {
  CJexXKeywordsMap map;
  ASSERT_TRUE(map.Add("Word", false, 4, 1));
  // Accumulated into the one entry: 4 + 3 * 2 = 10, kept under the stored form "word".
  ASSERT_TRUE(map.Add("WORD", true, 3, 2));
  ASSERT_EQ(map.GetCount(), 1);
  EXPECT_EQ(map.GetEntries().begin()->first, "word");
  EXPECT_EQ(WeightOf(map, "wOrD"), 10);
  // Accumulating nothing, or not accumulating, leaves the weight.
  ASSERT_TRUE(map.Add("word", false, 5, 1));
  ASSERT_TRUE(map.Add("word", true, 0, 7));
  EXPECT_EQ(WeightOf(map, "word"), 10);
  // An accented capital and its small letter are two keywords.
  ASSERT_TRUE(map.Add("\xc3\x89t\xc3\xa9", false, 1, 1));
  ASSERT_TRUE(map.Add("\xc3\xa9t\xc3\xa9", false, 2, 1));
  EXPECT_EQ(map.GetCount(), 3);
  // The capital T still matches the stored "t", so only the accented letters keep the two keywords
  // apart.
  EXPECT_EQ(WeightOf(map, "\xc3\x89T\xc3\xa9"), 1);
  // An empty keyword is not stored.
  ASSERT_TRUE(map.Add("", false, 1, 1));
  EXPECT_EQ(map.GetCount(), 3);
}

TEST(KeywordsMap, TheLargestWeightIsComputedOnlyWhenAsked) {
  CJexXKeywordsMap map;
  map.UpdateMaxWeight();
  EXPECT_EQ(map.GetMaxWeight(), 0);
  ASSERT_TRUE(map.Add("a", false, 2, 1));
  ASSERT_TRUE(map.Add("b", false, 7, 1));
  EXPECT_EQ(map.GetMaxWeight(), 0);
  map.UpdateMaxWeight();
  EXPECT_EQ(map.GetMaxWeight(), 7);
  map.Clear();
  EXPECT_EQ(map.GetCount(), 0);
  EXPECT_EQ(map.GetMaxWeight(), 7);
}

TEST(KeywordsMap, WordListsLoseBlanksCommentsAndEmptyLines) {
  testutil::TempDir dir;
  // "alpha" trims to weight 5, then come a comment and three lines that trim to nothing. "Beta" is
  // stored as "beta" with weight 4, "ALPHA" repeats "alpha", which keeps 5, and the last word has
  // three UTF-16 units and no line end.
  const std::string text = "  alpha \t\r\n;;; a comment\r\n\r\n\x01\n  \nBeta\rALPHA\n\xc3\xa9t\xc3\xa9";
  std::string bigEndian = Utf8ToUtf16LE(text);
  // Swapping each byte pair turns the UTF-16LE bytes into UTF-16BE.
  for (size_t i = 0; i + 1 < bigEndian.size(); i += 2) std::swap(bigEndian[i], bigEndian[i + 1]);
  const struct {
    const char *name;
    std::string bytes;
  } files[] = {
      {"ansi.txt", "  alpha \t\r\n;;; a comment\r\n\r\n\x01\n  \nBeta\rALPHA\n\xe9t\xe9"},
      {"utf8.txt", "\xEF\xBB\xBF" + text},
      {"utf16le.txt", "\xFF\xFE" + Utf8ToUtf16LE(text)},
      {"utf16be.txt", "\xFE\xFF" + bigEndian},
  };
  for (const auto &file : files) {
    ASSERT_TRUE(testutil::WriteFile(dir.File(file.name), file.bytes));
    CJexXKeywordsMap map;
    // The ANSI file spells the last word in single bytes, which the system code page must turn
    // into the same word as in the other files.
    ASSERT_TRUE(map.LoadFromFile(dir.File(file.name), false, ";;;")) << file.name;
    EXPECT_EQ(WeightOf(map, "alpha"), 5) << file.name;
    EXPECT_EQ(WeightOf(map, "beta"), 4) << file.name;
    EXPECT_EQ(WeightOf(map, "\xc3\xa9t\xc3\xa9"), 3) << file.name;
    EXPECT_EQ(map.GetCount(), 3) << file.name;
  }
}

TEST(KeywordsMap, LoadingReplacesUnlessAppendingAndFailsForAMissingFile) {
  testutil::TempDir dir;
  ASSERT_TRUE(testutil::WriteFile(dir.File("a.txt"), "alpha\n;;;x\n"));
  CJexXKeywordsMap map;
  ASSERT_TRUE(map.Add("kept", false, 1, 1));
  // Appending with an empty prefix: "kept", "alpha" and ";;;x" make 3.
  ASSERT_TRUE(map.LoadFromFile(dir.File("a.txt"), true, ""));
  EXPECT_EQ(map.GetCount(), 3);  // an empty prefix begins no comment
  ASSERT_TRUE(map.LoadFromFile(dir.File("a.txt"), false, ";;;"));
  // Replacing with ";;;" as the prefix leaves only "alpha".
  EXPECT_EQ(map.GetCount(), 1);
  // A missing file fails even when appending.
  EXPECT_FALSE(map.LoadFromFile(dir.File("missing.txt"), true, ";;;"));
}

}  // namespace
