/*
 * Checks the two UTF-16 orders. Sorting with CJexXUtf16Less must give the same order as sorting
 * the converted std::u16string values, and a map keyed with the ignore-case order must find keys
 * whatever the case of their ASCII letters, and only those.
 */
#include "foundation/jexxutf16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// U+E000 (private use, last BMP block before the specials) and U+1F600 (outside the BMP).
const std::string kE000 = "\xEE\x80\x80";
const std::string kGrin = "\xF0\x9F\x98\x80";

TEST(CJexXUtf16Less, SortAgreesWithSortingTheUtf16Strings) {
  // The texts mix code points below the surrogates, from U+E000 up, and outside the BMP, where
  // UTF-16 order differs from byte order: kGrin's first unit is a high surrogate below 0xE000, so
  // it sorts before kE000 although its first byte is larger.
  std::vector<std::string> texts = {"b", "a", "", kE000, kGrin, "a" + kGrin, "a" + kE000, "\xEF\xBF\xBF",
                                    "\xF4\x8F\xBF\xBF", "\xC3\xA9", "Z", "\x7F", "\xE2\x82\xAC", "ab"};
  std::vector<std::string> ours = texts;
  std::sort(ours.begin(), ours.end(), CJexXUtf16Less());
  std::vector<std::u16string> wide;
  for (const auto &t : texts) wide.push_back(Utf8ToUtf16(t));
  std::sort(wide.begin(), wide.end());
  ASSERT_EQ(ours.size(), wide.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(Utf8ToUtf16(ours[i]), wide[i]) << i;
}

TEST(CJexXUtf16IgnoreCaseLess, AMapFindsAKeyWhateverTheCaseOfItsAsciiLetters) {
  std::map<std::string, int, CJexXUtf16IgnoreCaseLess> keys = {{"Listen_Port", 1}, {"\xC3\x84nderung", 2}};
  EXPECT_EQ(keys.count(std::string_view("LISTEN_PORT")), 1u);
  EXPECT_EQ(keys.count(std::string_view("\xC3\x84NDERUNG")), 1u);
  EXPECT_EQ(keys.count(std::string_view("\xC3\xA4nderung")), 0u) << "only ASCII letters fold";
  EXPECT_EQ(keys.size(), 2u);
  // The lower-case key compares equal to "Listen_Port", so the map refuses it as a duplicate.
  EXPECT_FALSE(keys.emplace("listen_port", 3).second);
}

}  // namespace
