// The base of every window form of the library: a unique name per instance, the clipboard
// menu for its edits and memos, a one-shot close timer that closes the form after the event
// that asked for it, an optional close confirmation, an optional saved placement, hooks for
// the on-screen keyboard, and a modal show. The unit also opens and closes the forms'
// settings store. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "forms/jexxappwindow.h"
#include "forms/jexxbasecontrols.h"
#include "platform/ui/basiccontrols.h"
#include "platform/ui/form.h"
#include "platform/ui/timer.h"

// The close timer's interval.
inline constexpr uint32_t kCloseTimerMillis = 1;
// Message-box flags and results that the close confirmation uses (see jexxmsgbox.h).
inline constexpr int32_t kConfirmCloseFlags = 0x2;
inline constexpr int32_t kConfirmCloseResultOk = 1;
// Schema version of the settings store's file.
inline constexpr int32_t kFormSettingsSchemaVersion = 1;

// Selects the constructor that runs none of the base form's set-up.
struct TJexXCreateNew {};

// A message box as the close confirmation shows it: owner, text, flags, default result,
// callback (result, user value) and user value. The message box unit registers its
// ShowMessageBox here; without one, a close that needs confirming does not happen.
using JexXConfirmBox = void (*)(platform::ui::Component *owner, const std::string &text, int32_t flags,
                                int32_t defaultResult, std::function<void(int32_t, int32_t)> callback,
                                int32_t userValue);
void SetConfirmBox(JexXConfirmBox box);

class TJexXFormBase : public platform::ui::Form, public CJexXEditPopupMenuHost {
 public:
  // The form resource "JexXFormBase" (640 x 480), then the set-up: the clipboard menu, the
  // unique name (resource name + "_" + the instance counter), the close timer. Made with
  // platform::ui::CreateForm, which raises OnCreate afterwards.
  explicit TJexXFormBase(platform::ui::Component *owner);
  // Only the platform's form: no resource, no menu, no timer, no new name.
  TJexXFormBase(platform::ui::Component *owner, TJexXCreateNew);
  ~TJexXFormBase() override;

  // The question asked before closing: the exit question with the application title for
  // the main form, the close question for any other.
  virtual std::string GetCloseConfirmText();
  // The key of the saved placement; empty here.
  virtual std::string GetSettingsKey();
  // The scroll box to scroll back to the top after the keyboard; null here.
  virtual platform::ui::ScrollBox *GetKeyboardScrollBox();
  // The form's main layout; null here.
  virtual platform::ui::Control *GetMainLayout();
  // Undoes a layout shift made for the keyboard.
  virtual void RestoreLayoutAfterKeyboard();
  // Hook: a derived form that moves its layout for the keyboard does it here and sets
  // m_KeyboardShifted and m_KeyboardBounds. Empty here.
  virtual void OnKeyboardShown();
  virtual void SetMainLayoutAlign(platform::ui::Align align);
  // Keeps m_CenteredControl in the middle of the form.
  virtual void CenterClientControl();
  // Hooks, empty here.
  virtual void OnShowHook();
  virtual void OnKeyDownHook(platform::ui::Component *sender, uint16_t &key, char32_t &keyChar,
                             platform::ui::ShiftState shift);
  // A sizeable form becomes single-bordered; then the platform's modal show.
  virtual platform::ui::ModalResult ShowModalForm();

  // True without confirmation or once confirmed; otherwise asks with a message box and
  // answers false (the box's OK confirms and closes later).
  bool CloseQuery() override;

  // Closes the form at the close timer's next tick; nothing without a timer.
  void CloseLater();
  bool IsMainForm() const;
  // GetSettingsKey, or the form's name when that is empty.
  std::string GetPlacementKey();
  CJexXEditPopupMenu *GetEditPopupMenu() const override { return m_EditPopupMenu.get(); }
  // The close confirmation's answer: OK confirms and closes later; anything else nothing.
  void OnCloseConfirmed(int32_t result, int32_t userValue);

  // The form's event handlers.
  virtual void FormActivate(platform::ui::Component *sender);
  // Restores the saved placement (when the store is open), then marks the form created.
  virtual void FormCreate(platform::ui::Component *sender);
  // Frees the form after closing.
  virtual void FormClose(platform::ui::Component *sender, platform::ui::CloseAction &action);
  // Saves the placement (when the store is open).
  virtual void FormDestroy(platform::ui::Component *sender);
  virtual void FormKeyDown(platform::ui::Component *sender, uint16_t &key, char32_t &keyChar,
                           platform::ui::ShiftState shift);
  virtual void FormResize(platform::ui::Component *sender);
  virtual void FormShow(platform::ui::Component *sender);
  virtual void FormFocusChanged(platform::ui::Component *sender);
  virtual void FormVirtualKeyboardShown(platform::ui::Component *sender, bool keyboardVisible,
                                        const platform::ui::RectF &bounds);
  virtual void FormVirtualKeyboardHidden(platform::ui::Component *sender, bool keyboardVisible,
                                         const platform::ui::RectF &bounds);

  bool IsCreated() const { return m_Created; }
  platform::ui::Timer *GetCloseTimer() const { return m_CloseTimer.Get(); }

 protected:
  // For derived forms: their own resource name replaces "JexXFormBase" before the unique
  // name is made.
  TJexXFormBase(platform::ui::Component *owner, const char *resourceName);

  std::unique_ptr<CJexXEditPopupMenu> m_EditPopupMenu;
  bool m_CloseConfirmed = false;
  bool m_CloseOnShow = false;
  platform::ui::Ref<platform::ui::Timer> m_CloseTimer;
  platform::ui::Ref<platform::ui::Control> m_CenteredControl;
  CJexXProcessEvent m_ProcessEvent;
  bool m_Created = false;
  bool m_KeyboardAware = false;
  bool m_KeyboardShifted = false;
  platform::ui::Ref<platform::ui::Control> m_KeyboardCompanion;
  bool m_ConfirmClose = false;
  bool m_SavePosition = false;
  bool m_SaveSize = false;
  platform::ui::RectF m_KeyboardBounds;

 private:
  void OnCloseTimer();
};

// Sets the instance counter that names forms (tests place it near the wrap).
void SetFormInstanceCounter(int64_t value);

// Opens the registered settings store at the path. When that fails and createFolder is
// set, the path's folder is created level by level and the store opened once more. False
// with the reason in *error (may be null); without a registered store the reason is
// "CJexXIniDb->Create INI database failed.".
[[nodiscard]] bool OpenFormSettingsDb(bool createFolder, const std::string &path, std::string *error);
// Closes the registered store.
void CloseFormSettingsDb();
