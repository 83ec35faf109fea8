/*
 * End-to-end tests of ShowMessageBox through the test support's RecordingPresenter, whose
 * onPresent hook sees each box when it is shown and whose boxes list keeps a reference to each.
 * Every hook checks the box, then posts a call that closes it by one road; the posted call runs in
 * the modal or modeless loop after Present returns. Record turns each callback call into
 * "result/user value" in calls, which each case clears first. One test uses no recording presenter
 * and so checks the console presenter and its text cleaning.
 */
#include "forms/jexxmsgbox.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/jexxapp.h"
#include "platform/messagequeue.h"
#include "platform/ui/mainloop.h"
#include "tests/support/uitestutil.h"

namespace ui = platform::ui;

namespace {

class MsgBoxTest : public testing::Test {
 protected:
  void TearDown() override {
    // The main form is cleared because it decides whether later boxes are modeless.
    ui::GetApplication().SetMainForm(nullptr);
    uitestutil::FreeAllForms();
  }

  // Every callback, as "result/user value".
  JexXMsgBoxCallback Record() {
    // Captures the fixture, so the callback writes into calls for as long as the test runs.
    return [this](int32_t result, int32_t userValue) {
      calls.push_back(std::to_string(result) + "/" + std::to_string(userValue));
    };
  }
  std::vector<std::string> calls;
};

// Button names in bar order, to compare against the order CreateButtons makes them.
std::vector<std::string> ButtonNames(TJexXFormMsgBox &box) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < box.GetButtons()->Count(); ++i) names.push_back(box.GetButtons()->Get(i)->GetName());
  return names;
}

std::string FocusedName(TJexXFormMsgBox &box) {
  for (int32_t i = 0; i < box.GetButtons()->Count(); ++i)
    if (box.GetButtons()->Get(i)->GetControl()->IsFocused()) return box.GetButtons()->Get(i)->GetName();
  // Empty when no button has focus, as when the default result matches none.
  return "";
}

TEST_F(MsgBoxTest, FlagsChooseButtonsFocusStatusLineAndInitialResult) {
  struct Case {
    int32_t flags;
    int32_t defaultResult;
    std::vector<std::string> buttons;
    std::string focused;
    std::string status;
    int32_t initialResult;
  };
  const std::string ok = kDialogOkButton, cancel = kDialogCancelButton, yes = kDialogYesButton, no = kDialogNoButton,
                    retry = kDialogRetryButton, ignore = kDialogIgnoreButton;
  // 0x9 makes yes, no and cancel because YesNoCancel is checked first, focuses no from its default
  // 2048, but starts at OK because InitialResult checks the OK bit first. 0x70 makes retry and
  // ignore, focuses nothing for default 0, says "Warning:" over "Error:" and starts at Ignore.
  // 0x300 makes cancel only and focuses it; 0x1 focuses OK despite default 512; 0 makes no buttons
  // and starts at Cancel.
  const Case cases[] = {
      {0x41, 1, {ok}, ok, "Error:", 1},
      {0x2, 1, {ok, cancel}, ok, "Information:", 512},
      {0x2, 512, {ok, cancel}, cancel, "Information:", 512},
      {0x8 | 0x1, 2048, {yes, no, cancel}, no, "Information:", 1},
      {0x4 | 0x20, 1024, {yes, no}, yes, "Warning:", 2048},
      {0x10 | 0x40 | 0x20, 0, {retry, ignore}, "", "Warning:", 8192},
      {0x200 | 0x100, 1, {cancel}, cancel, "Confirmation:", 512},
      {0x1, 512, {ok}, ok, "Information:", 1},
      {0, 1, {}, "", "Information:", 512},
  };
  uitestutil::RecordingPresenter presenter;
  ui::Form *owner = ui::CreateForm<ui::Form>(nullptr);
  for (const Case &c : cases) {
    // Each box is answered by the system close once it has been looked at.
    presenter.onPresent = [&](TJexXFormMsgBox &box) {
      EXPECT_EQ(ButtonNames(box), c.buttons) << c.flags;
      EXPECT_EQ(FocusedName(box), c.focused) << c.flags;
      EXPECT_EQ(box.LabelStatus->GetText(), c.status) << c.flags;
      EXPECT_EQ(box.GetResult(), c.initialResult) << c.flags;
      EXPECT_EQ(box.MemoMsg->GetText(), "text") << c.flags;
      // A Ref tests false once its box is freed, so the posted call does nothing to a box already
      // gone.
      ui::Ref<TJexXFormMsgBox> ref(&box);
      ui::PostCall([ref] {
        if (ref) ref->SystemClose();
      });
    };
    calls.clear();
    ShowMessageBox(owner, "text", c.flags, c.defaultResult, Record(), 5);
    // The system close gives the initial result, and the callback runs exactly once with user
    // value 5.
    EXPECT_EQ(calls, std::vector<std::string>{std::to_string(c.initialResult) + "/5"}) << c.flags;
  }
}

