/*
 * Sets the SQLite connection parameters and registers the four-argument instr on each connection
 * through InitConnection. It also supplies SQLite's texts for the current time, case-free
 * comparison and LIMIT/OFFSET paging.
 */
#include "storage/jexxtsqlsqlite.h"

#include "foundation/jexxutf16.h"

namespace {

// instr(start, text, word, mode) of the SQLite dialect.
void InstrFunction(std::span<const sqldriver::FunctionArg> args, sqldriver::FunctionResult *result) {
  // Returning without setting a result makes the call's value NULL, as for any NULL argument.
  for (const auto &arg : args)
    if (arg.GetKind() == sqldriver::ValueKind::kNull) return;
  const int64_t start = args[0].AsInteger();
  const std::string_view text = args[1].AsText();
  const std::string_view word = args[2].AsText();
  const bool ignoreCase = args[3].AsInteger() != 0;
  // The byte where UTF-16 position start (1-based) begins.
  size_t from = 0;
  // Walks code points until the UTF-16 position reaches start, counting two units for a code point
  // above U+FFFF. For "😀ab" with start 2, the emoji moves the position from 1 to 3 and from to
  // byte 4. A start past the text's end gives 0.
  for (int64_t position = 1; position < start;) {
    if (from >= text.size()) {
      result->SetInteger(0);
      return;
    }
    position += NextUtf8CodePoint(text, from) > 0xFFFF ? 2 : 1;
  }
  size_t found;
  // Only the bytes A to Z are lowered, so the lowered copies keep the original byte offsets and
  // from stays valid in them.
  if (ignoreCase) {
    std::string loweredText(text), loweredWord(word);
    for (char &c : loweredText)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (char &c : loweredWord)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    found = loweredText.find(loweredWord, from);
  } else {
    found = text.find(word, from);
  }
  // The byte offset of the match is turned back into UTF-16 units. In "😀ab" a match of "a" at byte
  // 4 gives 2 + 1 = 3.
  result->SetInteger(found == std::string_view::npos ? 0
                                                     : static_cast<int64_t>(GetUtf16Length(text.substr(0, found))) + 1);
}

}  // namespace

CJexXTSqlSqlite::~CJexXTSqlSqlite() = default;

bool CJexXTSqlSqlite::SetConnectionParams(CJexXTSqlConnection *connection, std::string *) {
  connection->SetDriverName(sqldriver::kSqliteDriverName);
  connection->SetParam("FailIfMissing", "True");
  connection->SetParam("Database", GetDatabase());
  connection->SetParam("CharacterSet", "utf8");
  connection->SetParam("User_Name", GetUserName());
  connection->SetParam("Password", GetPassword());
  connection->SetParam("LockingMode", "Normal");
  return true;
}

bool CJexXTSqlSqlite::InitConnection(CJexXTSqlConnection *connection, std::string *error) {
  // The base contains test calls instr with four arguments; SQLite's own takes two.
  return connection->AddFunction("instr", 4, InstrFunction, error);
}

std::string CJexXTSqlSqlite::GetNowSql() { return "DATETIME()"; }
std::string CJexXTSqlSqlite::GetNoCaseSuffix() { return " COLLATE NOCASE"; }
int32_t CJexXTSqlSqlite::GetDriverType() { return kSqlDriverSqlite; }

std::string CJexXTSqlSqlite::GetPagingSql(const CJexXPager &pager) {
  const int32_t count = pager.GetCountPerPage();
  // A count of zero or less means no paging, so no LIMIT is added.
  if (count <= 0) return std::string();
  return " LIMIT " + std::to_string(count) + " OFFSET " + std::to_string(pager.GetFirstRow());
}
