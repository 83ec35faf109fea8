// A list box of the UI model: items stacked from the top in their order, hidden items taking
// no room; single selection. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/control.h"

namespace platform::ui {

class ListBox;

enum class Accessory : uint8_t { kNone = 0, kMore = 1, kDetail = 2, kCheckmark = 3 };

// An item of a list box: a child of its list.
class ListBoxItem : public Control {
 public:
  // 40 high, not selected; joins a list when its parent is set to one.
  explicit ListBoxItem(Component *owner);

  const std::string &GetText() const { return m_Text; }
  void SetText(const std::string &text) { m_Text = text; }
  const std::string &GetDetail() const { return m_Detail; }
  void SetDetail(const std::string &detail) { m_Detail = detail; }
  Accessory GetAccessory() const { return m_Accessory; }
  void SetAccessory(Accessory accessory) { m_Accessory = accessory; }
  const std::string &GetStyleLookup() const { return m_StyleLookup; }
  void SetStyleLookup(const std::string &style) { m_StyleLookup = style; }
  bool IsChecked() const { return m_Checked; }
  void SetChecked(bool checked) { m_Checked = checked; }

  bool IsSelected() const { return m_Selected; }
  // Selecting an item of a list makes it the list's one selected item and its item index.
  void SetSelected(bool selected);
  // The list the item is in, or null.
  ListBox *GetListBox() const;
  // The item's position in its list, or -1.
  int32_t GetIndex() const;

  // Showing, hiding or resizing an item lays its list out again.
  void SetVisible(bool visible) override;

 protected:
  void Resized() override;

 private:
  friend class ListBox;
  std::string m_Text;
  std::string m_Detail;
  Accessory m_Accessory = Accessory::kNone;
  std::string m_StyleLookup;
  bool m_Checked = false;
  bool m_Selected = false;
};

class ListBox : public Control {
 public:
  explicit ListBox(Component *owner);

  int32_t GetCount() const;
  // The item at index, or null outside 0 .. count - 1.
  ListBoxItem *GetItem(int32_t index) const;
  // Makes the item the list's last (the item becomes a child of the list).
  void AddItem(ListBoxItem *item);
  // Frees every item; the item index becomes -1.
  void Clear();
  // Between the two the list does not lay its items out.
  void BeginUpdate() { ++m_UpdateCount; }
  void EndUpdate();

  // -1 when none.
  int32_t GetItemIndex() const { return m_ItemIndex; }
  // Selects the item at index alone (outside the items: none); raises OnChange when the
  // index changes.
  void SetItemIndex(int32_t index);
  // Unmarks every selected item; the item index stays.
  void ClearSelection();
  // The visible item at a point in the list's coordinates, or null.
  ListBoxItem *ItemByPoint(float x, float y) const;

  // The height the list's user gives its items; 0 means the items keep their own.
  float GetItemHeight() const { return m_ItemHeight; }
  void SetItemHeight(float height) { m_ItemHeight = height; }
  bool GetShowCheckboxes() const { return m_ShowCheckboxes; }
  void SetShowCheckboxes(bool show) { m_ShowCheckboxes = show; }
  // The font of the list's canvas, which measures its items' texts.
  float GetFontSize() const { return m_FontSize; }

  void SetOnChange(NotifyEvent handler) { m_OnChange = std::move(handler); }

 protected:
  void Realign() override;

 private:
  int32_t m_ItemIndex = -1;
  int32_t m_UpdateCount = 0;
  bool m_Stacking = false;
  float m_ItemHeight = 0;
  float m_FontSize;
  bool m_ShowCheckboxes = false;
  NotifyEvent m_OnChange;
};

}  // namespace platform::ui
