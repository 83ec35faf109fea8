/*
 * Lays out, positions and routes input to controls whose bounds are relative to their parent. A
 * size change in SetBounds moves anchored children, runs AlignControls over the aligned ones and
 * raises the resize event; an aligned control also tells its parent. Focus goes through the
 * nearest ControlRoot, hit testing tries children front to back, and input handlers run inside a
 * DispatchScope.
 */
#include "platform/ui/control.h"

#include "platform/ui/mainloop.h"

namespace platform::ui {

// Checks the object itself first, then each ancestor through GetParent; null when none is a
// ControlRoot.
ControlRoot *FindRoot(Component *object) {
  for (Component *c = object; c != nullptr; c = c->GetParent())
    if (auto *root = dynamic_cast<ControlRoot *>(c)) return root;
  return nullptr;
}

void AlignControls(Component *parent, RectF area) {
  // Each pass uses the area the earlier passes left: in an area of 0,0,100,100, a top child 20
  // high gets 0,0 to 100,20, and a client child then gets 0,20 to 100,100.
  const Align order[] = {Align::kTop, Align::kBottom, Align::kLeft, Align::kRight, Align::kClient};
  for (const Align align : order) {
    // A copy: a child's handlers may change the list.
    const std::vector<Component *> children = parent->GetChildren();
    for (Component *child : children) {
      auto *control = dynamic_cast<Control *>(child);
      if (control == nullptr || !control->IsVisible() || control->GetAlign() != align) continue;
      const Margins &m = control->GetMargins();
      const float width = control->GetWidth();
      const float height = control->GetHeight();
      switch (align) {
        case Align::kTop:
          control->SetBounds(area.left + m.left, area.top + m.top, area.Width() - m.left - m.right, height);
          area.top += m.top + height + m.bottom;
          break;
        case Align::kBottom:
          control->SetBounds(area.left + m.left, area.bottom - m.bottom - height, area.Width() - m.left - m.right,
                             height);
          area.bottom -= m.top + height + m.bottom;
          break;
        case Align::kLeft:
          control->SetBounds(area.left + m.left, area.top + m.top, width, area.Height() - m.top - m.bottom);
          area.left += m.left + width + m.right;
          break;
        case Align::kRight:
          control->SetBounds(area.right - m.right - width, area.top + m.top, width, area.Height() - m.top - m.bottom);
          area.right -= m.left + width + m.right;
          break;
        // Client does not shrink the area, so several client children share the same rectangle.
        case Align::kClient:
          control->SetBounds(area.left + m.left, area.top + m.top, area.Width() - m.left - m.right,
                             area.Height() - m.top - m.bottom);
          break;
        case Align::kNone:
          break;
      }
    }
  }
}

void PopupMenu::Popup(PointF screenPoint, Control *forControl) {
  m_PopupPoint = screenPoint;
  // Held as a Ref, so GetPopupComponent yields null once the control is freed.
  m_PopupComponent = forControl;
  DoPopup();
}

Control *PopupMenu::GetPopupComponent() const { return m_PopupComponent.Get(); }

void PopupMenu::DoPopup() { RaiseEvent(m_OnPopup, this); }

Control::Control(Component *owner) : Component(owner) {}

void Control::SetPosition(PointF position) { SetBounds(position.x, position.y, GetWidth(), GetHeight()); }

void Control::SetWidth(float width) { SetBounds(m_Bounds.left, m_Bounds.top, width, GetHeight()); }

void Control::SetHeight(float height) { SetBounds(m_Bounds.left, m_Bounds.top, GetWidth(), height); }

void Control::SetSize(float width, float height) { SetBounds(m_Bounds.left, m_Bounds.top, width, height); }

void Control::SetBounds(float x, float y, float width, float height) {
  const RectF bounds{x, y, x + width, y + height};
  // Setting the same bounds again does nothing, and the parent is not told either.
  if (bounds == m_Bounds) return;
  const float deltaWidth = width - GetWidth();
  const float deltaHeight = height - GetHeight();
  m_Bounds = bounds;
  // A pure move skips child layout and the resize event; only a size change needs them.
  if (deltaWidth != 0 || deltaHeight != 0) {
    MoveAnchoredChildren(deltaWidth, deltaHeight);
    Realign();
    Resized();
  }
  // An aligned control tells its parent even on a move, since the parent's layout decides where it
  // goes.
  if (m_Align != Align::kNone && GetParent() != nullptr) GetParent()->ChildrenChanged();
}

// Only unaligned children follow anchors; aligned ones are placed by Realign.
void Control::MoveAnchoredChildren(float deltaWidth, float deltaHeight) {
  const std::vector<Component *> children = GetChildren();
  for (Component *child : children) {
    auto *control = dynamic_cast<Control *>(child);
    if (control == nullptr || control->m_Align != Align::kNone) continue;
    const Anchors a = control->m_Anchors;
    RectF r = control->m_Bounds;
    // Right without left moves the child, and right with left stretches it: with left 10, right 30
    // and a parent 50 wider, right-only gives 60 to 80, and both give 10 to 80.
    if (a & kAnchorRight) {
      if (!(a & kAnchorLeft)) r.left += deltaWidth;
      r.right += deltaWidth;
    }
    if (a & kAnchorBottom) {
      if (!(a & kAnchorTop)) r.top += deltaHeight;
      r.bottom += deltaHeight;
    }
    control->SetBounds(r.left, r.top, r.Width(), r.Height());
  }
}

void Control::Realign() {
  // The flag makes a nested Realign during this layout return at once; while destroying, the
  // children are being freed and no layout is done.
  if (IsDestroying() || m_Realigning) return;
  m_Realigning = true;
  AlignControls(this, RectF{0, 0, GetWidth(), GetHeight()});
  m_Realigning = false;
}

void Control::Resized() { RaiseEvent(m_OnResize, this); }

PointF Control::LocalToAbsolute(PointF point) const {
  // Adds the offset of this control and of each Control ancestor up to the first non-Control:
  // local 1,1 in a child at 5,5 of a parent at 10,20 gives 16,26.
  for (const Component *c = this; c != nullptr; c = c->GetParent()) {
    const auto *control = dynamic_cast<const Control *>(c);
    if (control == nullptr) break;
    point.x += control->m_Bounds.left;
    point.y += control->m_Bounds.top;
  }
  return point;
}

PointF Control::AbsoluteToLocal(PointF point) const {
  const PointF origin = LocalToAbsolute(PointF{});
  return PointF{point.x - origin.x, point.y - origin.y};
}

RectF Control::GetAbsoluteRect() const {
  const PointF origin = LocalToAbsolute(PointF{});
  return RectF{origin.x, origin.y, origin.x + GetWidth(), origin.y + GetHeight()};
}

void Control::SetAlign(Align align) {
  if (align == m_Align) return;
  m_Align = align;
  if (GetParent() != nullptr) GetParent()->ChildrenChanged();
}

void Control::SetMargins(const Margins &margins) {
  m_Margins = margins;
  if (m_Align != Align::kNone && GetParent() != nullptr) GetParent()->ChildrenChanged();
}

void Control::SetVisible(bool visible) {
  if (visible == m_Visible) return;
  m_Visible = visible;
  if (m_Align != Align::kNone && GetParent() != nullptr) GetParent()->ChildrenChanged();
}

void Control::SetEnabled(bool enabled) { m_Enabled = enabled; }

// A disabled control anywhere up the Control chain makes this one disabled too.
bool Control::IsAbsoluteEnabled() const {
  for (const Component *c = this; c != nullptr; c = c->GetParent()) {
    const auto *control = dynamic_cast<const Control *>(c);
    if (control == nullptr) break;
    if (!control->m_Enabled) return false;
  }
  return true;
}

bool Control::SetFocus() {
  // Focus needs the control to accept it, the whole enabled chain and a ControlRoot above;
  // otherwise the result is false and the active control is unchanged.
  if (!m_CanFocus || !IsAbsoluteEnabled()) return false;
  ControlRoot *root = FindRoot(this);
  if (root == nullptr) return false;
  root->SetActiveControl(this);
  return true;
}

bool Control::IsFocused() const {
  ControlRoot *root = FindRoot(const_cast<Control *>(this));
  return root != nullptr && root->GetActiveControl() == this;
}

void Control::FocusEntered() { RaiseEvent(m_OnEnter, this); }

void Control::FocusLeft() { RaiseEvent(m_OnExit, this); }

Control *Control::ObjectAtPoint(PointF absolutePoint) {
  if (!m_Visible || !GetAbsoluteRect().Contains(absolutePoint)) return nullptr;
  const std::vector<Component *> &children = GetChildren();
  // The last child is frontmost, so children are tried from the back of the list, and the first
  // hit, however deep, wins.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    auto *control = dynamic_cast<Control *>(*it);
    if (control == nullptr) continue;
    if (Control *found = control->ObjectAtPoint(absolutePoint)) return found;
  }
  // With hit testing off, as for Layout and Label, the point falls through to the parent.
  return m_HitTest ? this : nullptr;
}

