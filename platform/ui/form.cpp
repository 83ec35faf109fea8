/*
 * Forms, the screen and the application object. Each form puts itself on the screen's
 * back-to-front list when it is made and takes itself off when it is destroyed. The geometry
 * getters stand in the screen's size for a maximized form. Any change in the size shown lays out
 * the children over the whole form and raises OnResize. Show, ShowModal and Close carry a form
 * through being shown, run modally, hidden and released, guarding against handlers that free the
 * form midway. Input entry points open a DispatchScope.
 */
#include "platform/ui/form.h"

#include <algorithm>

#include "platform/ui/mainloop.h"

namespace platform::ui {

namespace {

// Any value that no window handle of a real system would have at first sight; never 0.
constexpr uintptr_t kApplicationHandle = 0x10001;

// The list runs back to front, so the end is the front. A form already listed is moved there, and
// one not listed is simply appended.
void MoveToFront(std::vector<Form *> &forms, Form *form) {
  const auto it = std::find(forms.begin(), forms.end(), form);
  if (it != forms.end()) forms.erase(it);
  forms.push_back(form);
}

}  // namespace

// A new form goes to the front end of the list but stays hidden, so GetActiveForm ignores it until
// it is shown.
Form::Form(Component *owner) : Component(owner) { GetScreen().m_Forms.push_back(this); }

Form::~Form() {
  auto &forms = GetScreen().m_Forms;
  // The constructor's entry is still there (MoveToFront only reorders), so find does not return
  // end.
  forms.erase(std::find(forms.begin(), forms.end(), this));
}

void Form::AfterConstruction() { RaiseEvent(m_OnCreate, this); }

void Form::BeforeDestruction() { RaiseEvent(m_OnDestroy, this); }

// When maximized, the stored normal place and size are ignored, not overwritten; restoring brings
// them back.
int32_t Form::GetLeft() const { return m_WindowState == WindowState::kMaximized ? 0 : m_Left; }

int32_t Form::GetTop() const { return m_WindowState == WindowState::kMaximized ? 0 : m_Top; }

int32_t Form::GetWidth() const {
  return m_WindowState == WindowState::kMaximized ? GetScreen().GetWidth() : m_Width;
}

int32_t Form::GetHeight() const {
  return m_WindowState == WindowState::kMaximized ? GetScreen().GetHeight() : m_Height;
}

// Compares the size shown before and after. On a 1920 x 1080 screen, a maximized form given 800 x
// 600 still shows 1920 x 1080, so nothing is laid out or raised. A pure move raises nothing
// either.
void Form::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  const int32_t oldWidth = GetWidth();
  const int32_t oldHeight = GetHeight();
  m_Left = left;
  m_Top = top;
  m_Width = width;
  m_Height = height;
  if (GetWidth() != oldWidth || GetHeight() != oldHeight) {
    Realign();
    RaiseEvent(m_OnResize, this);
  }
}

// A 640 x 480 form maximized on a 1920 x 1080 screen is laid out again and raises OnResize. If its
// normal size already equals the screen's, nothing is raised.
void Form::SetWindowState(WindowState state) {
  if (state == m_WindowState) return;
  const int32_t oldWidth = GetWidth();
  const int32_t oldHeight = GetHeight();
  m_WindowState = state;
  if (GetWidth() != oldWidth || GetHeight() != oldHeight) {
    Realign();
    RaiseEvent(m_OnResize, this);
  }
}

void Form::Realign() {
  // Skips a form being destroyed and any Realign reached again while AlignControls runs. The
  // client area is the whole form, starting at (0, 0).
  if (IsDestroying() || m_Realigning) return;
  m_Realigning = true;
  AlignControls(this, RectF{0, 0, static_cast<float>(GetWidth()), static_cast<float>(GetHeight())});
  m_Realigning = false;
}

void Form::Show() {
  if (m_Position == FormPosition::kScreenCenter) {
    // Centring uses the normal size. On 1920 x 1080, a 640 x 480 form goes to (640, 300); a form
    // larger than the screen gets a negative place.
    m_Left = (GetScreen().GetWidth() - m_Width) / 2;
    m_Top = (GetScreen().GetHeight() - m_Height) / 2;
  }
  MoveToFront(GetScreen().m_Forms, this);
  // OnShow is raised only on the hidden-to-shown change, while OnActivate is raised on every Show.
  if (!m_Visible) {
    m_Visible = true;
    RaiseEvent(m_OnShow, this);
  }
  RaiseEvent(m_OnActivate, this);
}

void Form::Hide() { m_Visible = false; }

