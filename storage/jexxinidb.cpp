/*
 * Keeps name/value settings through one owned CJexXTSqlSqlite object. Open creates that object,
 * points it at the file and opens it at a schema version, and reads and writes go through its
 * user-config calls. The typed accessors convert to and from text. They fall back to the caller's
 * default when a read fails or the store is closed.
 */
#include "storage/jexxinidb.h"

#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxvariant.h"
#include "storage/jexxtsqlsqlite.h"

namespace {

// Passed through GetLanguageText; the tests receive it without the "CJexXIniDb->" prefix.
constexpr const char *kNotOpened = "CJexXIniDb->The INI database is not opened.";

// Error pointers are optional throughout, and a null one drops the message.
void SetError(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
}

}  // namespace

CJexXIniDb::~CJexXIniDb() { Close(); }

void CJexXIniDb::Close() {
  delete m_Sql;
  m_Sql = nullptr;
}

bool CJexXIniDb::Open(const std::string &path, int32_t schemaVersion, JexXUpgradeProcedure upgrade,
                      std::string *error) {
  // Open may be called on an open object; it drops the previous SQL object first.
  Close();
  // nothrow new turns a failed allocation into a null pointer and an error message instead of an
  // exception.
  m_Sql = new (std::nothrow) CJexXTSqlSqlite();
  if (m_Sql == nullptr) {
    SetError(error, GetLanguageText("CJexXIniDb->Create INI database failed."));
    return false;
  }
  m_Sql->SetDatabase(path);
  m_Sql->SetUpgradeProcedure(upgrade);
  // This object is the context handed to the upgrade procedure. A failed open deletes the SQL
  // object, so IsOpen reports false.
  if (!m_Sql->OpenVersioned(this, schemaVersion, error)) {
    Close();
    return false;
  }
  return true;
}

bool CJexXIniDb::ReadValue(const std::string &name, std::string *value, const std::string &defaultValue,
                           std::string *error) {
  if (m_Sql == nullptr) {
    *value = defaultValue;
    SetError(error, GetLanguageText(kNotOpened));
    return false;
  }
  // The default is written again on failure, so the caller sees the default whatever the
  // underlying read left in value.
  if (!m_Sql->ReadUserConfig(name, value, defaultValue, error)) {
    *value = defaultValue;
    return false;
  }
  return true;
}

bool CJexXIniDb::WriteValue(const std::string &name, const std::string &value, std::string *error) {
  if (m_Sql == nullptr) {
    SetError(error, GetLanguageText(kNotOpened));
    return false;
  }
  return m_Sql->WriteUserConfig(name, value, error);
}

std::string CJexXIniDb::ReadString(const std::string &name, const std::string &defaultValue) {
  std::string value;
  // A failed read has left the default in value.
  (void)ReadValue(name, &value, defaultValue, nullptr);
  return value;
}

bool CJexXIniDb::WriteString(const std::string &name, const std::string &value) {
  return WriteValue(name, value, nullptr);
}

// The default goes in as text, so a missing name parses back to the same number; a failed read
// returns the default directly.
int32_t CJexXIniDb::ReadInt(const std::string &name, int32_t defaultValue) {
  std::string value;
  if (!ReadValue(name, &value, IntToText(defaultValue), nullptr)) return defaultValue;
  return ParseInt(value, 0);
}

bool CJexXIniDb::WriteInt(const std::string &name, int32_t value) { return WriteString(name, IntToText(value)); }

bool CJexXIniDb::ReadBool(const std::string &name, bool defaultValue) {
  std::string value;
  // The same round trip for booleans: FormatBool of the default parses back to the default when
  // the name has no row.
  if (!ReadValue(name, &value, CJexXVariant::FormatBool(defaultValue), nullptr)) return defaultValue;
  return CJexXVariant::ParseBool(value);
}

bool CJexXIniDb::WriteBool(const std::string &name, bool value) {
  return WriteString(name, CJexXVariant::FormatBool(value));
}
