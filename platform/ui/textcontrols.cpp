/*
 * Keeps the text control's text, caret and selection in UTF-16 code units while its API speaks
 * UTF-8, and clamps every position and length to the text before use. The constructor adds a
 * client-aligned child named content.
 */
#include "platform/ui/textcontrols.h"

#include <algorithm>

#include "platform/utf16.h"

namespace platform::ui {

TextControl::TextControl(Component *owner) : Control(owner) {
  SetCanFocus(true);
  auto *content = new Control(this);
  content->SetName("content");
  content->SetParent(this);
  content->SetAlign(Align::kClient);
}

std::string TextControl::GetText() const { return Utf16ToUtf8(m_Text); }

void TextControl::SetText(const std::string &text) {
  std::u16string units = Utf8ToUtf16(text);
  if (units == m_Text) return;
  m_Text = std::move(units);
  // New text puts the caret at its end and clears the selection; setting the same text again
  // changes nothing and raises no event.
  SetCaretPosition(GetTextLength());
  Changed();
}

void TextControl::SetCaretPosition(int32_t position) {
  m_Caret = std::clamp(position, 0, GetTextLength());
  m_SelStart = m_Caret;
  m_SelLength = 0;
}

void TextControl::SetSelection(int32_t start, int32_t length) {
  m_SelStart = std::clamp(start, 0, GetTextLength());
  // Example: with 5 units of text, start 3 and length 10 give the selection 3 to 5 with the caret
  // at 5.
  m_SelLength = std::clamp(length, 0, GetTextLength() - m_SelStart);
  m_Caret = m_SelStart + m_SelLength;
}

std::string TextControl::GetSelText() const {
  return Utf16ToUtf8(std::u16string_view(m_Text).substr(static_cast<size_t>(m_SelStart), static_cast<size_t>(m_SelLength)));
}

void TextControl::ReplaceRange(int32_t start, int32_t length, const std::string &text) {
  const int32_t from = std::clamp(start, 0, GetTextLength());
  const int32_t count = std::clamp(length, 0, GetTextLength() - from);
  const std::u16string units = Utf8ToUtf16(text);
  m_Text.replace(static_cast<size_t>(from), static_cast<size_t>(count), units);
  SetCaretPosition(from + static_cast<int32_t>(units.size()));
  // Replacing nothing with nothing raises no change.
  if (count > 0 || !units.empty()) Changed();
}

void TextControl::Changed() {
  // OnChangeTracking always runs before OnChange.
  RaiseEvent(m_OnChangeTracking, this);
  RaiseEvent(m_OnChange, this);
}

}  // namespace platform::ui
