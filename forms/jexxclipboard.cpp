/*
 * Keeps one process-wide clipboard object that forwards text calls to the platform clipboard
 * service, looked up lazily on every call.
 */
#include "forms/jexxclipboard.h"

platform::ui::ClipboardService *CJexXClipboard::Service() {
  // A null result is not kept, so the next call asks the platform again.
  if (m_Service == nullptr) m_Service = platform::ui::GetClipboardService();
  return m_Service;
}

bool CJexXClipboard::HasText() { return Service() != nullptr && Service()->HasText(); }

std::string CJexXClipboard::GetText() { return Service() != nullptr ? Service()->GetText() : std::string(); }

bool CJexXClipboard::SetText(const std::string &text) {
  if (Service() == nullptr) return false;
  Service()->SetText(text);
  return true;
}

CJexXClipboard &GetJexXClipboard() {
  static CJexXClipboard clipboard;
  return clipboard;
}
