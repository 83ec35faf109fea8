// Controls of the UI model: geometry in floating point, alignment with margins, anchors,
// visibility, enabling, focus, hit testing and the input events the forms use; and the
// popup menu a control may carry. Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ui/component.h"
#include "platform/ui/geometry.h"

namespace platform::ui {

// Virtual key codes, as the platform numbers them.
inline constexpr uint16_t kKeyBack = 8;
inline constexpr uint16_t kKeyReturn = 13;
inline constexpr uint16_t kKeyEscape = 27;
inline constexpr uint16_t kKeyPageUp = 33;
inline constexpr uint16_t kKeyPageDown = 34;
inline constexpr uint16_t kKeyEnd = 35;
inline constexpr uint16_t kKeyHome = 36;
inline constexpr uint16_t kKeyLeft = 37;
inline constexpr uint16_t kKeyUp = 38;
inline constexpr uint16_t kKeyRight = 39;
inline constexpr uint16_t kKeyDown = 40;

enum class MouseButton { kLeft, kRight, kMiddle };

// Modifier keys held during an input event.
using ShiftState = uint32_t;
inline constexpr ShiftState kShiftKey = 1;
inline constexpr ShiftState kAltKey = 2;
inline constexpr ShiftState kCtrlKey = 4;

// How a control is laid out in its parent. Aligned children are placed in their parent's
// child order: first every Top one, then Bottom, Left, Right, and Client last, each
// inset by its margins within the space the earlier ones left.
enum class Align { kNone, kTop, kBottom, kLeft, kRight, kClient };

// Edges that keep their distance to the parent's edges when the parent is resized (for
// controls with Align kNone). Left and top by default.
using Anchors = uint32_t;
inline constexpr Anchors kAnchorLeft = 1;
inline constexpr Anchors kAnchorTop = 2;
inline constexpr Anchors kAnchorRight = 4;
inline constexpr Anchors kAnchorBottom = 8;
inline constexpr Anchors kAnchorAll = kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom;

struct Margins {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

using NotifyEvent = std::function<void(Component *sender)>;
using MouseEvent = std::function<void(Component *sender, MouseButton button, ShiftState shift, float x, float y)>;
using MouseMoveEvent = std::function<void(Component *sender, ShiftState shift, float x, float y)>;
// The handler may change the key and the character (0 consumes the key).
using KeyEvent = std::function<void(Component *sender, uint16_t &key, char32_t &keyChar, ShiftState shift)>;

class Control;

// The form at the top of a control tree.
class ControlRoot {
 public:
  // The focused control, or null.
  virtual Control *GetActiveControl() const = 0;
  // Moves the focus (null: no control has it), telling the controls that lose and gain it.
  virtual void SetActiveControl(Control *control) = 0;
  // A point of the root's client area in screen coordinates.
  virtual PointF ClientToScreen(PointF point) const = 0;

 protected:
  ~ControlRoot() = default;
};

// The nearest ControlRoot among the object and its parents, or null.
ControlRoot *FindRoot(Component *object);

// Places the aligned controls among the children of parent within the area (see Align).
void AlignControls(Component *parent, RectF area);

// A context menu. Popup runs its popup step, which raises OnPopup; derived menus may show
// something else in its place.
class PopupMenu : public Component {
 public:
  explicit PopupMenu(Component *owner) : Component(owner) {}

  // Opens the menu at a screen point for the control that asked (may be null).
  void Popup(PointF screenPoint, Control *forControl);
  PointF GetPopupPoint() const { return m_PopupPoint; }
  Control *GetPopupComponent() const;
  void SetOnPopup(NotifyEvent handler) { m_OnPopup = std::move(handler); }

 protected:
  // The popup step: raises OnPopup.
  virtual void DoPopup();

 private:
  PointF m_PopupPoint;
  Ref<Control> m_PopupComponent;
  NotifyEvent m_OnPopup;
};

class Control : public Component {
 public:
  // Visible, enabled, hit-testing, not focusable, 0 x 0 at (0, 0), anchored left and top.
  explicit Control(Component *owner);

  // Position of the top-left corner in the parent's coordinates.
  PointF GetPosition() const { return {m_Bounds.left, m_Bounds.top}; }
  void SetPosition(PointF position);
  float GetWidth() const { return m_Bounds.Width(); }
  float GetHeight() const { return m_Bounds.Height(); }
  void SetWidth(float width);
  void SetHeight(float height);
  void SetSize(float width, float height);
  // Moves and sizes in one step; a new size lays the children out again and raises OnResize,
  // and a control with an alignment asks its parent to lay it out again.
  void SetBounds(float x, float y, float width, float height);
  // In the parent's coordinates.
  RectF GetBoundsRect() const { return m_Bounds; }
  // Between local coordinates and those of the root's client area (without a root, of the
  // top-most control parent).
  PointF LocalToAbsolute(PointF point) const;
  PointF AbsoluteToLocal(PointF point) const;
  RectF GetAbsoluteRect() const;

