// Where the base forms keep their saved placements: a name/value store that the program
// registers (the manager glues its settings database to it; the worker registers none).
// Until a store is registered the forms see a closed store: nothing is read or written.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

class CJexXFormSettingsStore {
 public:
  virtual ~CJexXFormSettingsStore() = default;

  // Opens the store's file at the path with the schema version (closing what was open
  // first). False with the reason in *error (may be null); the store is then closed.
  [[nodiscard]] virtual bool Open(const std::string &path, int32_t schemaVersion, std::string *error) = 0;
  // Closes the store; nothing happens when it is closed.
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;

  // The value stored under the name (names match without regard to letter case), or the
  // caller's default when the name has none.
  virtual int32_t ReadInt(const std::string &name, int32_t defaultValue) = 0;
  virtual bool ReadBool(const std::string &name, bool defaultValue) = 0;
  // Stores the value; false when it could not be stored (also when the store is closed).
  [[nodiscard]] virtual bool WriteInt(const std::string &name, int32_t value) = 0;
  [[nodiscard]] virtual bool WriteBool(const std::string &name, bool value) = 0;
};

// Registers the store that the forms use (null: none). Not owned: it must stay until it is
// replaced or the last form is gone.
void SetFormSettingsStore(CJexXFormSettingsStore *store);
// The registered store, or null.
CJexXFormSettingsStore *GetFormSettingsStore();
// A store is registered and open.
bool IsFormSettingsStoreOpen();
