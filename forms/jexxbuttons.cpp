/*
 * Implements the button wrappers and the button bar. A corner button owns a hidden platform
 * button. The bar parents each added control to the host and points its click and double-click
 * handlers at itself. Every click passes FindByControl, then HandleTouchCommand (pager names, then
 * keyboard names), and reaches the callback only when no reserved name matched. Arrange computes
 * cells from area, margin, spacing and flags, wraps rows, starts a new page when a button passes
 * the bottom, and shows only the current page.
 */
#include "forms/jexxbuttons.h"

#include <algorithm>
#include <new>

#include "foundation/jexxapp.h"
#include "foundation/jexxbaseitem.h"
#include "foundation/jexxstringlist.h"
#include "foundation/jexxutf16.h"
#include "platform/ui/form.h"
#include "platform/ui/textcontrols.h"

namespace ui = platform::ui;

namespace {

// "yyyy-mm-dd" of a date-time value.
std::string DateText(double dateTime) { return DateTimeToText(dateTime).substr(0, 10); }

// The text a keyboard key types, for the fixed keys.
struct TypedKey {
  const char *name;
  const char *text;
};
// Names are matched with IsName, so without ASCII case; the return key types two characters,
// leaving the caret two further on.
constexpr TypedKey kTypedKeys[] = {
    {"virtual_key_digital", "."},  {"virtual_key_colon", ":"},    {"virtual_key_space", " "},
    {"virtual_key_zero_zero", "0"}, {"virtual_key_divide", "/"},   {"virtual_key_bslash", "\\"},
    {"virtual_key_subtract", "-"},  {"virtual_key_add", "+"},      {"virtual_key_multiply", "*"},
    {"virtual_key_return", "\r\n"},
};
constexpr const char *kInertKeys[] = {"virtual_key_left", "virtual_key_right", "virtual_key_up", "virtual_key_down"};

// The control the keyboard keys type into: an enabled edit or memo that is not read-only.
ui::TextControl *KeyboardTarget(ui::Control *targetControl) {
  ui::Form *form = ui::GetScreen().GetActiveForm();
  // No active form means no target, even when a target control was set, since this check comes
  // first.
  if (form == nullptr) return nullptr;
  ui::Control *control = targetControl != nullptr ? targetControl : form->GetActiveControl();
  auto *text = dynamic_cast<ui::TextControl *>(control);
  // A null answer here still lets the callers report the key as handled; they only skip the
  // typing.
  if (text == nullptr || !text->IsEnabled() || text->IsReadOnly()) return nullptr;
  return text;
}

void Insert(ui::TextControl *target, const std::string &text) {
  // A selection is replaced; otherwise the text goes in at the caret. With "abc" and the selection
  // 1..1, "." gives "a.c".
  if (target->GetSelLength() > 0)
    target->ReplaceRange(target->GetSelStart(), target->GetSelLength(), text);
  else
    target->ReplaceRange(target->GetCaretPosition(), 0, text);
}

void Backspace(ui::TextControl *target) {
  // Deletes the selection, else the one character before the caret; with the caret at 0 and no
  // selection nothing changes. With "abc" and the caret at 2 the result is "ac".
  if (target->GetSelLength() > 0)
    target->ReplaceRange(target->GetSelStart(), target->GetSelLength(), "");
  else if (target->GetCaretPosition() > 0)
    target->ReplaceRange(target->GetCaretPosition() - 1, 1, "");
}

}  // namespace

CJexXButtonBase::~CJexXButtonBase() { ui::Free(m_Control.Get()); }

ui::Button *CJexXButtonBase::TakeControl() {
  ui::Button *control = m_Control.Get();
  // Clearing the reference is what keeps the destructor from freeing the control the caller now
  // owns.
  m_Control = nullptr;
  return control;
}

void CJexXButtonBase::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  if (GetControl() == nullptr) return;
  if (width < 0) {
    // Example: left 10 and width -4 give left 6 and width 4, so the right edge stays at 10.
    left += width;
    width = -width;
  }
  if (height < 0) {
    top += height;
    height = -height;
  }
  m_Left = left;
  m_Top = top;
  m_Width = width;
  m_Height = height;
  GetControl()->SetBounds(static_cast<float>(left), static_cast<float>(top), static_cast<float>(width),
                          static_cast<float>(height));
}

