/*
 * Base behaviour for forms. The constructor names the form from its resource name plus a
 * process-wide instance number, routes each form event to a virtual handler, and makes the edit
 * popup menu and a disabled close timer. CloseLater arms that timer, and its tick disarms it and
 * calls Close. When confirmation is on, CloseQuery asks the registered confirm box and refuses; an
 * OK answer marks the close confirmed and closes later, so the next CloseQuery passes. FormCreate
 * restores size and position from the form settings store, and FormDestroy writes them back under
 * GetPlacementKey.
 */
#include "forms/jexxbaseform.h"

#include <algorithm>

#include "forms/jexxformsettings.h"
#include "foundation/jexxapp.h"
#include "foundation/jexxfilelib.h"
#include "foundation/jexxlocale.h"
#include "platform/errortext.h"

namespace ui = platform::ui;

namespace {

constexpr const char *kBaseFormResource = "JexXFormBase";
constexpr int32_t kBaseFormWidth = 640;
constexpr int32_t kBaseFormHeight = 480;

// Names forms; shared by every form of the process.
int64_t g_InstanceCounter = 0;
// Set through SetConfirmBox; CloseQuery hands it the question and a callback for the answer.
JexXConfirmBox g_ConfirmBox = nullptr;

int64_t NextInstanceNumber() {
  // Computed unsigned: the counter wraps instead of overflowing.
  g_InstanceCounter = static_cast<int64_t>(static_cast<uint64_t>(g_InstanceCounter) + 1);
  // The counter starts at 0, so the first form gets 1. A wrap past the largest value lands at or
  // below zero and restarts at 1, keeping numbers positive.
  if (g_InstanceCounter <= 0) g_InstanceCounter = 1;
  return g_InstanceCounter;
}

// The stored value kept within [0, limit]; a negative limit (a form larger than the screen)
// wins over 0.
int32_t Clamp(int32_t value, int32_t limit) {
  // For a 2000-wide form on a 1920 screen, the limit is −80: a stored 50 passes the first test and
  // is then lowered to −80. For a 640-wide form, the limit is 1280 and a stored 3000 becomes 1280.
  if (value < 0) value = 0;
  if (value > limit) value = limit;
  return value;
}

std::string ApplicationTitle() { return GetJexXApp() != nullptr ? GetJexXApp()->GetTitle() : std::string(); }

}  // namespace

void SetConfirmBox(JexXConfirmBox box) { g_ConfirmBox = box; }

void SetFormInstanceCounter(int64_t value) { g_InstanceCounter = value; }

TJexXFormBase::TJexXFormBase(ui::Component *owner) : TJexXFormBase(owner, kBaseFormResource) {}

// Skips the resource setup: no name or caption is set, no event is wired, and no popup menu or
// close timer is made here.
TJexXFormBase::TJexXFormBase(ui::Component *owner, TJexXCreateNew) : ui::Form(owner) {}

TJexXFormBase::TJexXFormBase(ui::Component *owner, const char *resourceName) : ui::Form(owner) {
  SetName(resourceName);
  SetCaption(kBaseFormResource);
  SetBounds(0, 0, kBaseFormWidth, kBaseFormHeight);
  SetOnActivate([this](ui::Component *sender) { FormActivate(sender); });
  SetOnCreate([this](ui::Component *sender) { FormCreate(sender); });
  SetOnClose([this](ui::Component *sender, ui::CloseAction &action) { FormClose(sender, action); });
  SetOnDestroy([this](ui::Component *sender) { FormDestroy(sender); });
  SetOnKeyDown([this](ui::Component *sender, uint16_t &key, char32_t &keyChar, ui::ShiftState shift) {
    FormKeyDown(sender, key, keyChar, shift);
  });
  SetOnResize([this](ui::Component *sender) { FormResize(sender); });
  SetOnShow([this](ui::Component *sender) { FormShow(sender); });
  SetOnFocusChanged([this](ui::Component *sender) { FormFocusChanged(sender); });
  SetOnVirtualKeyboardShown([this](ui::Component *sender, bool visible, const ui::RectF &bounds) {
    FormVirtualKeyboardShown(sender, visible, bounds);
  });
  SetOnVirtualKeyboardHidden([this](ui::Component *sender, bool visible, const ui::RectF &bounds) {
    FormVirtualKeyboardHidden(sender, visible, bounds);
  });

  m_EditPopupMenu = std::make_unique<CJexXEditPopupMenu>(this);
  // For example, "JexXFormBase_1". The instance number is part of the name, so GetPlacementKey
  // gives each instance its own key unless GetSettingsKey is overridden.
  SetName(GetName() + "_" + std::to_string(NextInstanceNumber()));
  auto *timer = new ui::Timer(this);
  timer->SetParent(this);
  timer->SetEnabled(false);
  timer->SetInterval(kCloseTimerMillis);
  timer->SetOnTimer([this](ui::Component *) { OnCloseTimer(); });
  m_CloseTimer = timer;
}

