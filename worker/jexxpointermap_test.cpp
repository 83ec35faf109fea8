#include "worker/jexxpointermap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Tracked {
  explicit Tracked(int *deaths) : m_Deaths(deaths) {}
  virtual ~Tracked() { ++*m_Deaths; }
  int *m_Deaths;
};

TEST(ObjectPointerMap, OwnsValuesOnlyWhereAskedAndWalksInUnsignedKeyOrder) {
  int deaths = 0;
  Tracked first(&deaths);  // never handed to the map for deletion
  {
    CJexXObjectPointerObjectPointerMap<int, Tracked> map;
    ASSERT_TRUE(map.Add(7, &first));
    ASSERT_TRUE(map.Add(7, new Tracked(&deaths)));  // replaces without deleting the old value
    EXPECT_EQ(deaths, 0);
    EXPECT_NE(map.Find(7), &first);
    ASSERT_TRUE(map.Add(-1, new Tracked(&deaths)));  // a handle of -1 is the largest unsigned key
    ASSERT_TRUE(map.Add(3, new Tracked(&deaths)));
    EXPECT_EQ(map.GetCount(), 3u);

    std::vector<int> keys;
    for (const auto &entry : map) keys.push_back(decltype(map)::FromSlot(entry.first));
    EXPECT_EQ(keys, (std::vector<int>{3, 7, -1}));

    Tracked *kept = map.Find(3);
    map.Remove(3, false);
    EXPECT_EQ(map.Find(3), nullptr);
    EXPECT_EQ(deaths, 0);
    delete kept;
    map.Remove(7, true);
    map.Remove(12345, true);  // missing: nothing
    EXPECT_EQ(deaths, 2);
  }
  EXPECT_EQ(deaths, 3) << "the destructor deletes what is left";
}

}  // namespace
