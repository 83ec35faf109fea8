// An image control: a borderless rectangle with a picture inside, whose mouse events from
// both the rectangle and the picture go to one set of handlers. Main thread only.
#pragma once

#include <cstdint>

#include "platform/ui/basiccontrols.h"

class CJexXImage : public platform::ui::Rectangle {
 public:
  // Made with the owner as its parent: no fill, no stroke, square corners, and a picture
  // that fills it (placed without scaling).
  explicit CJexXImage(platform::ui::Component *owner);

  // Tell the mouse-enter and mouse-leave callbacks, when set.
  virtual void DoMouseEnter(platform::ui::Component *sender);
  virtual void DoMouseLeave(platform::ui::Component *sender);
  // Set the handler on the rectangle and on the picture alike.
  virtual void SetOnClick(platform::ui::NotifyEvent handler);
  virtual void SetOnDblClick(platform::ui::NotifyEvent handler);
  virtual void SetOnMouseDown(platform::ui::MouseEvent handler);
  virtual void SetOnMouseUp(platform::ui::MouseEvent handler);
  virtual void SetMouseEnterCallback(platform::ui::NotifyEvent callback);
  virtual void SetMouseLeaveCallback(platform::ui::NotifyEvent callback);
  virtual void SetCursor(int32_t cursor);

  void SetCornerRadius(float radius) { SetRadius(radius, radius); }
  // The picture; owned by (a child of) this control.
  platform::ui::Image *GetPicture() const { return m_Picture; }

 private:
  platform::ui::NotifyEvent m_MouseEnterCallback;
  platform::ui::NotifyEvent m_MouseLeaveCallback;
  platform::ui::Image *m_Picture;
};
