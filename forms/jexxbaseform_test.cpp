/*
 * Tests the base form against an in-memory settings store that SetUp registers and opens. The
 * tests cover unique naming, restoring and saving the placement, opening the store, the deferred
 * close, show handling, the close confirmation, the main form's exit question and the keyboard
 * shift. Each test makes forms with ui::CreateForm and pumps the main loop wherever a close is
 * deferred. TearDown frees every form, unregisters the store and resets the screen size, so that
 * no test's forms, store or screen carry over to the next.
 */
#include "forms/jexxbaseform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "forms/jexxformsettings.h"
#include "forms/jexxmsgbox.h"
#include "foundation/jexxapp.h"
#include "platform/ui/mainloop.h"
#include "tests/support/testutil.h"
#include "tests/support/uitestutil.h"

namespace ui = platform::ui;

namespace {

// A settings store in memory that logs what it is asked.
class MemoryStore : public CJexXFormSettingsStore {
 public:
  bool Open(const std::string &path, int32_t schemaVersion, std::string *error) override {
    log.push_back("open " + path + " " + std::to_string(schemaVersion));
    // Opening succeeds when the path's parent folder exists, or always when needsFolder is false.
    // That lets the folder test fail first and then succeed once OpenFormSettingsDb has created
    // the folder.
    m_Open = std::filesystem::is_directory(std::filesystem::path(path).parent_path()) || !needsFolder;
    if (!m_Open && error != nullptr) *error = "no folder";
    return m_Open;
  }
  void Close() override { m_Open = false; }
  bool IsOpen() override { return m_Open; }
  // Closed, it reads as the settings database does: 0 and false, whatever the default.
  int32_t ReadInt(const std::string &name, int32_t defaultValue) override {
    // Because of this, a form that read from a closed store would get 0 rather than its default,
    // which is why the closed-store test checks that the designed placement stays.
    if (!m_Open) return 0;
    const auto it = ints.find(name);
    return it != ints.end() ? it->second : defaultValue;
  }
  bool ReadBool(const std::string &name, bool defaultValue) override {
    if (!m_Open) return false;
    const auto it = bools.find(name);
    return it != bools.end() ? it->second : defaultValue;
  }
  bool WriteInt(const std::string &name, int32_t value) override {
    if (!m_Open) return false;
    // The log records every write in order, so tests can compare the exact sequence of keys a form
    // saves.
    log.push_back("int " + name + "=" + std::to_string(value));
    ints[name] = value;
    return true;
  }
  bool WriteBool(const std::string &name, bool value) override {
    if (!m_Open) return false;
    log.push_back("bool " + name + "=" + (value ? "true" : "false"));
    bools[name] = value;
    return true;
  }

  std::map<std::string, int32_t> ints;
  std::map<std::string, bool> bools;
  std::vector<std::string> log;
  bool needsFolder = false;

 private:
  bool m_Open = false;
};

// A base form with the flags a derived form would set in its constructor.
class PlacedForm : public TJexXFormBase {
 public:
  PlacedForm(ui::Component *owner, bool savePosition, bool saveSize, std::string settingsKey = "")
      : TJexXFormBase(owner), m_Key(std::move(settingsKey)) {
    // The flags are set after the base constructor has run, and before CreateForm raises OnCreate,
    // which is where the saved placement is restored.
    m_SavePosition = savePosition;
    m_SaveSize = saveSize;
    SetPosition(ui::FormPosition::kScreenCenter);
  }
  std::string GetSettingsKey() override { return m_Key; }

