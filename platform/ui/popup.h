// A popup of the UI model: a control whose content opens in a window of its own at a
// placement rectangle given in screen coordinates. Main thread only.
#pragma once

#include "platform/ui/control.h"

namespace platform::ui {

enum class Placement { kBottom, kAbsolute };

class Popup : public Control {
 public:
  // Closed and hidden, placed below its parent.
  explicit Popup(Component *owner);

  Placement GetPlacement() const { return m_Placement; }
  void SetPlacement(Placement placement) { m_Placement = placement; }
  RectF GetPlacementRectangle() const { return m_PlacementRectangle; }
  // Also gives the popup's content the rectangle's size (OnResize when it changes).
  void SetPlacementRectangle(const RectF &rectangle);

  bool IsOpen() const { return m_Open; }
  // Raises OnPopup, then opens (visible). An open popup stays as it is.
  void Open();
  // Closes (hidden).
  void ClosePopup();
  void SetOnPopup(NotifyEvent handler) { m_OnPopup = std::move(handler); }

  // Its content is not in its parent's area, so nothing there hits it.
  Control *ObjectAtPoint(PointF) override { return nullptr; }

 private:
  Placement m_Placement = Placement::kBottom;
  RectF m_PlacementRectangle;
  bool m_Open = false;
  NotifyEvent m_OnPopup;
};

}  // namespace platform::ui
