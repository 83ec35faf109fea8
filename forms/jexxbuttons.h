// Buttons and the button bar: library objects around the platform's buttons, laid out in a
// host layout by flags, margin and spacing, spread over pages when they do not fit, with
// their clicks routed to one callback. The bar performs pager steps and on-screen keyboard
// keys itself for buttons with reserved names. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/jexxlist.h"
#include "foundation/jexxvariant.h"
#include "platform/ui/basiccontrols.h"

// A rectangle of whole numbers: left, top, right, bottom.
struct CJexXRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const CJexXRect &) const = default;
};

// A button of a bar. Owns its platform control (null when making it failed); every
// operation does nothing, or answers false, "" or null, without one.
class CJexXButtonBase {
 public:
  CJexXButtonBase() = default;
  // Frees the control when there is one.
  virtual ~CJexXButtonBase();
  CJexXButtonBase(const CJexXButtonBase &) = delete;
  CJexXButtonBase &operator=(const CJexXButtonBase &) = delete;

  // Whether the control may take the focus.
  virtual bool CanFocusControl() const = 0;
  virtual std::string GetCaption() const = 0;
  virtual void SetCaption(const std::string &caption) = 0;
  // Runs the control's click handler with the sender, when the control is enabled and
  // has one.
  virtual void Click(platform::ui::Component *sender) = 0;
  virtual void SetOnClick(platform::ui::NotifyEvent handler) = 0;
  virtual void SetOnDblClick(platform::ui::NotifyEvent handler) = 0;
  virtual void Repaint() = 0;

  // The control exists and is a C.
  template <class C>
  bool IsControlOf() const {
    return dynamic_cast<C *>(GetControl()) != nullptr;
  }
  platform::ui::Button *GetControl() const { return m_Control.Get(); }
  // Hands the control over to the caller; the button keeps none.
  platform::ui::Button *TakeControl();

  // Stores the bounds and gives them to the control; a negative width moves the left edge
  // by it and becomes positive, a negative height likewise the top edge. Only with a control.
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
  void SetBoundsRect(const CJexXRect &rect) {
    SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  }
  int32_t GetLeft() const { return m_Left; }
  int32_t GetTop() const { return m_Top; }
  int32_t GetWidth() const { return m_Width; }
  int32_t GetHeight() const { return m_Height; }
  // Asks the control to take the focus.
  void Focus();
  void SetVisible(bool visible);

  const std::string &GetName() const { return m_Name; }
  void SetName(const std::string &name) { m_Name = name; }
  // The name equals the text, ASCII letters compared without case.
  bool IsName(const std::string &text) const;
  // The name begins with the prefix, compared the same way.
  bool NameStartsWith(const std::string &prefix) const;

  int32_t GetTag() const { return m_Tag; }
  void SetTag(int32_t tag) { m_Tag = tag; }
  // A value free for the bar's user.
  CJexXVariant &GetUserValue() { return m_UserValue; }

 protected:
  void SetControl(platform::ui::Button *control) { m_Control = control; }

 private:
  int32_t m_Tag = -1;
  platform::ui::Ref<platform::ui::Button> m_Control;
  int32_t m_Left = 0;
  int32_t m_Top = 0;
  int32_t m_Width = 16;
  int32_t m_Height = 16;
  CJexXVariant m_UserValue;
  std::string m_Name;
};

// A button whose control is a corner button, made without owner and hidden. Whether it
// may take the focus is the flag it is made with: the dialogs focus their default button.
class CJexXCornerButton : public CJexXButtonBase {
 public:
  explicit CJexXCornerButton(bool canFocus);

  bool CanFocusControl() const override { return m_AllowFocus; }
  std::string GetCaption() const override;
  void SetCaption(const std::string &caption) override;
  void Click(platform::ui::Component *sender) override;
  void SetOnClick(platform::ui::NotifyEvent handler) override;
  void SetOnDblClick(platform::ui::NotifyEvent handler) override;
  // Nothing draws in this model.
  void Repaint() override {}

 private:
  bool m_AllowFocus;
};

// Layout flags of a bar.
inline constexpr uint32_t kButtonsKeepSize = 0x1;      // own width and height; no centring
inline constexpr uint32_t kButtonsKeepPosition = 0x2;  // own position too (same size rule)
inline constexpr uint32_t kButtonsGrid = 0x4;          // cells from the rows and columns
inline constexpr uint32_t kButtonsOneRow = 0x8;        // one row of as many columns as buttons
inline constexpr uint32_t kButtonsOneColumn = 0x10;    // one column of as many rows as buttons

