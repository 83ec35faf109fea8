// Text input for the library's forms: an edit and a memo of the library's own, the clipboard
// popup menu (Cut, Copy, Paste, Delete, Clear, Select All) that every base form offers on
// its edit and memo controls, and two layout classes. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "forms/jexxpopupmenu.h"
#include "platform/ui/basiccontrols.h"
#include "platform/ui/control.h"
#include "platform/ui/form.h"
#include "platform/ui/textcontrols.h"

class CJexXEditPopupMenu;

// A form that offers the clipboard popup menu on its edit and memo controls (the base form).
class CJexXEditPopupMenuHost {
 public:
  // The form's clipboard menu, or null when it has none.
  virtual CJexXEditPopupMenu *GetEditPopupMenu() const = 0;

 protected:
  ~CJexXEditPopupMenuHost() = default;
};

// The first object that is a C, walking the parent chain from the object itself (with
// includeSelf) or from its parent; null when none is.
template <class C>
C *FindParentOfClass(platform::ui::Component *object, bool includeSelf) {
  platform::ui::Component *c = object == nullptr ? nullptr : includeSelf ? object : object->GetParent();
  for (; c != nullptr; c = c->GetParent())
    if (auto *found = dynamic_cast<C *>(c)) return found;
  return nullptr;
}

// The control under the mouse on the form, or null (also when the platform offers no mouse
// service).
platform::ui::Control *GetControlUnderMouse(platform::ui::Form *form);

// Gives an edit or memo the clipboard menu of the nearest base form above it (not counting
// the control itself); a control not yet on such a form gets nothing.
void AttachEditPopupMenu(platform::ui::Control *control);

// The menu that edits and memos carry as their context menu: it has no items; opening it
// opens the clipboard popup at the mouse instead.
class CJexXEmptyPopupMenu : public platform::ui::PopupMenu {
 public:
  // The owner becomes its parent. The popup is not owned.
  CJexXEmptyPopupMenu(platform::ui::Component *owner, CJexXPopupMenu *popup);

 protected:
  void DoPopup() override;

 private:
  CJexXPopupMenu *m_Popup;
};

// Captions of the clipboard menu (translated).
inline constexpr const char *kClipboardCut = "CJexXBaseControls.Clipboard.MenuItem->Cut";
inline constexpr const char *kClipboardCopy = "CJexXBaseControls.Clipboard.MenuItem->Copy";
inline constexpr const char *kClipboardPaste = "CJexXBaseControls.Clipboard.MenuItem->Paste";
inline constexpr const char *kClipboardDelete = "CJexXBaseControls.Clipboard.MenuItem->Delete";
inline constexpr const char *kClipboardClear = "CJexXBaseControls.Clipboard.MenuItem->Clear";
inline constexpr const char *kClipboardSelectAll = "CJexXBaseControls.Clipboard.MenuItem->Select All";

// A base form's clipboard menu: the popup, placed on the form, and the trigger that its
// edits and memos carry.
class CJexXEditPopupMenu {
 public:
  explicit CJexXEditPopupMenu(platform::ui::Form *form);
  // Deletes the popup and frees the trigger.
  virtual ~CJexXEditPopupMenu();
  CJexXEditPopupMenu(const CJexXEditPopupMenu &) = delete;
  CJexXEditPopupMenu &operator=(const CJexXEditPopupMenu &) = delete;

  CJexXPopupMenu *GetPopup() const { return m_Popup.get(); }
  // Null once the form has freed it.
  CJexXEmptyPopupMenu *GetTrigger() const { return m_Trigger.Get(); }

  // Runs before the popup shows: the edit or memo under the mouse becomes the form's active
  // control, the items are made on the first showing, and each is enabled only when it can
  // act on that control.
  void Refresh();
  // The items' actions, on the form's active control when it is an edit or memo. Each one
  // that changes the text needs an editable control (not read-only, enabled); Copy and Cut
  // refuse a password edit.
  void Cut();
  void Copy();
  void Paste();
  void Delete();
  void Clear();
  void SelectAll();

 private:
  platform::ui::Form *FindForm() const;
  platform::ui::TextControl *ActiveTextControl() const;

  std::unique_ptr<CJexXPopupMenu> m_Popup;
  platform::ui::Ref<CJexXEmptyPopupMenu> m_Trigger;
};

// The library's edit: tracks whether it was changed, forwards its events to handlers of its
// own, and carries the clipboard menu of its form.
class CJexXEdit : public platform::ui::Edit {
 public:
  // Made with the owner as its parent; takes the clipboard menu of its base form.
  explicit CJexXEdit(platform::ui::Component *owner);

  // The parent's absolute and bounds rectangles when the parent is a CJexXBaseLayout, else
  // all zero.
  virtual platform::ui::RectF GetParentAbsoluteRect() const;
  virtual platform::ui::RectF GetParentBoundsRect() const;

  // Set by every change.
  bool IsModified() const { return m_Modified; }
  platform::ui::Rectangle *GetMask() const { return m_Mask; }
  void SetChangeTrackingHandler(platform::ui::NotifyEvent handler) { m_OnChangeTracking = std::move(handler); }
  void SetChangeHandler(platform::ui::NotifyEvent handler) { m_OnChange = std::move(handler); }
  void SetKeyDownHandler(platform::ui::KeyEvent handler) { m_OnKeyDown = std::move(handler); }
  // Told when a key-down ends with the key still Enter.
  void SetReturnKeyHandler(std::function<void(platform::ui::Component *sender, uint16_t &key)> handler) {
    m_OnReturnKey = std::move(handler);
  }
  void SetEnterHandler(platform::ui::NotifyEvent handler) { m_OnEnter = std::move(handler); }
  void SetMouseUpHandler(platform::ui::MouseEvent handler) { m_OnMouseUp = std::move(handler); }

 private:
  bool m_Modified = false;
  platform::ui::Rectangle *m_Mask;
  platform::ui::NotifyEvent m_OnChangeTracking;
  platform::ui::NotifyEvent m_OnChange;
  platform::ui::KeyEvent m_OnKeyDown;
  std::function<void(platform::ui::Component *, uint16_t &)> m_OnReturnKey;
  platform::ui::NotifyEvent m_OnEnter;
  platform::ui::MouseEvent m_OnMouseUp;
};

// The library's memo.
class CJexXMemo : public platform::ui::Memo {
 public:
  explicit CJexXMemo(platform::ui::Component *owner) : platform::ui::Memo(owner) {}

  // The parent's absolute and bounds rectangles; all zero without a control parent.
  virtual platform::ui::RectF GetParentAbsoluteRect() const;
  virtual platform::ui::RectF GetParentBoundsRect() const;
};

// A layout made with the owner as its parent.
class CJexXLayout : public platform::ui::Layout {
 public:
  explicit CJexXLayout(platform::ui::Component *owner);
};

// The base of layouts that do not follow enabling: SetEnabled does nothing. Abstract.
class CJexXBaseLayout : public CJexXLayout {
 public:
  explicit CJexXBaseLayout(platform::ui::Component *owner) : CJexXLayout(owner) {}
  ~CJexXBaseLayout() override = 0;

  void SetEnabled(bool) override {}
};
