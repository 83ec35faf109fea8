/*
 * Keeps one unowned, registered store pointer; open means registered and the store itself reports
 * open.
 */
#include "forms/jexxformsettings.h"

namespace {

CJexXFormSettingsStore *g_Store = nullptr;

}  // namespace

void SetFormSettingsStore(CJexXFormSettingsStore *store) { g_Store = store; }

CJexXFormSettingsStore *GetFormSettingsStore() { return g_Store; }

bool IsFormSettingsStoreOpen() { return g_Store != nullptr && g_Store->IsOpen(); }
