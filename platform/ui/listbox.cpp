/*
 * Implements the list box and its items. The items are the list's ListBoxItem children in child
 * order, and every index is found by walking those children again. Showing, hiding or resizing an
 * item calls ChildrenChanged on its parent, and Realign stacks the visible items from the top at
 * the list's full width. BeginUpdate and EndUpdate hold that layout back until the last EndUpdate.
 * Selection lives in each item's m_Selected flag, which SetItemIndex sets for all of them.
 */
#include "platform/ui/listbox.h"

#include "platform/ui/basiccontrols.h"

namespace platform::ui {

namespace {

constexpr float kDefaultItemHeight = 40;

}  // namespace

ListBoxItem::ListBoxItem(Component *owner) : Control(owner) { SetSize(0, kDefaultItemHeight); }

// Null when there is no parent or the parent is not a ListBox.
ListBox *ListBoxItem::GetListBox() const { return dynamic_cast<ListBox *>(GetParent()); }

// Each GetItem walks the children again, so the search takes time quadratic in the list's length.
int32_t ListBoxItem::GetIndex() const {
  const ListBox *list = GetListBox();
  if (list == nullptr) return -1;
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (list->GetItem(i) == this) return i;
  return -1;
}

void ListBoxItem::SetVisible(bool visible) {
  Control::SetVisible(visible);
  if (GetParent() != nullptr) GetParent()->ChildrenChanged();
}

void ListBoxItem::Resized() {
  Control::Resized();
  if (GetParent() != nullptr) GetParent()->ChildrenChanged();
}

// Selecting goes through the list so that the other items lose their mark. Deselecting, or
// selecting an item outside any list, only sets the flag and leaves the item index alone.
void ListBoxItem::SetSelected(bool selected) {
  ListBox *list = GetListBox();
  if (selected && list != nullptr)
    list->SetItemIndex(GetIndex());
  else
    m_Selected = selected;
}

ListBox::ListBox(Component *owner) : Control(owner), m_FontSize(kDefaultFontSize) { SetCanFocus(true); }

int32_t ListBox::GetCount() const {
  int32_t count = 0;
  for (Component *child : GetChildren())
    if (dynamic_cast<ListBoxItem *>(child) != nullptr) ++count;
  return count;
}

ListBoxItem *ListBox::GetItem(int32_t index) const {
  if (index < 0) return nullptr;
  for (Component *child : GetChildren())
    if (auto *item = dynamic_cast<ListBoxItem *>(child)) {
      if (index == 0) return item;
      --index;
    }
  return nullptr;
}

void ListBox::AddItem(ListBoxItem *item) { item->SetParent(this); }

void ListBox::Clear() {
  BeginUpdate();
  while (ListBoxItem *item = GetItem(GetCount() - 1)) Free(item);
  m_ItemIndex = -1;
  EndUpdate();
}

void ListBox::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate does nothing, so the count never drops below 0.
  if (m_UpdateCount > 0 && --m_UpdateCount == 0) Realign();
}

// Every item's mark is reset even when the index stays the same, but OnChange fires only on a
// change. Example: index 7 in a list of 3 gives null, so the index becomes -1.
void ListBox::SetItemIndex(int32_t index) {
  ListBoxItem *chosen = GetItem(index);
  const int32_t newIndex = chosen != nullptr ? index : -1;
  for (int32_t i = 0; i < GetCount(); ++i) GetItem(i)->m_Selected = false;
  if (chosen != nullptr) chosen->m_Selected = true;
  if (newIndex == m_ItemIndex) return;
  m_ItemIndex = newIndex;
  RaiseEvent(m_OnChange, this);
}

void ListBox::ClearSelection() {
  for (int32_t i = 0; i < GetCount(); ++i) GetItem(i)->m_Selected = false;
}

// The first match in item order wins. Contains is half open, so a point on a shared edge belongs
// to the lower item.
ListBoxItem *ListBox::ItemByPoint(float x, float y) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    ListBoxItem *item = GetItem(i);
    if (item->IsVisible() && item->GetBoundsRect().Contains(PointF{x, y})) return item;
  }
  return nullptr;
}

void ListBox::Realign() {
  // m_Stacking stops any Realign that starts while this one is still laying the items out.
  if (m_UpdateCount > 0 || m_Stacking || IsDestroying()) return;
  Control::Realign();
  m_Stacking = true;
  float top = 0;
  for (int32_t i = 0; i < GetCount(); ++i) {
    ListBoxItem *item = GetItem(i);
    if (!item->IsVisible()) continue;
    // Example: heights 40, 5, hidden, 40 give tops 0, 40, skipped, 45.
    item->SetBounds(0, top, GetWidth(), item->GetHeight());
    top += item->GetHeight();
  }
  m_Stacking = false;
}

}  // namespace platform::ui
