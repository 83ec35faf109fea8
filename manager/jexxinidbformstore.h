// The base forms' placement store on the manager's settings database, "Brannock.inidb".
// The forms know only their store interface and the storage subsystem knows no forms, so the
// manager, which links both, joins them here.
#pragma once

#include <cstdint>
#include <string>

#include "forms/jexxformsettings.h"
#include "storage/jexxinidb.h"

// The settings database's file name in the database folder.
inline constexpr const char *kFormSettingsDbFileName = "Brannock.inidb";

class CJexXIniDbFormStore : public CJexXFormSettingsStore {
 public:
  // Opens without an upgrade procedure: the settings file has only the base tables.
  [[nodiscard]] bool Open(const std::string &path, int32_t schemaVersion, std::string *error) override;
  void Close() override;
  bool IsOpen() override;

  int32_t ReadInt(const std::string &name, int32_t defaultValue) override;
  bool ReadBool(const std::string &name, bool defaultValue) override;
  [[nodiscard]] bool WriteInt(const std::string &name, int32_t value) override;
  [[nodiscard]] bool WriteBool(const std::string &name, bool value) override;

 private:
  CJexXIniDb m_Db;
};

// The process-wide store, registered with the forms by RegisterFormSettingsStore.
CJexXIniDbFormStore &GetIniDbFormStore();
// Registers the process-wide store with the forms.
void RegisterFormSettingsStore();
