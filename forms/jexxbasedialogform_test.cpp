/*
 * Tests the base dialog: the layout it builds, the OK and Cancel bar it makes on show, and the
 * road each key or button takes to a close code. TestDialog replaces the bar with named buttons,
 * records every close code handed to its handler, and lets a test veto the close, fail CanAccept
 * or count retries. DialogTest frees all forms after each test.
 */
#include "forms/jexxbasedialogform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/uitestutil.h"

namespace ui = platform::ui;

namespace {

// A dialog whose buttons, checks and answers the test chooses.
class TestDialog : public TJexXFormBaseDialog {
 public:
  explicit TestDialog(std::vector<const char *> buttons = {kDialogOkButton, kDialogCancelButton},
                      bool enterAccepts = true, bool showStatusBar = true)
      : TJexXFormBaseDialog(nullptr), m_Names(std::move(buttons)) {
    m_EnterAccepts = enterAccepts;
    m_ShowStatusBar = showStatusBar;
    // Records the code before answering, so a vetoed close still shows up in codes.
    SetOnCloseHandler([this](ui::Component *sender, int32_t code, bool &allow) {
      EXPECT_EQ(sender, this);
      codes.push_back(code);
      allow = allowClose;
    });
  }
  // The named buttons instead of OK and Cancel.
  void CreateButtons() override {
    m_Buttons->Clear();
    for (const char *name : m_Names) {
      auto *button = new CJexXCornerButton(true);
      button->SetName(name);
      ASSERT_TRUE(m_Buttons->Add(button));
    }
  }
  bool CanAccept() override { return canAccept; }
  void OnRetry() override { ++retries; }

  std::vector<int32_t> codes;
  bool allowClose = true;
  bool canAccept = true;
  int retries = 0;

