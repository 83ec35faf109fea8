// Name/value settings kept in a SQLite file, like an ini file kept in a database: the rows
// of tbl_user_config (names compared without case), values stored as text, integers in
// decimal and booleans as "true" or "false". The manager's windows keep their placements in
// one, "Brannock.inidb". No lock of its own: each thread works on its own pooled connection.
#pragma once

#include <cstdint>
#include <string>

#include "storage/jexxtsql.h"

// The schema version of the settings file.
inline constexpr int32_t kIniDbSchemaVersion = 1;

class CJexXIniDb {
 public:
  CJexXIniDb() = default;
  // Closes.
  virtual ~CJexXIniDb();
  CJexXIniDb(const CJexXIniDb &) = delete;
  CJexXIniDb &operator=(const CJexXIniDb &) = delete;

  // Closes, then opens the file at the schema version (a missing file is created with the
  // base tables and version 1; a newer one is refused). The opening thread keeps its
  // connection. False, closed, with the reason.
  [[nodiscard]] bool Open(const std::string &path, int32_t schemaVersion, JexXUpgradeProcedure upgrade,
                          std::string *error);
  // Deletes the SQL object, closing its pool. Nothing when closed.
  void Close();
  bool IsOpen() const { return m_Sql != nullptr; }

  // The stored value, or the default when the name has no row. On failure (closed:
  // "CJexXIniDb->The INI database is not opened.") the value is the default too.
  [[nodiscard]] bool ReadValue(const std::string &name, std::string *value, const std::string &defaultValue,
                               std::string *error);
  // Stores the value; writes nothing when it is stored already.
  [[nodiscard]] bool WriteValue(const std::string &name, const std::string &value, std::string *error);

  // Typed reads give the default when the name has no row and whenever the read fails (a
  // closed database included); writes report only success.
  std::string ReadString(const std::string &name, const std::string &defaultValue);
  [[nodiscard]] bool WriteString(const std::string &name, const std::string &value);
  // ParseInt of the stored text (a fraction truncated toward zero; a text that is no number
  // reads as 0).
  int32_t ReadInt(const std::string &name, int32_t defaultValue);
  [[nodiscard]] bool WriteInt(const std::string &name, int32_t value);
  // "true"/"t" and "false"/"f" in any case, else true for a non-zero integer.
  bool ReadBool(const std::string &name, bool defaultValue);
  [[nodiscard]] bool WriteBool(const std::string &name, bool value);

 private:
  CJexXTSql *m_Sql = nullptr;  // a CJexXTSqlSqlite, owned; null while closed
};