void CJexXButtonBase::Focus() {
  if (GetControl() != nullptr) (void)GetControl()->SetFocus();  // a control that cannot focus keeps none
}

void CJexXButtonBase::SetVisible(bool visible) {
  if (GetControl() != nullptr) GetControl()->SetVisible(visible);
}

bool CJexXButtonBase::IsName(const std::string &text) const {
  return CompareWStrIgnoreCase(m_Name.c_str(), text.c_str()) == 0;
}

bool CJexXButtonBase::NameStartsWith(const std::string &prefix) const {
  // Folding ASCII letters keeps byte lengths, so the prefix is compared byte for byte.
  return m_Name.size() >= prefix.size() &&
         CompareWStrIgnoreCase(m_Name.substr(0, prefix.size()).c_str(), prefix.c_str()) == 0;
}

CJexXCornerButton::CJexXCornerButton(bool canFocus) : m_AllowFocus(canFocus) {
  ui::CornerButton *control = new (std::nothrow) ui::CornerButton(nullptr);
  if (control == nullptr) return;
  control->SetVisible(false);
  control->SetCanFocus(canFocus);
  control->SetTabStop(canFocus);
  SetControl(control);
}

std::string CJexXCornerButton::GetCaption() const { return GetControl() != nullptr ? GetControl()->GetText() : ""; }

void CJexXCornerButton::SetCaption(const std::string &caption) {
  if (GetControl() != nullptr) GetControl()->SetText(caption);
}

void CJexXCornerButton::Click(ui::Component *sender) {
  ui::Button *control = GetControl();
  if (control == nullptr || !control->IsEnabled()) return;
  // The bar's handler receives this sender, so a null sender is dropped there before any lookup.
  ui::RaiseEvent(control->GetOnClick(), sender);
}

void CJexXCornerButton::SetOnClick(ui::NotifyEvent handler) {
  if (GetControl() != nullptr) GetControl()->SetOnClick(std::move(handler));
}

void CJexXCornerButton::SetOnDblClick(ui::NotifyEvent handler) {
  if (GetControl() != nullptr) GetControl()->SetOnDblClick(std::move(handler));
}

CJexXButtons::CJexXButtons(ui::Control *host, JexXButtonClickCallback callback)
    : m_Host(host), m_ClickCallback(std::move(callback)) {}

CJexXButtons::~CJexXButtons() { Clear(); }

void CJexXButtons::Clear() {
  for (int32_t i = 0; i < Count(); ++i) {
    CJexXButtonBase *button = Get(i);
    // Taking the control first means deleting the button below does not free it a second time; it
    // also leaves the host before it is freed.
    ui::Button *control = button->TakeControl();
    if (control != nullptr) control->SetParent(nullptr);
    ui::Free(control);
    delete button;
  }
  m_Buttons.Clear();
}

bool CJexXButtons::Add(CJexXButtonBase *button) {
  if (button == nullptr || button->GetControl() == nullptr || !m_Buttons.Add(button)) return false;
  button->GetControl()->SetParent(m_Host.Get());
  // The handlers capture the bar; Clear, run by the destructor, frees the controls that hold them.
  button->SetOnClick([this](ui::Component *sender) { OnButtonClick(sender); });
  button->SetOnDblClick([this](ui::Component *sender) { OnButtonDblClick(sender); });
  return true;
}

bool CJexXButtons::Focus(CJexXButtonBase *button) {
  for (int32_t i = 0; i < Count(); ++i)
    if (Get(i) == button) {
      button->Focus();
      return true;
    }
  return false;
}

CJexXButtonBase *CJexXButtons::FindByName(const std::string &name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (Get(i)->IsName(name)) return Get(i);
  return nullptr;
}

CJexXRect CJexXButtons::GetArea() const {
  if (!m_UseHostSize) return m_Area;
  if (!m_Host) return CJexXRect{};
  return CJexXRect{0, 0, static_cast<int32_t>(m_Host->GetWidth()), static_cast<int32_t>(m_Host->GetHeight())};
}

