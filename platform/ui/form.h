// Forms of the UI model, the screen that holds them and the application object. A form is
// the root of a tree of controls laid out in its client area, which here is the whole form
// (no frame). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/control.h"

namespace platform::ui {

// Where a form goes when it is shown: where it was put, or the centre of the screen.
enum class FormPosition { kDesigned, kScreenCenter };
enum class WindowState { kNormal, kMaximized };
enum class BorderStyle { kNone, kSingle, kSizeable };

using BorderIcons = uint32_t;
inline constexpr BorderIcons kBorderIconSystemMenu = 1;
inline constexpr BorderIcons kBorderIconMinimize = 2;
inline constexpr BorderIcons kBorderIconMaximize = 4;

// What closing does with the form: nothing, hide it, or hide it and release it.
enum class CloseAction { kNone, kHide, kFree };

using ModalResult = int32_t;
inline constexpr ModalResult kModalResultNone = 0;
inline constexpr ModalResult kModalResultCancel = 2;

using CloseEvent = std::function<void(Component *sender, CloseAction &action)>;
using VirtualKeyboardEvent = std::function<void(Component *sender, bool keyboardVisible, const RectF &bounds)>;

class Form : public Component, public ControlRoot {
 public:
  // Hidden, 640 x 480 at (0, 0), designed position, sizeable, every border icon. Forms are
  // made with CreateForm, which raises OnCreate once the constructors have run.
  explicit Form(Component *owner);
  ~Form() override;

  // Raises OnCreate. Called once, by CreateForm.
  void AfterConstruction();

  const std::string &GetCaption() const { return m_Caption; }
  void SetCaption(const std::string &caption) { m_Caption = caption; }

  // The window's place and size; a maximized form covers the screen, and its normal place
  // and size come back when it is restored.
  int32_t GetLeft() const;
  int32_t GetTop() const;
  int32_t GetWidth() const;
  int32_t GetHeight() const;
  // Set the normal window's place and size (OnResize when the size shown changes).
  void SetLeft(int32_t left) { SetBounds(left, m_Top, m_Width, m_Height); }
  void SetTop(int32_t top) { SetBounds(m_Left, top, m_Width, m_Height); }
  void SetWidth(int32_t width) { SetBounds(m_Left, m_Top, width, m_Height); }
  void SetHeight(int32_t height) { SetBounds(m_Left, m_Top, m_Width, height); }
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
  FormPosition GetPosition() const { return m_Position; }
  void SetPosition(FormPosition position) { m_Position = position; }
  WindowState GetWindowState() const { return m_WindowState; }
  void SetWindowState(WindowState state);
  BorderStyle GetBorderStyle() const { return m_BorderStyle; }
  void SetBorderStyle(BorderStyle style) { m_BorderStyle = style; }
  BorderIcons GetBorderIcons() const { return m_BorderIcons; }
  void SetBorderIcons(BorderIcons icons) { m_BorderIcons = icons; }

  bool IsVisible() const { return m_Visible; }
  // Shows the form in front of the others (at the screen's centre for that position),
  // raising OnShow when it was hidden, then OnActivate.
  void Show();
  void Hide();
  // Shows the form and runs a modal loop (platform/ui/mainloop.h) until it is hidden or
  // released; a quit message that ends the loop first closes the form. Returns the modal
  // result, which closing sets to kModalResultCancel when it is still kModalResultNone.
  ModalResult ShowModal();
  bool IsModal() const { return m_Modal; }
  ModalResult GetModalResult() const { return m_ModalResult; }
  void SetModalResult(ModalResult result) { m_ModalResult = result; }

  // Closes the form: CloseQuery must agree, OnClose chooses the action (kHide unless it
  // changes it), and kFree releases the form after hiding it. A form that is closing
  // already, released or being freed is left alone.
  void Close();
  // May the form close? True here.
  virtual bool CloseQuery();
  // Frees the form once the event that asked for it has returned (ReleaseLater).
  void Release();

  // The platform's close of the window itself (title bar, system menu): Close in a dispatch.
  void SystemClose();
  // A key pressed while the form is active, in a dispatch: OnKeyDown first, then the
  // focused control when the key was not consumed (set to 0).
  void KeyDown(uint16_t &key, char32_t &keyChar, ShiftState shift);
  // The on-screen keyboard appeared or went, covering bounds (screen coordinates).
  void VirtualKeyboardShown(const RectF &bounds);
  void VirtualKeyboardHidden(const RectF &bounds);

  // The front-most control at a screen point (see Control::ObjectAtPoint), or null.
  Control *ObjectAtPoint(PointF screenPoint);

