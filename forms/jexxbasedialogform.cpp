/*
 * Builds the library's standard dialog in code. The constructor lays a main layout over the form
 * and adds a bottom button bar, a top status strip holding a stretched background image and a
 * label, a client area and a spacer; it then routes the bar's clicks to OnButtonClick. FormCreate
 * resizes the strip and sets up the bar after the base form has restored its placement. FormShow
 * rebuilds the buttons on every show, and each button or key leads to Accept, Cancel, CloseDialog
 * or Retry. The first three ask their virtual checks and the close handler, then close through the
 * base form's timer; Retry only calls OnRetry.
 */
#include "forms/jexxbasedialogform.h"

#include <new>

#include "forms/jexxbitmapcache.h"
#include "foundation/jexxlocale.h"

namespace ui = platform::ui;

namespace {

constexpr const char *kDialogResource = "JexXFormBaseDialog";
constexpr int32_t kDialogWidth = 618;
constexpr int32_t kDialogHeight = 351;
constexpr float kButtonsHeight = 50;
// The strip is made at 45 and set to 40 in FormCreate when the status bar is shown; a hidden strip
// keeps 45.
constexpr float kStatusDesignedHeight = 45;
constexpr float kStatusShownHeight = 40;
constexpr float kStatusSpaceHeight = 7;
constexpr float kClientSideMargin = 5;
constexpr float kStatusLabelLeft = 8;
constexpr float kStatusLabelTop = 8;
// Anchored on all sides, the label's width and height follow its layout. In the test's 618-wide
// dialog it ends 601 wide, and once the strip is 40 high it ends 23 high.
constexpr float kStatusLabelWidth = 601;
constexpr float kStatusLabelHeight = 28;
constexpr float kStatusFontSize = 15;
constexpr uint32_t kStatusFontColor = 0xFF000000;
constexpr int32_t kButtonsMargin = 5;
constexpr int32_t kButtonsSpacing = 5;

// Shared by all dialogs and read only in the constructor, so a change affects only dialogs made
// afterwards.
std::string g_StatusBackgroundPath;

// The form owns the layout (it is the owner), while parent decides where the layout is placed; the
// height is set before the alignment.
ui::Layout *MakeLayout(ui::Component *form, ui::Component *parent, const char *name, ui::Align align, float height) {
  auto *layout = new ui::Layout(form);
  layout->SetName(name);
  layout->SetParent(parent);
  layout->SetHeight(height);
  layout->SetAlign(align);
  return layout;
}

}  // namespace

void SetDialogStatusBackgroundPath(const std::string &path) { g_StatusBackgroundPath = path; }

std::string GetDialogStatusBackgroundPath() { return g_StatusBackgroundPath; }

TJexXFormBaseDialog::TJexXFormBaseDialog(ui::Component *owner) : TJexXFormBaseDialog(owner, kDialogResource) {}