  Align GetAlign() const { return m_Align; }
  void SetAlign(Align align);
  const Margins &GetMargins() const { return m_Margins; }
  void SetMargins(const Margins &margins);
  Anchors GetAnchors() const { return m_Anchors; }
  void SetAnchors(Anchors anchors) { m_Anchors = anchors; }

  bool IsVisible() const { return m_Visible; }
  virtual void SetVisible(bool visible);
  bool IsEnabled() const { return m_Enabled; }
  virtual void SetEnabled(bool enabled);
  // Enabled, and so is every control above it.
  bool IsAbsoluteEnabled() const;
  bool GetHitTest() const { return m_HitTest; }
  void SetHitTest(bool hitTest) { m_HitTest = hitTest; }
  bool GetCanFocus() const { return m_CanFocus; }
  void SetCanFocus(bool canFocus) { m_CanFocus = canFocus; }
  bool GetTabStop() const { return m_TabStop; }
  void SetTabStop(bool tabStop) { m_TabStop = tabStop; }
  int32_t GetCursor() const { return m_Cursor; }
  void SetCursor(int32_t cursor) { m_Cursor = cursor; }
  float GetOpacity() const { return m_Opacity; }
  void SetOpacity(float opacity) { m_Opacity = opacity; }
  // The menu a right click opens; not owned (cleared when the menu is freed).
  PopupMenu *GetPopupMenu() const { return m_PopupMenu.Get(); }
  void SetPopupMenu(PopupMenu *menu) { m_PopupMenu = menu; }

  // Takes the focus within its root: false when it cannot focus (CanFocus off, disabled, or
  // no root). Visibility does not matter in this model.
  bool SetFocus();
  bool IsFocused() const;

  // The front-most visible control with hit testing at the point (root client
  // coordinates): a descendant first, then this control; null when none.
  virtual Control *ObjectAtPoint(PointF absolutePoint);

  // User input. Each runs in a dispatch (platform/ui/mainloop.h) and raises its event;
  // Click and DblClick only when the control is absolutely enabled. Coordinates are local.
  // A right-button MouseUp then opens the control's popup menu at that point.
  void Click();
  void DblClick();
  void MouseDown(MouseButton button, ShiftState shift, float x, float y);
  void MouseUp(MouseButton button, ShiftState shift, float x, float y);
  void MouseMove(ShiftState shift, float x, float y);
  void MouseEnter();
  void MouseLeave();
  void KeyDown(uint16_t &key, char32_t &keyChar, ShiftState shift);

  void SetOnClick(NotifyEvent handler) { m_OnClick = std::move(handler); }
  const NotifyEvent &GetOnClick() const { return m_OnClick; }
  void SetOnDblClick(NotifyEvent handler) { m_OnDblClick = std::move(handler); }
  void SetOnMouseDown(MouseEvent handler) { m_OnMouseDown = std::move(handler); }
  void SetOnMouseUp(MouseEvent handler) { m_OnMouseUp = std::move(handler); }
  void SetOnMouseMove(MouseMoveEvent handler) { m_OnMouseMove = std::move(handler); }
  void SetOnMouseEnter(NotifyEvent handler) { m_OnMouseEnter = std::move(handler); }
  void SetOnMouseLeave(NotifyEvent handler) { m_OnMouseLeave = std::move(handler); }
  void SetOnKeyDown(KeyEvent handler) { m_OnKeyDown = std::move(handler); }
  void SetOnResize(NotifyEvent handler) { m_OnResize = std::move(handler); }
  void SetOnEnter(NotifyEvent handler) { m_OnEnter = std::move(handler); }
  void SetOnExit(NotifyEvent handler) { m_OnExit = std::move(handler); }

  void ChildrenChanged() override { Realign(); }

 protected:
  // Lays the children out within the control's own area.
  virtual void Realign();
  // The size changed: raises OnResize.
  virtual void Resized();
  // The focus arrived or left: raise OnEnter and OnExit.
  virtual void FocusEntered();
  virtual void FocusLeft();

 private:
  friend class Form;
  void MoveAnchoredChildren(float deltaWidth, float deltaHeight);

  RectF m_Bounds;
  Align m_Align = Align::kNone;
  Margins m_Margins;
  Anchors m_Anchors = kAnchorLeft | kAnchorTop;
  bool m_Visible = true;
  bool m_Enabled = true;
  bool m_HitTest = true;
  bool m_CanFocus = false;
  bool m_TabStop = true;
  bool m_Realigning = false;
  int32_t m_Cursor = 0;
  float m_Opacity = 1;
  Ref<PopupMenu> m_PopupMenu;
  NotifyEvent m_OnClick;
  NotifyEvent m_OnDblClick;
  MouseEvent m_OnMouseDown;
  MouseEvent m_OnMouseUp;
  MouseMoveEvent m_OnMouseMove;
  NotifyEvent m_OnMouseEnter;
  NotifyEvent m_OnMouseLeave;
  KeyEvent m_OnKeyDown;
  NotifyEvent m_OnResize;
  NotifyEvent m_OnEnter;
  NotifyEvent m_OnExit;
};

}  // namespace platform::ui