// self becomes null if the form is freed during the loop. closed then also counts hidden or
// already released forms. If a quit ends the loop with the form still open, the form is closed and
// also hidden, even when CloseQuery or OnClose declined.
ModalResult Form::ShowModal() {
  Ref<Form> self(this);
  m_Modal = true;
  m_ModalResult = kModalResultNone;
  Show();
  const auto closed = [&self] { return !self || !self->IsVisible() || IsReleased(self.Get()); };
  if (!RunModalLoop(closed) && !closed()) {
    Close();
    if (self) Hide();
  }
  // A freed form must not touch its members, so it returns kModalResultCancel at once.
  if (!self) return kModalResultCancel;
  m_Modal = false;
  return m_ModalResult != kModalResultNone ? m_ModalResult : kModalResultCancel;
}

bool Form::CloseQuery() { return true; }

void Form::Close() {
  // m_Closing stops a Close made from CloseQuery or OnClose from starting a second close.
  if (m_Closing || IsReleased(this) || IsDestroying()) return;
  Ref<Form> self(this);
  m_Closing = true;
  if (!CloseQuery()) {
    if (self) m_Closing = false;
    return;
  }
  CloseAction action = CloseAction::kHide;
  RaiseEvent(m_OnClose, this, action);
  // OnClose may have freed the form, so it returns before touching members.
  if (!self) return;
  if (action != CloseAction::kNone) {
    Hide();
    // Only an unset modal result becomes Cancel, so a SetModalResult made before closing wins.
    if (m_Modal && m_ModalResult == kModalResultNone) m_ModalResult = kModalResultCancel;
    if (action == CloseAction::kFree) Release();
  }
  // Reached even after a kFree Release, since that only queues the freeing.
  m_Closing = false;
}

void Form::Release() { ReleaseLater(this); }

void Form::SystemClose() {
  DispatchScope scope;
  Close();
}

// OnKeyDown may free the form, consume the key by setting it to 0, or rewrite it. The focused
// control gets the key and character as the handler left them.
void Form::KeyDown(uint16_t &key, char32_t &keyChar, ShiftState shift) {
  DispatchScope scope;
  Ref<Form> self(this);
  RaiseEvent(m_OnKeyDown, this, key, keyChar, shift);
  if (self && key != 0 && GetActiveControl() != nullptr) GetActiveControl()->KeyDown(key, keyChar, shift);
}

void Form::VirtualKeyboardShown(const RectF &bounds) {
  DispatchScope scope;
  RaiseEvent(m_OnKeyboardShown, this, true, bounds);
}

void Form::VirtualKeyboardHidden(const RectF &bounds) {
  DispatchScope scope;
  RaiseEvent(m_OnKeyboardHidden, this, false, bounds);
}

Control *Form::ObjectAtPoint(PointF screenPoint) {
  // Screen to client: subtract the form's shown place, which is (0, 0) when maximized. Children
  // are searched from the last one, which is front-most, and components that are not controls are
  // skipped.
  const PointF point{screenPoint.x - static_cast<float>(GetLeft()), screenPoint.y - static_cast<float>(GetTop())};
  const std::vector<Component *> &children = GetChildren();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    auto *control = dynamic_cast<Control *>(*it);
    if (control == nullptr) continue;
    if (Control *found = control->ObjectAtPoint(point)) return found;
  }
  return nullptr;
}

// The new control is stored before either notification, so FocusLeft and FocusEntered already see
// it as active. OnFocusChanged comes last, matching the order "exit a", "enter b", "changed".
// Setting the current control again raises nothing.
void Form::SetActiveControl(Control *control) {
  Control *old = m_ActiveControl.Get();
  if (old == control) return;
  m_ActiveControl = control;
  if (old != nullptr) old->FocusLeft();
  if (control != nullptr) control->FocusEntered();
  RaiseEvent(m_OnFocusChanged, this);
}

PointF Form::ClientToScreen(PointF point) const {
  // The inverse of ObjectAtPoint's conversion: with no frame, the client origin is the form's
  // top-left corner.
  return PointF{point.x + static_cast<float>(GetLeft()), point.y + static_cast<float>(GetTop())};
}

// Only stores the size. Maximized forms read it on their next GetWidth, but none is laid out again
// or told.
void Screen::SetSize(int32_t width, int32_t height) {
  m_Width = width;
  m_Height = height;
}

// Searches from the front end, skipping hidden forms.
Form *Screen::GetActiveForm() const {
  for (auto it = m_Forms.rbegin(); it != m_Forms.rend(); ++it)
    if ((*it)->IsVisible()) return *it;
  return nullptr;
}

Screen &GetScreen() {
  // Never destroyed: forms may still be freed while the process exits.
  static Screen *screen = new Screen;
  return *screen;
}

uintptr_t Application::GetHandle() const { return kApplicationHandle; }

void Application::HandleMessage() { RunDueWork(); }

// Built on the first call and never destroyed, like the screen.
Application &GetApplication() {
  static Application *application = new Application;
  return *application;
}

}  // namespace platform::ui