void CJexXButtons::Arrange() {
  const int32_t count = Count();
  if (count == 0) return;
  const CJexXRect area = GetArea();
  const int32_t l = area.left + m_Margin;
  const int32_t t = area.top + m_Margin;
  const int32_t r = area.right - m_Margin;
  const int32_t b = area.bottom - m_Margin;
  const bool oneRow = (m_Flags & kButtonsOneRow) != 0;
  const bool oneColumn = (m_Flags & kButtonsOneColumn) != 0;
  const bool keepSize = (m_Flags & (kButtonsKeepSize | kButtonsKeepPosition)) != 0;
  // One row wins over one column when both flags are set; without either, the grid's rows and
  // columns apply.
  const int32_t rows = oneRow ? 1 : oneColumn ? count : m_Rows;
  const int32_t columns = oneRow ? count : oneColumn ? 1 : m_Columns;
  int32_t cellWidth = 0;
  int32_t cellHeight = 0;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  // Without any of these three flags the cells stay 0 wide and high, so only kept sizes give a
  // button a size.
  if ((m_Flags & (kButtonsGrid | kButtonsOneRow | kButtonsOneColumn)) != 0) {
    if (rows > 0) {
      cellHeight = ((b - t) - (rows - 1) * m_Spacing) / rows;
      offsetY = ((b - t) - rows * cellHeight - (rows - 1) * m_Spacing) / 2;
    }
    if (columns > 0) {
      // The truncation leftover is split on both sides. Example: width 622, margin 5 and spacing 5
      // give an inner width of 612. Three columns are (612 - 10) / 3 = 200 wide, with offset (612
      // - 600 - 10) / 2 = 1, so the first button starts at 6.
      cellWidth = ((r - l) - (columns - 1) * m_Spacing) / columns;
      offsetX = ((r - l) - columns * cellWidth - (columns - 1) * m_Spacing) / 2;
    }
  }
  if (keepSize) offsetX = offsetY = 0;

  // x is the next free left edge in the current row, rowTop the row's top and rowHeight the
  // tallest height met so far.
  int32_t x = l + offsetX;
  int32_t rowTop = t + offsetY;
  int32_t rowHeight = cellHeight;
  int32_t page = 0;
  for (int32_t i = 0; i < count; ++i) {
    CJexXButtonBase *button = Get(i);
    const int32_t width = keepSize && !oneColumn ? button->GetWidth() : cellWidth;
    const int32_t height = keepSize && !oneRow ? button->GetHeight() : cellHeight;
    int32_t left = 0;
    int32_t top = 0;
    if ((m_Flags & kButtonsKeepPosition) != 0) {
      left = button->GetLeft();
      top = button->GetTop();
    } else {
      if (oneColumn) x = l + offsetX;
      if (oneRow) rowTop = t + offsetY;
      left = x;
      top = rowTop;
    }
    rowHeight = std::max(rowHeight, height);
    // A button passing the right edge wraps to a new row below the tallest height met so far.
    if (left + width > r) {
      left = l + offsetX;
      rowTop = rowTop + rowHeight + m_Spacing;
      top = rowTop;
      x = left + width + m_Spacing;
    } else {
      x = x + width + m_Spacing;
    }
    // A button passing the bottom starts the next page at the top left, and x and rowTop move past
    // it. Example: inner area 5..105 by 5..45 with two 48-wide cells. The third button wraps to
    // top 49, ends at 89 > 45 and lands on page 1 at 5, 5.
    if (top + height > b) {
      ++page;
      left = l + offsetX;
      top = t + offsetY;
      x = left + width + m_Spacing;
      rowTop = top + height + m_Spacing;
    } else if (oneColumn) {
      rowTop = rowTop + height + m_Spacing;
    }
    // The page number comes from the layout alone, not from the page count; buttons on other pages
    // keep their old bounds.
    if (page == m_CurrentPage) {
      button->SetBoundsRect(CJexXRect{left, top, left + width, top + height});
      button->SetVisible(true);
    } else {
      button->SetVisible(false);
    }
  }
}

