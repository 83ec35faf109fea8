/*
 * Wraps a platform list box with its own item classes. The list makes items through the virtual
 * CreateItem, links each one to itself as owner list, and styles it from its detail mode and
 * accessory. Items report hovering and image clicks back to the list, which turns them into
 * selection changes and the click and double-click callbacks. Key handling moves the selection
 * over visible items only. The extended item lays out its row-number, check-box and image columns,
 * title and detail whenever it is resized.
 */
#include "forms/jexxlistbox.h"

#include <algorithm>
#include <new>

#include "ipc/jexxprocess.h"

namespace ui = platform::ui;

namespace {

constexpr const char *kDetailStyle = "listboxitembottomdetail";
constexpr const char *kPlainStyle = "listboxitemstyle";
// Gaps of an item's title: before it, and after it besides the item's height.
constexpr int32_t kTitleGap = 5;
constexpr int32_t kTitleTrailingGap = 10;
// One page of Page Up and Page Down is this part of the items.
constexpr int32_t kPageFraction = 5;

// Converts toward zero so sizes are whole pixels: 40.9 becomes 40 and -0.5 becomes 0.
int32_t Truncate(float value) { return static_cast<int32_t>(value); }

// A missing column counts as zero width, so the width sums below need no null checks.
int32_t WidthOf(const ui::Control *control) { return control != nullptr ? Truncate(control->GetWidth()) : 0; }

}  // namespace

CJexXListBoxItem::CJexXListBoxItem(ui::Component *owner) : ui::ListBoxItem(owner) {
  // Moving over an item reports it to its list, which may select it; an item not yet added has no
  // list and reports nothing.
  SetOnMouseMove([this](ui::Component *, ui::ShiftState, float, float) {
    if (m_OwnerList != nullptr) m_OwnerList->ItemHovered(this);
  });
}

void CJexXListBoxItem::ApplyStyle(bool detail, ui::Accessory accessory) {
  SetAccessory(accessory);
  SetStyleLookup(detail ? kDetailStyle : kPlainStyle);
  // The list's own item height wins when it is nonzero; 0 means the list has no fixed height, and
  // the mode's default is used instead, for example 50 with detail.
  const ui::ListBox *list = m_OwnerList != nullptr ? m_OwnerList->GetList() : nullptr;
  const float listHeight = list != nullptr ? list->GetItemHeight() : 0;
  SetHeight(listHeight != 0 ? listHeight : static_cast<float>(detail ? kListDetailItemHeight : kListItemHeight));
}

int32_t CJexXListBoxItem::GetTextWidth() const {
  const ui::ListBox *list = m_OwnerList != nullptr ? m_OwnerList->GetList() : nullptr;
  if (list == nullptr) return 0;
  return Truncate(ui::MeasureTextWidth(GetText(), list->GetFontSize()));
}

void CJexXListBoxItem::SetText(const std::string &text) { ui::ListBoxItem::SetText(text); }

std::string CJexXListBoxItem::GetText() const { return ui::ListBoxItem::GetText(); }

void CJexXListBoxItem::SetDetail(const std::string &detail) { ui::ListBoxItem::SetDetail(detail); }

std::string CJexXListBoxItem::GetDetail() const { return ui::ListBoxItem::GetDetail(); }