 private:
  std::string m_Key;
};

class BaseFormTest : public testing::Test {
 protected:
  void SetUp() override {
    SetFormSettingsStore(&m_Store);
    std::string error;
    // The parent of "/settings.inidb" is the root folder, so this open succeeds whatever
    // needsFolder says.
    ASSERT_TRUE(OpenFormSettingsDb(false, "/settings.inidb", &error)) << error;
  }
  void TearDown() override {
    uitestutil::FreeAllForms();
    SetFormSettingsStore(nullptr);
    ui::GetScreen().SetSize(ui::kDefaultScreenWidth, ui::kDefaultScreenHeight);
  }
  MemoryStore m_Store;
};

TEST_F(BaseFormTest, EveryFormGetsAUniqueNameFromTheProcessWideCounter) {
  SetFormInstanceCounter(0);
  EXPECT_EQ(ui::CreateForm<TJexXFormBase>(nullptr)->GetName(), "JexXFormBase_1");
  EXPECT_EQ(ui::CreateForm<TJexXFormMsgBox>(nullptr)->GetName(), "JexXFormMsgBox_2");
  // Each of these starting values, the largest one and two negative ones, must give the next form
  // the suffix 1.
  for (const int64_t before : {INT64_MAX, int64_t{-1}, int64_t{-7}}) {
    SetFormInstanceCounter(before);
    EXPECT_EQ(ui::CreateForm<TJexXFormBase>(nullptr)->GetName(), "JexXFormBase_1") << before;
  }
  // Without a settings key the placement key is that name, so two instances differ.
  auto *a = ui::CreateForm<PlacedForm>(nullptr, true, false);
  auto *b = ui::CreateForm<PlacedForm>(nullptr, true, false);
  EXPECT_NE(a->GetPlacementKey(), b->GetPlacementKey());
  EXPECT_EQ(ui::CreateForm<PlacedForm>(nullptr, true, false, "Main")->GetPlacementKey(), "Main");
}

TEST_F(BaseFormTest, ASavedPositionIsRestoredWithinTheScreen) {
  struct Case {
    const char *name;
    int32_t screenWidth;
    bool stored;
    int32_t storedLeft;
    int32_t expectedLeft;
  };
  const Case cases[] = {
      {"nothing stored: centred", 1920, false, 0, (1920 - 640) / 2},
      {"centre of an odd width truncates", 1001, false, 0, (1001 - 640) / 2},
      {"negative becomes 0", 1920, true, -50, 0},
      {"past the right edge", 1920, true, 5000, 1920 - 640},
      {"inside", 1920, true, 33, 33},
      {"form wider than the screen", 500, true, -50, 500 - 640},
  };
  for (const Case &c : cases) {
    ui::GetScreen().SetSize(c.screenWidth, 1080);
    m_Store.ints.clear();
    // Without a stored left, the form keeps its screen-centre position, which restoring turns into
    // a left of (width - 640) / 2. For 1001 that gives 361 / 2 = 180 after truncation.
    if (c.stored) m_Store.ints["Placed$Left"] = c.storedLeft;
    // The stored top of -3 is clamped to 0, which every case checks.
    m_Store.ints["Placed$Top"] = -3;
    auto *form = ui::CreateForm<PlacedForm>(nullptr, true, false, "Placed");
    EXPECT_EQ(form->GetLeft(), c.expectedLeft) << c.name;
    EXPECT_EQ(form->GetTop(), 0) << c.name;
    // Restoring switches the form to a designed position even when nothing was stored, so that
    // Show does not centre it again.
    EXPECT_EQ(form->GetPosition(), ui::FormPosition::kDesigned) << c.name;
    form->Show();
    EXPECT_EQ(form->GetLeft(), c.expectedLeft) << c.name << ": showing keeps the restored place";
    EXPECT_TRUE(form->IsCreated());
    ui::Free(form);
  }
}

TEST_F(BaseFormTest, AMaximizedFormSavesItsNormalWindowAndOpensMaximizedAgain) {
  auto *form = ui::CreateForm<PlacedForm>(nullptr, true, true, "Win");
  form->SetBounds(30, 40, 700, 500);
  // The maximized state is set after the bounds, so the bounds saved are those of the normal
  // window.
  form->SetWindowState(ui::WindowState::kMaximized);
  ui::Free(form);
  // The first entry is SetUp's open with schema version 1. The saved order is left, top, the
  // maximized flag, then width and height.
  EXPECT_EQ(m_Store.log, (std::vector<std::string>{"open /settings.inidb 1", "int Win$Left=30", "int Win$Top=40",
                                                   "bool Win$Maximized=true", "int Win$Width=700",
                                                   "int Win$Height=500"}));
  form = ui::CreateForm<PlacedForm>(nullptr, true, true, "Win");
  EXPECT_EQ(form->GetWindowState(), ui::WindowState::kMaximized);
  // Leaving the maximized state must bring back the 30, 40, 700 x 500 window saved before.
  form->SetWindowState(ui::WindowState::kNormal);
  EXPECT_EQ(form->GetLeft(), 30);
  EXPECT_EQ(form->GetTop(), 40);
  EXPECT_EQ(form->GetWidth(), 700);
  EXPECT_EQ(form->GetHeight(), 500);
}

TEST_F(BaseFormTest, WithoutAnOpenStoreAFormKeepsItsDesignedPlacement) {
  m_Store.ints["Placed$Width"] = 10;
  for (const bool registered : {true, false}) {
    CloseFormSettingsDb();
    // The first pass closes a registered store, and the second also unregisters it. In both passes
    // the stored width of 10 must be ignored.
    if (!registered) SetFormSettingsStore(nullptr);
    m_Store.log.clear();
    auto *form = ui::CreateForm<PlacedForm>(nullptr, true, true, "Placed");
    EXPECT_EQ(form->GetWidth(), 640) << registered;
    EXPECT_EQ(form->GetPosition(), ui::FormPosition::kScreenCenter) << registered;
    form->Show();
    // The screen-centre position survives, so Show centres the 640-wide form on a screen 1920
    // wide.
    EXPECT_EQ(form->GetLeft(), (1920 - 640) / 2) << registered;
    ui::Free(form);
    EXPECT_TRUE(m_Store.log.empty()) << registered << ": nothing written to a closed store";
  }
}

TEST_F(BaseFormTest, OpeningTheStoreCreatesItsFolderWhenAskedAndWithoutAStoreFails) {
  testutil::TempDir dir;
  const std::string path = dir.File("Database/sub/Brannock.inidb");
  m_Store.needsFolder = true;
  std::string error;
  // Without createFolder there is one open attempt, and its error text is passed through
  // unchanged.
  EXPECT_FALSE(OpenFormSettingsDb(false, path, &error));
  EXPECT_EQ(error, "no folder");
  EXPECT_TRUE(OpenFormSettingsDb(true, path, &error)) << error;
  // The folder is created level by level, so both "Database" and "Database/sub" now exist.
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("Database/sub")));
  SetFormSettingsStore(nullptr);
  EXPECT_FALSE(OpenFormSettingsDb(true, path, &error));
  EXPECT_EQ(error, "Create INI database failed.");
  CloseFormSettingsDb();  // without a store: nothing to close
}

