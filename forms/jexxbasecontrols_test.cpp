/*
 * Tests the edit popup menu that a base form gives its text controls, and also tests the clipboard
 * wrapper and two base controls. The fixture shows one form. Make places each control on a new row
 * and attaches the form's menu. OpenMenuOver moves the mouse onto the control and sends a right
 * click. Menu, Enabled and Press then read or act on the form's single popup through its item
 * list. TearDown offers the clipboard and mouse services again and frees every form, so a test
 * that withdraws a service or stops at a failed assertion does not affect the next one.
 */
#include "forms/jexxbasecontrols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/jexxbaseform.h"
#include "forms/jexxclipboard.h"
#include "forms/jexxmsgbox.h"
#include "platform/ui/services.h"
#include "tests/support/uitestutil.h"

namespace ui = platform::ui;

namespace {

// Indexes into the menu's item list. Press and every expected vector rely on them, so they must
// follow the order in which the menu builds its items, with the separator at index 5.
enum Item { kCut, kCopy, kPaste, kDelete, kClear, kSeparator, kSelectAll };

class ClipboardMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    m_Form = ui::CreateForm<TJexXFormBase>(nullptr);
    m_Form->SetBounds(100, 50, 640, 480);
    m_Form->Show();
  }
  void TearDown() override {
    ui::SetClipboardServiceOffered(true);
    ui::SetMouseServiceOffered(true);
    uitestutil::FreeAllForms();
  }

  // A text control of the kind on the form, at the next free row, with the form's menu.
  template <class T>
  T *Make(const std::string &text) {
    T *control = new T(m_Form);
    control->SetParent(m_Form);
    // Rows are 40 apart from top 10, so the third control made (m_Rows 2) sits at top 90 with
    // height 30. Controls never overlap, so a click lands only on its own control.
    control->SetBounds(10, 10 + 40 * static_cast<float>(m_Rows++), 200, 30);
    AttachEditPopupMenu(control);
    control->SetText(text);
    return control;
  }
  // Right click in the middle of the control, with the mouse there.
  void OpenMenuOver(ui::Control *control) {
    // The menu's refresh looks for the text control under the mouse position, so the mouse must be
    // moved onto the control before MouseUp delivers the click. The local point is converted to
    // absolute form coordinates and then to screen coordinates for the mouse service.
    const ui::PointF at = ui::FindRoot(control)->ClientToScreen(control->LocalToAbsolute(ui::PointF{100, 15}));
    ui::GetMouseService()->SetMousePos(at);
    control->MouseUp(ui::MouseButton::kRight, 0, 100, 15);
  }
  // There is one edit popup menu per form, shared by every control on it. Each call fetches it
  // again, so the helpers always see its current items.
  CJexXPopupMenu *Menu() const { return m_Form->GetEditPopupMenu()->GetPopup(); }
  std::vector<bool> Enabled() const {
    std::vector<bool> enabled;
    // The result has one entry per item, in Item order, including the separator.
    for (int32_t i = 0; i < Menu()->GetList()->Count(); ++i) enabled.push_back(Menu()->GetList()->GetItem(i)->IsEnabled());
    return enabled;
  }
  void Press(Item item) { Menu()->GetList()->GetItem(item)->Click(); }

  TJexXFormBase *m_Form = nullptr;
  int m_Rows = 0;
};

