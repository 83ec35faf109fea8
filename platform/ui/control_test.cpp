/*
 * Tests of alignment, anchoring, hit testing, clicks, popup menus and focus. Each test builds a
 * small tree of controls, either under a Layout on the stack or under a form made with CreateForm,
 * and checks rectangles, returned controls or recorded event sequences against numbers worked out
 * by hand.
 */
#include "platform/ui/control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/basiccontrols.h"
#include "platform/ui/form.h"
#include "platform/ui/popup.h"
#include "tests/support/uitestutil.h"

namespace platform::ui {
namespace {

class ControlTest : public testing::Test {
 protected:
  // Forms made with CreateForm(nullptr) have no owner and the tests never free them, so every test
  // ends by handing them to the shared helper.
  void TearDown() override { uitestutil::FreeAllForms(); }
};

// Makes a child owned by and parented to parent. The alignment is set last, so by then the child's
// size and margins are final.
Layout *Child(Component *parent, Align align, float width, float height, Margins margins = {}) {
  auto *c = new Layout(parent);
  c->SetParent(parent);
  c->SetSize(width, height);
  c->SetMargins(margins);
  c->SetAlign(align);
  return c;
}

// Parent 100 x 80. top1 spans 1..97 by 2..12 inside its margins and, with its bottom margin of 4,
// leaves 16. top2 then takes 16..22 and bottom takes 60..80. left and right split 22..60. client
// gets 15..95 by 22..60, less its margins of 1.
TEST_F(ControlTest, AlignedChildrenTakeTheirPlacesByKindThenChildOrder) {
  Layout parent(nullptr);
  parent.SetSize(100, 80);
  // Made in an order unlike the one they are laid out in.
  Layout *client = Child(&parent, Align::kClient, 1, 1, {1, 1, 1, 1});
  Layout *bottom = Child(&parent, Align::kBottom, 1, 20);
  Layout *top1 = Child(&parent, Align::kTop, 1, 10, {1, 2, 3, 4});
  Layout *right = Child(&parent, Align::kRight, 5, 1);
  Layout *left = Child(&parent, Align::kLeft, 15, 1);
  // Hidden, this Top child takes no room, which is why top2 starts at 16.
  Layout *hidden = Child(&parent, Align::kTop, 1, 30);
  hidden->SetVisible(false);
  Layout *top2 = Child(&parent, Align::kTop, 1, 6);
  struct Case {
    const char *name;
    Control *control;
    RectF expected;
  };
  const Case cases[] = {
      {"top1", top1, {1, 2, 97, 12}},          {"top2", top2, {0, 16, 100, 22}},
      {"bottom", bottom, {0, 60, 100, 80}},    {"left", left, {0, 22, 15, 60}},
      {"right", right, {95, 22, 100, 60}},     {"client", client, {16, 23, 94, 59}},
  };
  for (const Case &c : cases) EXPECT_EQ(c.control->GetBoundsRect(), c.expected) << c.name;

  // A hidden child shown again, a parent resized: laid out again.
  hidden->SetVisible(true);
  // hidden adds 30 below top1, so top2 moves to 46..52. With the parent at 200 x 100, bottom takes
  // 80..100 and client spans 16..194 by 53..79.
  parent.SetSize(200, 100);
  EXPECT_EQ(top2->GetBoundsRect(), (RectF{0, 46, 200, 52}));
  EXPECT_EQ(client->GetBoundsRect(), (RectF{16, 53, 194, 79}));
}

// With the kNone alignment, the anchors decide which distances to the parent's edges survive a
// resize.
TEST_F(ControlTest, AnchoredChildrenKeepTheirDistancesToTheAnchoredEdges) {
  Layout parent(nullptr);
  parent.SetSize(618, 45);
  Layout *all = Child(&parent, Align::kNone, 601, 28);
  all->SetPosition(PointF{8, 8});
  all->SetAnchors(kAnchorAll);
  Layout *rightBottom = Child(&parent, Align::kNone, 10, 10);
  rightBottom->SetPosition(PointF{600, 30});
  rightBottom->SetAnchors(kAnchorRight | kAnchorBottom);
  Layout *plain = Child(&parent, Align::kNone, 10, 10);
  plain->SetPosition(PointF{3, 4});

  // The width grows by 10 and the height shrinks by 5. all keeps all four distances, so its right
  // goes 609 to 619 and its bottom 36 to 31. rightBottom moves by (+10, -5). plain keeps the
  // default left and top anchors and stays put.
  parent.SetSize(628, 40);
  EXPECT_EQ(all->GetBoundsRect(), (RectF{8, 8, 619, 31}));
  EXPECT_EQ(rightBottom->GetBoundsRect(), (RectF{610, 25, 620, 35}));
  EXPECT_EQ(plain->GetBoundsRect(), (RectF{3, 4, 13, 14}));
}

TEST_F(ControlTest, HitTestingFindsTheFrontMostVisibleControlThatTakesHits) {
  auto *form = CreateForm<Form>(nullptr);
  form->SetBounds(100, 50, 300, 200);
  Rectangle *back = new Rectangle(form);
  back->SetParent(form);
  back->SetBounds(0, 0, 300, 200);
  Rectangle *front = new Rectangle(form);
  front->SetParent(form);
  front->SetBounds(10, 10, 50, 50);
  Rectangle *inner = new Rectangle(form);
  inner->SetParent(front);
  inner->SetBounds(5, 5, 10, 10);
  Layout *noHits = new Layout(form);  // layouts take no hits, but their children do
  noHits->SetParent(form);
  noHits->SetBounds(200, 100, 50, 50);
  Rectangle *inLayout = new Rectangle(form);
  inLayout->SetParent(noHits);
  inLayout->SetBounds(0, 0, 10, 10);
  // Opened last, the popup is the front-most child and covers the whole form, yet no case below
  // expects it.
  Popup *popup = new Popup(form);
  popup->SetParent(form);
  popup->SetBounds(0, 0, 300, 200);
  popup->Open();

  struct Case {
    PointF screen;
    Control *expected;
  };
  // The form sits at (100, 50), so each screen point is the local one plus that offset. For
  // example, (116, 66) becomes (16, 16), which lies inside front (10..60) and inside inner, whose
  // area is 10+5 = 15..25.
  const Case cases[] = {
      {{100 + 16, 50 + 16}, inner},        // inside the front child's child
      {{100 + 12, 50 + 12}, front},        // front child, outside its child
      {{100 + 150, 50 + 20}, back},        // only the back one
      {{100 + 205, 50 + 105}, inLayout},   // a child of a layout
      {{100 + 230, 50 + 130}, back},       // the layout itself takes no hit
      {{99, 50}, nullptr},                 // outside the form
  };
  for (const Case &c : cases) EXPECT_EQ(form->ObjectAtPoint(c.screen), c.expected) << c.screen.x << "," << c.screen.y;

  // A hidden control is skipped together with its child, so the point inside inner falls through
  // to back.
  front->SetVisible(false);
  EXPECT_EQ(form->ObjectAtPoint(PointF{100 + 16, 50 + 16}), back);
  front->SetVisible(true);
  // With hit testing off, front itself is skipped, but its children still are not. The point at 12
  // lies outside inner (15..25), so it reaches back.
  front->SetHitTest(false);
  EXPECT_EQ(form->ObjectAtPoint(PointF{100 + 12, 50 + 12}), back);
}

TEST_F(ControlTest, ClicksNeedAnEnabledControlAndParents) {
  Layout parent(nullptr);
  Button *button = new Button(&parent);
  button->SetParent(&parent);
  int clicks = 0;
  button->SetOnClick([&](Component *sender) {
    EXPECT_EQ(sender, button);
    ++clicks;
  });
  button->Click();
  // Only the parent is disabled here; the click is still refused because Click needs every control
  // above to be enabled too.
  parent.SetEnabled(false);
  button->Click();
  parent.SetEnabled(true);
  button->SetEnabled(false);
  button->Click();
  EXPECT_EQ(clicks, 1);
}

// The popup point is the local (1, 2) carried through button (5, 6), layout (20, 30) and form
// (100, 50): (126, 88).
TEST_F(ControlTest, ARightButtonReleaseOpensThePopupMenuAtTheScreenPoint) {
  auto *form = CreateForm<Form>(nullptr);
  form->SetBounds(100, 50, 300, 200);
  Layout *layout = new Layout(form);
  layout->SetParent(form);
  layout->SetBounds(20, 30, 100, 100);
  Button *button = new Button(form);
  button->SetParent(layout);
  button->SetBounds(5, 6, 50, 20);
  auto *menu = new PopupMenu(form);
  std::vector<PointF> opened;
  menu->SetOnPopup([&](Component *sender) {
    EXPECT_EQ(sender, menu);
    EXPECT_EQ(menu->GetPopupComponent(), button);
    opened.push_back(menu->GetPopupPoint());
  });
  button->MouseUp(MouseButton::kRight, 0, 1, 2);  // no menu yet
  button->SetPopupMenu(menu);
  // Only a right-button release opens the menu, so exactly one entry is expected.
  button->MouseUp(MouseButton::kLeft, 0, 1, 2);
  button->MouseUp(MouseButton::kRight, 0, 1, 2);
  EXPECT_EQ(opened, (std::vector<PointF>{{100 + 20 + 5 + 1, 50 + 30 + 6 + 2}}));

  // The button's reference to the menu is cleared when the menu is freed.
  Free(menu);
  EXPECT_EQ(button->GetPopupMenu(), nullptr) << "a freed menu is forgotten";
}

// b has no OnExit handler, so its loss of focus to a leaves no entry. A refused SetFocus changes
// nothing and raises no "changed".
TEST_F(ControlTest, FocusMovesWithinTheFormAndTellsBothControls) {
  auto *form = CreateForm<Form>(nullptr);
  Button *a = new Button(form);
  a->SetParent(form);
  Button *b = new Button(form);
  b->SetParent(form);
  Label *label = new Label(form);
  label->SetParent(form);
  std::vector<std::string> events;
  a->SetOnEnter([&](Component *) { events.push_back("enter a"); });
  a->SetOnExit([&](Component *) { events.push_back("exit a"); });
  b->SetOnEnter([&](Component *) { events.push_back("enter b"); });
  form->SetOnFocusChanged([&](Component *) { events.push_back("changed"); });

  EXPECT_TRUE(a->SetFocus());
  EXPECT_TRUE(b->SetFocus());
  EXPECT_FALSE(label->SetFocus()) << "a label cannot focus";
  EXPECT_TRUE(b->IsFocused());
  b->SetEnabled(false);
  EXPECT_FALSE(b->SetFocus());
  EXPECT_TRUE(a->SetFocus());
  EXPECT_EQ(events, (std::vector<std::string>{"enter a", "changed", "exit a", "enter b", "changed", "enter a",
                                              "changed"}));
  EXPECT_EQ(form->GetActiveControl(), a);
  // The form's reference to its active control is cleared when that control is freed.
  Free(a);
  EXPECT_EQ(form->GetActiveControl(), nullptr) << "a freed control is no longer the active one";
}

}  // namespace
}  // namespace platform::ui