TEST_F(BaseFormTest, ACloseThroughTheTimerHappensAfterTheEventAndFreesTheForm) {
  ui::Ref<TJexXFormBase> form(ui::CreateForm<TJexXFormBase>(nullptr));
  form->Show();
  form->CloseLater();
  // The close runs on a later timer tick, so right after the call the form is still shown.
  EXPECT_TRUE(form->IsVisible()) << "not inside the event that asked";
  // The Ref reads null once the form has been freed, which shows that the close also freed it.
  ASSERT_TRUE(uitestutil::PumpUntil([&] { return !form; }));

  // A form made with CreateNew has no timer: CloseLater does nothing.
  ui::Ref<TJexXFormBase> bare(new TJexXFormBase(nullptr, TJexXCreateNew{}));
  EXPECT_EQ(bare->GetCloseTimer(), nullptr);
  EXPECT_EQ(bare->GetEditPopupMenu(), nullptr);
  // The bare constructor gives the form no name, because no resource name or counter is used.
  EXPECT_EQ(bare->GetName(), "");
  bare->Show();
  bare->CloseLater();
  // The form is pumped long enough for a tick of the 1 ms close timer, had there been one.
  uitestutil::PumpFor(20);
  EXPECT_TRUE(bare && bare->IsVisible());
}

// Counts the show hook and centres a control.
class ShowForm : public TJexXFormBase {
 public:
  ShowForm(bool closeOnShow) : TJexXFormBase(nullptr) {
    m_CloseOnShow = closeOnShow;
    auto *box = new ui::Layout(this);
    box->SetParent(this);
    box->SetSize(100, 50);
    m_CenteredControl = box;
  }
  void OnShowHook() override { ++hooks; }
  ui::Control *Centered() const { return m_CenteredControl.Get(); }
  int hooks = 0;
};

