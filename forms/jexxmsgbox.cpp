/*
 * Implements the message box: ShowMessageBox creates a TJexXFormMsgBox, fills in its text, flags,
 * default result, caption, status line, initial result and callback, then shows it modally under
 * an owner or modelessly while running the main thread's message loop. Showing runs the dialog's
 * own show and then the presenter, which is the console presenter unless SetMsgBoxPresenter set
 * another. A standard button's name picks the result and accepts the box; FormClose hides it,
 * hands the result to the callback once, and posts a quit to end a modeless box's loop.
 * MakeConsoleText turns a box's line into text fit for standard error.
 */
#include "forms/jexxmsgbox.h"

#include <cstdio>
#include <vector>

#include "foundation/jexxapp.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxutf16.h"
#include "ipc/jexxprocess.h"

namespace ui = platform::ui;

namespace {

// Serves as the dialog's resource name and as the first caption, which ShowMessageBox replaces
// with the application title.
constexpr const char *kMsgBoxResource = "JexXFormMsgBox";
// Flags and default result of an error box.
constexpr int32_t kErrorBoxFlags = kMsgBoxError | kMsgBoxOk;
constexpr char32_t kReplacedControl = U'?';

CJexXConsoleMsgBoxPresenter g_ConsolePresenter;
// Null means the console presenter is used.
CJexXMsgBoxPresenter *g_Presenter = nullptr;

// The base forms ask their close confirmation with this box.
[[maybe_unused]] const bool g_ConfirmBoxRegistered = [] {
  // Runs during static initialization of this file, so ShowMessageBox is the confirmation box
  // before any form asks for one.
  SetConfirmBox(&ShowMessageBox);
  return true;
}();

// C0 controls below 0x20, DEL and the C1 range up to 0x9F.
bool IsControlCharacter(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Checked in this order, so a warning bit wins over an error bit; flags with none of these three
// bits give "Information:".
std::string StatusText(int32_t flags) {
  if (flags & kMsgBoxWarning) return GetLanguageText("CJexXMsgBox->Warning:");
  if (flags & kMsgBoxError) return GetLanguageText("CJexXMsgBox->Error:");
  if (flags & kMsgBoxConfirmation) return GetLanguageText("CJexXMsgBox->Confirmation:");
  return GetLanguageText("CJexXMsgBox->Information:");
}

// The result the box gives when closed without a button, by Esc or the system close. The OK bit is
// checked first, so YesNoCancel with OK (0x9) starts at OK; YesNo starts at No, RetryIgnore at
// Ignore, and OkCancel, YesNoCancel alone, Cancel or no flags at all start at Cancel.
int32_t InitialResult(int32_t flags) {
  if (flags & kMsgBoxOk) return kMsgResultOk;
  if (flags & kMsgBoxYesNo) return kMsgResultNo;
  if (flags & kMsgBoxRetryIgnore) return kMsgResultIgnore;
  return kMsgResultCancel;
}

}  // namespace

TJexXFormMsgBox::TJexXFormMsgBox(ui::Component *owner)
    : TJexXFormBaseDialog(owner, kMsgBoxResource), m_Modeless(ui::GetApplication().GetMainForm() == nullptr) {
  SetCaption(kMsgBoxResource);
  SetBorderStyle(ui::BorderStyle::kSingle);
  SetBorderIcons(ui::kBorderIconSystemMenu);
  MemoMsg = new ui::Memo(this);
  MemoMsg->SetName("MemoMsg");
  MemoMsg->SetParent(LayoutClient);
  MemoMsg->SetAlign(ui::Align::kClient);
  MemoMsg->SetReadOnly(true);
  MemoMsg->SetWordWrap(true);
  m_EnterAccepts = true;
  AttachEditPopupMenu(MemoMsg);
}

void TJexXFormMsgBox::CreateButtons() {
  // Without a button bar no buttons are made.
  if (!m_Buttons) return;
  using Create = CJexXButtonBase *(TJexXFormBaseDialog::*)();
  struct ButtonSpec {
    Create create;
    int32_t result;
  };
  const ButtonSpec yes{&TJexXFormMsgBox::CreateYesButton, kMsgResultYes};
  const ButtonSpec no{&TJexXFormMsgBox::CreateNoButton, kMsgResultNo};
  const ButtonSpec ok{&TJexXFormMsgBox::CreateOkButton, kMsgResultOk};
  const ButtonSpec cancel{&TJexXFormMsgBox::CreateCancelButton, kMsgResultCancel};
  const ButtonSpec retry{&TJexXFormMsgBox::CreateRetryButton, kMsgResultRetry};
  const ButtonSpec ignore{&TJexXFormMsgBox::CreateIgnoreButton, kMsgResultIgnore};
  std::vector<ButtonSpec> buttons;
  // The default result picks the focused button; a default that matches no created button focuses
  // nothing.
  int32_t focus = m_DefaultResult;
  // The first matching bit in this order chooses the buttons, so YesNoCancel wins over YesNo and
  // OK; flags with none of these bits make no buttons.
  if (m_Flags & kMsgBoxYesNoCancel) {
    buttons = {yes, no, cancel};
  } else if (m_Flags & kMsgBoxOkCancel) {
    buttons = {ok, cancel};
  } else if (m_Flags & kMsgBoxRetryIgnore) {
    buttons = {retry, ignore};
  } else if (m_Flags & kMsgBoxYesNo) {
    buttons = {yes, no};
  } else if (m_Flags & kMsgBoxOk) {
    buttons = {ok};
    // A single-button box always focuses its one button, whatever the default result was.
    focus = kMsgResultOk;
  } else if (m_Flags & kMsgBoxCancel) {
    buttons = {cancel};
    focus = kMsgResultCancel;
  }
  // A box shown again makes its buttons again, not a second set.
  m_Buttons->Clear();
  for (const ButtonSpec &spec : buttons) {
    CJexXButtonBase *button = (this->*spec.create)();
    // A failed create stops making the remaining buttons.
    if (button == nullptr) return;
    if (spec.result == focus) m_Buttons->Focus(button);
  }
}

bool TJexXFormMsgBox::OnButtonClick(CJexXButtonBase *button, int32_t code) {
  if (button == nullptr) return false;
  const struct {
    const char *name;
    int32_t result;
  } results[] = {{kDialogOkButton, kMsgResultOk},       {kDialogCancelButton, kMsgResultCancel},
                 {kDialogYesButton, kMsgResultYes},     {kDialogNoButton, kMsgResultNo},
                 {kDialogRetryButton, kMsgResultRetry}, {kDialogIgnoreButton, kMsgResultIgnore}};
  for (const auto &r : results)
    if (button->IsName(r.name)) {
      // The result is set before Accept, so the close that follows hands this result to the
      // callback.
      m_Result = r.result;
      Accept();
      return true;
    }
  return TJexXFormBaseDialog::OnButtonClick(button, code);
}

void TJexXFormMsgBox::FormClose(ui::Component *sender, ui::CloseAction &action) {
  Hide();
  // Taken out before the call, so the box calls back exactly once.
  const JexXMsgBoxCallback callback = std::move(m_Callback);
  m_Callback = nullptr;
  // An empty callback is allowed and simply skipped.
  if (callback) callback(m_Result, m_UserValue);
  TJexXFormBase::FormClose(sender, action);
  if (m_Modeless) (void)PostQuitToMainThread();  // without a recorded main thread no loop runs to be ended
}

void TJexXFormMsgBox::FormShow(ui::Component *sender) {
  // The base show runs first, so the presenter sees the buttons already made.
  TJexXFormBaseDialog::FormShow(sender);
  (g_Presenter != nullptr ? g_Presenter : &g_ConsolePresenter)->Present(*this);
}

void ShowMessageBox(ui::Component *owner, const std::string &text, int32_t flags, int32_t defaultResult,
                    JexXMsgBoxCallback callback, int32_t userValue) {
  TJexXFormMsgBox *box = nullptr;
  try {
    box = ui::CreateForm<TJexXFormMsgBox>(owner);
  } catch (...) {
    return;
  }
  if (owner != nullptr) {
    box->SetParent(owner);
    // With an owner the box is parented to it and always modal, even when there is no main form.
    box->m_Modeless = false;
  }
  box->MemoMsg->SetText(text);
  box->m_Flags = flags;
  box->m_DefaultResult = defaultResult;
  box->SetCaption(GetJexXApp() != nullptr ? GetJexXApp()->GetTitle() : std::string());
  box->m_Callback = std::move(callback);
  box->m_UserValue = userValue;
  box->SetStatusText(StatusText(flags));
  // Set before showing, so a close without any button still reports a defined result.
  box->m_Result = InitialResult(flags);
  if (box->m_Modeless) {
    box->Show();
    // Returns once FormClose posts the quit; a box closed during Present has posted it already.
    RunMessageLoop();
  } else {
    box->ShowModalForm();
  }
}

void OpenErrorBox(ui::Component *owner, const std::string &text, int32_t userValue, JexXMsgBoxCallback callback) {
  // An error box with one OK button that starts and defaults at OK.
  ShowMessageBox(owner, text, kErrorBoxFlags, kMsgResultOk, std::move(callback), userValue);
}

void OpenErrorBoxOnMainForm(const std::string &text, int32_t userValue, JexXMsgBoxCallback callback) {
  OpenErrorBox(ui::GetApplication().GetMainForm(), text, userValue, std::move(callback));
}

std::string MakeConsoleText(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  // Walks code points; NextUtf8CodePoint advances pos past each one.
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = NextUtf8CodePoint(text, pos);
    if (c == U'\r') {
      // A CR directly followed by LF is consumed as one break, so "a\r\nb\rc" becomes "a\nb\nc".
      if (pos < text.size() && text[pos] == '\n') ++pos;
      out += '\n';
    } else if (c == U'\n' || c == U'\t') {
      out += static_cast<char>(c);
    } else {
      AppendUtf8CodePoint(out, IsControlCharacter(c) ? kReplacedControl : c);
    }
  }
  return out;
}

void CJexXConsoleMsgBoxPresenter::Present(TJexXFormMsgBox &box) {
  const std::string line =
      MakeConsoleText(box.GetCaption() + ": " + box.LabelStatus->GetText() + " " + box.MemoMsg->GetText()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  uint16_t key = ui::kKeyEscape;
  char32_t keyChar = 0;
  // Esc makes the box close with its initial result, so a console-presented box never waits for
  // input.
  box.KeyDown(key, keyChar, 0);
}

// The presenter is not owned; the caller keeps it alive while boxes can be shown.
void SetMsgBoxPresenter(CJexXMsgBoxPresenter *presenter) { g_Presenter = presenter; }
