// The platform services the forms ask for: the clipboard (in this process only) and the
// mouse position (settable). Either may be missing, as on a platform that does not offer
// it; both are offered by default. Main thread only.
#pragma once

#include <string>

#include "platform/ui/geometry.h"

namespace platform::ui {

class ClipboardService {
 public:
  bool HasText() const { return !m_Text.empty(); }
  std::string GetText() const { return m_Text; }
  void SetText(const std::string &text) { m_Text = text; }

 private:
  std::string m_Text;
};

class MouseService {
 public:
  // In screen coordinates.
  PointF GetMousePos() const { return m_Position; }
  void SetMousePos(PointF position) { m_Position = position; }

 private:
  PointF m_Position;
};

// The service, or null while the platform does not offer it.
ClipboardService *GetClipboardService();
MouseService *GetMouseService();
// Whether the platform offers the service from now on; the service keeps its state.
void SetClipboardServiceOffered(bool offered);
void SetMouseServiceOffered(bool offered);

}  // namespace platform::ui
