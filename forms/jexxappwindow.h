// Application utilities for forms: the application window, points of controls on the
// screen, and the mouse position. Main thread only.
#pragma once

#include <cstdint>

#include "platform/ui/component.h"
#include "platform/ui/geometry.h"

// The handle of the platform application's window; never 0.
uintptr_t GetApplicationHandle();

// Hides the application window. True when it was visible before.
bool HideApplicationWindow();

// The point, given in the object's coordinates, in screen coordinates. Walking up from the
// object: a form converts the point with its client-to-screen conversion and the walk ends;
// a control adds its position and the walk goes on with its parent; anything else ends the
// walk. For an object that is neither a control nor a form (null included) the point comes
// back unchanged.
platform::ui::PointF ControlPointToScreen(platform::ui::Component *object, platform::ui::PointF point);

// The mouse position in screen coordinates. False, *point unchanged, when the platform
// offers no mouse service.
[[nodiscard]] bool GetMousePosition(platform::ui::PointF *point);

// A holder that every base form keeps for its lifetime; it has no operations.
class CJexXProcessEvent {
 public:
  virtual ~CJexXProcessEvent() = default;
};
