/*
 * Thin helpers over the platform UI services: the application handle and window visibility, moving
 * a point from a control's coordinates up its parent chain to the screen, and the mouse position
 * when a mouse service exists.
 */
#include "forms/jexxappwindow.h"

#include "platform/ui/control.h"
#include "platform/ui/form.h"
#include "platform/ui/services.h"

namespace ui = platform::ui;

uintptr_t GetApplicationHandle() { return ui::GetApplication().GetHandle(); }

bool HideApplicationWindow() {
  const bool wasVisible = ui::GetApplication().IsWindowVisible();
  ui::GetApplication().SetWindowVisible(false);
  return wasVisible;
}

ui::PointF ControlPointToScreen(ui::Component *object, ui::PointF point) {
  for (ui::Component *c = object; c != nullptr; c = c->GetParent()) {
    if (auto *form = dynamic_cast<ui::Form *>(c)) return form->ClientToScreen(point);
    auto *control = dynamic_cast<ui::Control *>(c);
    if (control == nullptr) break;
    // Positions are relative to the parent, so adding them on the way up yields coordinates in the
    // form's client area.
    point.x += control->GetPosition().x;
    point.y += control->GetPosition().y;
  }
  return point;
}

bool GetMousePosition(ui::PointF *point) {
  const ui::MouseService *mouse = ui::GetMouseService();
  if (mouse == nullptr) return false;
  *point = mouse->GetMousePos();
  return true;
}