TJexXFormBaseDialog::TJexXFormBaseDialog(ui::Component *owner, const char *resourceName)
    : TJexXFormBase(owner, resourceName) {
  // The caption is always the dialog resource name, even when a subclass passes its own
  // resourceName, which only names the form through the base.
  SetCaption(kDialogResource);
  SetWidth(kDialogWidth);
  SetHeight(kDialogHeight);
  SetPosition(ui::FormPosition::kScreenCenter);
  SetBorderIcons(ui::kBorderIconSystemMenu | ui::kBorderIconMaximize);

  LayoutMain = MakeLayout(this, this, "LayoutMain", ui::Align::kClient, static_cast<float>(kDialogHeight));
  LayoutButtons = MakeLayout(this, LayoutMain, "LayoutButtons", ui::Align::kBottom, kButtonsHeight);
  LayoutStatus = MakeLayout(this, LayoutMain, "LayoutStatus", ui::Align::kTop, kStatusDesignedHeight);
  ImageStatusBg = new ui::Image(this);
  ImageStatusBg->SetName("ImageStatusBg");
  ImageStatusBg->SetParent(LayoutStatus);
  ImageStatusBg->SetAlign(ui::Align::kClient);
  ImageStatusBg->SetWrapMode(ui::WrapMode::kStretch);
  LabelStatus = new ui::Label(this);
  LabelStatus->SetName("LabelStatus");
  LabelStatus->SetParent(LayoutStatus);
  LabelStatus->SetBounds(kStatusLabelLeft, kStatusLabelTop, kStatusLabelWidth, kStatusLabelHeight);
  LabelStatus->SetAnchors(ui::kAnchorAll);
  LabelStatus->GetTextSettings().size = kStatusFontSize;
  LabelStatus->SetWordWrap(false);
  LabelStatus->SetText("LabelStatus");
  // Top-aligned layouts stack in creation order, so the spacer made after LayoutStatus sits just
  // below the strip. LayoutClient fills what remains above the button bar, with 5 on each side.
  LayoutClient = MakeLayout(this, LayoutMain, "LayoutClient", ui::Align::kClient, 0);
  LayoutClient->SetMargins(ui::Margins{kClientSideMargin, 0, kClientSideMargin, 0});
  LayoutStatusMainSpace = MakeLayout(this, LayoutMain, "LayoutStatusMainSpace", ui::Align::kTop, kStatusSpaceHeight);

  // The bar's double-click flag becomes code 1 or 0; OnButtonClick ignores the code.
  m_Buttons = std::make_unique<CJexXButtons>(LayoutButtons, [this](CJexXButtonBase *button, bool doubleClick) {
    return OnButtonClick(button, doubleClick ? 1 : 0);
  });
  LayoutButtons->SetOnResize([this](ui::Component *sender) { LayoutButtonsResize(sender); });
  ui::TextSettings &font = LabelStatus->GetTextSettings();
  font.styled = ui::kStyledFamily;
  font.color = kStatusFontColor;
  if (!g_StatusBackgroundPath.empty())
    (void)GetBitmapCache().CopyTo(g_StatusBackgroundPath, &ImageStatusBg->GetBitmap());  // no picture: no background
}

// The bar is released here, in the dialog's own destructor, before the base form's destructor
// runs.
TJexXFormBaseDialog::~TJexXFormBaseDialog() { m_Buttons.reset(); }

bool TJexXFormBaseDialog::CanAccept() { return true; }

void TJexXFormBaseDialog::OnRetry() {}

bool TJexXFormBaseDialog::Validate() { return true; }

bool TJexXFormBaseDialog::CanCancel() { return true; }

bool TJexXFormBaseDialog::HasCancelButton() { return true; }

// Matches by button name only. The Yes, No and Ignore names have no road here and return false,
// like any unknown name.
bool TJexXFormBaseDialog::OnButtonClick(CJexXButtonBase *button, int32_t) {
  if (button == nullptr) return false;
  if (button->IsName(kDialogOkButton)) {
    Accept();
  } else if (button->IsName(kDialogRetryButton)) {
    Retry();
  } else if (button->IsName(kDialogCancelButton)) {
    Cancel();
  } else if (button->IsName(kDialogCloseButton)) {
    CloseDialog();
  } else {
    return false;
  }
  return true;
}

// If OK cannot be made, the function returns at once: nothing is focused and no Cancel is made.
void TJexXFormBaseDialog::CreateButtons() {
  if (!m_Buttons) return;
  m_Buttons->Clear();
  CJexXButtonBase *ok = CreateOkButton();
  if (ok == nullptr) return;
  m_Buttons->Focus(ok);
  if (HasCancelButton()) CreateCancelButton();
}

void TJexXFormBaseDialog::SetStatusText(const std::string &text) { LabelStatus->SetText(text); }

CJexXButtonBase *TJexXFormBaseDialog::CreateButton(const char *name, const char *captionKey) {
  if (!m_Buttons) return nullptr;
  // Allocation failure gives null instead of an exception. If Add fails, the button is deleted
  // here, so the bar owns the button only after a successful Add.
  auto *button = new (std::nothrow) CJexXCornerButton(true);
  if (button == nullptr) return nullptr;
  button->SetName(name);
  // The caption comes from the language table; the test expects "&OK" for the OK key.
  button->SetCaption(GetLanguageText(captionKey));
  if (!m_Buttons->Add(button)) {
    delete button;
    return nullptr;
  }
  return button;
}

CJexXButtonBase *TJexXFormBaseDialog::CreateOkButton() {
  return CreateButton(kDialogOkButton, "CJexXBaseDialogForm->&OK");
}

CJexXButtonBase *TJexXFormBaseDialog::CreateCancelButton() {
  return CreateButton(kDialogCancelButton, "CJexXBaseDialogForm->&Cancel");
}

CJexXButtonBase *TJexXFormBaseDialog::CreateYesButton() {
  return CreateButton(kDialogYesButton, "CJexXBaseDialogForm->&Yes");
}

