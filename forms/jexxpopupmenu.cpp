/*
 * A popup menu: a ui::Popup holds a CJexXPopupMenuListBox whose items carry click handlers. Show
 * sizes the popup to the list's content, places it by the placement mode and opens it; ShowAtMouse
 * first records the mouse point. Clicking an enabled item closes the popup and raises that item's
 * handler. A resize re-places the popup at its current size, and on popup the optional before-show
 * hook runs before the content is measured again.
 */
#include "forms/jexxpopupmenu.h"

#include <new>

#include "forms/jexxappwindow.h"
#include "platform/ui/form.h"

namespace ui = platform::ui;

CJexXPopupMenuListBox::CJexXPopupMenuListBox(ui::Component *parent) : CJexXListBoxEx(parent) {
  GetList()->SetAlign(ui::Align::kClient);
  // Items follow the mouse, single-line, with no accessory, as a menu shows them.
  SetSelectOnHover(true);
  SetDetailMode(false, false);
  SetAccessory(ui::Accessory::kNone);
}

CJexXListBoxItem *CJexXPopupMenuListBox::CreateItem() {
  if (GetList() == nullptr) return nullptr;
  try {
    return new CJexXPopupMenuItem(GetList());
  } catch (const std::bad_alloc &) {
    // On allocation failure no item is made, and AddItem then returns null.
    return nullptr;
  }
}

CJexXPopupMenu::CJexXPopupMenu(ui::Component *owner) {
  // Only a control or form is kept as owner; with any other owner Place does nothing.
  if (dynamic_cast<ui::Control *>(owner) != nullptr || dynamic_cast<ui::Form *>(owner) != nullptr) m_Owner = owner;
  auto *popup = new ui::Popup(owner);
  popup->SetParent(owner);
  popup->SetPlacement(ui::Placement::kAbsolute);
  m_Popup = popup;
  m_List = std::make_unique<CJexXPopupMenuListBox>(popup);
  // A resize keeps the popup's current size and only recomputes its position.
  popup->SetOnResize([this](ui::Component *) { Place(false); });
  popup->SetOnPopup([this](ui::Component *sender) { BeforeShow(sender); });
}

CJexXPopupMenu::~CJexXPopupMenu() {
  // The list box, built on the popup, is destroyed before the popup is freed.
  m_List.reset();
  ui::Free(m_Popup.Get());
}

CJexXListBoxItem *CJexXPopupMenu::AddItem(const std::string &text, std::function<void(CJexXListBoxItem *)> handler) {
  CJexXListBoxItem *item = m_List->AddItem(text);
  if (item == nullptr) return nullptr;
  item->SetHeight(static_cast<float>(kPopupItemHeight));
  item->SetMenuClickHandler(std::move(handler));
  // The item pointer is captured so the click handler knows which item was clicked.
  item->SetOnClick([this, item](ui::Component *) { ItemClick(item); });
  return item;
}

CJexXListBoxItem *CJexXPopupMenu::AddSeparator() {
  // A separator is an empty, disabled item, so ItemClick ignores clicks on it.
  CJexXListBoxItem *item = AddItem("", nullptr);
  if (item == nullptr) return nullptr;
  item->SetEnabled(false);
  item->SetHeight(static_cast<float>(kPopupSeparatorHeight));
  return item;
}

void CJexXPopupMenu::Clear() { m_List->Clear(); }

void CJexXPopupMenu::ShowAtMouse() {
  ui::PointF mouse;
  // Without a mouse position the menu is not shown and the placement mode is left unchanged.
  if (!GetMousePosition(&mouse)) return;
  m_PlacementMode = kPopupAtPoint;
  m_PointX = static_cast<int32_t>(mouse.x);
  m_PointY = static_cast<int32_t>(mouse.y);
  Show();
}

void CJexXPopupMenu::Show() {
  if (!m_Popup) return;
  Place(true);
  // Clears any selection left by hovering during an earlier showing.
  if (m_List->GetList() != nullptr) m_List->GetList()->ClearSelection();
  m_Popup->Open();
}

void CJexXPopupMenu::BeforeShow(ui::Component *sender) {
  const ui::NotifyEvent handler = m_BeforeShow;
  if (!handler) return;
  handler(sender);
  // Measures the content again after the hook, which may have changed the items.
  Place(true);
}

void CJexXPopupMenu::ItemClick(CJexXListBoxItem *item) {
  if (!item->IsEnabled()) return;
  // The popup closes before the handler runs, so a handler that opens something new finds it
  // already closed.
  if (m_Popup && m_Popup->IsOpen()) m_Popup->ClosePopup();
  ui::RaiseEvent(item->GetMenuClickHandler(), item);
}

void CJexXPopupMenu::Place(bool contentSize) {
  if (!m_Popup || !m_Owner) return;
  int32_t width = 0;
  int32_t height = 0;
  if (contentSize) {
    width = m_List->GetMaxTextWidth();
    // Two pixels are added over the list's total height.
    height = m_List->GetTotalHeight() + 2;
  } else {
    width = static_cast<int32_t>(m_Popup->GetPlacementRectangle().Width());
    height = static_cast<int32_t>(m_Popup->GetPlacementRectangle().Height());
  }
  const int32_t screenWidth = ui::GetScreen().GetWidth();
  const int32_t screenHeight = ui::GetScreen().GetHeight();
  ui::PointF at;
  switch (m_PlacementMode) {
    case kPopupTopLeft:
      at = ui::PointF{0, 0};
      break;
    case kPopupTopRight:
      at = ui::PointF{static_cast<float>(screenWidth - width), 0};
      break;
    case kPopupBottomLeft:
      at = ui::PointF{0, static_cast<float>(screenHeight - height)};
      break;
    case kPopupBottomRight:
      at = ui::PointF{static_cast<float>(screenWidth - width), static_cast<float>(screenHeight - height)};
      break;
    case kPopupScreenCenter:
      // Centered with integer division, so screen width 800 and popup width 201 give (800 - 201) /
      // 2 = 299.
      at = ui::PointF{static_cast<float>((screenWidth - width) / 2), static_cast<float>((screenHeight - height) / 2)};
      break;
    default: {
      const float x = static_cast<float>(m_PointX);
      const float y = static_cast<float>(m_PointY);
      // At-point mode uses the recorded mouse point as a screen point, so it skips the
      // owner-to-screen conversion below.
      m_Popup->SetPlacementRectangle(ui::RectF{x, y, x + static_cast<float>(width), y + static_cast<float>(height)});
      return;
    }
  }
  // Corner and center points are in the owner's coordinates and are converted to screen
  // coordinates here.
  at = ControlPointToScreen(m_Owner.Get(), at);
  m_Popup->SetPlacementRectangle(
      ui::RectF{at.x, at.y, at.x + static_cast<float>(width), at.y + static_cast<float>(height)});
}
