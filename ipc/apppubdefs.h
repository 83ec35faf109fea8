// Definitions that both programs share: the manager's settings file and the default servers in
// it, the database folder, the worker's executable and the names of the programs' pipes.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxkeyvalue.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxstringlist.h"
#include "platform/threadsafety.h"

// The version both programs report in their log header.
inline constexpr const char *kProductVersion = "3.07";
// The product's own string file, loaded under the translated language.
inline constexpr const char *kProductLanguageFilePrefix = "Brannock_lang.";

// The settings file: the manager's executable path (without its extension, which it has none
// of here) followed by this.
inline constexpr const char *kAppSettingsExtension = ".cfg";
// The settings key of the forwarding servers, host names separated by ";".
inline constexpr const char *kDefaultServersKey = "BrannockClientDefaultServers";
inline constexpr const char *kDefaultServersSeparator = ";";
// The forwarding server's host when the settings name none.
inline constexpr const char *kDefaultForwardingServerHost = "forwarding.brannock.example";
// The database folder, two levels above the program's folder.
inline constexpr const char *kDatabaseFolderName = "Database";
// The worker's executable, in the manager's own folder.
inline constexpr const char *kWorkerExecutableName = "BrannockDaemon";
// The manager's command pipe, and the worker status pipes: this, "_" and the worker's process id.
inline constexpr const char *kManagerPipeName = "BrannockService_Pipe";
inline constexpr const char *kWorkerPipeName = "BrannockDaemon_Pipe";

// The status commands of a worker's pipe, which the manager asks, and their reply attributes.
inline constexpr const char *kMappingServerStatusCommand = "get_mapping_daemon_mapping_server_status";
inline constexpr const char *kForwardingServerStatusCommand = "get_mapping_daemon_forwarding_server_status";
inline constexpr const char *kMappingServersCountAttribute = "mapping_servers_count";
inline constexpr const char *kMappingServerClientsCountAttribute = "mapping_server_clients_count";
inline constexpr const char *kForwardingClientsCountAttribute = "forwarding_clients_count";
inline constexpr const char *kForwardingLiveCountAttribute = "forwarding_clients_clients_count";
inline constexpr const char *kForwardingServerSideCountAttribute = "forwarding_server_side_clients_count";
inline constexpr const char *kForwardingMappingSideCountAttribute = "forwarding_mapping_side_clients_count";
inline constexpr const char *kForwardingReadyCountAttribute = "forwarding_ready_clients_count";

// The start-up steps both programs take first: name the product, open the program's log with
// its size limit, start the language service (its result is not checked: without lang.cfg every
// message keeps its English text), log a cipher fill or worker key setting that is no byte
// value or no worker key (CheckCipherFillSetting, CheckWorkerKeySetting) and load the product's
// strings.
// Returns false when the product's strings cannot be loaded; the reason is then in the log.
// Main thread only.
bool OpenProgramLogAndLanguage(const char *productName);

// The settings of one settings file, read once, on first use. Any thread: the container is
// loaded and read under the settings lock, and so is the mark that it was loaded, so a reader
// that comes while the first one loads waits for the whole file.
class CJexXAppSettings {
 public:
  explicit CJexXAppSettings(const std::string &path);
  CJexXAppSettings(const CJexXAppSettings &) = delete;
  CJexXAppSettings &operator=(const CJexXAppSettings &) = delete;

  // The first call reads the file (quoted mode); later calls return at once. A missing or
  // unreadable file leaves the settings empty and is not read again.
  void LoadAppSettings();
  // Clears servers, then fills it with the value of kDefaultServersKey split at every ";"
  // (nothing for a missing key). False when memory runs out (servers then empty).
  [[nodiscard]] bool GetDefaultServers(CJexXStringList &servers);
  // The first default server; kDefaultForwardingServerHost when there is none.
  std::string GetDefaultServerHost();

 private:
  const std::string m_Path;
  CJexXLock m_Lock;
  bool m_Loaded GUARDED_BY(m_Lock) = false;
  CJexXKeyValueContainer m_Settings GUARDED_BY(m_Lock);
};

// The settings file of this program: its executable's path followed by kAppSettingsExtension.
std::string GetAppSettingsPath();
// The settings of GetAppSettingsPath, made on first use and kept for the life of the process.
CJexXAppSettings &GetAppSettings();
// GetAppSettings().LoadAppSettings() and the two readers of it.
void LoadAppSettings();
[[nodiscard]] bool GetDefaultServers(CJexXStringList &servers);
std::string GetDefaultServerHost();

// "<program folder>/../../Database/".
std::string GetDatabaseFolder();
// The worker's executable beside this program's.
std::string GetWorkerExecutablePath();
// The decimal text of a signed 64-bit integer.
std::string Int64ToText(int64_t value);
// The full name of a worker's status pipe: "\\.\pipe\BrannockDaemon_Pipe_" and the process id.
std::string MakeWorkerPipeName(uint64_t processId);