// Each road out of an error box with no main form and no owner must give OK, user value 9, once:
// the OK button and Enter select OK, while Esc and the system close fall back to the initial
// result, which the OK bit makes OK too.
TEST_F(MsgBoxTest, EveryCloseRoadOfTheErrorBoxCallsBackOnceWithOk) {
  struct Road {
    const char *name;
    void (*take)(TJexXFormMsgBox &box);
  };
  const Road roads[] = {
      {"OK button", [](TJexXFormMsgBox &box) { box.GetButtons()->Get(0)->GetControl()->Click(); }},
      {"Enter",
       [](TJexXFormMsgBox &box) {
         uint16_t key = ui::kKeyReturn;
         char32_t keyChar = 0;
         box.KeyDown(key, keyChar, 0);
       }},
      {"Esc",
       [](TJexXFormMsgBox &box) {
         uint16_t key = ui::kKeyEscape;
         char32_t keyChar = 0;
         box.KeyDown(key, keyChar, 0);
       }},
      {"system close", [](TJexXFormMsgBox &box) { box.SystemClose(); }},
      {"two roads at once",
       [](TJexXFormMsgBox &box) {
         // The first close has already taken the callback, so the click and the second close call
         // nothing.
         box.SystemClose();
         box.GetButtons()->Get(0)->GetControl()->Click();
         box.SystemClose();
       }},
  };
  uitestutil::RecordingPresenter presenter;
  for (const Road &road : roads) {
    presenter.onPresent = [&](TJexXFormMsgBox &box) {
      EXPECT_TRUE(box.IsModeless());
      ui::Ref<TJexXFormMsgBox> ref(&box);
      ui::PostCall([ref, &road] {
        if (ref) road.take(*ref.Get());
      });
    };
    calls.clear();
    // No main form, no owner: the box runs the main thread's loop until it closes.
    OpenErrorBoxOnMainForm("Failed.", 9, Record());
    // The loop ran the whole road: closed, called back once, freed, loop ended.
    EXPECT_EQ(calls, std::vector<std::string>{"1/9"}) << road.name;
    // The presenter's reference to the box tests false, so the box was freed after closing.
    EXPECT_FALSE(presenter.boxes.back()) << road.name;
  }
}

TEST_F(MsgBoxTest, CancelEscAndTheSystemCloseOfAnOkCancelBoxGiveCancel) {
  uitestutil::RecordingPresenter presenter;
  ui::Form *owner = ui::CreateForm<ui::Form>(nullptr);
  using Take = void (*)(TJexXFormMsgBox &);
  // With an owner the box is modal; Esc and the system close give Cancel (512) because an OkCancel
  // box starts at Cancel, while the OK button gives 1.
  const std::pair<Take, int32_t> roads[] = {
      {[](TJexXFormMsgBox &box) { box.GetButtons()->FindByName(kDialogCancelButton)->GetControl()->Click(); }, 512},
      {[](TJexXFormMsgBox &box) {
         uint16_t key = ui::kKeyEscape;
         char32_t keyChar = 0;
         box.KeyDown(key, keyChar, 0);
       },
       512},
      {[](TJexXFormMsgBox &box) { box.SystemClose(); }, 512},
      {[](TJexXFormMsgBox &box) { box.GetButtons()->FindByName(kDialogOkButton)->GetControl()->Click(); }, 1},
  };
  for (const auto &road : roads) {
    const Take take = road.first;
    const int32_t result = road.second;
    // The hook is replaced each iteration and copies the road's function pointer into the posted
    // call.
    presenter.onPresent = [&, take](TJexXFormMsgBox &box) {
      EXPECT_FALSE(box.IsModeless());
      EXPECT_EQ(box.GetParent(), owner);
      ui::Ref<TJexXFormMsgBox> ref(&box);
      ui::PostCall([ref, take] {
        if (ref) take(*ref.Get());
      });
    };
    calls.clear();
    ShowMessageBox(owner, "Sure?", kMsgBoxOkCancel, kMsgResultOk, Record(), 0);
    EXPECT_EQ(calls, std::vector<std::string>{std::to_string(result) + "/0"});
  }
}

