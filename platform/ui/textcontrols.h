// Text input controls of the UI model: a one-line edit and a memo. Positions and lengths
// (caret, selection) count UTF-16 code units, as the platform's do. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/basiccontrols.h"
#include "platform/ui/control.h"

namespace platform::ui {

// What the edit and the memo share. The control holds a "content" child that fills it and
// takes the hits, so the object under the mouse over a text control is that child and its
// parent is the text control.
class TextControl : public Control {
 public:
  explicit TextControl(Component *owner);

  std::string GetText() const;
  // Replaces the whole text; the selection is cleared and the caret goes to the end.
  void SetText(const std::string &text);
  // Text length in UTF-16 code units.
  int32_t GetTextLength() const { return static_cast<int32_t>(m_Text.size()); }

  int32_t GetCaretPosition() const { return m_Caret; }
  // Moves the caret (clamped to the text) and clears the selection.
  void SetCaretPosition(int32_t position);
  int32_t GetSelStart() const { return m_SelStart; }
  int32_t GetSelLength() const { return m_SelLength; }
  // Selects length units from start (both clamped to the text); the caret goes to the
  // selection's end.
  void SetSelection(int32_t start, int32_t length);
  std::string GetSelText() const;
  void SelectAll() { SetSelection(0, GetTextLength()); }

  // Replaces length units from start (both clamped to the text) by the text; the selection
  // is cleared and the caret goes to the end of the inserted text.
  void ReplaceRange(int32_t start, int32_t length, const std::string &text);

  bool IsReadOnly() const { return m_ReadOnly; }
  void SetReadOnly(bool readOnly) { m_ReadOnly = readOnly; }
  TextSettings &GetTextSettings() { return m_TextSettings; }

  // Raised, change tracking first, whenever the text changes.
  void SetOnChangeTracking(NotifyEvent handler) { m_OnChangeTracking = std::move(handler); }
  void SetOnChange(NotifyEvent handler) { m_OnChange = std::move(handler); }

 private:
  void Changed();

  std::u16string m_Text;
  int32_t m_Caret = 0;
  int32_t m_SelStart = 0;
  int32_t m_SelLength = 0;
  bool m_ReadOnly = false;
  TextSettings m_TextSettings;
  NotifyEvent m_OnChangeTracking;
  NotifyEvent m_OnChange;
};

class Edit : public TextControl {
 public:
  explicit Edit(Component *owner) : TextControl(owner) {}

  bool IsPassword() const { return m_Password; }
  void SetPassword(bool password) { m_Password = password; }

 private:
  bool m_Password = false;
};

class Memo : public TextControl {
 public:
  explicit Memo(Component *owner) : TextControl(owner) {}

  bool GetWordWrap() const { return m_WordWrap; }
  void SetWordWrap(bool wordWrap) { m_WordWrap = wordWrap; }

 private:
  bool m_WordWrap = false;
};

}  // namespace platform::ui
