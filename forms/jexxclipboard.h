// The clipboard as the forms use it: the platform's clipboard service, asked for on each use
// until the platform offers it, then kept. While there is none every operation fails. Main
// thread only.
#pragma once

#include <string>

#include "platform/ui/services.h"

class CJexXClipboard {
 public:
  bool HasText();
  // "" when there is no service.
  std::string GetText();
  // False when there is no service.
  [[nodiscard]] bool SetText(const std::string &text);

 private:
  platform::ui::ClipboardService *Service();

  platform::ui::ClipboardService *m_Service = nullptr;
};

// The process's clipboard object.
CJexXClipboard &GetJexXClipboard();