CJexXButtonBase *CJexXButtons::FindByControl(ui::Component *sender, bool orParent) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const ui::Component *control = Get(i)->GetControl();
    // With orParent, a part of a button that raises the click with itself as sender still finds
    // its button. The sender must not be null.
    if (control != nullptr && (control == sender || (orParent && control == sender->GetParent()))) return Get(i);
  }
  return nullptr;
}

void CJexXButtons::OnButtonClick(ui::Component *sender) {
  if (!m_ClickCallback || sender == nullptr) return;
  // Holding the sender in a reference across the HandleMessage call lets the check below notice a
  // sender freed meanwhile.
  ui::Ref<ui::Component> clicked(sender);
  ui::GetApplication().HandleMessage();
  // What the pending work did may have taken the button out of the bar.
  if (!clicked) return;
  CJexXButtonBase *button = FindByControl(clicked.Get(), true);
  if (button == nullptr) return;
  if (!HandleTouchCommand(button, false)) (void)m_ClickCallback(button, false);  // the bar has no use for the answer
}

void CJexXButtons::OnButtonDblClick(ui::Component *sender) {
  if (!m_ClickCallback || sender == nullptr) return;
  CJexXButtonBase *button = FindByControl(sender, false);
  if (button == nullptr) return;
  if (!HandleTouchCommand(button, true)) (void)m_ClickCallback(button, true);  // the bar has no use for the answer
}

// std::clamp needs an upper bound not below 0, hence the max. With 3 pages, next from 2 stays at
// 2; with 0 pages every step gives 0.
int32_t CJexXButtons::PageWithin(int32_t page) const { return std::clamp(page, 0, std::max(m_PageCount - 1, 0)); }

bool CJexXButtons::HandleTouchCommand(CJexXButtonBase *button, bool doubleClick) {
  // A false answer for a disabled button sends the click on to the callback.
  if (button == nullptr || button->GetControl() == nullptr || !button->GetControl()->IsEnabled()) return false;
  if (button->IsName(kTouchPagerPrior)) {
    m_CurrentPage = PageWithin(m_CurrentPage - 1);
    return true;
  }
  if (button->IsName(kTouchPagerNext)) {
    m_CurrentPage = PageWithin(m_CurrentPage + 1);
    return true;
  }
  if (button->IsName(kTouchPagerFirst)) {
    m_CurrentPage = 0;
    return true;
  }
  if (button->IsName(kTouchPagerLast)) {
    m_CurrentPage = PageWithin(m_PageCount - 1);
    return true;
  }
  return !doubleClick && HandleKeyboardCommand(button);
}

bool CJexXButtons::HandleKeyboardCommand(CJexXButtonBase *button) {
  // The target is looked up once before the name is matched; a null target still counts the key as
  // handled below.
  ui::TextControl *target = KeyboardTarget(m_TargetControl.Get());
  if (button->NameStartsWith(kVirtualKeyCharPrefix)) {
    const std::string typed = button->GetName().substr(std::string(kVirtualKeyCharPrefix).size());
    // The rest of the name must be exactly one UTF-16 unit, else the click goes to the callback.
    // Example: "virtual_key_char_x" types "x", while "virtual_key_char_xy" types nothing. The
    // typed text keeps the name's own case.
    if (GetUtf16Length(typed) != 1) return false;
    if (target != nullptr) Insert(target, typed);
    return true;
  }
  for (const TypedKey &key : kTypedKeys)
    if (button->IsName(key.name)) {
      if (target != nullptr) Insert(target, key.text);
      return true;
    }
  for (const char *name : kInertKeys)
    if (button->IsName(name)) return true;
  if (button->IsName("virtual_key_back")) {
    if (target != nullptr) Backspace(target);
    return true;
  }
  if (button->IsName("virtual_string_keys")) {
    if (target != nullptr) Insert(target, button->GetCaption());
    return true;
  }
  const bool yesterday = button->IsName("date_yesterday");
  if (button->IsName("virtual_clear") || yesterday || button->IsName("date_today")) {
    if (target == nullptr) return true;
    target->SetText("");
    // Clear only empties the text; today and yesterday then type the date as yyyy-mm-dd, yesterday
    // being one less than GetToday's value.
    if (!button->IsName("virtual_clear")) Insert(target, DateText(GetToday() - (yesterday ? 1 : 0)));
    return true;
  }
  return false;
}
