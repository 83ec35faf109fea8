/*
 * Tests QuickSort on small hand-checked orders, on 10000 records in five key shapes against
 * std::stable_sort and a comparison budget, and with a comparison that answers at random, which
 * must still leave the same records in the array.
 */
#include "foundation/jexxquicksort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Counts the calls made to CompareNamesCounted; reset before each sort.
long g_Comparisons = 0;

// By name only, so records with equal names show whether their order survives.
int CompareNamesCounted(const CJexXNameValueItem *a, const CJexXNameValueItem *b) {
  ++g_Comparisons;
  return a->m_Name.compare(b->m_Name);
}

// Contradicts itself on purpose.
int CompareAtRandom(const CJexXNameValueItem *, const CJexXNameValueItem *) {
  // Static and seeded, so the random answers repeat from run to run.
  static std::mt19937 random(7);
  return static_cast<int>(random() % 3) - 1;
}

// Owns the records and hands QuickSort a plain pointer array over them; Pairs reads the array back
// in its current order.
struct Records {
  explicit Records(const std::vector<std::pair<std::string, std::string>> &pairs) {
    for (const auto &p : pairs) owned.push_back(std::make_unique<CJexXNameValueItem>(p.first, p.second));
    for (const auto &r : owned) items.push_back(r.get());
  }
  std::vector<std::pair<std::string, std::string>> Pairs() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto *r : items) out.emplace_back(r->m_Name, r->m_Value);
    return out;
  }
  std::vector<std::unique_ptr<CJexXNameValueItem>> owned;
  std::vector<CJexXNameValueItem *> items;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(QuickSort, OrdersByNameThenValue) {
  // The third case fixes the CompareWStr order of these two multi-byte names against "z".
  const std::string e000 = "\xEE\x80\x80", grin = "\xF0\x9F\x98\x80";
  struct Case {
    CJexXNameValueCompare compare;
    Pairs input, sorted;
  } cases[] = {
      {CompareNameValueAscending,
       {{"b", "1"}, {"a", "2"}, {"b", "0"}, {"a", "1"}},
       {{"a", "1"}, {"a", "2"}, {"b", "0"}, {"b", "1"}}},
      {CompareNameValueDescending,
       {{"b", "1"}, {"a", "2"}, {"b", "0"}, {"a", "1"}},
       {{"b", "1"}, {"b", "0"}, {"a", "2"}, {"a", "1"}}},
      {CompareNameValueAscending, {{e000, ""}, {grin, ""}, {"z", ""}}, {{"z", ""}, {grin, ""}, {e000, ""}}},
      {CompareNameValueAscending, {{"b", ""}, {"a", ""}}, {{"a", ""}, {"b", ""}}},
      {CompareNameValueAscending, {{"a", ""}}, {{"a", ""}}},
      {CompareNameValueAscending, {}, {}},
  };
  for (const auto &c : cases) {
    Records records(c.input);
    ASSERT_TRUE(QuickSort(records.items.data(), static_cast<int>(records.items.size()), c.compare));
    EXPECT_EQ(records.Pairs(), c.sorted);
  }
  // A null array with count 0 returns true before anything is allocated.
  EXPECT_TRUE(QuickSort(nullptr, 0, CompareNameValueAscending));
}

TEST(QuickSort, StableAndNotQuadraticOnAnyOrder) {
  constexpr int kCount = 10000;
  // One seed for all shapes keeps the random keys the same on every run.
  std::mt19937 random(42);
  struct Shape {
    const char *name;
    std::string (*key)(int i, std::mt19937 &random);
  } shapes[] = {
      {"sorted", [](int i, std::mt19937 &) { return std::to_string(100000 + i); }},
      {"reversed", [](int i, std::mt19937 &) { return std::to_string(200000 - i); }},
      {"all equal", [](int, std::mt19937 &) { return std::string("k"); }},
      {"sorted with runs of equal keys", [](int i, std::mt19937 &) { return std::to_string(100000 + i / 7); }},
      {"random", [](int, std::mt19937 &r) { return std::to_string(r() % 500); }},
  };
  // n × ceil(log2 n): 10000 × 14 = 140000 comparisons.
  const long bound = static_cast<long>(kCount * std::ceil(std::log2(kCount)));
  for (const auto &shape : shapes) {
    Pairs pairs;
    // The value is the record's position, so records with equal names stay distinguishable.
    for (int i = 0; i < kCount; ++i) pairs.emplace_back(shape.key(i, random), std::to_string(i));
    Records records(pairs);
    std::vector<CJexXNameValueItem *> expected = records.items;
    // std::stable_sort on the same pointers gives the expected stable order of equal names.
    std::stable_sort(expected.begin(), expected.end(),
                     [](auto *a, auto *b) { return a->m_Name.compare(b->m_Name) < 0; });
    g_Comparisons = 0;
    ASSERT_TRUE(QuickSort(records.items.data(), kCount, CompareNamesCounted));
    EXPECT_EQ(records.items, expected) << shape.name;  // same records in the same order
    EXPECT_LE(g_Comparisons, bound) << shape.name;      // a quadratic sort makes about 50 million
  }
}

TEST(QuickSort, AContradictoryComparisonOnlyReorders) {
  Pairs pairs;
  for (int i = 0; i < 1000; ++i) pairs.emplace_back(std::to_string(i), "");
  Records records(pairs);
  // The order is unspecified here; only success and the set of records are checked.
  ASSERT_TRUE(QuickSort(records.items.data(), 1000, CompareAtRandom));
  std::vector<CJexXNameValueItem *> before, after = records.items;
  for (const auto &r : records.owned) before.push_back(r.get());
  // Sorting both by address compares them as sets: no record lost or repeated.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
}

}  // namespace