CJexXButtonBase *TJexXFormBaseDialog::CreateNoButton() {
  return CreateButton(kDialogNoButton, "CJexXBaseDialogForm->&No");
}

CJexXButtonBase *TJexXFormBaseDialog::CreateRetryButton() {
  return CreateButton(kDialogRetryButton, "CJexXBaseDialogForm->&Retry");
}

CJexXButtonBase *TJexXFormBaseDialog::CreateIgnoreButton() {
  return CreateButton(kDialogIgnoreButton, "CJexXBaseDialogForm->&Ignore");
}

void TJexXFormBaseDialog::CloseWithCode(int32_t code) {
  // With no handler set, allow stays true and the dialog closes. The handler sees the code first
  // and can veto. CloseLater only arms the timer, so the dialog is still visible when this
  // returns.
  bool allow = true;
  if (m_OnClose) m_OnClose(this, code, allow);
  if (allow) CloseLater();
}

void TJexXFormBaseDialog::Accept() {
  // Accept and CloseDialog ask the same checks, in the same order, but hand different codes (3 and
  // 8).
  if (CanAccept() && Validate()) CloseWithCode(kDialogCloseOk);
}

void TJexXFormBaseDialog::Cancel() {
  if (CanCancel()) CloseWithCode(kDialogCloseCancel);
}

void TJexXFormBaseDialog::CloseDialog() {
  if (CanAccept() && Validate()) CloseWithCode(kDialogCloseClose);
}

void TJexXFormBaseDialog::Retry() { OnRetry(); }

void TJexXFormBaseDialog::CenterClientControl() {
  TJexXFormBase::CenterClientControl();
  if (m_Buttons) m_Buttons->Arrange();
}

void TJexXFormBaseDialog::OnKeyDownHook(ui::Component *, uint16_t &key, char32_t &, ui::ShiftState) {
  // Esc cancels whatever m_EnterAccepts says and whether or not a Cancel button exists.
  if (key == ui::kKeyEscape) {
    Cancel();
    return;
  }
  if (key != ui::kKeyReturn || !m_EnterAccepts || !m_Buttons) return;
  // Enter picks OK wherever it is; otherwise Retry only when the bar holds exactly two buttons, or
  // Close only when it is the sole button. Retry with Ignore therefore retries, while a lone
  // Cancel or Retry among three does nothing.
  CJexXButtonBase *button = m_Buttons->FindByName(kDialogOkButton);
  if (button == nullptr && m_Buttons->Count() == 2) button = m_Buttons->FindByName(kDialogRetryButton);
  if (button == nullptr && m_Buttons->Count() == 1) button = m_Buttons->FindByName(kDialogCloseButton);
  // Goes through OnButtonClick, so a Retry found here runs OnRetry and closes nothing.
  if (button != nullptr) OnButtonClick(button, 0);
}

void TJexXFormBaseDialog::FormCreate(ui::Component *sender) {
  TJexXFormBase::FormCreate(sender);
  LayoutStatus->SetVisible(m_ShowStatusBar);
  if (m_ShowStatusBar) {
    LayoutStatus->SetHeight(kStatusShownHeight);
    LayoutButtons->SetHeight(kButtonsHeight);
    // Centres the label vertically in the resized strip: in the test, a 23-high label in a 40-high
    // strip lands at (40 − 23) / 2 = 8.5.
    LabelStatus->SetPosition(
        ui::PointF{LabelStatus->GetPosition().x, (LayoutStatus->GetHeight() - LabelStatus->GetHeight()) / 2});
  }
  SetBorderStyle(ui::BorderStyle::kSingle);
  // The bar is set up here, after the base's create; its layout takes effect when the bar is
  // arranged.
  m_Buttons->SetFlags(kButtonsOneRow);
  m_Buttons->SetMargin(kButtonsMargin);
  m_Buttons->SetSpacing(kButtonsSpacing);
}

void TJexXFormBaseDialog::FormShow(ui::Component *sender) {
  // The buttons are made before the base's show so that CenterClientControl, reached from there,
  // arranges the new bar. When the base closes on show, it returns before centring and the bar is
  // not arranged.
  CreateButtons();
  TJexXFormBase::FormShow(sender);
}

void TJexXFormBaseDialog::LayoutButtonsResize(ui::Component *) {
  if (m_Buttons) m_Buttons->Arrange();
}
