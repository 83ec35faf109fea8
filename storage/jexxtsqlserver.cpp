/*
 * Keeps the server text in m_Server and splits it into the "Server" and "Port" connection
 * parameters, refusing any parameter value that holds a line break. The other methods build SQL
 * text: 64-bit literals for setting and testing one bit of a column, and backslash escaping of
 * LIKE wildcards.
 */
#include "storage/jexxtsqlserver.h"

#include "foundation/jexxlocale.h"

CJexXTSqlServer::~CJexXTSqlServer() = default;

bool CJexXTSqlServer::SetServer(const std::string &server) { return m_Server.Set(server.c_str()); }

std::string CJexXTSqlServer::GetServer() { return m_Server.Get().c_str(); }

bool CJexXTSqlServer::SetServerParam(CJexXTSqlConnection *connection, const std::string &name,
                                     const std::string &value, std::string *error) {
  // A CR alone is refused too, not only LF.
  if (value.find_first_of("\r\n") != std::string::npos) {
    if (error != nullptr)
      *error = FormatLanguageText("CJexXTSql->The connection parameter %s holds a line break.", name);
    return false;
  }
  connection->SetParam(name, value);
  return true;
}

bool CJexXTSqlServer::SetHostAndPort(CJexXTSqlConnection *connection, std::string *error) {
  std::string host;
  int32_t port = 0;
  // SplitServer gives the dialect's default port when the text has no port or a port that is not a
  // number.
  SplitServer(GetServer(), &host, &port);
  // "Server" is set before "Port", and a refused host leaves "Port" unset.
  return SetServerParam(connection, "Server", host, error) &&
         SetServerParam(connection, "Port", std::to_string(port), error);
}

std::string CJexXTSqlServer::GetBitValueSql(int32_t bit, bool complement) {
  // The shift runs on an unsigned value so that bit 63 is defined, and bit must be 0 to 63. The
  // cast then makes bit 63 the negative literal -9223372036854775808, and the complement of bit 3
  // is -9.
  const uint64_t value = uint64_t{1} << bit;
  return GetCastSql(std::to_string(static_cast<int64_t>(complement ? ~value : value)));
}

std::string CJexXTSqlServer::GetCastBitSetSql(const std::string &column, int32_t bit, bool set) {
  // Setting ORs in the bit. Clearing ANDs with the complement, so every other bit is kept.
  return set ? "(" + column + " | " + GetBitValueSql(bit, false) + ")"
             : "(" + column + " & " + GetBitValueSql(bit, true) + ")";
}

std::string CJexXTSqlServer::GetCastBitTestSql(const std::string &column, int32_t bit, bool value) {
  const std::string bitValue = GetBitValueSql(bit, false);
  // Testing for true compares the masked value with the bit itself. For bit 40 that is ((c &
  // CAST(1099511627776 AS BIGINT))=CAST(1099511627776 AS BIGINT)).
  return value ? "((" + column + " & " + bitValue + ")=" + bitValue + ")" : "((" + column + " & " + bitValue + ")=0)";
}

std::string CJexXTSqlServer::EscapeLikeWildcards(const std::string &text) {
  std::string escaped;
  for (char c : text) {
    // The backslash is escaped as well, so "50%_" becomes "50\%\_" and a lone "\" becomes "\\".
    if (c == '\\' || c == '%' || c == '_') escaped += '\\';
    escaped += c;
  }
  return escaped;
}
