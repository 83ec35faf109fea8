/*
 * Tests the map classes and CJexXVariant using a Tracked object that bumps a shared counter when
 * destroyed, so each check of deaths shows which operations deleted stored objects. The keys mix
 * ASCII with U+E000 and U+1F600 to show that order follows UTF-16 code units, not UTF-8 bytes.
 */
#include "foundation/jexxmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/jexxvariant.h"

namespace {

const std::string kE000 = "\xEE\x80\x80";      // U+E000
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600: its surrogates sort before U+E000

// Counts its own destructions, to show who deletes what.
struct Tracked {
  explicit Tracked(int *deaths) : m_Deaths(deaths) {}
  virtual ~Tracked() { ++*m_Deaths; }
  int *m_Deaths;
};

// Opens the protected map for tests, as the key-value container does.
class TrackedMap : public CJexXMap<Tracked *> {
 public:
  // Every key given here is new, since operator[] on a present key would overwrite the pointer
  // without deleting it.
  void Put(const std::string &key, Tracked *value) { m_Map[key] = value; }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto &entry : m_Map) keys.push_back(entry.first);
    return keys;
  }
};

// Walks with the map's own cursor, so afterwards the cursor stands at the end.
std::vector<std::string> Walk(CJexXNameObjectMap<Tracked *> &map) {
  std::vector<std::string> keys;
  for (map.First(); !map.IsEnd(); map.Next()) keys.push_back(map.GetKey());
  return keys;
}

TEST(CJexXMap, IteratesByUtf16CodeUnitAndDeletesItsValues) {
  int deaths = 0;
  {
    TrackedMap map;
    for (const std::string &key : {std::string("b"), kE000, kGrin, std::string(""), std::string("B"), "a" + kE000,
                                   "a" + kGrin, std::string("\xEF\xBF\xBF")})
      map.Put(key, new Tracked(&deaths));
    // Code-unit order puts "" first, upper case before lower case, and U+1F600's surrogates before
    // U+E000, both alone and after "a". The three-byte key that follows kE000 sorts last.
    EXPECT_EQ(map.Keys(), (std::vector<std::string>{"", "B", "a" + kGrin, "a" + kE000, "b", kGrin, kE000,
                                                    "\xEF\xBF\xBF"}));
    EXPECT_NE(map.Find(nullptr), nullptr);  // null is the empty key
    map.Remove(nullptr);
    // Remove deleted the value stored under the empty key.
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(map.Find(""), nullptr);
    map.Remove("missing");
    // Eight keys less the one removed; removing "missing" changed nothing.
    EXPECT_EQ(map.GetCount(), 7);
    map.Remove(kGrin.c_str());
    EXPECT_EQ(deaths, 2);
    map.Clear();
    // Clear deleted the six values left: 2 + 6 = 8.
    EXPECT_EQ(deaths, 8);
    EXPECT_TRUE(map.IsEmpty());
    map.Put("left", new Tracked(&deaths));
  }
  // The destructor deleted the value put after Clear.
  EXPECT_EQ(deaths, 9);
}

TEST(CJexXNameObjectMap, AddReplacesAndDeletesTheOldObject) {
  int deaths = 0;
  CJexXNameObjectMap<Tracked *> map;
  auto *first = new Tracked(&deaths);
  // The rejected keys leave first with the caller; it is stored under "key" next, so it still gets
  // deleted.
  EXPECT_FALSE(map.Add("", first));
  EXPECT_FALSE(map.Add(nullptr, first));
  ASSERT_TRUE(map.Add("key", first));
  ASSERT_TRUE(map.Add("key", first));  // the same object: nothing happens
  EXPECT_EQ(deaths, 0);
  auto *second = new Tracked(&deaths);
  ASSERT_TRUE(map.Add("key", second));
  // Replacing it with a different object deleted first.
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(map.GetCount(), 1);
  EXPECT_EQ(map.Find("key"), second);
  EXPECT_EQ(map.Find("Key"), nullptr);  // case-sensitive

  auto *kept = new Tracked(&deaths);
  ASSERT_TRUE(map.Add("kept", kept));
  map.Remove("kept", false);
  EXPECT_EQ(deaths, 1);
  // Remove without deleting handed kept back, so the test deletes it itself.
  delete kept;
  map.Remove("key", true);
  // deaths now counts first, kept and second.
  EXPECT_EQ(deaths, 3);
}