CJexXListBoxItemEx::CJexXListBoxItemEx(ui::Component *owner, bool rowNumberColumn, bool checkBoxColumn,
                                       bool imageColumn, int32_t imageSize)
    : CJexXListBoxItem(owner), m_ImageSize(imageSize) {
  // Makes a label that does not wrap, with the given control as both owner and parent.
  const auto label = [](ui::Component *parent) {
    auto *l = new ui::Label(parent);
    l->SetParent(parent);
    l->SetWordWrap(false);
    return l;
  };
  // Each optional column sits in its own layout, so LayOut can place the column as a square while
  // its content fills it through client alignment.
  if (rowNumberColumn) {
    m_RowNumberLayout = new ui::Layout(this);
    m_RowNumberLayout->SetParent(this);
    m_RowNumberLabel = label(m_RowNumberLayout);
    m_RowNumberLabel->SetAlign(ui::Align::kClient);
  }
  if (checkBoxColumn) {
    m_CheckBoxLayout = new ui::Layout(this);
    m_CheckBoxLayout->SetParent(this);
    m_CheckBox = new ui::CheckBox(m_CheckBoxLayout);
    m_CheckBox->SetParent(m_CheckBoxLayout);
    m_CheckBox->SetAlign(ui::Align::kClient);
  }
  if (imageColumn) {
    m_Image = new CJexXImage(this);
    m_Image->GetPicture()->SetWrapMode(ui::WrapMode::kPlace);
    // The owner list is read when the click happens, so the item works once added even though it
    // has no list yet; the list selects this item before raising its click.
    m_Image->SetOnClick([this](ui::Component *) {
      if (GetOwnerList() != nullptr) GetOwnerList()->ItemImageClicked(this);
    });
    m_Image->SetOnDblClick([this](ui::Component *) {
      if (GetOwnerList() != nullptr) GetOwnerList()->ItemImageDblClicked(this);
    });
  }
  // The title and detail labels are always made, so LayOut uses them without checks.
  m_TitleLabel = label(this);
  m_DetailLabel = label(this);
  // Placed once now; Resized repeats this whenever the size changes.
  LayOut();
}

void CJexXListBoxItemEx::ApplyStyle(bool detail, ui::Accessory accessory) {
  CJexXListBoxItem::ApplyStyle(detail, accessory);
  // Row numbers are one-based, so the first item shows 1; the label is only set when the text
  // differs.
  const std::string number = std::to_string(GetIndex() + 1);
  if (m_RowNumberLabel != nullptr && m_RowNumberLabel->GetText() != number) m_RowNumberLabel->SetText(number);
  if (m_Image != nullptr && GetOwnerList() != nullptr) {
    CJexXListBox *list = GetOwnerList();
    // These hooks are set here, not in the constructor, because AddItem links the owner list just
    // before it calls ApplyStyle.
    m_Image->SetOnMouseDown([list](ui::Component *sender, ui::MouseButton button, ui::ShiftState shift, float x,
                                   float y) { list->OnMouseDown(sender, button, shift, x, y); });
    m_Image->SetOnMouseUp([list](ui::Component *sender, ui::MouseButton button, ui::ShiftState shift, float x,
                                 float y) { list->OnMouseUp(sender, button, shift, x, y); });
  }
}

int32_t CJexXListBoxItemEx::GetTextWidth() const {
  const ui::ListBox *list = GetOwnerList() != nullptr ? GetOwnerList()->GetList() : nullptr;
  // Without a list this falls back to the platform's default font size, where the base class
  // returns 0.
  const float fontSize = list != nullptr ? list->GetFontSize() : ui::kDefaultFontSize;
  // Example: title 120, row number 40, no check box, image 40, height 40 gives 120 + 40 + 0 + 40 +
  // 5 + 40 + 10 = 255.
  return Truncate(ui::MeasureTextWidth(GetText(), fontSize)) + WidthOf(m_RowNumberLayout) + WidthOf(m_CheckBoxLayout) +
         WidthOf(m_Image) + kTitleGap + Truncate(GetHeight()) + kTitleTrailingGap;
}

void CJexXListBoxItemEx::SetText(const std::string &text) {
  // The title label, not the base item text, holds the text, so GetText reads it back from the
  // same place.
  if (m_TitleLabel != nullptr)
    m_TitleLabel->SetText(text);
  else
    CJexXListBoxItem::SetText(text);
}

std::string CJexXListBoxItemEx::GetText() const {
  return m_TitleLabel != nullptr ? m_TitleLabel->GetText() : CJexXListBoxItem::GetText();
}

void CJexXListBoxItemEx::SetDetail(const std::string &detail) {
  if (m_DetailLabel != nullptr)
    m_DetailLabel->SetText(detail);
  else
    CJexXListBoxItem::SetDetail(detail);
}

std::string CJexXListBoxItemEx::GetDetail() const {
  return m_DetailLabel != nullptr ? m_DetailLabel->GetText() : CJexXListBoxItem::GetDetail();
}

