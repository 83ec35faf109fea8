/*
 * Wires the clipboard popup to edits and memos. Each base form's CJexXEditPopupMenu owns the real
 * popup and an item-less trigger that its text controls carry as their context menu; opening the
 * trigger shows the popup at the mouse, whose before-show hook runs Refresh. Refresh makes the
 * text control under the mouse active and enables items from its state. Each action then reads the
 * form's active control again, so it acts on the control Refresh chose. CJexXEdit also tracks
 * changes and forwards events to its own handlers.
 */
#include "forms/jexxbasecontrols.h"

#include "forms/jexxappwindow.h"
#include "forms/jexxclipboard.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxstrings.h"

namespace ui = platform::ui;

namespace {

// The mask over an edit: fully transparent, half opaque, no hits.
constexpr uint32_t kMaskColor = 0;
constexpr float kMaskOpacity = 0.5F;

// What the clipboard menu knows of its target.
struct TargetState {
  bool hasSelection = false;
  bool empty = true;
  bool password = false;
  bool editable = false;
};

// The control when it is an edit or memo (own or plain), else null.
ui::TextControl *AsTextControl(ui::Control *control) {
  // Edit is tested before Memo; CJexXEdit and CJexXMemo derive from these, so they match too.
  if (auto *edit = dynamic_cast<ui::Edit *>(control)) return edit;
  if (auto *memo = dynamic_cast<ui::Memo *>(control)) return memo;
  return nullptr;
}

bool IsPasswordEdit(const ui::TextControl *control) {
  const auto *edit = dynamic_cast<const ui::Edit *>(control);
  return edit != nullptr && edit->IsPassword();
}

bool IsEditable(const ui::TextControl *control) { return !control->IsReadOnly() && control->IsEnabled(); }

TargetState ReadState(const ui::TextControl *control) {
  TargetState state;
  state.hasSelection = control->GetSelLength() > 0;
  state.empty = control->GetTextLength() == 0;
  state.password = IsPasswordEdit(control);
  state.editable = IsEditable(control);
  return state;
}

}  // namespace

ui::Control *GetControlUnderMouse(ui::Form *form) {
  ui::PointF mouse;
  if (form == nullptr || !GetMousePosition(&mouse)) return nullptr;
  return form->ObjectAtPoint(mouse);
}

void AttachEditPopupMenu(ui::Control *control) {
  if (AsTextControl(control) == nullptr) return;
  auto *host = FindParentOfClass<CJexXEditPopupMenuHost>(control, false);
  if (host == nullptr || host->GetEditPopupMenu() == nullptr) return;
  // The context menu is the trigger, so opening it runs CJexXEmptyPopupMenu::DoPopup.
  control->SetPopupMenu(host->GetEditPopupMenu()->GetTrigger());
}

CJexXEmptyPopupMenu::CJexXEmptyPopupMenu(ui::Component *owner, CJexXPopupMenu *popup)
    : ui::PopupMenu(owner), m_Popup(popup) {
  SetParent(owner);
}

void CJexXEmptyPopupMenu::DoPopup() {
  if (m_Popup != nullptr) m_Popup->ShowAtMouse();
}

CJexXEditPopupMenu::CJexXEditPopupMenu(ui::Form *form) : m_Popup(std::make_unique<CJexXPopupMenu>(form)) {
  // The hook captures this, so the destructor deletes the popup first.
  m_Popup->SetBeforeShow([this](ui::Component *) { Refresh(); });
  m_Trigger = new CJexXEmptyPopupMenu(form, m_Popup.get());
}

CJexXEditPopupMenu::~CJexXEditPopupMenu() {
  m_Popup.reset();
  ui::Free(m_Trigger.Get());
}

ui::Form *CJexXEditPopupMenu::FindForm() const {
  // The trigger's parent is the form it was made for; the host found is null after the cast when
  // it is not a Form.
  return dynamic_cast<ui::Form *>(FindParentOfClass<CJexXEditPopupMenuHost>(m_Trigger.Get(), false));
}

