/*
 * Checks CJexXArray through its public calls: how capacity grows as elements are added, how
 * out-of-range indexes behave, that 64-bit ids survive storage, and that pointers are deleted only
 * by DeleteAll. Tracked counts its own destructions to show which objects were deleted.
 */
#include "foundation/jexxlist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Counts its own destructions, to show who deletes what.
struct Tracked {
  explicit Tracked(int *deaths) : m_Deaths(deaths) {}
  virtual ~Tracked() { ++*m_Deaths; }
  int *m_Deaths;
};

std::vector<int64_t> Elements(const CJexXArray<int64_t> &array) {
  std::vector<int64_t> out;
  for (int i = 0; i < array.GetCount(); ++i) out.push_back(array.Get(i));
  return out;
}

TEST(CJexXArray, GrowsByAThirdButAtLeastTenCells) {
  struct Case {
    int count;     // elements added
    int capacity;  // cells afterwards
  } cases[] = {{1, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 30}, {30, 30}, {31, 40}, {41, 53}, {54, 70}};
  for (const auto &c : cases) {
    CJexXArray<int64_t> array;
    for (int i = 0; i < c.count; ++i) ASSERT_TRUE(array.Add(i));
    EXPECT_EQ(array.GetCapacity(), c.capacity) << c.count;
    EXPECT_EQ(array.Get(c.count - 1), c.count - 1);
  }
}

TEST(CJexXArray, IndexesOutsideTheArray) {
  CJexXArray<int64_t> array;
  for (int64_t v : {7, 8, 9}) ASSERT_TRUE(array.Add(v));
  EXPECT_EQ(array.Get(-1), 0);
  EXPECT_EQ(array.Get(3), 0);
  EXPECT_FALSE(array.Remove(3));
  EXPECT_FALSE(array.Remove(-1));
  EXPECT_EQ(Elements(array), (std::vector<int64_t>{7, 8, 9}));
  EXPECT_TRUE(array.Remove(0));
  EXPECT_EQ(Elements(array), (std::vector<int64_t>{8, 9}));
  EXPECT_TRUE(array.Remove(1));
  EXPECT_EQ(Elements(array), (std::vector<int64_t>{8}));
  array.Clear();
  EXPECT_EQ(array.GetCount(), 0);
  EXPECT_EQ(array.GetCapacity(), 0);
  // After Clear, a value beyond 32 bits survives storage.
  EXPECT_TRUE(array.Add(-4294967296LL));
  EXPECT_EQ(array.Get(0), -4294967296LL);
}

TEST(CJexXArray, PointersAreNeverDeletedButByDeleteAll) {
  int deaths = 0;
  Tracked kept(&deaths);
  {
    CJexXArray<Tracked *> array;
    ASSERT_TRUE(array.Add(&kept));
    EXPECT_EQ(array.Get(0), &kept);
    EXPECT_EQ(array.Get(1), nullptr);
  }
  // Destroying the first array left the object it pointed to alive.
  EXPECT_EQ(deaths, 0);
  CJexXArray<Tracked *> owned;
  ASSERT_TRUE(owned.Add(new Tracked(&deaths)));
  // The null element is skipped harmlessly by DeleteAll, so exactly two objects die.
  ASSERT_TRUE(owned.Add(nullptr));
  ASSERT_TRUE(owned.Add(new Tracked(&deaths)));
  owned.DeleteAll();
  EXPECT_EQ(deaths, 2);
  EXPECT_EQ(owned.GetCount(), 0);
}

}  // namespace