void CJexXListBoxItemEx::Resized() {
  // Columns and labels are moved to fit the new size before the base class's own resize handling
  // runs.
  LayOut();
  CJexXListBoxItem::Resized();
}

void CJexXListBoxItemEx::LayOut() {
  // Each column is a square of the item's truncated height, placed left to right from x 0.
  const float height = static_cast<float>(Truncate(GetHeight()));
  if (m_RowNumberLayout != nullptr) m_RowNumberLayout->SetBounds(0, 0, height, height);
  const int32_t rowNumberWidth = WidthOf(m_RowNumberLayout);
  if (m_CheckBoxLayout != nullptr) m_CheckBoxLayout->SetBounds(static_cast<float>(rowNumberWidth), 0, height, height);
  const int32_t checkBoxWidth = WidthOf(m_CheckBoxLayout);
  if (m_Image != nullptr) {
    const float x = static_cast<float>(m_RowNumberLayout != nullptr ? rowNumberWidth : rowNumberWidth + checkBoxWidth);
    m_Image->SetBounds(x, 0, m_ImageSize != 0 ? static_cast<float>(m_ImageSize) : height, height);
  }
  const int32_t imageWidth = WidthOf(m_Image);
  // The title starts after the columns plus a 5-pixel gap, and its width leaves a height-sized
  // square free at the right. Example: width 400, height 50, row number 50, no check box, image 50
  // gives x 105 and width 400 - 50 - 0 - 50 - 50 - 5 = 245.
  const float titleX = static_cast<float>(rowNumberWidth + checkBoxWidth + imageWidth + kTitleGap);
  const float titleWidth =
      static_cast<float>(Truncate(GetWidth()) - rowNumberWidth - checkBoxWidth - imageWidth - Truncate(height) - kTitleGap);
  // With detail, title and detail stack in two rows of half the height, 25 each for 50. In plain
  // mode the title gets 2 * half, so an odd height of 51 yields 50.
  const int32_t half = Truncate(height / 2);
  const bool detail = GetOwnerList() != nullptr && GetOwnerList()->IsDetailMode();
  if (detail) {
    m_TitleLabel->SetBounds(titleX, 0, titleWidth, static_cast<float>(half));
    m_DetailLabel->SetBounds(titleX, static_cast<float>(half), titleWidth, static_cast<float>(half));
    m_DetailLabel->SetVisible(true);
  } else {
    m_TitleLabel->SetBounds(titleX, 0, titleWidth, static_cast<float>(2 * half));
    m_DetailLabel->SetVisible(false);
  }
}

CJexXListBox::CJexXListBox(ui::Component *parent) {
  // The given component owns the platform list; m_List becomes null once the list is freed, which
  // is why each method checks it.
  auto *list = new ui::ListBox(parent);
  list->SetParent(parent);
  m_List = list;
  // Set only after m_List is assigned, so the 40-pixel plain height reaches the platform list.
  SetDetailMode(false, true);
  // The list's events go through this object: change and clicks to the callbacks, keys to
  // navigation, and mouse-down through right-click selection first.
  list->SetOnChange([this](ui::Component *sender) { OnChange(sender); });
  list->SetOnKeyDown([this](ui::Component *sender, uint16_t &key, char32_t &keyChar, ui::ShiftState shift) {
    OnKeyDown(sender, key, keyChar, shift);
  });
  list->SetOnClick([this](ui::Component *sender) { ListClick(sender); });
  list->SetOnDblClick([this](ui::Component *sender) { ListDblClick(sender); });
  list->SetOnMouseDown([this](ui::Component *sender, ui::MouseButton button, ui::ShiftState shift, float x, float y) {
    ListMouseDown(sender, button, shift, x, y);
  });
  list->SetOnMouseUp([this](ui::Component *sender, ui::MouseButton button, ui::ShiftState shift, float x, float y) {
    OnMouseUp(sender, button, shift, x, y);
  });
}

