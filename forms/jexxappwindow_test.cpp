/*
 * Tests the application-window helpers against the platform UI: hiding reports the earlier
 * visibility, points convert through nested controls up to a form, and the mouse position depends
 * on the mouse service. TearDown turns the mouse service back on and frees all forms, so no test's
 * changes reach the next.
 */
#include "forms/jexxappwindow.h"

#include <gtest/gtest.h>

#include "platform/ui/basiccontrols.h"
#include "platform/ui/form.h"
#include "platform/ui/services.h"
#include "tests/support/uitestutil.h"

namespace ui = platform::ui;

namespace {

class AppWindowTest : public testing::Test {
 protected:
  void TearDown() override {
    ui::SetMouseServiceOffered(true);
    uitestutil::FreeAllForms();
  }
};

TEST_F(AppWindowTest, HidingTheApplicationWindowTellsWhetherItWasVisible) {
  EXPECT_NE(GetApplicationHandle(), 0u);
  EXPECT_TRUE(HideApplicationWindow()) << "the platform shows the window it makes";
  EXPECT_FALSE(HideApplicationWindow());
  // Shows the window again for later tests in the same process.
  ui::GetApplication().SetWindowVisible(true);
}

TEST_F(AppWindowTest, PointsGoUpThroughControlPositionsToTheFormsScreenPlace) {
  auto *form = ui::CreateForm<ui::Form>(nullptr);
  // The form sits at (100,50); the cases expect ClientToScreen to add exactly that offset.
  form->SetBounds(100, 50, 400, 300);
  auto *outer = new ui::Layout(form);
  outer->SetParent(form);
  outer->SetPosition(ui::PointF{10, 20});
  auto *inner = new ui::Layout(form);
  inner->SetParent(outer);
  inner->SetPosition(ui::PointF{1.5F, 2.5F});
  auto *loose = new ui::Layout(nullptr);  // no form above it
  loose->SetPosition(ui::PointF{7, 8});
  // A plain component is neither a control nor a form, so the walk stops at once and the point
  // comes back unchanged.
  ui::Component plain(nullptr);

  struct Case {
    const char *name;
    ui::Component *object;
    ui::PointF expected;
  };
  const Case cases[] = {
      {"form", form, {100 + 3, 50 + 4}},
      {"control on the form", outer, {100 + 10 + 3, 50 + 20 + 4}},
      {"control in a control", inner, {100 + 10 + 1.5F + 3, 50 + 20 + 2.5F + 4}},
      {"control without a form", loose, {7 + 3, 8 + 4}},
      {"neither control nor form", &plain, {3, 4}},
      {"nothing", nullptr, {3, 4}},
  };
  for (const Case &c : cases) EXPECT_EQ(ControlPointToScreen(c.object, ui::PointF{3, 4}), c.expected) << c.name;
  // loose has no owner, so it is freed here; the forms and their children go in TearDown.
  ui::Free(loose);
}

TEST_F(AppWindowTest, TheMousePositionNeedsTheMouseService) {
  ui::GetMouseService()->SetMousePos(ui::PointF{12, 34});
  ui::PointF point{-1, -1};
  ASSERT_TRUE(GetMousePosition(&point));
  EXPECT_EQ(point, (ui::PointF{12, 34}));
  ui::SetMouseServiceOffered(false);
  point = ui::PointF{-1, -1};
  EXPECT_FALSE(GetMousePosition(&point));
  EXPECT_EQ(point, (ui::PointF{-1, -1}));
}

}  // namespace
