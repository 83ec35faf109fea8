// The base of the library's dialogs: a base form with a status bar at the top, a client
// area, and a bar of standard buttons at the bottom, with one road per kind of button that
// ends in closing the dialog through the close timer. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "forms/jexxbaseform.h"
#include "forms/jexxbuttons.h"
#include "platform/ui/basiccontrols.h"

// Close codes handed to the dialog's close handler.
inline constexpr int32_t kDialogCloseOk = 3;
inline constexpr int32_t kDialogCloseCancel = 7;
inline constexpr int32_t kDialogCloseClose = 8;

// Names of the standard buttons.
inline constexpr const char *kDialogOkButton = "CmdJexXBaseDialogOK";
inline constexpr const char *kDialogCancelButton = "CmdJexXBaseDialogCancel";
inline constexpr const char *kDialogYesButton = "CmdJexXBaseDialogYes";
inline constexpr const char *kDialogNoButton = "CmdJexXBaseDialogNo";
inline constexpr const char *kDialogRetryButton = "CmdJexXBaseDialogRetry";
inline constexpr const char *kDialogIgnoreButton = "CmdJexXBaseDialogIgnore";
inline constexpr const char *kDialogCloseButton = "CmdJexXBaseDialogClose";

// Told before a close road closes the dialog (sender, close code); setting allow to false
// keeps the dialog open.
using JexXDialogCloseHandler = std::function<void(platform::ui::Component *sender, int32_t code, bool &allow)>;

// The status background picture of every dialog, copied from the bitmap cache when the
// dialog is made; empty (none) by default.
void SetDialogStatusBackgroundPath(const std::string &path);
std::string GetDialogStatusBackgroundPath();

class TJexXFormBaseDialog : public TJexXFormBase {
 public:
  explicit TJexXFormBaseDialog(platform::ui::Component *owner);
  ~TJexXFormBaseDialog() override;

  // True here; the OK and Close roads need it.
  virtual bool CanAccept();
  // Empty here; the Retry road calls it.
  virtual void OnRetry();
  // True here; the OK and Close roads need it after CanAccept.
  virtual bool Validate();
  // True here; the Cancel road needs it.
  virtual bool CanCancel();
  // A button of the bar was pressed (code: the bar's double-click flag, unused): runs the
  // road of its name. False for a name that is not a standard road.
  virtual bool OnButtonClick(CJexXButtonBase *button, int32_t code);
  // Clears the bar, makes OK (and focuses it), then Cancel when HasCancelButton.
  virtual void CreateButtons();
  virtual bool HasCancelButton();

  void SetStatusText(const std::string &text);
  // Make the standard button and add it to the bar; null (nothing added) when that fails.
  CJexXButtonBase *CreateOkButton();
  CJexXButtonBase *CreateCancelButton();
  CJexXButtonBase *CreateYesButton();
  CJexXButtonBase *CreateNoButton();
  CJexXButtonBase *CreateRetryButton();
  CJexXButtonBase *CreateIgnoreButton();

  // The close roads: each asks its checks and the close handler, then closes later.
  void Accept();
  void Cancel();
  void CloseDialog();
  void Retry();

  void SetOnCloseHandler(JexXDialogCloseHandler handler) { m_OnClose = std::move(handler); }
  void SetShowStatusBar(bool show) { m_ShowStatusBar = show; }
  void SetEnterAccepts(bool accepts) { m_EnterAccepts = accepts; }
  CJexXButtons *GetButtons() const { return m_Buttons.get(); }

  platform::ui::Control *GetMainLayout() override { return LayoutMain; }
  // The base's centring, then the buttons laid out again.
  void CenterClientControl() override;
  // Esc takes the Cancel road; Enter (when m_EnterAccepts) presses the default button.
  void OnKeyDownHook(platform::ui::Component *sender, uint16_t &key, char32_t &keyChar,
                     platform::ui::ShiftState shift) override;

  // Event handlers: the base's create, then the status bar and the bar's settings; the
  // buttons made at every show; the bar laid out when its layout is resized.
  void FormCreate(platform::ui::Component *sender) override;
  void FormShow(platform::ui::Component *sender) override;
  virtual void LayoutButtonsResize(platform::ui::Component *sender);

  // The form resource's components; the form owns them.
  platform::ui::Layout *LayoutMain;
  platform::ui::Layout *LayoutButtons;
  platform::ui::Layout *LayoutStatus;
  platform::ui::Image *ImageStatusBg;
  platform::ui::Label *LabelStatus;
  platform::ui::Layout *LayoutClient;
  platform::ui::Layout *LayoutStatusMainSpace;

 protected:
  TJexXFormBaseDialog(platform::ui::Component *owner, const char *resourceName);

  bool m_ShowStatusBar = true;
  bool m_EnterAccepts = false;
  JexXDialogCloseHandler m_OnClose;
  std::unique_ptr<CJexXButtons> m_Buttons;

 private:
  CJexXButtonBase *CreateButton(const char *name, const char *captionKey);
  // Asks the close handler, then closes later unless it said no.
  void CloseWithCode(int32_t code);
};