CJexXListBoxItem *CJexXListBox::CreateItem() {
  if (!m_List) return nullptr;
  try {
    return new CJexXListBoxItem(m_List.Get());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void CJexXListBox::OnChange(ui::Component *sender) { ui::RaiseEvent(m_ChangeCallback, sender); }

void CJexXListBox::OnMouseDown(ui::Component *, ui::MouseButton, ui::ShiftState, float, float) {}

void CJexXListBox::OnMouseUp(ui::Component *, ui::MouseButton, ui::ShiftState, float, float) {}

void CJexXListBox::SetShowCheckboxes(bool show) {
  if (m_List) m_List->SetShowCheckboxes(show);
}

bool CJexXListBox::GetShowCheckboxes() const { return m_List && m_List->GetShowCheckboxes(); }

void CJexXListBox::SetDetailMode(bool detail, bool fixedHeight) {
  m_DetailMode = detail;
  if (!m_List) return;
  // Example: detail with a fixed height gives 50; without a fixed height it gives 0, and each item
  // then uses its own mode default in ApplyStyle.
  const int32_t height = fixedHeight ? (detail ? kListDetailItemHeight : kListItemHeight) : 0;
  m_List->SetItemHeight(static_cast<float>(height));
}

int32_t CJexXListBox::Count() const { return m_List ? m_List->GetCount() : 0; }

CJexXListBoxItem *CJexXListBox::GetItem(int32_t index) const {
  // dynamic_cast yields null for an item that is not one of this library's item classes.
  return m_List ? dynamic_cast<CJexXListBoxItem *>(m_List->GetItem(index)) : nullptr;
}

void CJexXListBox::Clear() {
  if (m_List) m_List->Clear();
}

// The order matters: the owner list is linked before ApplyStyle, which reads the list's item
// height and, for extended items, hooks the image's mouse events to this list.
CJexXListBoxItem *CJexXListBox::AddItem(const std::string &text) {
  CJexXListBoxItem *item = CreateItem();
  if (item == nullptr) return nullptr;
  item->SetOwnerList(this);
  m_List->AddItem(item);
  item->ApplyStyle(m_DetailMode, m_Accessory);
  item->SetText(text);
  return item;
}

int32_t CJexXListBox::GetMaxTextWidth() const {
  int32_t widest = 0;
  for (int32_t i = 0; i < Count(); ++i) widest = std::max(widest, GetItem(i)->GetTextWidth());
  return widest;
}

int32_t CJexXListBox::GetTotalHeight() const {
  int32_t total = 0;
  // Truncating after each addition drops each fraction: heights 40.5 and 40.5 give 40, then 80,
  // plus 2 is 82.
  for (int32_t i = 0; i < Count(); ++i) total = Truncate(static_cast<float>(total) + GetItem(i)->GetHeight());
  return total + 2;
}

int32_t CJexXListBox::GetItemIndex() const { return m_List ? m_List->GetItemIndex() : -1; }

void CJexXListBox::SelectIndex(int32_t index) {
  if (!m_List) return;
  // Clearing first leaves only the new item selected; an index out of range leaves nothing
  // selected.
  m_List->ClearSelection();
  if (index >= 0 && index < Count()) m_List->SetItemIndex(index);
}

void CJexXListBox::SelectItem(CJexXListBoxItem *item) {
  if (!m_List) return;
  m_List->ClearSelection();
  // An item from another list is ignored, which leaves the selection empty.
  if (item != nullptr && item->GetListBox() == m_List.Get()) item->SetSelected(true);
}

void CJexXListBox::ItemImageClicked(CJexXListBoxItem *item) {
  // The platform list is passed as the sender, so click callbacks get the same sender as for a
  // click on the list itself.
  SelectItem(item);
  ListClick(m_List.Get());
}

void CJexXListBox::ItemImageDblClicked(CJexXListBoxItem *item) {
  SelectItem(item);
  ListDblClick(m_List.Get());
}

void CJexXListBox::ItemHovered(CJexXListBoxItem *item) {
  // Only an unselected item is set, so repeated mouse moves over the same item do nothing.
  if (m_SelectOnHover && !item->IsSelected()) item->SetSelected(true);
}

void CJexXListBox::ListClick(ui::Component *sender) { ui::RaiseEvent(m_ClickCallback, sender); }

void CJexXListBox::ListDblClick(ui::Component *sender) {
  // The copy makes sure the callback that runs is the one set when the double click came, even if
  // the message processing below replaces the member.
  const ui::NotifyEvent callback = m_DblClickCallback;
  if (!callback) return;
  ProcessMouseMessages(kDblClickSettleMillis, kDblClickSettleMessages);
  callback(sender);
}

void CJexXListBox::ListMouseDown(ui::Component *sender, ui::MouseButton button, ui::ShiftState shift, float x,
                                 float y) {
  // A right click first selects the item under the pointer; a click on empty space finds no item
  // and so clears the selection.
  if (button == ui::MouseButton::kRight) {
    if (sender == nullptr || !m_List) return;
    SelectItem(dynamic_cast<CJexXListBoxItem *>(m_List->ItemByPoint(x, y)));
  }
  OnMouseDown(sender, button, shift, x, y);
}

int32_t CJexXListBox::FindVisible(int32_t from, int32_t step) const {
  // The loop test keeps each index in range, so GetItem never gets an index outside the list; a
  // negative step walks backward.
  for (int32_t i = from; i >= 0 && i < Count(); i += step)
    if (GetItem(i)->IsVisible()) return i;
  return -1;
}

// Example: current 7 and n 3 search 4, 3, 2 down to 0; with no selection (-1) and n 1 the start
// clamps to 0.
int32_t CJexXListBox::FindPriorVisible(int32_t n) const { return FindVisible(std::max(GetItemIndex() - n, 0), -1); }

int32_t CJexXListBox::FindNextVisible(int32_t n) const {
  // With no selection the search starts at 0; past the end it clamps to the last index, and an
  // empty list gives -1 at once.
  return FindVisible(std::min(GetItemIndex() + n, Count() - 1), 1);
}

void CJexXListBox::MoveTo(int32_t index) {
  // -1 (nothing found) and the current index do nothing, so the selection is not cleared and set
  // again.
  if (index >= 0 && index != GetItemIndex()) SelectIndex(index);
}

void CJexXListBox::OnKeyDown(ui::Component *, uint16_t &key, char32_t &, ui::ShiftState) {
  const int32_t current = GetItemIndex();
  const int32_t last = Count() - 1;
  switch (key) {
    case ui::kKeyLeft:
    case ui::kKeyUp: {
      const int32_t found = FindPriorVisible(1);
      // The fallback starts at the current item itself, so when nothing visible lies above, the
      // selection goes to the current or next visible item.
      MoveTo(found >= 0 ? found : FindNextVisible(0));
      break;
    }
    case ui::kKeyRight:
    case ui::kKeyDown: {
      const int32_t found = FindNextVisible(1);
      MoveTo(found >= 0 ? found : FindPriorVisible(0));
      break;
    }
    // Home and End go to the first and the last visible item, also when the first or last
    // item itself is hidden.
    case ui::kKeyHome:
      if (current != 0) MoveTo(FindVisible(0, 1));
      break;
    case ui::kKeyEnd:
      if (current != last) MoveTo(FindVisible(last, -1));
      break;
    case ui::kKeyPageUp:
    case ui::kKeyPageDown: {
      // Example: 23 items give a page of 4; fewer than 10 items give a page of 1.
      const int32_t page = std::max(Count() / kPageFraction, 1);
      MoveTo(key == ui::kKeyPageUp ? FindPriorVisible(page) : FindNextVisible(page));
      break;
    }
    default:
      return;
  }
  // Only handled keys get here; unhandled ones returned above with the key unchanged.
  key = 0;
}

// Replaces the plain 40-pixel setting made by the base constructor with detail mode at a fixed 50.
CJexXListBoxEx::CJexXListBoxEx(ui::Component *parent) : CJexXListBox(parent) { SetDetailMode(true, true); }

CJexXListBoxItem *CJexXListBoxEx::CreateItem() {
  // Column settings are read when each item is made, so changing them affects only items added
  // afterward.
  if (GetList() == nullptr) return nullptr;
  try {
    return new CJexXListBoxItemEx(GetList(), m_RowNumberColumn, m_CheckBoxColumn, m_ImageColumn, m_ImageSize);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
