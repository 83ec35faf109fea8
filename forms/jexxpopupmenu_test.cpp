/*
 * Tests the popup menu's placement, its sizing by items, the before-show handler and item clicks.
 * The placement test hosts the menu on a form whose origin is 100,50. The expected rectangles take
 * the screen to be 1920 by 1080. Two items make a menu 84 high.
 */
#include "forms/jexxpopupmenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/services.h"
#include "tests/support/uitestutil.h"

namespace ui = platform::ui;

namespace {

// Each test gets a fresh form as the menu's owner. TearDown offers the mouse service again,
// because one test switches it off.
class PopupMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    m_Form = ui::CreateForm<ui::Form>(nullptr);
    m_Form->SetBounds(100, 50, 400, 300);
  }
  void TearDown() override {
    ui::SetMouseServiceOffered(true);
    uitestutil::FreeAllForms();
  }

  ui::Form *m_Form = nullptr;
};

TEST_F(PopupMenuTest, ThePlacementModesPutTheMenuAtCornersCentreOrPoint) {
  CJexXPopupMenu menu(m_Form);
  menu.AddItem("Select All", nullptr);  // 10 units: 60 + 5 + 40 + 10 = 115 wide
  menu.AddItem("Copy", nullptr);
  const float w = 115;
  // Two items of 40 plus 4 more gives 84.
  const float h = 40 + 40 + 2 + 2;
  struct Case {
    int32_t mode;
    ui::PointF at;
  };
  // Corners and centre are offset by the form's origin 100,50. For example, the top-right x is
  // 1920 - 115 + 100 = 1905. The centre uses integer halves: (1920 - 115) / 2 = 902 gives 1002,
  // and (1080 - 84) / 2 = 498 gives 548. Mode 5 and the unknown mode 42 both land on the stored
  // point 7,9 unconverted.
  const Case cases[] = {
      {kPopupTopLeft, {100, 50}},
      {kPopupTopRight, {1920 - w + 100, 50}},
      {kPopupBottomLeft, {100, 1080 - h + 50}},
      {kPopupBottomRight, {1920 - w + 100, 1080 - h + 50}},
      {kPopupScreenCenter, {static_cast<float>((1920 - 115) / 2 + 100), static_cast<float>((1080 - 84) / 2 + 50)}},
      {kPopupAtPoint, {7, 9}},
      {42, {7, 9}},
  };
  menu.SetPoint(7, 9);
  for (const Case &c : cases) {
    menu.SetPlacementMode(c.mode);
    menu.Place(true);
    EXPECT_EQ(menu.GetPopup()->GetPlacementRectangle(), (ui::RectF{c.at.x, c.at.y, c.at.x + w, c.at.y + h}))
        << "mode " << c.mode;
  }
}

// A plain component is not kept as the owner, so Place leaves the rectangle empty.
TEST_F(PopupMenuTest, AnOwnerThatIsNeitherControlNorFormIsNotPlaced) {
  ui::Component plain(nullptr);
  CJexXPopupMenu menu(&plain);
  menu.AddItem("x", nullptr);
  menu.Place(true);
  EXPECT_EQ(menu.GetPopup()->GetPlacementRectangle(), ui::RectF{});
}

TEST_F(PopupMenuTest, ShowingRunsTheBeforeShowHandlerThenSizesTheMenuByItsItems) {
  CJexXPopupMenu menu(m_Form);
  int shows = 0;
  menu.SetBeforeShow([&](ui::Component *sender) {
    EXPECT_EQ(sender, menu.GetPopup());
    // The menu has no items until this handler runs. The 44-high result proves the menu is placed
    // again after the handler adds one item.
    if (++shows == 1) menu.AddItem("Paste", nullptr);
  });
  ui::GetMouseService()->SetMousePos(ui::PointF{300.7F, 200.2F});
  menu.ShowAtMouse();
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(menu.GetPopup()->IsOpen());
  EXPECT_EQ(menu.GetPlacementMode(), kPopupAtPoint);
  // The mouse position 300.7,200.2 becomes the stored integer point 300,200.
  EXPECT_EQ(menu.GetPopup()->GetPlacementRectangle(), (ui::RectF{300, 200, 300 + 30 + 55, 200 + 44}));
  EXPECT_EQ(menu.GetList()->GetList()->GetHeight(), 44.0F) << "the list fills the popup";

  menu.GetPopup()->ClosePopup();
  ui::SetMouseServiceOffered(false);
  menu.ShowAtMouse();
  EXPECT_FALSE(menu.GetPopup()->IsOpen()) << "without a mouse position nothing opens";
}

TEST_F(PopupMenuTest, AnEnabledItemClosesTheMenuAndRunsItsHandlerADisabledOneDoesNothing) {
  CJexXPopupMenu menu(m_Form);
  std::vector<std::string> clicked;
  CJexXListBoxItem *item = menu.AddItem("Cut", [&](CJexXListBoxItem *i) { clicked.push_back(i->GetText()); });
  CJexXListBoxItem *separator = menu.AddSeparator();
  EXPECT_EQ(separator->GetHeight(), 5.0F);
  EXPECT_FALSE(separator->IsEnabled());
  menu.Show();
  ASSERT_TRUE(menu.GetPopup()->IsOpen());
  separator->Click();  // a disabled control raises no click
  separator->GetOnClick()(separator);  // and the menu itself refuses a disabled item
  EXPECT_TRUE(menu.GetPopup()->IsOpen());
  item->Click();
  EXPECT_FALSE(menu.GetPopup()->IsOpen());
  EXPECT_EQ(clicked, std::vector<std::string>{"Cut"});
  // Clear removes every item, the separator included.
  menu.Clear();
  EXPECT_EQ(menu.GetList()->Count(), 0);
}

}  // namespace