TEST_F(ClipboardMenuTest, EachItemIsEnabledOnlyWhenItCanAct) {
  ASSERT_TRUE(GetJexXClipboard().SetText("clip"));
  auto *readOnlyMemo = Make<ui::Memo>("hello");
  readOnlyMemo->SetReadOnly(true);
  auto *ownPassword = Make<CJexXEdit>("secret");
  ownPassword->SetPassword(true);
  auto *plainPassword = Make<ui::Edit>("secret");
  plainPassword->SetPassword(true);
  auto *normal = Make<CJexXEdit>("hello");
  auto *empty = Make<ui::Edit>("");
  auto *disabled = Make<CJexXMemo>("hello");
  disabled->SetEnabled(false);
  struct Case {
    const char *name;
    ui::TextControl *target;
    std::vector<bool> enabled;  // Cut, Copy, Paste, Delete, Clear, separator, Select All
  };
  // Read-only and disabled controls allow only Copy and Select All. Password controls never allow
  // Cut or Copy but can still be edited. The empty edit has nothing to copy, delete or select, yet
  // Paste stays on because the clipboard holds "clip". The separator is never enabled.
  const Case cases[] = {
      {"read-only memo", readOnlyMemo, {false, true, false, false, false, false, true}},
      {"own password edit", ownPassword, {false, false, true, true, true, false, true}},
      {"plain password edit", plainPassword, {false, false, true, true, true, false, true}},
      {"editable edit", normal, {true, true, true, true, true, false, true}},
      {"empty edit", empty, {false, false, true, false, false, false, false}},
      {"disabled memo", disabled, {false, true, false, false, false, false, true}},
  };
  for (const Case &c : cases) {
    // Selection is (start, length); the cut test shows "abcdef" with (1, 2) selecting "bc".
    c.target->SetSelection(1, 2);
    OpenMenuOver(c.target);
    ASSERT_TRUE(Menu()->GetPopup()->IsOpen()) << c.name;
    // Opening the menu must also make the clicked control active, because the actions work on the
    // active control.
    EXPECT_EQ(m_Form->GetActiveControl(), c.target) << c.name;
    EXPECT_EQ(Enabled(), c.enabled) << c.name;
    Menu()->GetPopup()->ClosePopup();
  }
  // The items were made on the first opening only.
  EXPECT_EQ(Menu()->GetList()->Count(), 7);

  // Without text on the clipboard nothing can be pasted.
  ui::GetClipboardService()->SetText("");
  // Paste is judged again at this opening; it is not carried over from the earlier ones.
  OpenMenuOver(normal);
  EXPECT_FALSE(Enabled()[kPaste]);
}

// The pasted text mixes CRLF, CR and LF breaks. Each break becomes one space in the edits and in
// the platform memo, while the library's own memo keeps the text unchanged.
TEST_F(ClipboardMenuTest, PastingJoinsLinesExceptIntoTheLibrarysMemo) {
  struct Case {
    const char *name;
    ui::TextControl *target;
    std::string expected;
  };
  const std::string pasted = "one\r\ntwo\rthree\nfour";
  const Case cases[] = {
      {"own edit", Make<CJexXEdit>("[sel]"), "[one two three four]"},
      {"plain edit", Make<ui::Edit>("[sel]"), "[one two three four]"},
      {"plain memo", Make<ui::Memo>("[sel]"), "[one two three four]"},
      {"own memo", Make<CJexXMemo>("[sel]"), "[" + pasted + "]"},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(GetJexXClipboard().SetText(pasted));
    // (1, 3) selects "sel" inside the brackets, so the paste replaces only that part and the
    // brackets show where it landed.
    c.target->SetSelection(1, 3);
    OpenMenuOver(c.target);
    Press(kPaste);
    EXPECT_EQ(c.target->GetText(), c.expected) << c.name;
    // The caret ends just after the pasted text, before the closing bracket. For "[one two three
    // four]", 20 characters long, that is position 19.
    EXPECT_EQ(c.target->GetCaretPosition(), static_cast<int32_t>(c.expected.size()) - 1) << c.name;
    EXPECT_EQ(c.target->GetSelLength(), 0) << c.name;
  }
}

TEST_F(ClipboardMenuTest, CutCopyDeleteClearAndSelectAllActOnTheActiveControl) {
  auto *edit = Make<CJexXEdit>("abcdef");
  struct Case {
    Item item;
    std::string text;
    std::string clipboard;
    int32_t selLength;
  };
  // With "bc" selected: Copy copies it and keeps the selection. Cut copies and removes it. Delete
  // removes it but leaves the "-" marker on the clipboard. Clear empties the whole text. Select
  // All selects all 6 characters.
  const Case cases[] = {
      {kCopy, "abcdef", "bc", 2}, {kCut, "adef", "bc", 0},    {kDelete, "adef", "-", 0},
      {kClear, "", "-", 0},       {kSelectAll, "abcdef", "-", 6},
  };
  for (const Case &c : cases) {
    // "-" is a marker: if it is still on the clipboard afterwards, the action did not write there.
    ASSERT_TRUE(GetJexXClipboard().SetText("-"));
    edit->SetText("abcdef");
    edit->SetSelection(1, 2);
    OpenMenuOver(edit);
    Press(c.item);
    EXPECT_EQ(edit->GetText(), c.text) << c.item;
    EXPECT_EQ(GetJexXClipboard().GetText(), c.clipboard) << c.item;
    EXPECT_EQ(edit->GetSelLength(), c.selLength) << c.item;
  }
}

