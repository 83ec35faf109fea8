/*
 * Tests the button bar on a form with a 618 by 50 host layout. It covers the bounds and layout of
 * corner buttons under the one-row and grid flags, and paging. It also checks the pager and
 * keyboard names the bar handles itself, and which clicks reach the callback, which records each
 * button name with its double-click flag.
 */
#include "forms/jexxbuttons.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/jexxapp.h"
#include "foundation/jexxbaseitem.h"
#include "platform/ui/form.h"
#include "platform/ui/textcontrols.h"
#include "tests/support/uitestutil.h"

namespace ui = platform::ui;

namespace {

// A form with a host layout for a bar, and the clicks the bar passes on.
class ButtonsTest : public testing::Test {
 protected:
  void SetUp() override {
    m_Form = ui::CreateForm<ui::Form>(nullptr);
    m_Host = new ui::Layout(m_Form);
    m_Host->SetParent(m_Form);
    m_Host->SetSize(618, 50);
    // The callback records name and double-click flag; with margin 5 the host leaves an inner area
    // of 5..613 by 5..45.
    m_Bar = std::make_unique<CJexXButtons>(m_Host, [this](CJexXButtonBase *button, bool doubleClick) {
      m_Clicks.emplace_back(button->GetName(), doubleClick);
      return true;
    });
  }
  void TearDown() override {
    m_Bar.reset();
    uitestutil::FreeAllForms();
  }

  CJexXButtonBase *Add(const std::string &name, int width = 16, int height = 16) {
    auto *button = new CJexXCornerButton(true);
    button->SetName(name);
    // Bounds are set before adding, so kept sizes would use them.
    button->SetBounds(0, 0, width, height);
    EXPECT_TRUE(m_Bar->Add(button));
    return button;
  }

