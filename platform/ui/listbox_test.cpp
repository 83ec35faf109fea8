/*
 * Tests the list box's layout and selection on an ownerless list whose items are owned by the list
 * and added to it.
 */
#include "platform/ui/listbox.h"

#include <gtest/gtest.h>

namespace platform::ui {
namespace {

TEST(ListBox, ItemsStackFromTheTopAndHiddenOnesTakeNoRoom) {
  ListBox list(nullptr);
  list.SetSize(120, 300);
  ListBoxItem *items[4];
  for (ListBoxItem *&item : items) {
    item = new ListBoxItem(&list);
    list.AddItem(item);
  }
  // Item 1 becomes 5 high and item 2 hidden, so item 3 moves up to top 45, which is 40 + 5.
  items[1]->SetHeight(5);
  items[2]->SetVisible(false);
  EXPECT_EQ(items[0]->GetBoundsRect(), (RectF{0, 0, 120, 40}));
  EXPECT_EQ(items[1]->GetBoundsRect(), (RectF{0, 40, 120, 45}));
  EXPECT_EQ(items[3]->GetBoundsRect(), (RectF{0, 45, 120, 85}));
  // Y 44 falls in item 1 (40 up to 45), y 50 in item 3, and y 90 lies below item 3's bottom at 85.
  EXPECT_EQ(list.ItemByPoint(10, 44), items[1]);
  EXPECT_EQ(list.ItemByPoint(10, 50), items[3]);
  EXPECT_EQ(list.ItemByPoint(10, 90), nullptr);
  // The hidden item still counts toward the index.
  EXPECT_EQ(items[3]->GetIndex(), 3);
}

TEST(ListBox, OneItemIsSelectedAndAChangeOfIndexIsReported) {
  ListBox list(nullptr);
  for (int i = 0; i < 3; ++i) list.AddItem(new ListBoxItem(&list));
  int changes = 0;
  list.SetOnChange([&](Component *) { ++changes; });
  list.SetItemIndex(1);
  list.GetItem(2)->SetSelected(true);
  EXPECT_EQ(list.GetItemIndex(), 2);
  EXPECT_FALSE(list.GetItem(1)->IsSelected());
  list.SetItemIndex(2);
  EXPECT_EQ(changes, 2) << "selecting the current item again changes nothing";
  list.ClearSelection();
  EXPECT_FALSE(list.GetItem(2)->IsSelected());
  EXPECT_EQ(list.GetItemIndex(), 2);
  // An index outside the items selects none.
  list.SetItemIndex(7);
  EXPECT_EQ(list.GetItemIndex(), -1);
  list.SetItemIndex(0);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetItemIndex(), -1);
}

}  // namespace
}  // namespace platform::ui