TEST_F(ClipboardMenuTest, AnActionChecksTheControlAgainWhenItRuns) {
  auto *edit = Make<CJexXEdit>("abcdef");
  for (const Item item : {kCut, kPaste, kDelete, kClear}) {
    ASSERT_TRUE(GetJexXClipboard().SetText("clip"));
    edit->SetReadOnly(false);
    edit->SetSelection(1, 2);
    OpenMenuOver(edit);
    // The item must be enabled when the menu opens, so an unchanged result afterwards can only
    // come from the check made when the action runs.
    ASSERT_TRUE(Enabled()[item]) << item;
    edit->SetReadOnly(true);  // changed after the menu opened
    Press(item);
    EXPECT_EQ(edit->GetText(), "abcdef") << item;
    EXPECT_EQ(GetJexXClipboard().GetText(), "clip") << item;
  }
  // A control that becomes a password edit after the menu opened must refuse both Copy and Cut,
  // and Cut must not remove the text either.
  for (const Item item : {kCopy, kCut}) {
    ASSERT_TRUE(GetJexXClipboard().SetText("clip"));
    edit->SetReadOnly(false);
    edit->SetPassword(false);
    edit->SetSelection(1, 2);
    OpenMenuOver(edit);
    ASSERT_TRUE(Enabled()[item]) << item;
    edit->SetPassword(true);
    Press(item);
    EXPECT_EQ(GetJexXClipboard().GetText(), "clip") << item << ": a password is never copied";
    EXPECT_EQ(edit->GetText(), "abcdef") << item;
  }
}

TEST_F(ClipboardMenuTest, NothingOpensOverAControlThatIsNoTextOrWithoutAMouse) {
  auto *edit = Make<CJexXEdit>("abc");
  auto *layout = new ui::Layout(m_Form);
  layout->SetParent(m_Form);
  layout->SetBounds(300, 300, 50, 50);
  // Point (310, 310) of the form's client area lies inside the layout placed at (300, 300) with
  // size 50 by 50.
  ui::GetMouseService()->SetMousePos(m_Form->ClientToScreen(ui::PointF{310, 310}));
  Menu()->Show();  // the refresh finds no text control under the mouse: nothing is made
  EXPECT_EQ(Menu()->GetList()->Count(), 0);
  Menu()->GetPopup()->ClosePopup();
  // With the mouse service withdrawn, a right click opens no menu, even over an edit.
  ui::SetMouseServiceOffered(false);
  edit->MouseUp(ui::MouseButton::kRight, 0, 1, 1);
  EXPECT_FALSE(Menu()->GetPopup()->IsOpen());
}

TEST_F(ClipboardMenuTest, ARightClickOnTheMessageBoxMemoOpensTheClipboardMenu) {
  auto *box = ui::CreateForm<TJexXFormMsgBox>(nullptr);
  box->SetBounds(700, 600, 618, 351);
  box->MemoMsg->SetText("Failed.");
  // Two openings must give the same seven captions and the same 249 by 115 placement, so reopening
  // neither duplicates items nor grows the popup.
  for (int opening = 0; opening < 2; ++opening) {
    OpenMenuOver(box->MemoMsg);
    CJexXPopupMenu *menu = box->GetEditPopupMenu()->GetPopup();
    ASSERT_TRUE(menu->GetPopup()->IsOpen());
    std::vector<std::string> captions;
    for (int32_t i = 0; i < menu->GetList()->Count(); ++i) captions.push_back(menu->GetList()->GetItem(i)->GetText());
    EXPECT_EQ(captions, (std::vector<std::string>{"Cut", "Copy", "Paste", "Delete", "Clear", "", "Select All"}));
    // Six items 40 high and a separator 5 high, plus 2 and 2; as wide as "Select All" (10 units of 6)
    // with its gaps and the item's height.
    const ui::RectF placed = menu->GetPopup()->GetPlacementRectangle();
    // 6 × 40 + 5 + 2 + 2 = 249.
    EXPECT_EQ(placed.Height(), 249.0F);
    EXPECT_EQ(placed.Width(), 60.0F + 5 + 40 + 10);
    menu->GetPopup()->ClosePopup();
  }
}

