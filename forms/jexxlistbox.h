// List boxes: a library object around the platform's list box with its own item classes,
// keyboard navigation that skips hidden items, and callbacks for change, click and double
// click. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "forms/jexximage.h"
#include "platform/ui/basiccontrols.h"
#include "platform/ui/listbox.h"

class CJexXListBox;

// How long, and for how many mouse messages, a double click settles before its callback.
inline constexpr uint32_t kDblClickSettleMillis = 500;
inline constexpr int32_t kDblClickSettleMessages = 2;
// Item heights the list box gives its items.
inline constexpr int32_t kListItemHeight = 40;
inline constexpr int32_t kListDetailItemHeight = 50;

// An item of a CJexXListBox.
class CJexXListBoxItem : public platform::ui::ListBoxItem {
 public:
  explicit CJexXListBoxItem(platform::ui::Component *owner);

  // The style of a detail or plain row; the height is the list's item height or, when that
  // is 0, 50 with detail and 40 without.
  virtual void ApplyStyle(bool detail, platform::ui::Accessory accessory);
  // The width of the item's text on the list's canvas, truncated; 0 without a list.
  virtual int32_t GetTextWidth() const;
  virtual void SetText(const std::string &text);
  virtual std::string GetText() const;
  virtual void SetDetail(const std::string &detail);
  virtual std::string GetDetail() const;

  // The list that made the item (null until it is added).
  CJexXListBox *GetOwnerList() const { return m_OwnerList; }
  void SetOwnerList(CJexXListBox *list) { m_OwnerList = list; }
  // Told with the item when a popup menu's item is clicked.
  void SetMenuClickHandler(std::function<void(CJexXListBoxItem *item)> handler) {
    m_MenuClickHandler = std::move(handler);
  }
  const std::function<void(CJexXListBoxItem *)> &GetMenuClickHandler() const { return m_MenuClickHandler; }

 private:
  std::function<void(CJexXListBoxItem *)> m_MenuClickHandler;
  CJexXListBox *m_OwnerList = nullptr;
};

// An item with optional columns: a row number, a check box and an image before its title,
// and a detail line under it in detail mode.
class CJexXListBoxItemEx : public CJexXListBoxItem {
 public:
  // imageSize 0: the image is as wide as the item is high.
  CJexXListBoxItemEx(platform::ui::Component *owner, bool rowNumberColumn, bool checkBoxColumn, bool imageColumn,
                     int32_t imageSize);

  // The base's style, then the row number shows the item's index + 1, and the image takes
  // the list's mouse-down and mouse-up handling.
  void ApplyStyle(bool detail, platform::ui::Accessory accessory) override;
  // Title width + row-number width + check-box width + image width + 5 + item height + 10.
  int32_t GetTextWidth() const override;
  void SetText(const std::string &text) override;
  std::string GetText() const override;
  void SetDetail(const std::string &detail) override;
  std::string GetDetail() const override;

  platform::ui::Label *GetTitleLabel() const { return m_TitleLabel; }
  platform::ui::Label *GetDetailLabel() const { return m_DetailLabel; }
  platform::ui::Label *GetRowNumberLabel() const { return m_RowNumberLabel; }
  platform::ui::CheckBox *GetCheckBox() const { return m_CheckBox; }
  CJexXImage *GetImage() const { return m_Image; }

 protected:
  void Resized() override;

 private:
  void LayOut();

  int32_t m_ImageSize;
  // Parts of the item, its children (null when the column is off).
  platform::ui::Layout *m_RowNumberLayout = nullptr;
  platform::ui::Label *m_RowNumberLabel = nullptr;
  platform::ui::Layout *m_CheckBoxLayout = nullptr;
  platform::ui::CheckBox *m_CheckBox = nullptr;
  CJexXImage *m_Image = nullptr;
  platform::ui::Label *m_TitleLabel = nullptr;
  platform::ui::Label *m_DetailLabel = nullptr;
};

// A library list box. The platform list is made with the given component as owner and
// parent and is freed by it, not by this object.
class CJexXListBox {
 public:
  // Detail off with item height 40, accessory kDetail.
  explicit CJexXListBox(platform::ui::Component *parent);
  virtual ~CJexXListBox() = default;
  CJexXListBox(const CJexXListBox &) = delete;
  CJexXListBox &operator=(const CJexXListBox &) = delete;

