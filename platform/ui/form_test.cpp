/*
 * Tests the form of the UI model through the FormTest fixture, which restores the default screen
 * size and frees every form after each test. Each test creates forms with CreateForm and drives
 * them through Show, Close, ShowModal, window state or keys. It then calls RunDueWork so that
 * released forms get freed, and a Ref handle reading false is how a test sees a form freed.
 * TestForm lets a test refuse a close through m_MayClose.
 */
#include "platform/ui/form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/messagequeue.h"
#include "platform/thread.h"
#include "platform/ui/basiccontrols.h"
#include "platform/ui/mainloop.h"
#include "tests/support/uitestutil.h"

namespace platform::ui {
namespace {

class FormTest : public testing::Test {
 protected:
  // Runs after every test, pass or fail, so a test that resized the screen or left forms alive
  // does not leak into the next one.
  void TearDown() override {
    GetScreen().SetSize(kDefaultScreenWidth, kDefaultScreenHeight);
    uitestutil::FreeAllForms();
  }
};

// A form whose close question and close action the test sets.
class TestForm : public Form {
 public:
  // m_MadeInConstructor is set only here, so a handler that reads it as true knows TestForm's
  // constructor has finished.
  explicit TestForm(Component *owner) : Form(owner), m_MadeInConstructor(true) {}
  // The tests expect Close to stop before OnClose while this answers false.
  bool CloseQuery() override { return m_MayClose; }
  bool m_MayClose = true;
  bool m_MadeInConstructor;
};

TEST_F(FormTest, OnCreateRunsAfterTheWholeConstructor) {
  bool sawConstructor = false;
  struct Derived : TestForm {
    explicit Derived(bool *saw) : TestForm(nullptr) {
      // The handler is set before m_Late gets 7, so it sees 7 only if OnCreate runs after the
      // whole Derived constructor, not when SetOnCreate is called.
      SetOnCreate([this, saw](Component *) { *saw = m_MadeInConstructor && m_Late == 7; });
      m_Late = 7;
    }
    int m_Late = 0;
  };
  CreateForm<Derived>(&sawConstructor);
  EXPECT_TRUE(sawConstructor);
}

TEST_F(FormTest, EachCloseActionDoesWhatItSays) {
  struct Case {
    CloseAction action;
    bool visibleAfter;
    bool freedAfterLoop;
  };
  // Each row gives the action the OnClose handler picks, whether the form is still visible right
  // after Close, and whether the next RunDueWork frees it: only kFree frees, and only once the
  // loop runs, not inside Close.
  const Case cases[] = {{CloseAction::kNone, true, false}, {CloseAction::kHide, false, false},
                        {CloseAction::kFree, false, true}};
  for (const Case &c : cases) {
    Ref<TestForm> form(CreateForm<TestForm>(nullptr));
    form->Show();
    form->SetOnClose([&](Component *, CloseAction &action) { action = c.action; });
    form->Close();
    EXPECT_EQ(form->IsVisible(), c.visibleAfter) << static_cast<int>(c.action);
    RunDueWork();
    EXPECT_EQ(!form, c.freedAfterLoop) << static_cast<int>(c.action);
    // Frees the forms that the kNone and kHide rows leave alive before the next row starts.
    Free(form.Get());
  }
}

TEST_F(FormTest, AFormThatRefusesOrIsClosingOrReleasedIsNotClosedAgain) {
  Ref<TestForm> form(CreateForm<TestForm>(nullptr));
  form->Show();
  int closes = 0;
  form->SetOnClose([&](Component *, CloseAction &action) {
    ++closes;
    form->Close();  // a close inside the close
    action = CloseAction::kFree;
  });
  // While CloseQuery answers false, closes stays 0 and the form stays visible.
  form->m_MayClose = false;
  form->Close();
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(form->IsVisible());

  form->m_MayClose = true;
  {
    // Inside a dispatch the kFree action only releases the form, and RunDueWork may not free it
    // until this scope ends.
    DispatchScope dispatch;
    form->Close();
    form->Close();  // released, not yet freed
    RunDueWork();
    EXPECT_TRUE(form) << "a released form is freed only outside the dispatch";
  }
  // Three Close calls in all (two here and one inside the handler) raised OnClose only once.
  EXPECT_EQ(closes, 1);
  // Now outside every dispatch, the release queue is emptied and the form freed.
  RunDueWork();
  EXPECT_FALSE(form);
}

TEST_F(FormTest, ShowModalReturnsWhenTheFormClosesWithItsModalResult) {
  struct Case {
    ModalResult set;
    ModalResult expected;
  };
  // Closing turns kModalResultNone into kModalResultCancel; any other result, 7 here, comes back
  // as it was set.
  for (const Case c : {Case{kModalResultNone, kModalResultCancel}, Case{7, 7}}) {
    auto *form = CreateForm<TestForm>(nullptr);
    // Posted so that it runs from inside ShowModal's own loop, whose RunDueWork picks it up.
    PostCall([form, c] {
      form->SetModalResult(c.set);
      form->Close();
    });
    EXPECT_EQ(form->ShowModal(), c.expected);
    EXPECT_FALSE(form->IsModal());
    Free(form);
  }
}

TEST_F(FormTest, AQuitDuringAModalShowClosesTheFormAndReachesTheLoopOutside) {
  Ref<TestForm> form(CreateForm<TestForm>(nullptr));
  int closes = 0;
  form->SetOnClose([&](Component *, CloseAction &action) {
    ++closes;
    action = CloseAction::kFree;
  });
  // The quit is queued before ShowModal begins; the modal loop reads it, the form closes with
  // Cancel, and the quit is posted again.
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), {WM_QUIT, 0, 0}));
  EXPECT_EQ(form->ShowModal(), kModalResultCancel);
  EXPECT_EQ(closes, 1);
  ThreadMessage next;
  bool received = false;
  std::string error;
  // A zero wait reads the quit that the modal loop put back.
  ASSERT_TRUE(WaitThreadMessage(&next, false, 0, &received, &error)) << error;
  EXPECT_TRUE(received && next.message == WM_QUIT);
  // The kFree action released the form inside the modal loop's dispatch, so it is freed only here.
  RunDueWork();
  EXPECT_FALSE(form);
}

