// What the dialects of database servers share: the server text (a host, optionally ":" and
// a port) and the setting of their connection parameters.
#pragma once

#include <string>

#include "foundation/jexxstrings.h"
#include "storage/jexxtsql.h"

class CJexXTSqlServer : public CJexXTSql {
 public:
  CJexXTSqlServer() = default;
  ~CJexXTSqlServer() override;

  // Stores the text; false when it cannot be stored.
  bool SetServer(const std::string &server) override;
  std::string GetServer() override;

 protected:
  // Sets the parameter. A value with a line break would add a parameter of its own to the
  // parameter text that later connections are made from: false with
  // "CJexXTSql->The connection parameter %s holds a line break." (the value is not shown).
  [[nodiscard]] static bool SetServerParam(CJexXTSqlConnection *connection, const std::string &name,
                                           const std::string &value, std::string *error);
  // "Server" and "Port" from the server text.
  [[nodiscard]] bool SetHostAndPort(CJexXTSqlConnection *connection, std::string *error);

  // The bit operations of servers whose integer literals and powers are not 64-bit: the
  // bit's value (or its complement) as a literal cast to the 64-bit type, bit 63 being the
  // sign bit, so that every bit from 0 to 63 means what it means on SQLite.
  std::string GetBitValueSql(int32_t bit, bool complement);
  std::string GetCastBitSetSql(const std::string &column, int32_t bit, bool set);
  std::string GetCastBitTestSql(const std::string &column, int32_t bit, bool value);
  // A LIKE pattern that matches the text itself where a backslash escapes.
  static std::string EscapeLikeWildcards(const std::string &text);

 private:
  CJexXSyncWideString m_Server;
};
