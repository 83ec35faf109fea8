/*
 * Keeps both services in one Services object that is never destroyed. The offered flags only
 * decide whether the getters hand a service out, so a withdrawn service keeps its text or position
 * until it is offered again.
 */
#include "platform/ui/services.h"

namespace platform::ui {

namespace {

struct Services {
  ClipboardService clipboard;
  MouseService mouse;
  bool clipboardOffered = true;
  bool mouseOffered = true;
};

Services &GetServices() {
  static Services *services = new Services;
  return *services;
}

}  // namespace

ClipboardService *GetClipboardService() {
  return GetServices().clipboardOffered ? &GetServices().clipboard : nullptr;
}

MouseService *GetMouseService() { return GetServices().mouseOffered ? &GetServices().mouse : nullptr; }

void SetClipboardServiceOffered(bool offered) { GetServices().clipboardOffered = offered; }

void SetMouseServiceOffered(bool offered) { GetServices().mouseOffered = offered; }

}  // namespace platform::ui
