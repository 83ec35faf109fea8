/*
 * Tests of the list box: arrow, page, Home and End keys over hidden items, the page size, a right
 * click selecting before the mouse-down hook, the change, click and double-click callbacks, item
 * heights and styles by detail mode, the extended item's column layout, and selecting on hover.
 * Each test builds its lists on a 300 x 600 layout that SetUp parents to a fresh form, and
 * TearDown frees every form. Press sends a key to the inner list and returns the key as KeyDown
 * left it, so 0 means the list consumed it.
 */
#include "forms/jexxlistbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/form.h"
#include "tests/support/uitestutil.h"

namespace ui = platform::ui;

namespace {

class ListBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    m_Form = ui::CreateForm<ui::Form>(nullptr);
    // The layout is the parent every list in these tests is built on; 300 wide, so item widths
    // below are 300.
    m_Host = new ui::Layout(m_Form);
    m_Host->SetParent(m_Form);
    m_Host->SetSize(300, 600);
  }
  void TearDown() override { uitestutil::FreeAllForms(); }

  ui::Form *m_Form = nullptr;
  ui::Layout *m_Host = nullptr;
};

// Records what the mouse-down hook saw.
class HookedList : public CJexXListBox {
 public:
  using CJexXListBox::CJexXListBox;
  // Stores the item index at the moment of the hook, or -2 for a null sender, so the right-click
  // test can check that selection happened before the hook ran.
  void OnMouseDown(ui::Component *sender, ui::MouseButton, ui::ShiftState, float, float) override {
    hooks.push_back(sender == nullptr ? -2 : GetItemIndex());
  }
  std::vector<int32_t> hooks;
};

// KeyDown gets the key by reference and can clear it; returning the local afterwards shows whether
// the key was consumed (0) or passed on.
uint16_t Press(CJexXListBox &list, uint16_t key) {
  char32_t keyChar = 0;
  list.GetList()->KeyDown(key, keyChar, 0);
  return key;
}

TEST_F(ListBoxTest, NavigationKeysSkipHiddenItems) {
  CJexXListBox list(m_Host);
  for (int i = 0; i < 7; ++i) list.AddItem("item " + std::to_string(i));
  // Visible: 0, 2, 3, 5; hidden: 1, 4, 6.
  for (const int hidden : {1, 4, 6}) list.GetItem(hidden)->SetVisible(false);
  struct Case {
    uint16_t key;
    int32_t from;
    int32_t expected;
  };
  // Right and Left move like Down and Up; Down from 0 skips hidden 1 to reach 2, and Down from 5
  // stays because 6, the only item after it, is hidden. With 7 items a page is 7 / 5 = 1 step, so
  // PageDown from 0 also skips 1 and lands on 2.
  const Case cases[] = {
      {ui::kKeyDown, 0, 2},      {ui::kKeyRight, 3, 5},    {ui::kKeyDown, 5, 5},  // the last visible keeps it
      {ui::kKeyUp, 2, 0},        {ui::kKeyLeft, 5, 3},     {ui::kKeyUp, 0, 0},
      {ui::kKeyHome, 3, 0},      {ui::kKeyEnd, 0, 5},      {ui::kKeyEnd, 2, 5},
      {ui::kKeyPageDown, 0, 2},  {ui::kKeyPageUp, 5, 3},
  };
  for (const Case &c : cases) {
    list.SelectIndex(c.from);
    EXPECT_EQ(Press(list, c.key), 0) << "a navigation key is consumed";
    EXPECT_EQ(list.GetItemIndex(), c.expected) << "key " << c.key << " from " << c.from;
  }
  // Home and End find the first and last visible item when item 0 or the last is hidden.
  list.GetItem(0)->SetVisible(false);
  // With item 0 hidden, Home from 5 must land on 2, the first visible item; End from 2 lands on 5
  // because 6 is still hidden.
  list.SelectIndex(5);
  Press(list, ui::kKeyHome);
  EXPECT_EQ(list.GetItemIndex(), 2);
  list.SelectIndex(2);
  Press(list, ui::kKeyEnd);
  EXPECT_EQ(list.GetItemIndex(), 5);
  EXPECT_EQ(Press(list, 'A'), 'A') << "other keys pass";
}