TEST_F(FormTest, PlaceSizeAndWindowState) {
  GetScreen().SetSize(1000, 700);
  auto *form = CreateForm<TestForm>(nullptr);
  form->SetBounds(10, 20, 618, 351);
  int resizes = 0;
  form->SetOnResize([&](Component *) { ++resizes; });
  Layout *client = new Layout(form);
  client->SetParent(form);
  client->SetAlign(Align::kClient);

  // Maximizing fills the 1000 by 700 screen and puts client point 1,2 at screen point 1,2; the
  // client-aligned layout follows the new width.
  form->SetWindowState(WindowState::kMaximized);
  EXPECT_EQ(form->GetWidth(), 1000);
  EXPECT_EQ(form->GetHeight(), 700);
  EXPECT_EQ(client->GetWidth(), 1000.0F);
  EXPECT_EQ(form->ClientToScreen(PointF{1, 2}), (PointF{1, 2}));
  // Normal brings back the bounds 10, 20, 618 by 351, so client point 1,2 maps to 11,22; OnResize
  // fired once for each of the two state changes.
  form->SetWindowState(WindowState::kNormal);
  EXPECT_EQ(form->GetLeft(), 10);
  EXPECT_EQ(form->GetWidth(), 618);
  EXPECT_EQ(client->GetHeight(), 351.0F);
  EXPECT_EQ(resizes, 2);
  EXPECT_EQ(form->ClientToScreen(PointF{1, 2}), (PointF{11, 22}));

  form->SetPosition(FormPosition::kScreenCenter);
  form->Show();
  // Centering happens on Show with integer division: (1000 - 618) / 2 = 191 for the left and (700
  // - 351) / 2 = 174 for the top.
  EXPECT_EQ(form->GetLeft(), (1000 - 618) / 2);
  EXPECT_EQ(form->GetTop(), (700 - 351) / 2);
}

TEST_F(FormTest, TheActiveFormIsTheFrontMostVisibleOne) {
  EXPECT_EQ(GetScreen().GetActiveForm(), nullptr);
  auto *a = CreateForm<TestForm>(nullptr);
  auto *b = CreateForm<TestForm>(nullptr);
  a->Show();
  b->Show();
  EXPECT_EQ(GetScreen().GetActiveForm(), b);
  // Showing a form that is already visible brings it to the front.
  a->Show();
  EXPECT_EQ(GetScreen().GetActiveForm(), a);
  a->Hide();
  EXPECT_EQ(GetScreen().GetActiveForm(), b);
  Free(b);
  // a was hidden before, so no visible form is left.
  EXPECT_EQ(GetScreen().GetActiveForm(), nullptr);
  GetApplication().SetMainForm(a);
  Free(a);
  EXPECT_EQ(GetApplication().GetMainForm(), nullptr);
}

TEST_F(FormTest, AKeyGoesToTheFormFirstThenToTheFocusedControlUnlessConsumed) {
  auto *form = CreateForm<TestForm>(nullptr);
  Button *button = new Button(form);
  button->SetParent(form);
  ASSERT_TRUE(button->SetFocus());
  std::vector<std::string> seen;
  uint16_t consume = 0;
  form->SetOnKeyDown([&](Component *, uint16_t &key, char32_t &, ShiftState) {
    seen.push_back("form " + std::to_string(key));
    // Setting the key to 0 consumes it, so the focused button never sees it.
    if (key == consume) key = 0;
  });
  button->SetOnKeyDown([&](Component *, uint16_t &key, char32_t &, ShiftState) {
    seen.push_back("button " + std::to_string(key));
  });
  uint16_t key = kKeyReturn;
  char32_t keyChar = 0;
  form->KeyDown(key, keyChar, 0);
  consume = kKeyEscape;
  key = kKeyEscape;
  form->KeyDown(key, keyChar, 0);
  // Return is 13 and reaches both the form and the button; Escape is 27 and stops at the form.
  EXPECT_EQ(seen, (std::vector<std::string>{"form 13", "button 13", "form 27"}));
}

}  // namespace
}  // namespace platform::ui