// A plain test without the fixture, so it offers the service again itself at the end.
TEST(Clipboard, EveryOperationFailsUntilThePlatformOffersTheServiceWhichIsThenKept) {
  CJexXClipboard clipboard;
  ui::SetClipboardServiceOffered(false);
  EXPECT_FALSE(clipboard.SetText("x"));
  EXPECT_FALSE(clipboard.HasText());
  EXPECT_EQ(clipboard.GetText(), "");
  ui::SetClipboardServiceOffered(true);
  ASSERT_TRUE(clipboard.SetText("x"));
  ui::SetClipboardServiceOffered(false);
  EXPECT_TRUE(clipboard.HasText()) << "the service once found is kept";
  EXPECT_EQ(clipboard.GetText(), "x");
  ui::SetClipboardServiceOffered(true);
}

// The key handler turns 'Q' into Return, so the edit then calls the return handler with 13. A
// plain 'A' reaches only the key handler. SetText both marks the edit modified and fires the
// change handler first.
TEST(BaseControls, TheEditForwardsItsEventsAndTracksChanges) {
  ui::Layout parent(nullptr);
  CJexXEdit edit(&parent);
  EXPECT_EQ(edit.GetParent(), &parent);
  EXPECT_EQ(edit.GetPopupMenu(), nullptr) << "not on a base form: no menu";
  std::vector<std::string> events;
  edit.SetChangeHandler([&](ui::Component *) { events.push_back("change"); });
  edit.SetKeyDownHandler([&](ui::Component *, uint16_t &key, char32_t &, ui::ShiftState) {
    events.push_back("key " + std::to_string(key));
    if (key == 'Q') key = ui::kKeyReturn;
  });
  edit.SetReturnKeyHandler([&](ui::Component *, uint16_t &key) { events.push_back("return " + std::to_string(key)); });
  EXPECT_FALSE(edit.IsModified());
  edit.SetText("x");
  EXPECT_TRUE(edit.IsModified());
  uint16_t key = 'Q';
  char32_t keyChar = 0;
  edit.KeyDown(key, keyChar, 0);
  key = 'A';
  edit.KeyDown(key, keyChar, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"change", "key 81", "return 13", "key 65"}));
  // The mask lies over everything and takes no hit.
  edit.SetSize(100, 20);
  // After SetSize the mask must be the last child, so it lies above the others.
  EXPECT_EQ(edit.GetChildren().back(), edit.GetMask());
  EXPECT_EQ(edit.ObjectAtPoint(ui::PointF{5, 5})->GetParent(), &edit);
}

// The parent rectangles are (left, top, right, bottom). Bounds (10, 20) with size 100 by 50 give
// {10, 20, 110, 70}. A plain layout parent or no parent gives an empty rectangle.
TEST(BaseControls, ParentRectanglesOfTheEditCountOnlyABaseLayout) {
  struct TestLayout : CJexXBaseLayout {
    using CJexXBaseLayout::CJexXBaseLayout;
  };
  ui::Layout root(nullptr);
  root.SetSize(500, 500);
  auto *layout = new TestLayout(&root);
  layout->SetBounds(10, 20, 100, 50);
  layout->SetEnabled(false);
  // SetEnabled(false) leaves a base layout enabled.
  EXPECT_TRUE(layout->IsEnabled()) << "a base layout does not follow enabling";
  auto *inBase = new CJexXEdit(layout);
  auto *inPlain = new CJexXEdit(&root);
  auto *memo = new CJexXMemo(layout);
  memo->SetParent(layout);
  EXPECT_EQ(inBase->GetParentBoundsRect(), (ui::RectF{10, 20, 110, 70}));
  // The test expects the root to add no offset, so the absolute rectangle equals the bounds.
  EXPECT_EQ(inBase->GetParentAbsoluteRect(), (ui::RectF{10, 20, 110, 70}));
  EXPECT_EQ(inPlain->GetParentBoundsRect(), ui::RectF{});
  EXPECT_EQ(memo->GetParentBoundsRect(), (ui::RectF{10, 20, 110, 70}));
  CJexXMemo orphan(nullptr);
  EXPECT_EQ(orphan.GetParentAbsoluteRect(), ui::RectF{});
}

}  // namespace