// 12 items give a page of 12 / 5 = 2 steps; 3 items give 3 / 5 = 0, raised to 1; PageUp then
// returns to 0 in both cases.
TEST_F(ListBoxTest, APageIsAFifthOfTheItemsAtLeastOne) {
  for (const int count : {12, 3}) {
    CJexXListBox list(m_Host);
    for (int i = 0; i < count; ++i) list.AddItem("x");
    list.SelectIndex(0);
    Press(list, ui::kKeyPageDown);
    EXPECT_EQ(list.GetItemIndex(), count == 12 ? 2 : 1) << count;
    Press(list, ui::kKeyPageUp);
    EXPECT_EQ(list.GetItemIndex(), 0) << count;
  }
}

TEST_F(ListBoxTest, ARightClickSelectsTheItemUnderItBeforeTheHook) {
  HookedList list(m_Host);
  // The list needs a size so the points below fall on items; with items 40 high, y 45 is in item 1
  // and y 85 in item 2.
  list.GetList()->SetSize(200, 200);
  for (int i = 0; i < 3; ++i) list.AddItem("x");
  list.SelectIndex(0);
  list.GetList()->MouseDown(ui::MouseButton::kRight, 0, 10, 45);
  list.GetList()->MouseDown(ui::MouseButton::kLeft, 0, 10, 85);
  // The right click at y 45 selects item 1 before the hook records it; the left click at y 85
  // leaves item 1 selected, so the hook records 1 again.
  EXPECT_EQ(list.hooks, (std::vector<int32_t>{1, 1})) << "a left button selects nothing itself";
  EXPECT_EQ(list.GetItemIndex(), 1);
}

TEST_F(ListBoxTest, CallbacksTellOfChangesClicksAndDoubleClicks) {
  CJexXListBox list(m_Host);
  for (int i = 0; i < 3; ++i) list.AddItem("x");
  std::vector<std::string> events;
  list.SetChangeCallback([&](ui::Component *) { events.push_back("change " + std::to_string(list.GetItemIndex())); });
  list.SetClickCallback([&](ui::Component *sender) { events.push_back(sender == list.GetList() ? "click" : "?"); });
  list.SelectIndex(2);
  // Selecting the already selected index again raises no second change event.
  list.SelectIndex(2);
  list.GetList()->Click();
  list.GetList()->DblClick();  // no double-click callback: nothing
  list.SetDblClickCallback([&](ui::Component *) { events.push_back("double"); });
  list.GetList()->DblClick();
  // Clearing the selection raises no change event, which is why only one "change" entry is
  // expected.
  list.SelectItem(nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"change 2", "click", "double"}));
  EXPECT_EQ(list.GetItemIndex(), 2) << "clearing the selection keeps the index";
  EXPECT_FALSE(list.GetItem(2)->IsSelected());
}

TEST_F(ListBoxTest, ItemHeightsFollowTheDetailModeAndTheListsItemHeight) {
  CJexXListBox plain(m_Host);
  CJexXListBoxEx detail(m_Host);
  CJexXListBox own(m_Host);
  // Switching a plain list into detail mode gives its items the same 50 height and bottom-detail
  // style as the extended list.
  own.SetDetailMode(true, false);
  struct Case {
    CJexXListBox *list;
    float height;
    const char *style;
  };
  for (const Case &c : {Case{&plain, 40, "listboxitemstyle"}, Case{&detail, 50, "listboxitembottomdetail"},
                        Case{&own, 50, "listboxitembottomdetail"}}) {
    CJexXListBoxItem *item = c.list->AddItem("x");
    EXPECT_EQ(item->GetHeight(), c.height);
    EXPECT_EQ(item->GetStyleLookup(), c.style);
    EXPECT_EQ(item->GetAccessory(), ui::Accessory::kDetail);
  }
  plain.AddItem("y")->SetHeight(5.7F);
  plain.AddItem("z")->SetHeight(5.7F);
  // 40 for item x plus 5 and 5 for the two 5.7-high items, plus 2: truncating each item gives 10
  // where truncating the 11.4 sum would give 11.
  EXPECT_EQ(plain.GetTotalHeight(), 40 + 5 + 5 + 2) << "truncated after each item";
}

