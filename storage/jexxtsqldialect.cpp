/*
 * Builds the base dialect's SQL texts and checks names before they are spliced into SQL. The name
 * check guards the column names used by GetAttributeIndexSetsSql and the keyword builders, which
 * fail with its message rather than emit text. ReplaceDdlTypes rewrites the column types of a
 * CREATE statement through MatchDdlType. BuildKeywordCondition turns a search phrase into a
 * condition over columns, together with the named parameters it binds. Most other methods return
 * fixed text or combine others, as GetSelectHeadSql does with SupportsLimitPaging and
 * GetPagingSql.
 */
#include "storage/jexxtsqldialect.h"

#include <cmath>
#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxstrings.h"
#include "platform/errortext.h"
#include "platform/utf16.h"

namespace {

using platform::CompareUtf16IgnoreAsciiCase;
using platform::SetError;

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// An identifier is an ASCII letter or underscore followed by letters, digits or underscores; an
// empty name fails.
bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

// Parts are joined with the separator between them. An empty part at the front adds no separator,
// because it leaves joined empty.
std::string JoinLines(const std::vector<std::string> &parts, const std::string &separator) {
  std::string joined;
  for (const std::string &part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

constexpr std::string_view kDdlSizeMark = "(n)";

// When the base type name (see ReplaceDdlTypes) stands in text at pos, followed by "," or
// ")": the position after it, with its size in *size for a sized name; npos otherwise.
size_t MatchDdlType(std::string_view text, size_t pos, std::string_view base, std::string *size) {
  // Example: base "VARCHAR(n)" is matched as "VARCHAR(", ignoring ASCII case. In "VARCHAR(40),",
  // size becomes "40" and the position of the "," is returned.
  const bool sized = base.ends_with(kDdlSizeMark);
  // A sized name is matched up to its "(", then the digits and ")".
  const std::string_view name = sized ? base.substr(0, base.size() - kDdlSizeMark.size() + 1) : base;
  if (text.size() - pos < name.size() || CompareUtf16IgnoreAsciiCase(text.substr(pos, name.size()), name) != 0)
    return std::string_view::npos;
  size_t end = pos + name.size();
  if (sized) {
    const size_t digits = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // At least one digit and a closing ")" are required; "VARCHAR()" or "VARCHAR(4" give npos.
    if (end == digits || end >= text.size() || text[end] != ')') return std::string_view::npos;
    size->assign(text.substr(digits, end - digits));
    ++end;
  }
  // The type must be followed directly by "," or ")". A type at the very end of the text, or one
  // followed by a space, does not match.
  if (end >= text.size() || (text[end] != ',' && text[end] != ')')) return std::string_view::npos;
  return end;
}

}  // namespace

// At most one dot is allowed, with a plain identifier on each side. In "a.b.c" the part "b.c"
// fails, because '.' is not a name character.
bool IsPlainSqlName(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return IsPlainIdentifier(name);
  return IsPlainIdentifier(name.substr(0, dot)) && IsPlainIdentifier(name.substr(dot + 1));
}

bool CheckPlainSqlName(const std::string &name, std::string *error) {
  if (IsPlainSqlName(name)) return true;
  SetError(error, FormatLanguageText("CJexXTSql->The name %s is not a plain SQL name.", name));
  return false;
}

CJexXTSqlDialect::~CJexXTSqlDialect() = default;

// Unknown driver types give an empty name, not an error.
std::string CJexXTSqlDialect::GetDriverName(int32_t driverType) {
  switch (driverType) {
    case kSqlDriverSqlite:
      return GetLanguageText("CJexXTSqlDriverName->SQLite");
    case kSqlDriverMySql:
      return GetLanguageText("CJexXTSqlDriverName->MySQL(InnoDB)/MariaDB");
    case kSqlDriverMsSql:
      return GetLanguageText("CJexXTSqlDriverName->MS SQL Server");
    case kSqlDriverPostgreSql:
      return GetLanguageText("CJexXTSqlDriverName->PostgreSQL");
    case kSqlDriverMiddleServer:
      return GetLanguageText("CJexXTSqlDriverName->Middle Server");
    default:
      return std::string();
  }
}

std::string CJexXTSqlDialect::GetSelectValueSql(int64_t value, const std::string &alias) {
  return "SELECT " + std::to_string(value) + (alias.empty() ? std::string() : " AS " + alias);
}

std::string CJexXTSqlDialect::GetCreateUniqueIndexSql(const std::string &name, const std::string &table,
                                               const std::string &columns) {
  return "CREATE UNIQUE INDEX " + name + " ON " + table + "(" + columns + ")";
}

std::string CJexXTSqlDialect::GetCreateIndexSql(const std::string &name, const std::string &table,
                                         const std::string &columns) {
  return "CREATE INDEX " + name + " ON " + table + "(" + columns + ")";
}

std::string CJexXTSqlDialect::GetCreateFullTextIndexSql(const std::string &name, const std::string &table,
                                                 const std::string &columns) {
  return GetCreateIndexSql(name, table, columns);
}

// Example: column "f", bit 3; set gives "(f | (1<<3))", clear gives "(f & (~(1<<3)))".
std::string CJexXTSqlDialect::GetSetAttributeBitSql(const std::string &column, int32_t bit, bool set) {
  const std::string n = std::to_string(bit);
  return set ? "(" + column + " | (1<<" + n + "))" : "(" + column + " & (~(1<<" + n + ")))";
}

std::string CJexXTSqlDialect::GetTestAttributeBitSql(const std::string &column, int32_t bit, bool value) {
  const std::string n = std::to_string(bit);
  return value ? "((" + column + " & (1<<" + n + "))=(1<<" + n + "))" : "((" + column + " & (1<<" + n + "))=0)";
}

bool CJexXTSqlDialect::GetAttributeIndexSetsSql(const std::string &column, const CJexXAttributeIndexSets &sets,
                                         std::string *sql, std::string *error) {
  // sql is only assigned at the end, so every failure leaves it empty.
  sql->clear();
  const int count = sets.m_Conditions.GetCount();
  // With no conditions the result is empty and true, and the column is not even checked.
  if (count == 0) return true;
  if (!CheckPlainSqlName(column, error)) return false;
  const std::string separator = sets.m_CombineType == kCombineAny ? " OR " : " AND ";
  std::string joined;
  for (int i = 0; i < count; ++i) {
    const CJexXAttributeIndexSet *condition = sets.m_Conditions.Get(i);
    if (condition->m_Index < 0 || condition->m_Index > kSqlMaxAttributeBit) {
      SetError(error, FormatLanguageText("CJexXTSql->The attribute bit index %d is out of range.", condition->m_Index));
      return false;
    }
    if (i > 0) joined += separator;
    joined += GetTestAttributeBitSql(column, condition->m_Index, condition->m_Value);
  }
  *sql = count >= 2 ? "(" + joined + ")" : joined;
  return true;
}

std::string CJexXTSqlDialect::GetCastSql(const std::string &x) { return "CAST(" + x + " AS " + GetInt64Type() + ")"; }
std::string CJexXTSqlDialect::GetIntegerType() { return "INTEGER"; }
std::string CJexXTSqlDialect::GetInt64Type() { return "BIGINT"; }
std::string CJexXTSqlDialect::GetDateType() { return "DATE"; }
std::string CJexXTSqlDialect::GetDateTimeType() { return "DATETIME"; }
std::string CJexXTSqlDialect::GetMoneyType() { return "MONEY"; }
std::string CJexXTSqlDialect::GetShortTextType() { return "NVARCHAR(255)"; }
std::string CJexXTSqlDialect::GetIndexedTextType() { return "LONGTEXT"; }
std::string CJexXTSqlDialect::GetLongTextType() { return "LONGTEXT"; }
std::string CJexXTSqlDialect::GetBlobType() { return "LONGBLOB"; }
std::string CJexXTSqlDialect::GetVarcharType() { return "VARCHAR"; }
std::string CJexXTSqlDialect::GetFloatType() { return "DOUBLE"; }
std::string CJexXTSqlDialect::GetNowSql() { return "NOW()"; }
std::string CJexXTSqlDialect::GetDatabaseNameColumn() { return std::string(); }
std::string CJexXTSqlDialect::GetDatabaseListSql() { return std::string(); }
bool CJexXTSqlDialect::SupportsLimitPaging() { return true; }
int32_t CJexXTSqlDialect::GetDefaultPort() { return 0; }

// Single quotes are doubled; no enclosing quotes are added. With escapeWildcards, "it's 5%"
// becomes "it''s 5[%]".
std::string CJexXTSqlDialect::QuoteText(const std::string &text, bool escapeWildcards) {
  std::string quoted;
  ReplaceText(true, text, "'", quoted, "''");
  if (escapeWildcards) {
    ReplaceText(true, quoted, "%", quoted, "[%]");
    ReplaceText(true, quoted, "_", quoted, "[_]");
  }
  return quoted;
}

std::string CJexXTSqlDialect::GetIsEmptySql(const std::string &x) {
  return "(isnull(" + x + ")=-1 or len(trim(" + x + "))=0)";
}

std::string CJexXTSqlDialect::GetLowerSql(const std::string &x) { return "lower(" + x + ")"; }
std::string CJexXTSqlDialect::GetTrimSql(const std::string &x) { return "trim(" + x + ")"; }

std::string CJexXTSqlDialect::GetIifSql(const std::string &condition, const std::string &a, const std::string &b) {
  return "iif(" + condition + "," + a + "," + b + ")";
}

std::string CJexXTSqlDialect::GetLengthSql(const std::string &x) { return "len(" + x + ")"; }

std::string CJexXTSqlDialect::GetContainsSql(const std::string &a, const std::string &b) {
  return "(instr(1,lower(" + a + "),lower(" + b + "),0)<>0)";
}

std::string CJexXTSqlDialect::GetDayNumberSql(const std::string &x) { return "int(" + x + ")"; }

// Example: rest "* FROM t", count 5. With limit paging the limit comes after rest; otherwise it
// reads "SELECT TOP 5 * FROM t". A count of 0 or less adds no limit under paging, but gives "TOP
// 0" otherwise.
std::string CJexXTSqlDialect::GetSelectHeadSql(const std::string &rest, bool distinct, int32_t count) {
  const std::string distinctPart = distinct ? "DISTINCT " : "";
  if (SupportsLimitPaging()) {
    CJexXPager pager;
    pager.SetCountPerPage(count);
    return "SELECT " + distinctPart + rest + GetPagingSql(pager);
  }
  return "SELECT " + distinctPart + "TOP " + std::to_string(count) + " " + rest;
}

bool CJexXTSqlDialect::SupportsOSAuthentication() { return false; }
bool CJexXTSqlDialect::SetServer(const std::string &) { return true; }
std::string CJexXTSqlDialect::GetServer() { return std::string(); }
std::string CJexXTSqlDialect::GetNoCaseSuffix() { return std::string(); }
std::string CJexXTSqlDialect::ConvertDdl(const std::string &statement) { return statement; }

std::string CJexXTSqlDialect::ReplaceDdlTypes(const std::string &statement,
                                              std::initializer_list<std::pair<const char *, std::string>> types) {
  std::string text;
  // Tabs become spaces and the space before a comma is dropped, so a type written "X ," still
  // meets MatchDdlType's rule of "," or ")" right after it.
  ReplaceText(true, statement, "\t", text, " ");
  ReplaceText(true, text, " ,", text, ",");
  std::string converted;
  size_t pos = 0;
  while (pos < text.size()) {
    converted += text[pos++];
    // A type is only looked for right after a space, so names that merely contain a type word are
    // not touched.
    if (converted.back() != ' ') continue;
    for (const auto &[base, own] : types) {
      std::string size;
      const size_t end = MatchDdlType(text, pos, base, &size);
      if (end == std::string_view::npos) continue;
      std::string replaced = own;
      // A sized replacement gets the matched size. Example: pair {"VARCHAR(n)", "NVARCHAR(n)"}
      // turns " VARCHAR(40)," into " NVARCHAR(40),". The first matching pair wins, and the "," or
      // ")" is copied on the next pass.
      if (!size.empty()) ReplaceText(true, own, kDdlSizeMark, replaced, "(" + size + ")");
      converted += replaced;
      pos = end;
      break;
    }
  }
  return converted;
}
int32_t CJexXTSqlDialect::GetDriverType() { return 0; }

std::string CJexXTSqlDialect::GetPagingSql(const CJexXPager &pager) {
  const int32_t count = pager.GetCountPerPage();
  // A count of 0 or less means no paging and adds no text.
  if (count <= 0) return std::string();
  return " LIMIT " + std::to_string(pager.GetFirstRow()) + "," + std::to_string(count);
}

std::string CJexXTSqlDialect::GetForUpdateSql() { return std::string(); }
std::string CJexXTSqlDialect::GetDefaultOrderSql() { return std::string(); }
std::string CJexXTSqlDialect::GetPrepareDatabaseSql() { return std::string(); }

// The text after the first ':' is read as the port. When it is not a number, GetDefaultPort() is
// used, which is 0 in the base dialect.
void CJexXTSqlDialect::SplitServer(const std::string &server, std::string *host, int32_t *port) {
  std::string portText;
  SplitAtFirst(server, ":", *host, portText);
  *port = ParseInt(portText, GetDefaultPort());
}

std::string CJexXTSqlDialect::QuoteKeyword(const std::string &text, bool escapeWildcards) {
  return QuoteText(text, escapeWildcards);
}

bool CJexXTSqlDialect::BuildKeywordColumnCondition(const std::string &column, size_t wordIndex, std::string *condition,
                                            bool *numeric, std::string *error) {
  condition->clear();
  *numeric = false;
  if (column.empty()) return true;
  // A column written "<name>" compares equal to the word read as a number. Example: "<id>" for
  // word 2 gives "id=:" followed by kKeywordNumberParamPrefix and "2".
  if (column.size() >= 2 && column.front() == '<' && column.back() == '>') {
    const std::string name = column.substr(1, column.size() - 2);
    if (!CheckPlainSqlName(name, error)) return false;
    *numeric = true;
    *condition = name + "=:" + kKeywordNumberParamPrefix + std::to_string(wordIndex);
    return true;
  }
  // Other columns test whether they contain the word, ignoring case, through GetContainsSql on the
  // text parameter.
  if (!CheckPlainSqlName(column, error)) return false;
  *condition = GetContainsSql(column, std::string(":") + kKeywordParamPrefix + std::to_string(wordIndex));
  return true;
}

bool CJexXTSqlDialect::BuildKeywordCondition(const CJexXStringList &columns, const std::string &keywords,
                                      std::string *condition, std::vector<CJexXSqlParam> *params,
                                      std::string *error) {
  params->clear();
  try {
    CJexXStringList pieces;
    // Empty pieces from repeated spaces are dropped, so w counts only real words and numbers the
    // parameters.
    SplitText(keywords, " ", pieces);
    std::vector<std::string> words;
    for (int i = 0; i < pieces.GetCount(); ++i)
      if (!pieces.Get(i).empty()) words.push_back(pieces.Get(i));
    std::vector<std::string> groups;
    // Each word makes one group, an OR over the columns; the groups are joined with AND. Each
    // parameter is added once per word, even when several columns use it.
    for (size_t w = 0; w < words.size() && columns.GetCount() > 0; ++w) {
      std::vector<std::string> parts;
      bool textUsed = false, numberUsed = false;
      for (int c = 0; c < columns.GetCount(); ++c) {
        std::string part;
        bool numeric = false;
        if (!BuildKeywordColumnCondition(columns.Get(c), w, &part, &numeric, error)) {
          params->clear();
          return false;
        }
        if (part.empty()) continue;
        parts.push_back(part);
        (numeric ? numberUsed : textUsed) = true;
      }
      if (parts.empty()) continue;
      groups.push_back("(" + JoinLines(parts, " or ") + ")");
      if (textUsed)
        params->push_back({kKeywordParamPrefix + std::to_string(w), sqldriver::Value::Text(words[w])});
      if (numberUsed) {
        // A word that is no number reads as 0. Whole numbers compare as integers.
        const double number = ParseFloat(words[w], 0);
        params->push_back({kKeywordNumberParamPrefix + std::to_string(w),
                           std::trunc(number) == number && std::fabs(number) < 9.2e18
                               ? sqldriver::Value::Integer(static_cast<int64_t>(number))
                               : sqldriver::Value::Float(number)});
      }
    }
    *condition = groups.empty() ? " (1=1)" : " (" + JoinLines(groups, " and ") + ")";
  } catch (const std::bad_alloc &) {
    // Running out of memory is reported as an error with params emptied, instead of leaving the
    // exception to the caller.
    params->clear();
    SetError(error, GetLanguageText("Memory not enough."));
    return false;
  }
  return true;
}