TJexXFormBase::~TJexXFormBase() = default;

std::string TJexXFormBase::GetCloseConfirmText() {
  // The main form asks about exiting the application, using its title (empty without an app
  // object); any other form asks about closing itself.
  if (IsMainForm()) return FormatLanguageText("CJexXBaseForm->Are you sure exit %s?", ApplicationTitle());
  return GetLanguageText("CJexXBaseForm->Are you sure close the form?");
}

std::string TJexXFormBase::GetSettingsKey() { return std::string(); }

ui::ScrollBox *TJexXFormBase::GetKeyboardScrollBox() { return nullptr; }

ui::Control *TJexXFormBase::GetMainLayout() { return nullptr; }

void TJexXFormBase::RestoreLayoutAfterKeyboard() {
  SetMainLayoutAlign(ui::Align::kClient);
  if (ui::ScrollBox *scrollBox = GetKeyboardScrollBox())
    scrollBox->SetViewportPosition(ui::PointF{scrollBox->GetViewportPosition().x, 0});
  m_KeyboardBounds = ui::RectF{};
  m_KeyboardShifted = false;
}

void TJexXFormBase::OnKeyboardShown() {}

void TJexXFormBase::SetMainLayoutAlign(ui::Align align) {
  ui::Control *layout = GetMainLayout();
  if (layout != nullptr && layout->GetAlign() != align) layout->SetAlign(align);
}

void TJexXFormBase::CenterClientControl() {
  ui::Control *control = m_CenteredControl.Get();
  if (control == nullptr) return;
  // A 200-wide control on a 640-wide form gets x = (640 − 200) / 2 = 220. A control that no longer
  // exists (Get gives null) is skipped.
  control->SetPosition(ui::PointF{(static_cast<float>(GetWidth()) - control->GetWidth()) / 2,
                                  (static_cast<float>(GetHeight()) - control->GetHeight()) / 2});
}

void TJexXFormBase::OnShowHook() {}

void TJexXFormBase::OnKeyDownHook(ui::Component *, uint16_t &, char32_t &, ui::ShiftState) {}

ui::ModalResult TJexXFormBase::ShowModalForm() {
  // A sizeable form becomes single-bordered before it is shown modally.
  if (GetBorderStyle() == ui::BorderStyle::kSizeable) SetBorderStyle(ui::BorderStyle::kSingle);
  return ShowModal();
}

bool TJexXFormBase::CloseQuery() {
  // The box answers later through the callback, so this close is always refused. OnCloseConfirmed
  // sets m_CloseConfirmed and arms the timer, whose Close then passes here.
  if (!m_ConfirmClose || m_CloseConfirmed) return true;
  if (g_ConfirmBox != nullptr)
    g_ConfirmBox(this, GetCloseConfirmText(), kConfirmCloseFlags, kConfirmCloseResultOk,
                 [this](int32_t result, int32_t userValue) { OnCloseConfirmed(result, userValue); }, 0);
  return false;
}

void TJexXFormBase::CloseLater() {
  if (m_CloseTimer) m_CloseTimer->SetEnabled(true);
}

void TJexXFormBase::OnCloseTimer() {
  // Disarmed before Close, so each CloseLater closes at most once.
  if (m_CloseTimer) m_CloseTimer->SetEnabled(false);
  Close();
}

bool TJexXFormBase::IsMainForm() const { return ui::GetApplication().GetMainForm() == this; }

std::string TJexXFormBase::GetPlacementKey() {
  const std::string key = GetSettingsKey();
  return key.empty() ? GetName() : key;
}

void TJexXFormBase::OnCloseConfirmed(int32_t result, int32_t) {
  if (result != kConfirmCloseResultOk) return;
  m_CloseConfirmed = true;
  CloseLater();
}

void TJexXFormBase::FormActivate(ui::Component *) {}