TEST_F(ListBoxTest, ColumnsComeBeforeTheTitleAndDetailModeSplitsTheHeight) {
  CJexXListBoxEx list(m_Host);
  list.SetRowNumberColumn(true);
  list.SetShowCheckboxes(true);
  list.SetImageColumn(true);
  list.SetImageSize(30);
  list.GetList()->SetWidth(300);
  list.AddItem("first");
  // The extended list makes extended items, so the cast must succeed before its labels are read.
  auto *item = dynamic_cast<CJexXListBoxItemEx *>(list.AddItem("second"));
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(list.GetList()->GetShowCheckboxes()) << "the list's own check boxes stay off";
  EXPECT_EQ(item->GetRowNumberLabel()->GetText(), "2");
  // Item 300 x 50: row number 50, check box 50, image 30 right of the row number.
  EXPECT_EQ(item->GetImage()->GetBoundsRect(), (ui::RectF{50, 0, 80, 50}));
  // The title starts at 50 + 50 + 30 + 5 = 135 and ends at 300 - 185 + 135 = 250; in detail mode
  // it takes the upper half of the 50-high item, the detail label the lower half.
  EXPECT_EQ(item->GetTitleLabel()->GetBoundsRect(), (ui::RectF{135, 0, 300 - 50 - 50 - 30 - 50 - 5 + 135, 25}));
  EXPECT_EQ(item->GetDetailLabel()->GetBoundsRect(), (ui::RectF{135, 25, 300 - 50 - 50 - 30 - 50 - 5 + 135, 50}));
  EXPECT_TRUE(item->GetDetailLabel()->IsVisible());
  item->SetDetail("more");
  EXPECT_EQ(item->GetDetail(), "more");
  // "second" is 6 units of 6 pixels: 36 + 50 + 50 + 30 + 5 + 50 + 10.
  EXPECT_EQ(item->GetTextWidth(), 231);
  // "first" is 5 units, 30 pixels, giving 225, so the wider "second" sets the maximum.
  EXPECT_EQ(list.GetMaxTextWidth(), 231);

  list.SetDetailMode(false, true);
  item->SetHeight(41);
  // 41 halves to 20.5, truncated to 20, so the title is 40 high, one pixel short of the item.
  EXPECT_EQ(item->GetTitleLabel()->GetHeight(), 40.0F) << "twice the truncated half";
  EXPECT_FALSE(item->GetDetailLabel()->IsVisible());

  // The image's clicks select its item and raise the list's click.
  int clicks = 0;
  list.SetClickCallback([&](ui::Component *) { ++clicks; });
  list.SelectIndex(0);
  // Clicking the picture inside the image must select item 1 and raise the list's click callback
  // exactly once.
  item->GetImage()->GetPicture()->Click();
  EXPECT_EQ(list.GetItemIndex(), 1);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ListBoxTest, HoveringSelectsOnlyWhenTheListSaysSo) {
  CJexXListBox list(m_Host);
  list.AddItem("a");
  CJexXListBoxItem *b = list.AddItem("b");
  b->MouseMove(0, 1, 1);
  // Without select-on-hover a move over b leaves the index at -1, nothing selected.
  EXPECT_EQ(list.GetItemIndex(), -1);
  list.SetSelectOnHover(true);
  b->MouseMove(0, 1, 1);
  EXPECT_EQ(list.GetItemIndex(), 1);
}

}  // namespace