// Reserved button names that the bar handles itself (compared without ASCII case).
inline constexpr const char *kTouchPagerPrior = "touch_cmd_pager_prior";
inline constexpr const char *kTouchPagerNext = "touch_cmd_pager_next";
inline constexpr const char *kTouchPagerFirst = "touch_cmd_pager_first";
inline constexpr const char *kTouchPagerLast = "touch_cmd_pager_last";
inline constexpr const char *kVirtualKeyCharPrefix = "virtual_key_char_";

// Told of every click the bar does not handle itself: the button and whether it was a
// double click. The answer is not used by the bar.
using JexXButtonClickCallback = std::function<bool(CJexXButtonBase *button, bool doubleClick)>;

class CJexXButtons {
 public:
  // No buttons; the area is the host's (use-host-size), margin 5, spacing 3, no flags, one
  // row and one column, no pages. The host must outlive the bar's buttons.
  CJexXButtons(platform::ui::Control *host, JexXButtonClickCallback callback);
  virtual ~CJexXButtons();
  CJexXButtons(const CJexXButtons &) = delete;
  CJexXButtons &operator=(const CJexXButtons &) = delete;

  // Frees every button's control (taken out of the host) and every button.
  void Clear();
  // Takes the button: its control joins the host and its clicks come to the bar. A button
  // without a control is refused (false; the caller keeps it).
  [[nodiscard]] bool Add(CJexXButtonBase *button);
  int32_t Count() const { return m_Buttons.GetCount(); }
  // Null outside 0 .. count - 1.
  CJexXButtonBase *Get(int32_t index) const { return m_Buttons.Get(index); }
  // Focuses the button when it is in the bar.
  bool Focus(CJexXButtonBase *button);
  // The first button with the name (IsName), or null.
  CJexXButtonBase *FindByName(const std::string &name) const;

  // The area the buttons are laid out in: the host's (truncated) with use-host-size, else
  // the area member.
  CJexXRect GetArea() const;
  // Sizes and places the buttons by the flags; shows those on the current page and hides
  // the others. An empty bar does nothing.
  void Arrange();
  // Handles a reserved name itself: the pager steps (clicks and double clicks) and the
  // keyboard keys (single clicks). True when it did.
  bool HandleTouchCommand(CJexXButtonBase *button, bool doubleClick);

  void SetFlags(uint32_t flags) { m_Flags = flags; }
  uint32_t GetFlags() const { return m_Flags; }
  void SetMargin(int32_t margin) { m_Margin = margin; }
  void SetSpacing(int32_t spacing) { m_Spacing = spacing; }
  void SetGrid(int32_t rows, int32_t columns) {
    m_Rows = rows;
    m_Columns = columns;
  }
  void SetArea(const CJexXRect &area) { m_Area = area; }
  void SetUseHostSize(bool useHostSize) { m_UseHostSize = useHostSize; }
  // Where the keyboard keys type; null: the active control of the active form.
  void SetTargetControl(platform::ui::Control *control) { m_TargetControl = control; }
  void SetPageCount(int32_t count) { m_PageCount = count; }
  int32_t GetPageCount() const { return m_PageCount; }
  int32_t GetCurrentPage() const { return m_CurrentPage; }
  void SetCurrentPage(int32_t page) { m_CurrentPage = page; }

 private:
  void OnButtonClick(platform::ui::Component *sender);
  void OnButtonDblClick(platform::ui::Component *sender);
  // The first button whose control is the sender (or, with orParent, the sender's parent).
  CJexXButtonBase *FindByControl(platform::ui::Component *sender, bool orParent) const;
  // The page a pager command asks for, kept within 0 .. page count - 1 (0 without pages).
  int32_t PageWithin(int32_t page) const;
  bool HandleKeyboardCommand(CJexXButtonBase *button);

  CJexXArray<CJexXButtonBase *> m_Buttons;
  platform::ui::Ref<platform::ui::Control> m_Host;
  CJexXRect m_Area;
  bool m_UseHostSize = true;
  int32_t m_Margin = 5;
  int32_t m_Spacing = 3;
  platform::ui::Ref<platform::ui::Control> m_TargetControl;
  uint32_t m_Flags = 0;
  int32_t m_Rows = 1;
  int32_t m_Columns = 1;
  int32_t m_PageCount = 0;
  int32_t m_CurrentPage = 0;
  JexXButtonClickCallback m_ClickCallback;
};