TEST_F(BaseFormTest, ShowingCentresTheControlOrClosesAFormThatClosesOnShow) {
  auto *form = ui::CreateForm<ShowForm>(false);
  form->SetBounds(0, 0, 301, 200);
  form->Show();
  EXPECT_EQ(form->hooks, 1);
  // The 100 x 50 box goes in the middle of a 301 x 200 form: ((301 - 100) / 2, (200 - 50) / 2) =
  // (100.5, 75).
  EXPECT_EQ(form->Centered()->GetPosition(), (ui::PointF{100.5F, 75}));
  form->SetWidth(401);
  // With a width of 401 the box's x becomes (401 - 100) / 2 = 150.5, while y stays 75.
  EXPECT_EQ(form->Centered()->GetPosition(), (ui::PointF{150.5F, 75})) << "resizing a created form centres again";

  ui::Ref<ShowForm> closing(ui::CreateForm<ShowForm>(true));
  closing->Show();
  // A form that closes on show never reaches the show hook.
  EXPECT_EQ(closing->hooks, 0);
  ASSERT_TRUE(uitestutil::PumpUntil([&] { return !closing; }));

  // A modal show makes a sizeable form single-bordered.
  auto *modal = ui::CreateForm<ShowForm>(false);
  // The posted call runs inside the modal loop and closes the form, so ShowModalForm returns.
  ui::PostCall([modal] { modal->Close(); });
  modal->ShowModalForm();
  EXPECT_EQ(modal->GetBorderStyle(), ui::BorderStyle::kSingle);
}

// Confirms its close; records whether the box still existed when CloseQuery returned.
class ConfirmForm : public TJexXFormBase {
 public:
  explicit ConfirmForm(uitestutil::RecordingPresenter *presenter) : TJexXFormBase(nullptr), m_Presenter(presenter) {
    m_ConfirmClose = true;
  }
  bool CloseQuery() override {
    const bool answer = TJexXFormBase::CloseQuery();
    // This checks whether the most recent box was still alive at the moment CloseQuery returned.
    boxAliveAfterQuery.push_back(!m_Presenter->boxes.empty() && static_cast<bool>(m_Presenter->boxes.back()));
    return answer;
  }
  std::vector<bool> boxAliveAfterQuery;

 private:
  uitestutil::RecordingPresenter *m_Presenter;
};

TEST_F(BaseFormTest, AConfirmedCloseAsksWithAnOkCancelBoxAndOnlyOkCloses) {
  uitestutil::RecordingPresenter presenter;
  std::vector<std::string> boxes;
  // The posted click reads answer when the box is presented, because onPresent captures it by
  // reference. Changing it before the second close therefore picks the OK button.
  const char *answer = kDialogCancelButton;
  presenter.onPresent = [&](TJexXFormMsgBox &box) {
    boxes.push_back(box.MemoMsg->GetText() + " flags " + std::to_string(box.GetFlags()) + " default " +
                    std::to_string(box.GetDefaultResult()) + (box.IsModeless() ? " modeless" : " modal"));
    ui::Ref<TJexXFormMsgBox> ref(&box);
    // The click is posted rather than made here, so it happens after the box has been presented,
    // and only if the box still exists.
    ui::PostCall([ref, answer] {
      if (ref) ref->GetButtons()->FindByName(answer)->GetControl()->Click();
    });
  };
  ui::Ref<ConfirmForm> form(ui::CreateForm<ConfirmForm>(&presenter));
  form->Show();
  form->CloseLater();
  // The test waits until the first box has been freed after its Cancel.
  ASSERT_TRUE(uitestutil::PumpUntil([&] { return presenter.boxes.size() == 1 && !presenter.boxes[0]; }));
  EXPECT_TRUE(form && form->IsVisible()) << "Cancel keeps the form";
  // The box was still alive when CloseQuery returned, so it is freed later, outside that event.
  EXPECT_EQ(form->boxAliveAfterQuery, std::vector<bool>{true}) << "the closed box is freed only after the event";

  answer = kDialogOkButton;
  form->CloseLater();  // asks again
  ASSERT_TRUE(uitestutil::PumpUntil([&] { return !form; }));
  // Only two boxes appear: once OK confirms, the following close does not ask again. Flags 2 and
  // default 1 are kConfirmCloseFlags and kConfirmCloseResultOk.
  EXPECT_EQ(boxes, std::vector<std::string>(2, "Are you sure close the form? flags 2 default 1 modal"));
}