TEST_F(MsgBoxTest, ABoxShownAgainDoesNotGetItsButtonsTwice) {
  uitestutil::RecordingPresenter presenter;
  ui::Form *owner = ui::CreateForm<ui::Form>(nullptr);
  std::vector<size_t> counts;
  presenter.onPresent = [&](TJexXFormMsgBox &box) {
    counts.push_back(static_cast<size_t>(box.GetButtons()->Count()));
    ui::Ref<TJexXFormMsgBox> ref(&box);
    // The first presentation hides and shows the box again, which runs FormShow and CreateButtons
    // once more; the second answers with No.
    if (counts.size() == 1) {
      ui::PostCall([ref] {
        ref->Hide();
        ref->Show();  // presented again
      });
    } else {
      ui::PostCall([ref] { ref->GetButtons()->FindByName(kDialogNoButton)->GetControl()->Click(); });
    }
  };
  ShowMessageBox(owner, "again", kMsgBoxYesNoCancel, kMsgResultYes, Record(), 1);
  // Both presentations count three buttons because CreateButtons clears the bar before making
  // them; the single callback gets No (2048) and user value 1.
  EXPECT_EQ(counts, (std::vector<size_t>{3, 3}));
  EXPECT_EQ(calls, std::vector<std::string>{"2048/1"});
}

TEST_F(MsgBoxTest, TheConsolePresenterWritesOneLineAndAnswersOnTheEscRoad) {
  struct TitledApp : CJexXApp {
  } app;
  // Sets the application title, which every box below takes as its caption.
  app.SetTitle("Brannock Daemon");
  testing::internal::CaptureStderr();
  // No presenter is set here, so the console presenter writes each box and answers it with Esc.
  OpenErrorBoxOnMainForm("The process must run with parameter.", 0, Record());
  ShowMessageBox(nullptr, "Save?", kMsgBoxYesNo | kMsgBoxConfirmation, kMsgResultYes, Record(), 3);
  ShowMessageBox(nullptr, "Quiet.", 0, 0, nullptr, 0);  // an empty callback is allowed
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Brannock Daemon: Error: The process must run with parameter.\n"
            "Brannock Daemon: Confirmation: Save?\n"
            "Brannock Daemon: Information: Quiet.\n");
  // The error box gives OK, the YesNo box its initial No, and the box with an empty callback adds
  // nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"1/0", "2048/3"}));
}

TEST_F(MsgBoxTest, TheConsoleTextKeepsLineBreaksAndTabsAndReplacesOtherControls) {
  struct Case {
    std::string in;
    std::string out;
  };
  // CRLF and a lone CR become LF and tabs stay; NUL, ESC, DEL and the two-byte C1 character become
  // "?"; valid multi-byte sequences pass unchanged, and the invalid byte 0xFF comes out as the
  // three bytes of U+FFFD.
  const Case cases[] = {
      {"a\r\nb\rc\nd\te", "a\nb\nc\nd\te"},
      {std::string("x\0y", 3), "x?y"},
      {"\x1b[2Jcleared\x7f", "?[2Jcleared?"},
      {"c1 \xC2\x9B" "31m", "c1 ?31m"},
      {"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case &c : cases) EXPECT_EQ(MakeConsoleText(c.in), c.out);
}

}  // namespace
