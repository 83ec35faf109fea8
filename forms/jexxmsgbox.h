// The library's message box: a dialog that shows a text in a read-only memo, a status line
// saying what kind of message it is, and buttons chosen by flags, and that hands the pressed
// button's result to a callback when it closes. Without a main form (and without an owner)
// the box is modeless and runs the main thread's message loop until it closes.
//
// Nothing here has a display: a presenter shows each box when it opens. The console
// presenter, used unless another is set, writes the box to standard error and answers it
// on its Esc road, so a box never waits for input. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "forms/jexxbasedialogform.h"
#include "platform/ui/textcontrols.h"

// Flags of a box: its buttons, then what kind of message it is.
inline constexpr int32_t kMsgBoxOk = 0x1;
inline constexpr int32_t kMsgBoxOkCancel = 0x2;
inline constexpr int32_t kMsgBoxYesNo = 0x4;
inline constexpr int32_t kMsgBoxYesNoCancel = 0x8;
inline constexpr int32_t kMsgBoxRetryIgnore = 0x10;
inline constexpr int32_t kMsgBoxWarning = 0x20;
inline constexpr int32_t kMsgBoxError = 0x40;
inline constexpr int32_t kMsgBoxConfirmation = 0x100;
inline constexpr int32_t kMsgBoxCancel = 0x200;

// Results, one per button.
inline constexpr int32_t kMsgResultOk = 1;
inline constexpr int32_t kMsgResultCancel = 512;
inline constexpr int32_t kMsgResultYes = 1024;
inline constexpr int32_t kMsgResultNo = 2048;
inline constexpr int32_t kMsgResultRetry = 4096;
inline constexpr int32_t kMsgResultIgnore = 8192;

// Told once when the box closes: the result and the user value given to ShowMessageBox.
using JexXMsgBoxCallback = std::function<void(int32_t result, int32_t userValue)>;

class TJexXFormMsgBox : public TJexXFormBaseDialog {
 public:
  // The dialog with the memo in its client area; modeless when the application has no main
  // form, Enter pressing the default button.
  explicit TJexXFormMsgBox(platform::ui::Component *owner);

  // The buttons of the flags (the bar cleared first), the default one focused.
  void CreateButtons() override;
  // A standard button sets its result, then takes the OK road; other names go to the dialog.
  bool OnButtonClick(CJexXButtonBase *button, int32_t code) override;
  // Hides the box, calls the callback once, frees the box after closing and, when modeless,
  // ends the main thread's message loop.
  void FormClose(platform::ui::Component *sender, platform::ui::CloseAction &action) override;
  // The dialog's show, then the presenter.
  void FormShow(platform::ui::Component *sender) override;

  int32_t GetFlags() const { return m_Flags; }
  int32_t GetDefaultResult() const { return m_DefaultResult; }
  // The result the callback gets: the initial result until a button sets another.
  int32_t GetResult() const { return m_Result; }
  bool IsModeless() const { return m_Modeless; }

  // The message; a component of the box.
  platform::ui::Memo *MemoMsg;

 private:
  friend void ShowMessageBox(platform::ui::Component *owner, const std::string &text, int32_t flags,
                             int32_t defaultResult, JexXMsgBoxCallback callback, int32_t userValue);
  int32_t m_Flags = 0;
  int32_t m_DefaultResult = 0;
  int32_t m_Result = 0;
  JexXMsgBoxCallback m_Callback;
  int32_t m_UserValue = 0;
  bool m_Modeless;
};

// Shows a message box: the text (shown as it is; callers translate it), the flags, the
// result whose button is focused, the callback and its user value. Returns when the box is
// closed (modal or modeless), or at once when it cannot be made (the callback then never
// runs). With an owner the box is modal and the owner its parent.
void ShowMessageBox(platform::ui::Component *owner, const std::string &text, int32_t flags, int32_t defaultResult,
                    JexXMsgBoxCallback callback, int32_t userValue);
// An error box with one OK button (flags 0x41, default result 1).
void OpenErrorBox(platform::ui::Component *owner, const std::string &text, int32_t userValue,
                  JexXMsgBoxCallback callback);
// OpenErrorBox owned by the application's main form (none: no owner).
void OpenErrorBoxOnMainForm(const std::string &text, int32_t userValue, JexXMsgBoxCallback callback);

// Shows message boxes to whoever can see them.
class CJexXMsgBoxPresenter {
 public:
  virtual ~CJexXMsgBoxPresenter() = default;
  // Called each time a box is shown, after its buttons are made.
  virtual void Present(TJexXFormMsgBox &box) = 0;
};

// Writes "<caption>: <status line> <text>" and a line break to standard error, control
// characters other than line breaks and tabs replaced by "?", line breaks as LF; then
// presses Esc on the box, so it closes with its initial result.
class CJexXConsoleMsgBoxPresenter : public CJexXMsgBoxPresenter {
 public:
  void Present(TJexXFormMsgBox &box) override;
};

// The text as the console presenter writes it.
std::string MakeConsoleText(const std::string &text);

// The presenter of every box from now on; null: the console presenter. Not owned.
void SetMsgBoxPresenter(CJexXMsgBoxPresenter *presenter);