 private:
  std::vector<const char *> m_Names;
};

class DialogTest : public testing::Test {
 protected:
  void TearDown() override { uitestutil::FreeAllForms(); }
};

void PressKey(ui::Form *form, uint16_t key) {
  char32_t keyChar = 0;
  form->KeyDown(key, keyChar, 0);
}

TEST_F(DialogTest, TheResourceLaysOutStatusClientAndButtonBarAndShowingMakesOkAndCancel) {
  auto *dialog = ui::CreateForm<TJexXFormBaseDialog>(nullptr);
  EXPECT_EQ(dialog->GetWidth(), 618);
  EXPECT_EQ(dialog->GetHeight(), 351);
  EXPECT_EQ(dialog->GetBorderStyle(), ui::BorderStyle::kSingle);
  // Rectangles are (left, top, right, bottom): the strip is 40 high once shown, the spacer is 7,
  // the 50-high bar ends at 351, and the client keeps 5 on each side.
  EXPECT_EQ(dialog->LayoutStatus->GetBoundsRect(), (ui::RectF{0, 0, 618, 40}));
  EXPECT_EQ(dialog->LayoutStatusMainSpace->GetBoundsRect(), (ui::RectF{0, 40, 618, 47}));
  EXPECT_EQ(dialog->LayoutButtons->GetBoundsRect(), (ui::RectF{0, 301, 618, 351}));
  EXPECT_EQ(dialog->LayoutClient->GetBoundsRect(), (ui::RectF{5, 47, 613, 301}));
  // The label, anchored on every side, shrank with its layout and is centred in it.
  EXPECT_EQ(dialog->LabelStatus->GetBoundsRect(), (ui::RectF{8, 8.5F, 609, 31.5F}));
  EXPECT_EQ(dialog->LabelStatus->GetTextSettings().color, 0xFF000000u);
  EXPECT_EQ(dialog->LabelStatus->GetTextSettings().styled, ui::kStyledFamily);

  dialog->Show();
  dialog->Hide();
  // Two shows still give two buttons, because CreateButtons clears the bar before making them.
  dialog->Show();  // buttons are made at every show, once
  CJexXButtons *bar = dialog->GetButtons();
  ASSERT_EQ(bar->Count(), 2);
  EXPECT_EQ(bar->Get(0)->GetName(), kDialogOkButton);
  EXPECT_EQ(bar->Get(0)->GetCaption(), "&OK");
  EXPECT_EQ(bar->Get(1)->GetCaption(), "&Cancel");
  EXPECT_EQ(bar->Get(0)->GetControl()->GetBoundsRect(), (ui::RectF{5, 5, 306, 45}));
  EXPECT_EQ(bar->Get(1)->GetControl()->GetBoundsRect(), (ui::RectF{311, 5, 612, 45}));
  EXPECT_EQ(dialog->GetActiveControl(), bar->Get(0)->GetControl()) << "OK is focused";
  // Expects a 1920-wide test screen: (1920 − 618) / 2 = 651.
  EXPECT_EQ(dialog->GetLeft(), (1920 - 618) / 2);
}

TEST_F(DialogTest, WithoutAStatusBarTheBarsKeepTheirDesignedHeights) {
  auto *dialog = ui::CreateForm<TestDialog>(std::vector<const char *>{}, true, false);
  EXPECT_FALSE(dialog->LayoutStatus->IsVisible());
  EXPECT_EQ(dialog->LayoutStatus->GetHeight(), 45.0F);
  // With the strip hidden, the spacer moves to the top (0 to 7), so the client starts at 7.
  EXPECT_EQ(dialog->LayoutClient->GetBoundsRect(), (ui::RectF{5, 7, 613, 301}));
}

TEST_F(DialogTest, EachKeyAndButtonTakesItsRoad) {
  struct Case {
    const char *name;
    std::vector<const char *> buttons;
    bool enterAccepts;
    uint16_t key;           // 0: click the first button instead
    std::vector<int32_t> codes;
    int retries;
  };
  // Retry and unknown names give no close code. Retry only raises the retry count, and the dialog
  // stays open.
  const Case cases[] = {
      {"Enter presses OK", {kDialogCancelButton, kDialogOkButton}, true, ui::kKeyReturn, {kDialogCloseOk}, 0},
      {"Enter presses Retry of two", {kDialogRetryButton, kDialogIgnoreButton}, true, ui::kKeyReturn, {}, 1},
      {"Enter presses a lone Close", {kDialogCloseButton}, true, ui::kKeyReturn, {kDialogCloseClose}, 0},
      {"Enter ignores a lone Cancel", {kDialogCancelButton}, true, ui::kKeyReturn, {}, 0},
      {"Enter ignores Retry among three", {kDialogRetryButton, kDialogIgnoreButton, "x"}, true, ui::kKeyReturn, {}, 0},
      {"Enter does nothing unless it accepts", {kDialogOkButton}, false, ui::kKeyReturn, {}, 0},
      {"Esc cancels without a Cancel button", {kDialogOkButton}, false, ui::kKeyEscape, {kDialogCloseCancel}, 0},
      {"Cancel button", {kDialogCancelButton}, false, 0, {kDialogCloseCancel}, 0},
      {"Close button", {kDialogCloseButton}, false, 0, {kDialogCloseClose}, 0},
      {"unknown button", {"CmdOther"}, false, 0, {}, 0},
  };
  for (const Case &c : cases) {
    // The test treats the reference as empty once the form has been freed.
    ui::Ref<TestDialog> dialog(ui::CreateForm<TestDialog>(c.buttons, c.enterAccepts));
    dialog->Show();
    if (c.key != 0)
      PressKey(dialog.Get(), c.key);
    else
      dialog->GetButtons()->Get(0)->GetControl()->Click();
    EXPECT_EQ(dialog->codes, c.codes) << c.name;
    EXPECT_EQ(dialog->retries, c.retries) << c.name;
    // Without a code, the dialog must still exist and be visible after 20 pumped; with one, it is
    // still visible at once and disappears at a later tick.
    if (c.codes.empty()) {
      uitestutil::PumpFor(20);
      EXPECT_TRUE(dialog && dialog->IsVisible()) << c.name;
    } else {
      EXPECT_TRUE(dialog->IsVisible()) << c.name << ": closed at the next tick, not now";
      EXPECT_TRUE(uitestutil::PumpUntil([&] { return !dialog; })) << c.name;
    }
    ui::Free(dialog.Get());
  }
}

TEST_F(DialogTest, AVetoOrAFailedCheckKeepsTheDialogOpen) {
  ui::Ref<TestDialog> dialog(ui::CreateForm<TestDialog>());
  dialog->Show();
  dialog->allowClose = false;
  // The vetoed Accept records code 3 but stays open. With CanAccept false, neither Accept nor
  // CloseDialog reaches the handler, so no further code is recorded.
  dialog->Accept();
  dialog->canAccept = false;
  dialog->allowClose = true;
  dialog->Accept();
  dialog->CloseDialog();
  uitestutil::PumpFor(20);
  EXPECT_EQ(dialog->codes, std::vector<int32_t>{kDialogCloseOk});
  EXPECT_TRUE(dialog && dialog->IsVisible());
  // Cancel does not ask CanAccept, so it closes the dialog.
  dialog->Cancel();
  EXPECT_TRUE(uitestutil::PumpUntil([&] { return !dialog; }));
}

}  // namespace