void Control::Click() {
  DispatchScope scope;
  if (IsAbsoluteEnabled()) RaiseEvent(m_OnClick, this);
}

void Control::DblClick() {
  DispatchScope scope;
  if (IsAbsoluteEnabled()) RaiseEvent(m_OnDblClick, this);
}

void Control::MouseDown(MouseButton button, ShiftState shift, float x, float y) {
  DispatchScope scope;
  RaiseEvent(m_OnMouseDown, this, button, shift, x, y);
}

void Control::MouseUp(MouseButton button, ShiftState shift, float x, float y) {
  DispatchScope scope;
  // The Ref becomes null if the mouse-up handler frees this control, and then no popup is shown.
  Ref<Control> self(this);
  RaiseEvent(m_OnMouseUp, this, button, shift, x, y);
  if (button != MouseButton::kRight || !self || GetPopupMenu() == nullptr) return;
  PointF point = LocalToAbsolute(PointF{x, y});
  // The local point becomes absolute, then screen coordinates when a root is found; without a root
  // the absolute point is used.
  if (ControlRoot *root = FindRoot(this)) point = root->ClientToScreen(point);
  GetPopupMenu()->Popup(point, this);
}

void Control::MouseMove(ShiftState shift, float x, float y) {
  DispatchScope scope;
  RaiseEvent(m_OnMouseMove, this, shift, x, y);
}

void Control::MouseEnter() {
  DispatchScope scope;
  RaiseEvent(m_OnMouseEnter, this);
}

void Control::MouseLeave() {
  DispatchScope scope;
  RaiseEvent(m_OnMouseLeave, this);
}

void Control::KeyDown(uint16_t &key, char32_t &keyChar, ShiftState shift) {
  DispatchScope scope;
  RaiseEvent(m_OnKeyDown, this, key, keyChar, shift);
}

}  // namespace platform::ui