TEST(CJexXNameObjectMap, CursorKeysAndOwnership) {
  int deaths = 0;
  Tracked outside(&deaths);
  {
    CJexXNameObjectMap<Tracked *> map;
    for (const std::string &key : {kE000, std::string("b"), kGrin, std::string("a")})
      ASSERT_TRUE(map.Add(key.c_str(), new Tracked(&deaths)));
    // Added in a scrambled order; the walk comes back in code-unit order.
    EXPECT_EQ(Walk(map), (std::vector<std::string>{"a", "b", kGrin, kE000}));
    // Walk left the cursor at the end, where the key reads as empty and the value as null.
    EXPECT_EQ(map.GetKey(), "");
    EXPECT_EQ(map.GetValue(), nullptr);
    map.Next();  // at the end: nothing
    EXPECT_TRUE(map.IsEnd());

    map.First();
    map.Next();
    // First then Next put the cursor on "b"; removing it moves the cursor to the next key.
    map.Remove("b", true);  // the entry under the cursor
    EXPECT_EQ(map.GetKey(), kGrin);

    CJexXArray<std::string *> keys;
    // This stale entry shows that GetKeys deletes what keys held before appending.
    ASSERT_TRUE(keys.Add(new std::string("stale")));
    ASSERT_TRUE(map.GetKeys(keys));
    // a, kGrin and kE000 remain after "b" was removed.
    ASSERT_EQ(keys.GetCount(), 3);
    EXPECT_EQ(*keys.Get(0), "a");
    EXPECT_EQ(*keys.Get(2), kE000);
    keys.DeleteAll();

    std::vector<Tracked *> handedBack;
    for (map.First(); !map.IsEnd(); map.Next()) handedBack.push_back(map.GetValue());
    map.Clear();  // hands the objects back
    // Only "b" was deleted; Clear deleted none of the three objects left.
    EXPECT_EQ(deaths, 1);
    EXPECT_TRUE(map.IsEnd());
    for (Tracked *object : handedBack) delete object;
    // 1 + 3 objects deleted by the test itself.
    EXPECT_EQ(deaths, 4);
    ASSERT_TRUE(map.Add("x", new Tracked(&deaths)));
    ASSERT_TRUE(map.Add("y", new Tracked(&deaths)));
    map.ClearAndDelete();
    // ClearAndDelete deleted x and y: 4 + 2.
    EXPECT_EQ(deaths, 6);
    ASSERT_TRUE(map.Add("z", new Tracked(&deaths)));
  }
  // The destructor deleted z.
  EXPECT_EQ(deaths, 7);
}

TEST(CJexXNameIgnoreCaseObjectMap, FoldsOnlyAsciiLetters) {
  int deaths = 0;
  {
    CJexXNameIgnoreCaseObjectMap<Tracked *> map;
    map.emplace("chs", new Tracked(&deaths));
    map.emplace("\xC3\xA4", new Tracked(&deaths));  // ä
    EXPECT_NE(map.find("Chs"), map.end());
    EXPECT_NE(map.find("CHS"), map.end());
    // Only 'A'..'Z' fold, so the two-byte capital letter is a different key.
    EXPECT_EQ(map.find("\xC3\x84"), map.end());  // Ä is not folded
    // Insertion under a key equal after folding fails and the null is not stored, so the
    // destructor deletes just the two objects.
    EXPECT_FALSE(map.emplace("CHS", nullptr).second);
  }
  EXPECT_EQ(deaths, 2);

  CJexXNameObjectMap<Tracked *> sensitive;
  ASSERT_TRUE(sensitive.Add("chs", new Tracked(&deaths)));
  // The case-sensitive object map, by contrast, does not fold.
  EXPECT_EQ(sensitive.Find("Chs"), nullptr);
}

TEST(CJexXIdObjectMap, DeletesWhatItHolds) {
  int deaths = 0;
  {
    CJexXIdObjectMap<Tracked *> map;
    map.emplace(-1, new Tracked(&deaths));
    // 2^32 shows that ids beyond 32 bits keep their order.
    map.emplace(4294967296LL, new Tracked(&deaths));
    map.emplace(3, new Tracked(&deaths));
    std::vector<int64_t> ids;
    for (const auto &entry : map) ids.push_back(entry.first);
    EXPECT_EQ(ids, (std::vector<int64_t>{-1, 3, 4294967296LL}));
  }
  EXPECT_EQ(deaths, 3);
}