  // A new item owned by the list, or null when it cannot be made.
  virtual CJexXListBoxItem *CreateItem();
  // Raises the change callback.
  virtual void OnChange(platform::ui::Component *sender);
  // Navigation keys move the selection to a visible item and are consumed: Left/Up and
  // Right/Down to the nearest one before or after (when there is none, the other way from
  // the current one), Home and End to the first and last, Page Up and Page Down by a fifth of
  // the items (at least one). Other keys pass unchanged.
  virtual void OnKeyDown(platform::ui::Component *sender, uint16_t &key, char32_t &keyChar,
                         platform::ui::ShiftState shift);
  // Hooks, empty here.
  virtual void OnMouseDown(platform::ui::Component *sender, platform::ui::MouseButton button,
                           platform::ui::ShiftState shift, float x, float y);
  virtual void OnMouseUp(platform::ui::Component *sender, platform::ui::MouseButton button,
                         platform::ui::ShiftState shift, float x, float y);
  virtual void SetChangeCallback(platform::ui::NotifyEvent callback) { m_ChangeCallback = std::move(callback); }
  virtual const platform::ui::NotifyEvent &GetChangeCallback() const { return m_ChangeCallback; }
  virtual void SetDblClickCallback(platform::ui::NotifyEvent callback) { m_DblClickCallback = std::move(callback); }
  virtual const platform::ui::NotifyEvent &GetDblClickCallback() const { return m_DblClickCallback; }
  virtual void SetShowCheckboxes(bool show);
  virtual bool GetShowCheckboxes() const;
  void SetClickCallback(platform::ui::NotifyEvent callback) { m_ClickCallback = std::move(callback); }

  // Detail mode; the item height becomes 50 (detail) or 40 with a fixed height, else 0.
  void SetDetailMode(bool detail, bool fixedHeight);
  bool IsDetailMode() const { return m_DetailMode; }
  void SetAccessory(platform::ui::Accessory accessory) { m_Accessory = accessory; }
  void SetSelectOnHover(bool selectOnHover) { m_SelectOnHover = selectOnHover; }
  bool IsSelectOnHover() const { return m_SelectOnHover; }

  // The platform list, or null once it was freed.
  platform::ui::ListBox *GetList() const { return m_List.Get(); }
  int32_t Count() const;
  // Null outside 0 .. count - 1.
  CJexXListBoxItem *GetItem(int32_t index) const;
  // Frees every item.
  void Clear();
  // A new item with the text and this list's style, or null.
  CJexXListBoxItem *AddItem(const std::string &text);
  int32_t GetMaxTextWidth() const;
  // The items' heights summed (truncated after each) plus 2.
  int32_t GetTotalHeight() const;
  // -1 without list or selection.
  int32_t GetItemIndex() const;
  // Clears the selection, then selects the item at index when there is one.
  void SelectIndex(int32_t index);
  // Clears the selection, then selects the item when it is in this list.
  void SelectItem(CJexXListBoxItem *item);

  // The item image's clicks: select the item, then the list's click or double-click handling.
  void ItemImageClicked(CJexXListBoxItem *item);
  void ItemImageDblClicked(CJexXListBoxItem *item);
  // An item under the mouse: selected when the list selects on hover.
  void ItemHovered(CJexXListBoxItem *item);

 protected:
  // The first visible item searched from max(current - n, 0) down to 0, or from
  // min(current + n, count - 1) up to the last; -1 when none.
  int32_t FindPriorVisible(int32_t n) const;
  int32_t FindNextVisible(int32_t n) const;
  // The first visible item from the index on, in steps of step; -1 when none.
  int32_t FindVisible(int32_t from, int32_t step) const;

 private:
  void ListClick(platform::ui::Component *sender);
  void ListDblClick(platform::ui::Component *sender);
  void ListMouseDown(platform::ui::Component *sender, platform::ui::MouseButton button, platform::ui::ShiftState shift,
                     float x, float y);
  // Selects the index unless it is none or the current one.
  void MoveTo(int32_t index);

  platform::ui::NotifyEvent m_ClickCallback;
  platform::ui::NotifyEvent m_DblClickCallback;
  platform::ui::NotifyEvent m_ChangeCallback;
  platform::ui::Accessory m_Accessory = platform::ui::Accessory::kDetail;
  bool m_DetailMode = false;
  bool m_SelectOnHover = false;
  platform::ui::Ref<platform::ui::ListBox> m_List;
};

// A list box whose items may show row-number, check-box and image columns.
class CJexXListBoxEx : public CJexXListBox {
 public:
  // Detail on with a fixed item height; no columns.
  explicit CJexXListBoxEx(platform::ui::Component *parent);

  CJexXListBoxItem *CreateItem() override;
  // Keeps the platform's check boxes off; the items get a check-box column instead.
  void SetShowCheckboxes(bool show) override { m_CheckBoxColumn = show; }
  bool GetShowCheckboxes() const override { return m_CheckBoxColumn; }

  void SetRowNumberColumn(bool on) { m_RowNumberColumn = on; }
  void SetImageColumn(bool on) { m_ImageColumn = on; }
  void SetImageSize(int32_t size) { m_ImageSize = size; }

 private:
  bool m_RowNumberColumn = false;
  bool m_CheckBoxColumn = false;
  bool m_ImageColumn = false;
  int32_t m_ImageSize = 0;
};

// An entry of a popup menu: an item without check-box column.
class CJexXPopupMenuItem : public CJexXListBoxItemEx {
 public:
  explicit CJexXPopupMenuItem(platform::ui::Component *owner) : CJexXListBoxItemEx(owner, false, false, false, 0) {}
};