void TJexXFormBase::FormCreate(ui::Component *) {
  // A closed store gives no placement: the form keeps the one it was designed with.
  if ((m_SavePosition || m_SaveSize) && IsFormSettingsStoreOpen()) {
    CJexXFormSettingsStore *store = GetFormSettingsStore();
    // The designed position lets the restored Left and Top stand instead of the position rule
    // placing the form.
    SetPosition(ui::FormPosition::kDesigned);
    const std::string key = GetPlacementKey();
    bool maximized = false;
    if (m_SaveSize) {
      SetWidth(store->ReadInt(key + "$Width", GetWidth()));
      SetHeight(store->ReadInt(key + "$Height", GetHeight()));
      maximized = store->ReadBool(key + "$Maximized", false);
    }
    if (m_SavePosition) {
      const int32_t screenWidth = ui::GetScreen().GetWidth();
      const int32_t screenHeight = ui::GetScreen().GetHeight();
      // Without a stored value the form is centred: on a 1920 screen a 640-wide form defaults to
      // 640, and the clamp keeps it within 0 to 1280.
      SetLeft(Clamp(store->ReadInt(key + "$Left", (screenWidth - GetWidth()) / 2), screenWidth - GetWidth()));
      SetTop(Clamp(store->ReadInt(key + "$Top", (screenHeight - GetHeight()) / 2), screenHeight - GetHeight()));
    }
    // Maximized last, so that the normal window keeps the place restored above.
    if (maximized) SetWindowState(ui::WindowState::kMaximized);
  }
  // Until this point FormResize does not centre.
  m_Created = true;
}

// Every close frees the form.
void TJexXFormBase::FormClose(ui::Component *, ui::CloseAction &action) { action = ui::CloseAction::kFree; }

void TJexXFormBase::FormDestroy(ui::Component *) {
  if (!(m_SavePosition || m_SaveSize) || !IsFormSettingsStoreOpen()) return;
  CJexXFormSettingsStore *store = GetFormSettingsStore();
  const bool maximized = GetWindowState() == ui::WindowState::kMaximized;
  // Back to normal before reading, so the stored place and size belong to the normal window.
  // FormCreate applies them first and maximizes last.
  if (maximized) SetWindowState(ui::WindowState::kNormal);
  const std::string key = GetPlacementKey();
  // The store's answers are not needed: a lost placement only means the designed one next time.
  if (m_SavePosition) {
    (void)store->WriteInt(key + "$Left", GetLeft());
    (void)store->WriteInt(key + "$Top", GetTop());
  }
  if (m_SaveSize) {
    (void)store->WriteBool(key + "$Maximized", maximized);
    (void)store->WriteInt(key + "$Width", GetWidth());
    (void)store->WriteInt(key + "$Height", GetHeight());
  }
}

void TJexXFormBase::FormKeyDown(ui::Component *sender, uint16_t &key, char32_t &keyChar, ui::ShiftState shift) {
  OnKeyDownHook(sender, key, keyChar, shift);
}

void TJexXFormBase::FormResize(ui::Component *) {
  if (m_Created) CenterClientControl();
}

void TJexXFormBase::FormShow(ui::Component *) {
  if (m_CloseOnShow) {
    CloseLater();
    return;
  }
  OnShowHook();
  CenterClientControl();
}

void TJexXFormBase::FormFocusChanged(ui::Component *) {}

void TJexXFormBase::FormVirtualKeyboardShown(ui::Component *, bool, const ui::RectF &) {
  // Nothing is done when the form ignores the keyboard or has already shifted for it.
  if (!m_KeyboardAware || m_KeyboardShifted) return;
  OnKeyboardShown();
  if (m_KeyboardCompanion) m_KeyboardCompanion->SetEnabled(true);
}

void TJexXFormBase::FormVirtualKeyboardHidden(ui::Component *, bool, const ui::RectF &) {
  // Only a shifted layout is restored.
  if (!m_KeyboardShifted) return;
  RestoreLayoutAfterKeyboard();
  if (m_KeyboardCompanion) m_KeyboardCompanion->SetEnabled(false);
}

bool OpenFormSettingsDb(bool createFolder, const std::string &path, std::string *error) {
  CJexXFormSettingsStore *store = GetFormSettingsStore();
  if (store == nullptr) {
    platform::SetError(error, GetLanguageText("CJexXIniDb->Create INI database failed."));
    return false;
  }
  if (store->Open(path, kFormSettingsSchemaVersion, error)) return true;
  // When opening fails, the path's folder can be created once and the open tried again; a failed
  // folder creation returns false at once.
  if (!createFolder || !CreateFolders(ExtractFolderPath(path))) return false;
  return store->Open(path, kFormSettingsSchemaVersion, error);
}

void CloseFormSettingsDb() {
  if (CJexXFormSettingsStore *store = GetFormSettingsStore()) store->Close();
}
