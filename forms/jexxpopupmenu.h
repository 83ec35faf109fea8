// A popup menu: the platform's popup holding a list of menu items, placed at a screen corner,
// the screen's centre or a given point, and sized to its items. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "forms/jexxlistbox.h"
#include "platform/ui/popup.h"

// The list inside a popup menu: fills the popup, selects on hover, items keep their own
// heights, no columns, no accessory.
class CJexXPopupMenuListBox : public CJexXListBoxEx {
 public:
  explicit CJexXPopupMenuListBox(platform::ui::Component *parent);

  // Makes CJexXPopupMenuItem.
  CJexXListBoxItem *CreateItem() override;
};

// Where a popup menu opens.
inline constexpr int32_t kPopupTopLeft = 0;
inline constexpr int32_t kPopupTopRight = 1;
inline constexpr int32_t kPopupBottomLeft = 2;
inline constexpr int32_t kPopupBottomRight = 3;
inline constexpr int32_t kPopupScreenCenter = 4;
// Any other value: at the stored point (ShowAtMouse uses this one).
inline constexpr int32_t kPopupAtPoint = 5;

// Height of a menu item and of a separator.
inline constexpr int32_t kPopupItemHeight = 40;
inline constexpr int32_t kPopupSeparatorHeight = 5;

class CJexXPopupMenu {
 public:
  // The popup is made with the owner as its owner and parent, placed absolutely, hidden.
  // The owner is kept for placing only when it is a control or a form.
  explicit CJexXPopupMenu(platform::ui::Component *owner);
  // Deletes the list and frees the popup.
  virtual ~CJexXPopupMenu();
  CJexXPopupMenu(const CJexXPopupMenu &) = delete;
  CJexXPopupMenu &operator=(const CJexXPopupMenu &) = delete;

  // Runs just before the popup shows (sender: the popup); the menu is then placed again.
  void SetBeforeShow(platform::ui::NotifyEvent handler) { m_BeforeShow = std::move(handler); }
  // An item 40 high whose click (while enabled) hides the popup and tells the handler.
  // Null when it cannot be made.
  CJexXListBoxItem *AddItem(const std::string &text, std::function<void(CJexXListBoxItem *item)> handler);
  // A disabled, empty item 5 high.
  CJexXListBoxItem *AddSeparator();
  void Clear();
  // Opens at the mouse position when the platform knows it; otherwise does nothing.
  void ShowAtMouse();
  // Places the popup by its items, clears the selection and opens it.
  void Show();
  // Sets the placement rectangle: sized by the items (contentSize) or keeping its size,
  // at the corner, centre or point of the placement mode. Corners and centre are taken in
  // the owner's coordinates and converted to the screen; the point is used as it is.
  void Place(bool contentSize);

  int32_t GetPlacementMode() const { return m_PlacementMode; }
  void SetPlacementMode(int32_t mode) { m_PlacementMode = mode; }
  void SetPoint(int32_t x, int32_t y) {
    m_PointX = x;
    m_PointY = y;
  }
  platform::ui::Popup *GetPopup() const { return m_Popup.Get(); }
  CJexXPopupMenuListBox *GetList() const { return m_List.get(); }

 private:
  void BeforeShow(platform::ui::Component *sender);
  void ItemClick(CJexXListBoxItem *item);

  platform::ui::Ref<platform::ui::Component> m_Owner;
  platform::ui::Ref<platform::ui::Popup> m_Popup;
  std::unique_ptr<CJexXPopupMenuListBox> m_List;
  int32_t m_PlacementMode = kPopupScreenCenter;
  platform::ui::NotifyEvent m_BeforeShow;
  int32_t m_PointX = 0;
  int32_t m_PointY = 0;
};