TEST(CJexXSingleStringMap, AddJoinAndText) {
  CJexXSingleStringMap set;
  EXPECT_EQ(set.Join(";"), "");
  ASSERT_TRUE(set.Add("b"));
  ASSERT_TRUE(set.Add("a"));
  ASSERT_TRUE(set.Add("a"));  // already there
  // Join puts the separator after every text, the last one included, in sorted order; the
  // duplicate "a" appears once.
  EXPECT_EQ(set.Join(";"), "a;b;");

  struct Case {
    std::string text;
    bool append;
    std::string joined;  // with ";"
  } cases[] = {
      {"x;y;;z", false, "x;y;"},
      {";x", false, ""},
      {"c", true, "a;b;c;"},
      {kE000 + ";" + kGrin, false, kGrin + ";" + kE000 + ";"},  // U+1F600 first
      {"", false, ""},
  };
  // Each case starts from {a, b}. Without append they are cleared first, so only "c" with append
  // keeps them.
  for (const auto &c : cases) {
    CJexXSingleStringMap target;
    ASSERT_TRUE(target.Add("a") && target.Add("b"));
    // An empty first part ends parsing at once, so ";x" and "" leave the set empty yet still
    // return true.
    ASSERT_TRUE(target.AddFromText(c.text, c.append));
    EXPECT_EQ(target.Join(";"), c.joined) << c.text;
  }
}

TEST(CJexXSingleStringMap, CopyFromLeavesBothCursorsAtTheStart) {
  CJexXSingleStringMap source, target;
  ASSERT_TRUE(source.AddFromText("b;a;c", false));
  ASSERT_TRUE(target.Add("old"));
  source.First();
  source.Next();
  ASSERT_TRUE(target.CopyFrom(source));
  EXPECT_EQ(target.Join(";"), "a;b;c;");
  // CopyFrom walked source with its own cursor, so source's earlier position on "b" is gone; both
  // now stand at "a".
  EXPECT_EQ(source.GetCurrent(), "a");
  EXPECT_EQ(target.GetCurrent(), "a");
  std::vector<std::string> walked;
  for (target.First(); !target.IsEnd(); target.Next()) walked.push_back(target.GetCurrent());
  EXPECT_EQ(walked, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(target.GetCurrent(), "");
  // Copying onto itself keeps the three texts.
  ASSERT_TRUE(target.CopyFrom(target));
  EXPECT_EQ(target.GetCount(), 3);
}

TEST(CJexXIdMap, SetOfIdsInAscendingOrder) {
  CJexXIdMap ids;
  CJexXArray<int64_t> input, output;
  // The duplicate 5 is stored once.
  for (int64_t id : {int64_t{5}, int64_t{-2}, int64_t{5}, int64_t{4294967296LL}}) ASSERT_TRUE(input.Add(id));
  ASSERT_TRUE(ids.AddIds(input));
  // The 99 placed first shows that GetIds clears output before appending.
  ASSERT_TRUE(output.Add(99));
  ASSERT_TRUE(ids.GetIds(output));
  ASSERT_EQ(output.GetCount(), 3);
  EXPECT_EQ(output.Get(0), -2);
  EXPECT_EQ(output.Get(1), 5);
  EXPECT_EQ(output.Get(2), 4294967296LL);
  // Each id is stored as its own value.
  EXPECT_EQ(ids.at(5), 5);

  CJexXIdMap other;
  ASSERT_TRUE(other.Add(7));
  ASSERT_TRUE(other.CopyFrom(true, ids));
  // Appending {-2, 5, 2^32} to {7} gives four ids.
  EXPECT_EQ(other.size(), 4u);
  ASSERT_TRUE(other.CopyFrom(false, ids));
  // Without append, 7 is dropped first.
  EXPECT_EQ(other.size(), 3u);
  EXPECT_EQ(other.count(7), 0u);
}

TEST(CJexXVariant, TextOfEveryConstructorAndBools) {
  EXPECT_EQ(CJexXVariant().GetText(), "");
  EXPECT_EQ(CJexXVariant(-7).GetText(), "-7");
  EXPECT_EQ(CJexXVariant(static_cast<const char *>(nullptr)).GetText(), "");
  EXPECT_EQ(CJexXVariant("x").GetText(), "x");
  EXPECT_EQ(CJexXVariant(std::string("y")).GetText(), "y");

  struct Case {
    const char *text;
    bool value;
  } cases[] = {
      {"T", true},   {"true", true}, {"TRUE", true}, {"1", true},  {"-3", true}, {"$10", true}, {"0.5", false},
      {"1.5", true}, {"F", false},   {"false", false}, {"0", false}, {"no", false}, {"", false},  {" t", false},
  };
  // The numeric cases show "0.5" reading false while "1.5", "-3" and "$10" read true; a leading
  // space makes " t" false.
  for (const auto &c : cases) EXPECT_EQ(CJexXVariant::ParseBool(c.text), c.value) << c.text;
  EXPECT_EQ(CJexXVariant::FormatBool(true), "true");
  EXPECT_EQ(CJexXVariant::FormatBool(false), "false");
}

}  // namespace
