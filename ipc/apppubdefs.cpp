#include "ipc/apppubdefs.h"

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxfilelib.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxproduct.h"
#include "foundation/jexxstrings.h"
#include "ipc/jexxnamedpipe.h"

bool OpenProgramLogAndLanguage(const char *productName) {
  // Out of memory leaves a text empty; the log header then shows it empty.
  (void)AppProductName.Set(productName);
  (void)AppVersion.Set(kProductVersion);
  // Without its log the program still runs; its messages are lost.
  (void)GetJexXLog().Open("");
  GetJexXLog().GetMaxSizeCell().SetValue(kProgramLogMaxSize);
  std::string error;
  (void)InitLanguage(&error);  // see the header
  if (!CheckCipherFillSetting(&error)) GetJexXLog().Write(error);
  if (!CheckWorkerKeySetting(&error)) GetJexXLog().Write(error);
  if (!LoadLanguageFile(kTranslatedLanguage, std::string(kProductLanguageFilePrefix) + kTranslatedLanguage, &error)) {
    GetJexXLog().Write(error);
    return false;
  }
  return true;
}

CJexXAppSettings::CJexXAppSettings(const std::string &path) : m_Path(path) {}

void CJexXAppSettings::LoadAppSettings() {
  // The mark is tested and set under the lock: a reader that came between a mark set outside
  // it and the first reader's lock would read the settings before they are loaded.
  CJexXLockGuard guard(m_Lock);
  if (m_Loaded) return;
  m_Loaded = true;
  // A missing or unreadable file leaves the settings empty: no server is configured.
  (void)m_Settings.LoadFromFile(false, m_Path, true);
}

bool CJexXAppSettings::GetDefaultServers(CJexXStringList &servers) {
  LoadAppSettings();
  std::string value;
  {
    CJexXLockGuard guard(m_Lock);
    value = m_Settings.GetText(kDefaultServersKey);
  }
  servers.Clear();
  return value.empty() || SplitText(value, kDefaultServersSeparator, servers) > 0;
}

std::string CJexXAppSettings::GetDefaultServerHost() {
  CJexXStringList servers;
  if (!GetDefaultServers(servers) || servers.GetCount() == 0) return kDefaultForwardingServerHost;
  return servers.Get(0);
}

std::string GetAppSettingsPath() {
  const std::string exe = GetExePath();
  const std::string withoutExt = GetPathWithoutExt(exe);
  return (withoutExt.empty() ? exe : withoutExt) + kAppSettingsExtension;
}

CJexXAppSettings &GetAppSettings() {
  // Never destroyed: library threads may read the settings until the process ends.
  static CJexXAppSettings *settings = new CJexXAppSettings(GetAppSettingsPath());
  return *settings;
}

void LoadAppSettings() { GetAppSettings().LoadAppSettings(); }

bool GetDefaultServers(CJexXStringList &servers) { return GetAppSettings().GetDefaultServers(servers); }

std::string GetDefaultServerHost() { return GetAppSettings().GetDefaultServerHost(); }

std::string GetDatabaseFolder() { return GetAppRelativeFolder(kDatabaseFolderName, true); }

std::string GetWorkerExecutablePath() { return JoinPath(GetExeFolder(), kWorkerExecutableName); }

std::string Int64ToText(int64_t value) { return std::to_string(value); }

std::string MakeWorkerPipeName(uint64_t processId) {
  return std::string(kNamedPipePrefix) + kWorkerPipeName + "_" + std::to_string(processId);
}