  ui::Form *m_Form = nullptr;
  ui::Layout *m_Host = nullptr;
  std::unique_ptr<CJexXButtons> m_Bar;
  std::vector<std::pair<std::string, bool>> m_Clicks;
};

// Built from the stored bounds, not from the control's.
CJexXRect Bounds(const CJexXButtonBase *b) {
  return CJexXRect{b->GetLeft(), b->GetTop(), b->GetLeft() + b->GetWidth(), b->GetTop() + b->GetHeight()};
}

TEST_F(ButtonsTest, NegativeSizesMoveTheEdgeAndAButtonWithoutControlIsLeftAlone) {
  CJexXCornerButton button(false);
  button.SetBounds(10, 10, -4, -6);
  // Left 10 with width -4 gives 6..10; top 10 with height -6 gives 4..10.
  EXPECT_EQ(Bounds(&button), (CJexXRect{6, 4, 10, 10}));
  EXPECT_EQ(button.GetControl()->GetBoundsRect(), (ui::RectF{6, 4, 10, 10}));
  EXPECT_FALSE(button.CanFocusControl());

  ui::Free(button.TakeControl());
  button.SetBounds(1, 1, 1, 1);
  EXPECT_EQ(Bounds(&button), (CJexXRect{6, 4, 10, 10}));
  EXPECT_EQ(button.GetCaption(), "");
  // The refused button stays with the test; it lives on the stack and the bar does not take it.
  EXPECT_FALSE(m_Bar->Add(&button)) << "a button without a control is refused";
  EXPECT_EQ(m_Bar->Count(), 0);
}

TEST_F(ButtonsTest, OneRowSharesTheWidthAndCentresWhatTruncationLeaves) {
  m_Bar->Arrange();  // an empty bar does nothing
  m_Bar->SetFlags(kButtonsOneRow);
  m_Bar->SetSpacing(5);
  struct Case {
    float hostWidth;
    int buttons;
    std::vector<CJexXRect> expected;
  };
  // Two buttons: (608 - 5) / 2 = 301 wide, and the leftover 608 - 602 - 5 = 1 gives offset 0, so
  // 5..306 and 311..612. Three buttons at width 622: 200 wide with offset 1.
  const Case cases[] = {
      {618, 1, {{5, 5, 613, 45}}},
      {618, 2, {{5, 5, 306, 45}, {311, 5, 612, 45}}},
      {622, 3, {{6, 5, 206, 45}, {211, 5, 411, 45}, {416, 5, 616, 45}}},
  };
  for (const Case &c : cases) {
    // Clearing frees the buttons of the previous case before the new host width applies.
    m_Bar->Clear();
    m_Host->SetWidth(c.hostWidth);
    for (int i = 0; i < c.buttons; ++i) Add("b" + std::to_string(i));
    m_Bar->Arrange();
    for (int i = 0; i < c.buttons; ++i) {
      EXPECT_EQ(Bounds(m_Bar->Get(i)), c.expected[i]) << c.hostWidth << " " << c.buttons << " #" << i;
      EXPECT_TRUE(m_Bar->Get(i)->GetControl()->IsVisible());
      EXPECT_EQ(m_Bar->Get(i)->GetControl()->GetParent(), m_Host);
    }
  }
}

TEST_F(ButtonsTest, ButtonsThatDoNotFitGoToLaterPagesAndOnlyTheCurrentPageShows) {
  m_Bar->SetFlags(kButtonsGrid);
  m_Bar->SetGrid(1, 2);
  m_Bar->SetSpacing(4);
  m_Host->SetWidth(110);
  CJexXButtonBase *a = Add("a");
  CJexXButtonBase *b = Add("b");
  CJexXButtonBase *c = Add("c");
  // Inner width 100 and spacing 4 give cells (100 - 4) / 2 = 48 wide; c wraps below, passes the
  // bottom and goes to page 1.
  m_Bar->Arrange();
  EXPECT_EQ(Bounds(a), (CJexXRect{5, 5, 53, 45}));
  EXPECT_EQ(Bounds(b), (CJexXRect{57, 5, 105, 45}));
  EXPECT_FALSE(c->GetControl()->IsVisible());
  m_Bar->SetCurrentPage(1);
  m_Bar->Arrange();
  EXPECT_FALSE(a->GetControl()->IsVisible());
  EXPECT_TRUE(c->GetControl()->IsVisible());
  // On page 1, c takes the first cell.
  EXPECT_EQ(Bounds(c), (CJexXRect{5, 5, 53, 45}));
}

TEST_F(ButtonsTest, PagerCommandsStayWithinThePagesAndABarWithoutPagesStaysOnPageZero) {
  CJexXButtonBase *shown = Add("plain");
  struct Case {
    int32_t pageCount;
    int32_t from;
    const char *command;
    int32_t expected;
  };
  const Case cases[] = {
      {3, 0, "touch_cmd_pager_prior", 0}, {3, 2, "touch_cmd_pager_prior", 1}, {3, 2, "TOUCH_CMD_PAGER_NEXT", 2},
      {3, 0, "touch_cmd_pager_next", 1},  {3, 2, "touch_cmd_pager_first", 0}, {3, 0, "touch_cmd_pager_last", 2},
      {0, 0, "touch_cmd_pager_next", 0},  {0, 0, "touch_cmd_pager_last", 0},  {0, 0, "touch_cmd_pager_prior", 0},
  };
  for (const Case &c : cases) {
    // Each case adds another pager button, so the bar keeps growing; the plain button stays first.
    CJexXButtonBase *pager = Add(c.command);
    m_Bar->SetPageCount(c.pageCount);
    // Pager names work for double clicks too.
    for (const bool doubleClick : {false, true}) {
      m_Bar->SetCurrentPage(c.from);
      EXPECT_TRUE(m_Bar->HandleTouchCommand(pager, doubleClick)) << c.command;
      EXPECT_EQ(m_Bar->GetCurrentPage(), c.expected) << c.command << " from " << c.from << " of " << c.pageCount;
    }
  }
  m_Bar->SetFlags(kButtonsOneRow);
  // The last case leaves page 0, and ten cells of (608 - 27) / 10 = 58 fit in one row, so every
  // button lands on page 0.
  m_Bar->Arrange();
  EXPECT_TRUE(shown->GetControl()->IsVisible()) << "a bar without pages hides no button";
}

TEST_F(ButtonsTest, KeyboardKeysTypeIntoTheActiveControl) {
  auto *edit = new ui::Edit(m_Form);
  edit->SetParent(m_Form);
  m_Form->Show();
  // The focused edit is the active control of the shown form, which KeyboardTarget types into.
  ASSERT_TRUE(edit->SetFocus());
  const std::string today = DateTimeToText(GetToday()).substr(0, 10);
  const std::string yesterday = DateTimeToText(GetToday() - 1).substr(0, 10);
  struct Case {
    const char *name;
    int32_t selStart;
    int32_t selLength;  // 0: the caret stands at selStart
    bool handled;
    std::string text;
    int32_t caret;
  };
  // Each row gives the button name, the selection start and length in "abc", whether the bar
  // handles it, and the text and caret afterwards.
  const Case cases[] = {
      {"virtual_key_back", 0, 0, true, "abc", 0},
      {"virtual_key_back", 2, 0, true, "ac", 1},
      {"virtual_key_back", 1, 1, true, "ac", 1},
      {"virtual_key_char_x", 1, 0, true, "axbc", 2},
      {"VIRTUAL_KEY_CHAR_\xC3\xA9", 3, 0, true, "abc\xC3\xA9", 4},
      {"virtual_key_char_xy", 1, 0, false, "abc", 1},
      {"virtual_key_char_\xF0\x9F\x98\x80", 1, 0, false, "abc", 1},  // two UTF-16 units
      {"virtual_key_digital", 1, 1, true, "a.c", 2},
      {"virtual_key_return", 3, 0, true, "abc\r\n", 5},
      {"virtual_key_bslash", 0, 0, true, "\\abc", 1},
      {"virtual_key_up", 1, 0, true, "abc", 1},
      {"virtual_string_keys", 1, 0, true, "aCAPbc", 4},
      {"virtual_clear", 1, 0, true, "", 0},
      {"date_today", 1, 0, true, today, 10},
      {"date_yesterday", 1, 0, true, yesterday, 10},
      {"something_else", 1, 0, false, "abc", 1},
  };
  for (const Case &c : cases) {
    m_Bar->Clear();
    CJexXButtonBase *key = Add(c.name);
    // virtual_string_keys types this caption.
    key->SetCaption("CAP");
    edit->SetText("abc");
    edit->SetSelection(c.selStart, c.selLength);
    EXPECT_EQ(m_Bar->HandleTouchCommand(key, false), c.handled) << c.name;
    EXPECT_EQ(edit->GetText(), c.text) << c.name;
    EXPECT_EQ(edit->GetCaretPosition(), c.caret) << c.name;
    // A double click of any name here is no pager step and types nothing, so it is reported
    // unhandled.
    EXPECT_FALSE(m_Bar->HandleTouchCommand(key, true)) << c.name << ": a double click is no key";
  }

  // A read-only control takes nothing, yet the key counts as handled.
  m_Bar->Clear();
  CJexXButtonBase *key = Add("virtual_key_add");
  edit->SetText("abc");
  edit->SetReadOnly(true);
  EXPECT_TRUE(m_Bar->HandleTouchCommand(key, false));
  EXPECT_EQ(edit->GetText(), "abc");
  // A set target control wins over the active control; a disabled button handles nothing.
  auto *memo = new ui::Memo(m_Form);
  memo->SetParent(m_Form);
  // From here the memo gets the keys although the edit keeps the focus.
  m_Bar->SetTargetControl(memo);
  EXPECT_TRUE(m_Bar->HandleTouchCommand(key, false));
  EXPECT_EQ(memo->GetText(), "+");
  key->GetControl()->SetEnabled(false);
  // The disabled button fails before any name is matched.
  EXPECT_FALSE(m_Bar->HandleTouchCommand(key, false));
}

TEST_F(ButtonsTest, ClicksOfAButtonOrOfAPartOfItReachTheCallbackUnlessTheBarHandlesThem) {
  CJexXButtonBase *ok = Add("CmdOk");
  CJexXButtonBase *pager = Add("touch_cmd_pager_first");
  auto *part = new ui::Label(ok->GetControl());
  part->SetParent(ok->GetControl());
  part->SetOnClick(ok->GetControl()->GetOnClick());  // a part that raises the button's handler with itself as sender
  ok->GetControl()->Click();
  // The label is not in the bar; FindByControl with orParent matches its parent, the ok button's
  // control.
  part->Click();  // raised by a part: the bar finds the button through the parent
  ok->GetControl()->DblClick();
  // Both pager clicks are taken by the bar and never reach the callback.
  pager->GetControl()->Click();
  pager->GetControl()->DblClick();
  ok->Click(nullptr);  // the wrapper runs the control's handler with the sender given
  // The wrapper's click passes a null sender, which the bar drops, so three clicks are recorded.
  EXPECT_EQ(m_Clicks, (std::vector<std::pair<std::string, bool>>{{"CmdOk", false}, {"CmdOk", false}, {"CmdOk", true}}));
  EXPECT_EQ(m_Bar->FindByName("cmdok"), ok);
  EXPECT_EQ(m_Bar->FindByName("CmdOkay"), nullptr);
  EXPECT_TRUE(ok->NameStartsWith("CMD"));
  EXPECT_FALSE(ok->NameStartsWith("CmdOkay"));
}

}  // namespace
