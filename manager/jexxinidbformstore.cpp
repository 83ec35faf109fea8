/*
 * Adapts the settings database to the forms' store interface by passing each call straight through
 * to its one CJexXIniDb member. It also keeps one process-wide instance, made on first use, which
 * RegisterFormSettingsStore hands to the forms.
 */
#include "manager/jexxinidbformstore.h"

bool CJexXIniDbFormStore::Open(const std::string &path, int32_t schemaVersion, std::string *error) {
  // The null argument is the upgrade procedure, so an older schema version is not migrated here.
  return m_Db.Open(path, schemaVersion, nullptr, error);
}

void CJexXIniDbFormStore::Close() { m_Db.Close(); }

bool CJexXIniDbFormStore::IsOpen() { return m_Db.IsOpen(); }

int32_t CJexXIniDbFormStore::ReadInt(const std::string &name, int32_t defaultValue) {
  return m_Db.ReadInt(name, defaultValue);
}

bool CJexXIniDbFormStore::ReadBool(const std::string &name, bool defaultValue) {
  return m_Db.ReadBool(name, defaultValue);
}

bool CJexXIniDbFormStore::WriteInt(const std::string &name, int32_t value) { return m_Db.WriteInt(name, value); }

bool CJexXIniDbFormStore::WriteBool(const std::string &name, bool value) { return m_Db.WriteBool(name, value); }

CJexXIniDbFormStore &GetIniDbFormStore() {
  // A function-local static, so GetIniDbFormStore and the registration always see the same object.
  static CJexXIniDbFormStore store;
  return store;
}

void RegisterFormSettingsStore() { SetFormSettingsStore(&GetIniDbFormStore()); }
