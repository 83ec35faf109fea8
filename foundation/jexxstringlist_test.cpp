/*
 * Table tests for the UTF-8 text functions and for CJexXStringList. The comparisons are checked in
 * UTF-16 code-unit order with nulls first, the prefix form at unit counts that split a surrogate
 * pair, and the case-ignoring form in both argument orders. The list tests cover indexes outside
 * the list and both CopyFrom modes, onto itself included.
 */
#include "foundation/jexxstringlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/jexxmemory.h"

namespace {

constexpr const char *kE000 = "\xEE\x80\x80";      // last BMP block before the specials
constexpr const char *kGrin = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16

TEST(CompareWStr, OrdersByUtf16CodeUnitWithNullFirst) {
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {
      {nullptr, nullptr, 0}, {nullptr, "", -1}, {"", nullptr, 1}, {"a", "ab", -1}, {"ab", "a", 1},
      {"abc", "abc", 0},     {"B", "a", -1},    {kE000, kGrin, 1}, {kGrin, kE000, -1},
  };
  // U+E000 is the unit 0xE000, while U+1F600 starts with the high surrogate 0xD83D, so kE000 sorts
  // after kGrin though its code point is lower. "B" (0x42) before "a" (0x61) shows there is no
  // folding.
  for (const auto &c : cases) EXPECT_EQ(CompareWStr(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(CompareWStr, PrefixComparisonCountsUtf16Units) {
  struct Case {
    const char *a, *b;
    std::size_t n;
    int expected;
  } cases[] = {
      {"abc", "abd", 2, 0},
      {"abc", "abd", 3, -1},
      {"abc", "xyz", 0, 0},
      {nullptr, "a", 1, -1},
      {"ab", "abc", 5, -1},
      // U+1F600 and U+1F601 share their high surrogate: equal over one unit, not over two.
      {kGrin, "\xF0\x9F\x98\x81", 1, 0},
      {kGrin, "\xF0\x9F\x98\x81", 2, -1},
      {kE000, kGrin, 1, 1},
  };
  // n counts UTF-16 units: "ab" against "abc" over 5 units is still unequal, and kE000 against
  // kGrin over 1 unit compares 0xE000 with 0xD83D.
  for (const auto &c : cases) EXPECT_EQ(CompareWStrN(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " " << c.n;
}

TEST(CompareWStr, IgnoreCaseFoldsOnlyAsciiLetters) {
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {
      {"ABC", "abd", -1},
      {"Key", "KEY", 0},
      {"chs", "Chs", 0},
      {"\xC3\x84", "\xC3\xA4", -1},  // Ä and ä stay apart
      {"[", "a", -1},                // '[' (0x5B) against 'a' (0x61), not against 'A'
      {"_", "A", -1},                // '_' (0x5F) sorts before the folded 'a'
      {nullptr, "", -1},
      {"X\xEE\x80\x80", "x\xF0\x9F\x98\x80", 1},  // folded equal, then U+E000 after U+1F600
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CompareWStrIgnoreCase(c.a, c.b), c.expected) << c.a << " / " << c.b;
    // Swapping the arguments must negate the result, so the order is antisymmetric.
    EXPECT_EQ(CompareWStrIgnoreCase(c.b, c.a), -c.expected) << c.b << " / " << c.a;
  }
}

TEST(WStr, LengthDuplicateCopyLowerAndPrefix) {
  EXPECT_EQ(GetWStrLength(nullptr), 0u);
  // 'a' is one unit, kGrin two (a surrogate pair) and the two-byte sequence one, 4 in all, though
  // the text is 7 bytes long.
  EXPECT_EQ(GetWStrLength((std::string("a") + kGrin + "\xC3\xA9").c_str()), 4u);

  char *copy = DuplicateWStr("Hello");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Hello");
  LowerCaseWStr(copy);
  EXPECT_STREQ(copy, "hello");
  // The copy came from AllocateBuffer, so FreeBuffer releases it.
  FreeBuffer(copy);
  EXPECT_EQ(DuplicateWStr(nullptr), nullptr);

  char small[4];
  EXPECT_TRUE(CopyWStr(small, sizeof small, "abc"));
  EXPECT_STREQ(small, "abc");
  EXPECT_FALSE(CopyWStr(small, sizeof small, "abcd"));  // no room for the zero: refused, not overrun
  EXPECT_STREQ(small, "");
  char chars[3] = {'x', 'x', 'x'};
  CopyWChars(chars, "ab", 2);
  // No terminator is written, so the third byte keeps its 'x'.
  EXPECT_EQ(std::string(chars, 3), "abx");

  char mixed[] = "\xC3\x84Z-a";
  LowerCaseWStr(mixed);
  // Only the ASCII 'Z' changes; the two-byte sequence and '-' stay as they were.
  EXPECT_STREQ(mixed, "\xC3\x84z-a");

  const char *same = "abc";
  struct Case {
    const char *text, *prefix;
    bool expected;
  } cases[] = {{"abc", "ab", true}, {"abc", "", true},     {"abc", nullptr, true}, {same, same, true},
               {nullptr, "a", false}, {"ab", "abc", false}, {"abc", "b", false}};
  for (const auto &c : cases) EXPECT_EQ(StartsWithWStr(c.text, c.prefix), c.expected) << c.text << " / " << c.prefix;
}

TEST(CJexXStringList, GetOutsideTheListIsEmpty) {
  CJexXStringList list;
  ASSERT_TRUE(list.Add("a"));
  ASSERT_TRUE(list.Add("b"));
  EXPECT_EQ(list.Get(1), "b");
  EXPECT_EQ(list.Get(2), "");
  EXPECT_EQ(list.Get(-1), "");
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(CJexXStringList, CopyFromKeepsOrSkipsEmptyItems) {
  CJexXStringList source, target;
  for (const char *item : {"a", "", "b"}) ASSERT_TRUE(source.Add(item));
  ASSERT_TRUE(target.Add("old"));

  ASSERT_TRUE(target.CopyFrom(source, true));
  ASSERT_EQ(target.GetCount(), 3);
  EXPECT_EQ(target.Get(1), "");

  ASSERT_TRUE(target.CopyFrom(source, false));
  ASSERT_EQ(target.GetCount(), 2);
  EXPECT_EQ(target.Get(0), "a");
  EXPECT_EQ(target.Get(1), "b");

  // Copying a list onto itself with empty items skipped keeps "a" and "b", because the source is
  // read before the items are replaced.
  ASSERT_TRUE(source.CopyFrom(source, false));  // onto itself: the items survive
  EXPECT_EQ(source.GetCount(), 2);
}

}  // namespace
