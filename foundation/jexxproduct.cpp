/*
 * Shared product texts; the title falls back to the executable's file name when it is unset or
 * empty.
 */
#include "foundation/jexxproduct.h"

#include <exception>

#include "platform/executable.h"

CJexXSyncWideString AppProductName;
CJexXSyncWideString AppVersion;

namespace {

CJexXSyncWideString g_AppTitle;

}  // namespace

bool SetAppTitle(const std::string &title) { return g_AppTitle.Set(title.c_str()); }

std::string GetAppTitle() {
  try {
    const std::string title = g_AppTitle.Get().c_str();
    if (!title.empty()) return title;
    const std::string path = platform::GetExecutablePath();
    // Without a slash find_last_of gives npos, which plus 1 wraps to 0, so the whole path is
    // returned.
    return path.substr(path.find_last_of('/') + 1);
  } catch (const std::exception &) {
    return std::string();
  }
}