TEST_F(BaseFormTest, TheMainFormAsksWhetherToExitTheApplication) {
  struct TitledApp : CJexXApp {
  } app;
  // The app object supplies the title that the main form's exit question names.
  app.SetTitle("Brannock Sevice");
  auto *form = ui::CreateForm<TJexXFormBase>(nullptr);
  EXPECT_EQ(form->GetCloseConfirmText(), "Are you sure close the form?");
  ui::GetApplication().SetMainForm(form);
  EXPECT_TRUE(form->IsMainForm());
  EXPECT_EQ(form->GetCloseConfirmText(), "Are you sure exit Brannock Sevice?");
  // The main form is cleared before TearDown frees the form, so no later test sees it.
  ui::GetApplication().SetMainForm(nullptr);
}

// Moves its layout for the keyboard.
class KeyboardForm : public TJexXFormBase {
 public:
  KeyboardForm() : TJexXFormBase(nullptr) {
    m_KeyboardAware = true;
    layout = new ui::Layout(this);
    layout->SetParent(this);
    layout->SetAlign(ui::Align::kClient);
    scroll = new ui::ScrollBox(this);
    scroll->SetParent(layout);
    companion = new ui::Button(this);
    companion->SetParent(this);
    companion->SetEnabled(false);
    // The companion starts disabled. The base form enables it while the keyboard is shown and
    // disables it again afterwards.
    m_KeyboardCompanion = companion;
  }
  ui::Control *GetMainLayout() override { return layout; }
  ui::ScrollBox *GetKeyboardScrollBox() override { return scroll; }
  void OnKeyboardShown() override {
    ++shown;
    SetMainLayoutAlign(ui::Align::kNone);
    scroll->SetViewportPosition(ui::PointF{7, 90});
    m_KeyboardShifted = true;
    // These are the values the base form must clear when the keyboard goes.
    m_KeyboardBounds = ui::RectF{0, 600, 640, 900};
  }
  bool IsShifted() const { return m_KeyboardShifted; }
  ui::RectF Bounds() const { return m_KeyboardBounds; }
  ui::Layout *layout;
  ui::ScrollBox *scroll;
  ui::Button *companion;
  int shown = 0;
};

TEST_F(BaseFormTest, TheKeyboardShiftsTheLayoutOnceAndItsGoingRestoresIt) {
  auto *form = ui::CreateForm<KeyboardForm>();
  const ui::RectF keyboard{0, 600, 640, 900};
  // Hiding the keyboard before it has been shown must leave the layout's client alignment
  // untouched.
  form->VirtualKeyboardHidden(keyboard);  // nothing shifted: nothing to restore
  EXPECT_EQ(form->layout->GetAlign(), ui::Align::kClient);
  form->VirtualKeyboardShown(keyboard);
  // A second show while the layout is already shifted must not call the hook again.
  form->VirtualKeyboardShown(keyboard);
  EXPECT_EQ(form->shown, 1);
  EXPECT_EQ(form->layout->GetAlign(), ui::Align::kNone);
  EXPECT_TRUE(form->companion->IsEnabled());
  form->VirtualKeyboardHidden(keyboard);
  EXPECT_EQ(form->layout->GetAlign(), ui::Align::kClient);
  // Restoring scrolls the box back to the top but keeps its horizontal offset of 7.
  EXPECT_EQ(form->scroll->GetViewportPosition(), (ui::PointF{7, 0}));
  EXPECT_FALSE(form->IsShifted());
  EXPECT_EQ(form->Bounds(), ui::RectF{});
  EXPECT_FALSE(form->companion->IsEnabled());
}

}  // namespace