  Control *GetActiveControl() const override { return m_ActiveControl.Get(); }
  void SetActiveControl(Control *control) override;
  PointF ClientToScreen(PointF point) const override;

  void ChildrenChanged() override { Realign(); }

  void SetOnCreate(NotifyEvent handler) { m_OnCreate = std::move(handler); }
  void SetOnDestroy(NotifyEvent handler) { m_OnDestroy = std::move(handler); }
  void SetOnShow(NotifyEvent handler) { m_OnShow = std::move(handler); }
  void SetOnActivate(NotifyEvent handler) { m_OnActivate = std::move(handler); }
  void SetOnClose(CloseEvent handler) { m_OnClose = std::move(handler); }
  void SetOnKeyDown(KeyEvent handler) { m_OnKeyDown = std::move(handler); }
  void SetOnResize(NotifyEvent handler) { m_OnResize = std::move(handler); }
  void SetOnFocusChanged(NotifyEvent handler) { m_OnFocusChanged = std::move(handler); }
  void SetOnVirtualKeyboardShown(VirtualKeyboardEvent handler) { m_OnKeyboardShown = std::move(handler); }
  void SetOnVirtualKeyboardHidden(VirtualKeyboardEvent handler) { m_OnKeyboardHidden = std::move(handler); }

 protected:
  // Raises OnDestroy.
  void BeforeDestruction() override;

 private:
  void Realign();

  std::string m_Caption;
  int32_t m_Left = 0;
  int32_t m_Top = 0;
  int32_t m_Width = 640;
  int32_t m_Height = 480;
  FormPosition m_Position = FormPosition::kDesigned;
  WindowState m_WindowState = WindowState::kNormal;
  BorderStyle m_BorderStyle = BorderStyle::kSizeable;
  BorderIcons m_BorderIcons = kBorderIconSystemMenu | kBorderIconMinimize | kBorderIconMaximize;
  bool m_Visible = false;
  bool m_Modal = false;
  bool m_Closing = false;
  bool m_Realigning = false;
  ModalResult m_ModalResult = kModalResultNone;
  Ref<Control> m_ActiveControl;
  NotifyEvent m_OnCreate;
  NotifyEvent m_OnDestroy;
  NotifyEvent m_OnShow;
  NotifyEvent m_OnActivate;
  CloseEvent m_OnClose;
  KeyEvent m_OnKeyDown;
  NotifyEvent m_OnResize;
  NotifyEvent m_OnFocusChanged;
  VirtualKeyboardEvent m_OnKeyboardShown;
  VirtualKeyboardEvent m_OnKeyboardHidden;
};

// Makes a form: the constructor with the arguments, then AfterConstruction (OnCreate). What
// the constructor or OnCreate throws reaches the caller; a form made already is freed.
template <class T, class... Args>
T *CreateForm(Args &&...args) {
  T *form = new T(std::forward<Args>(args)...);
  try {
    form->AfterConstruction();
  } catch (...) {
    Free(form);
    throw;
  }
  return form;
}

// Screen sizes of the model when nothing else is set.
inline constexpr int32_t kDefaultScreenWidth = 1920;
inline constexpr int32_t kDefaultScreenHeight = 1080;

// The screen: its size and the forms on it, back to front.
class Screen {
 public:
  int32_t GetWidth() const { return m_Width; }
  int32_t GetHeight() const { return m_Height; }
  void SetSize(int32_t width, int32_t height);
  // Every existing form, back to front.
  const std::vector<Form *> &GetForms() const { return m_Forms; }
  // The front-most visible form, or null.
  Form *GetActiveForm() const;

 private:
  friend class Form;
  int32_t m_Width = kDefaultScreenWidth;
  int32_t m_Height = kDefaultScreenHeight;
  std::vector<Form *> m_Forms;
};

Screen &GetScreen();

// The application object: its main form and its own window, which the platform makes
// visible.
class Application {
 public:
  // Null when there is none (cleared when it is freed).
  Form *GetMainForm() const { return m_MainForm.Get(); }
  void SetMainForm(Form *form) { m_MainForm = form; }
  // The application window's handle: never 0.
  uintptr_t GetHandle() const;
  bool IsWindowVisible() const { return m_WindowVisible; }
  void SetWindowVisible(bool visible) { m_WindowVisible = visible; }
  // Handles what is pending on the main loop now (RunDueWork), without waiting.
  void HandleMessage();

 private:
  Ref<Form> m_MainForm;
  bool m_WindowVisible = true;
};

Application &GetApplication();

}  // namespace platform::ui