ui::TextControl *CJexXEditPopupMenu::ActiveTextControl() const {
  ui::Form *form = FindForm();
  return form != nullptr ? AsTextControl(form->GetActiveControl()) : nullptr;
}

void CJexXEditPopupMenu::Refresh() {
  ui::Form *form = FindForm();
  if (!m_Popup || form == nullptr) return;
  ui::Control *under = GetControlUnderMouse(form);
  // The object hit under the mouse is taken to be a part of the edit or memo, so its parent is the
  // one tested.
  ui::TextControl *target = under != nullptr ? AsTextControl(dynamic_cast<ui::Control *>(under->GetParent())) : nullptr;
  if (target == nullptr) return;
  // Making the target active is what lets the later action find it through ActiveTextControl.
  form->SetActiveControl(target);
  const TargetState state = ReadState(target);

  CJexXPopupMenuListBox *list = m_Popup->GetList();
  // Items are built only on the first showing; later showings only update their enabled flags.
  if (list->Count() == 0) {
    m_Popup->AddItem(GetLanguageText(kClipboardCut), [this](CJexXListBoxItem *) { Cut(); });
    m_Popup->AddItem(GetLanguageText(kClipboardCopy), [this](CJexXListBoxItem *) { Copy(); });
    m_Popup->AddItem(GetLanguageText(kClipboardPaste), [this](CJexXListBoxItem *) { Paste(); });
    m_Popup->AddItem(GetLanguageText(kClipboardDelete), [this](CJexXListBoxItem *) { Delete(); });
    m_Popup->AddItem(GetLanguageText(kClipboardClear), [this](CJexXListBoxItem *) { Clear(); });
    m_Popup->AddSeparator();
    m_Popup->AddItem(GetLanguageText(kClipboardSelectAll), [this](CJexXListBoxItem *) { SelectAll(); });
  }
  // Entries follow the AddItem order, separator at index 5. Example: a read-only edit with a
  // selection enables only Copy and Select All.
  const bool enabled[] = {
      state.editable && state.hasSelection && !state.password,   // Cut
      state.hasSelection && !state.password,                     // Copy
      state.editable && GetJexXClipboard().HasText(),            // Paste
      state.editable && state.hasSelection,                      // Delete
      state.editable && !state.empty,                            // Clear
      false,                                                     // the separator
      !state.empty,                                              // Select All
  };
  for (int32_t i = 0; i < list->Count() && i < static_cast<int32_t>(std::size(enabled)); ++i)
    list->GetItem(i)->SetEnabled(enabled[i]);
}

void CJexXEditPopupMenu::Copy() {
  ui::TextControl *target = ActiveTextControl();
  if (target == nullptr || IsPasswordEdit(target)) return;
  (void)GetJexXClipboard().SetText(target->GetSelText());  // without a clipboard there is nothing to copy to
}

void CJexXEditPopupMenu::Cut() {
  ui::TextControl *target = ActiveTextControl();
  if (target == nullptr || IsPasswordEdit(target) || !IsEditable(target)) return;
  // Text is removed only after the clipboard accepted it, so a failed write loses nothing.
  if (!GetJexXClipboard().SetText(target->GetSelText())) return;
  target->ReplaceRange(target->GetSelStart(), target->GetSelLength(), "");
}

void CJexXEditPopupMenu::Paste() {
  ui::TextControl *target = ActiveTextControl();
  if (target == nullptr || !IsEditable(target)) return;
  std::string pasted = GetJexXClipboard().GetText();
  // Anything but a CJexXMemo, a plain Memo included, gets its pasted text reduced to one line.
  if (dynamic_cast<CJexXMemo *>(target) == nullptr) {
    std::string oneLine;
    RemoveLineBreaks(pasted, false, oneLine);
    pasted = oneLine;
  }
  // With no selection the length is 0, so the text is inserted at the caret.
  target->ReplaceRange(target->GetSelStart(), target->GetSelLength(), pasted);
}

