/*
 * Builds the popup's open state on the control's visibility: Open raises OnPopup, then shows the
 * popup, and ClosePopup hides it.
 */
#include "platform/ui/popup.h"

namespace platform::ui {

Popup::Popup(Component *owner) : Control(owner) { SetVisible(false); }

void Popup::SetPlacementRectangle(const RectF &rectangle) {
  m_PlacementRectangle = rectangle;
  SetSize(rectangle.Width(), rectangle.Height());
}

void Popup::Open() {
  if (m_Open) return;
  RaiseEvent(m_OnPopup, this);
  m_Open = true;
  SetVisible(true);
}

void Popup::ClosePopup() {
  m_Open = false;
  SetVisible(false);
}

}  // namespace platform::ui