void CJexXEditPopupMenu::Delete() {
  ui::TextControl *target = ActiveTextControl();
  if (target == nullptr || !IsEditable(target)) return;
  target->ReplaceRange(target->GetSelStart(), target->GetSelLength(), "");
}

void CJexXEditPopupMenu::Clear() {
  ui::TextControl *target = ActiveTextControl();
  if (target == nullptr || !IsEditable(target)) return;
  target->SetText("");
}

void CJexXEditPopupMenu::SelectAll() {
  ui::TextControl *target = ActiveTextControl();
  if (target != nullptr) target->SelectAll();
}

CJexXEdit::CJexXEdit(ui::Component *owner) : ui::Edit(owner), m_Mask(new ui::Rectangle(this)) {
  SetParent(owner);
  // The wrappers set m_Modified before calling the user handler, so IsModified holds even without
  // one. Handlers set later are picked up because the member is read on each call.
  SetOnChangeTracking([this](ui::Component *sender) {
    m_Modified = true;
    if (m_OnChangeTracking) m_OnChangeTracking(sender);
  });
  SetOnChange([this](ui::Component *sender) {
    m_Modified = true;
    if (m_OnChange) m_OnChange(sender);
  });
  SetOnKeyDown([this](ui::Component *sender, uint16_t &key, char32_t &keyChar, ui::ShiftState shift) {
    if (m_OnKeyDown) m_OnKeyDown(sender, key, keyChar, shift);
    // key is passed by reference, so m_OnKeyDown may change it; the return handler runs only if it
    // is still Return.
    if (key == ui::kKeyReturn && m_OnReturnKey) m_OnReturnKey(sender, key);
  });
  SetOnEnter([this](ui::Component *sender) {
    if (m_OnEnter) m_OnEnter(sender);
  });
  SetOnMouseUp([this](ui::Component *sender, ui::MouseButton button, ui::ShiftState shift, float x, float y) {
    if (m_OnMouseUp) m_OnMouseUp(sender, button, shift, x, y);
  });
  SetHitTest(true);
  // The mask fills the client area above the text and takes no hits, so clicks reach the edit.
  m_Mask->SetParent(this);
  m_Mask->SetAlign(ui::Align::kClient);
  m_Mask->SetAnchors(ui::kAnchorAll);
  m_Mask->SetHitTest(false);
  m_Mask->SetFillKind(ui::BrushKind::kSolid);
  m_Mask->SetFillColor(kMaskColor);
  m_Mask->SetStrokeKind(ui::BrushKind::kNone);
  m_Mask->SetOpacity(kMaskOpacity);
  m_Mask->BringToFront();
  GetTextSettings().styled = ui::kStyledFamily;
  // The menu is attached only here, so the edit needs its base form already above it when it is
  // built.
  AttachEditPopupMenu(this);
}

ui::RectF CJexXEdit::GetParentAbsoluteRect() const {
  const auto *layout = dynamic_cast<const CJexXBaseLayout *>(GetParent());
  return layout != nullptr ? layout->GetAbsoluteRect() : ui::RectF{};
}

ui::RectF CJexXEdit::GetParentBoundsRect() const {
  const auto *layout = dynamic_cast<const CJexXBaseLayout *>(GetParent());
  return layout != nullptr ? layout->GetBoundsRect() : ui::RectF{};
}

ui::RectF CJexXMemo::GetParentAbsoluteRect() const {
  const auto *parent = dynamic_cast<const ui::Control *>(GetParent());
  return parent != nullptr ? parent->GetAbsoluteRect() : ui::RectF{};
}

ui::RectF CJexXMemo::GetParentBoundsRect() const {
  const auto *parent = dynamic_cast<const ui::Control *>(GetParent());
  return parent != nullptr ? parent->GetBoundsRect() : ui::RectF{};
}

CJexXLayout::CJexXLayout(ui::Component *owner) : ui::Layout(owner) { SetParent(owner); }

// A pure virtual destructor still needs a definition, because derived destructors call it.
CJexXBaseLayout::~CJexXBaseLayout() = default;
