// The SQL texts of a dialect: type names, bit operations, quoting, paging clauses, text
// tests, and the keyword and attribute conditions of list queries. CJexXTSqlDialect writes
// the base dialect; the SQL layer's database object (jexxtsql.h) derives from it, and each
// dialect overrides what its server writes differently. Nothing here touches a database.
//
// Texts: the messages pass through the language table (jexxlocale.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/jexxpager.h"
#include "foundation/jexxsearchcondition.h"
#include "foundation/jexxstringlist.h"
#include "storage/sqldriver.h"

// Driver types of CreateSql and GetDriverName.
inline constexpr int32_t kSqlDriverSqlite = 1;
inline constexpr int32_t kSqlDriverMySql = 2;
inline constexpr int32_t kSqlDriverMsSql = 3;
inline constexpr int32_t kSqlDriverPostgreSql = 4;
inline constexpr int32_t kSqlDriverMiddleServer = -1;

// The highest bit of "attributes" that a condition may test: the set is a 64-bit integer,
// and bit 63, its sign, means on every dialect what it means on SQLite.
inline constexpr int32_t kSqlMaxAttributeBit = 63;

// Parameters of the keyword condition: word N of the keywords is bound as text under
// kKeywordParamPrefix + N and as a number under kKeywordNumberParamPrefix + N.
inline constexpr const char *kKeywordParamPrefix = "keyword_";
inline constexpr const char *kKeywordNumberParamPrefix = "keyword_number_";

// True for a plain SQL name: a letter or "_", then letters, digits and "_", optionally
// qualified by one such name and a "." ("a.attributes"). Only such names reach SQL text.
bool IsPlainSqlName(std::string_view name);
// IsPlainSqlName; false with "CJexXTSql->The name %s is not a plain SQL name." otherwise.
[[nodiscard]] bool CheckPlainSqlName(const std::string &name, std::string *error);

// A value that a built condition needs bound under a parameter name.
struct CJexXSqlParam {
  std::string name;
  sqldriver::Value value;
};

class CJexXTSqlDialect {
 public:
  CJexXTSqlDialect() = default;
  virtual ~CJexXTSqlDialect();
  CJexXTSqlDialect(const CJexXTSqlDialect &) = delete;
  CJexXTSqlDialect &operator=(const CJexXTSqlDialect &) = delete;

  // The translated display name of a driver type ("SQLite" ...); empty for an unknown type.
  static std::string GetDriverName(int32_t driverType);

  // The fragments. x, a, b are inserted as given; callers pass only names and expressions
  // of their own, never outside text (keywords are bound as parameters).
  virtual std::string GetSelectValueSql(int64_t value, const std::string &alias);
  virtual std::string GetCreateUniqueIndexSql(const std::string &name, const std::string &table,
                                              const std::string &columns);
  virtual std::string GetCreateIndexSql(const std::string &name, const std::string &table, const std::string &columns);
  virtual std::string GetCreateFullTextIndexSql(const std::string &name, const std::string &table,
                                                const std::string &columns);
  // Expressions of a bit of a column. REQUIRES: 0 <= bit <= kSqlMaxAttributeBit.
  virtual std::string GetSetAttributeBitSql(const std::string &column, int32_t bit, bool set);
  virtual std::string GetTestAttributeBitSql(const std::string &column, int32_t bit, bool value);
  // The conditions joined by " OR " (combine type 1) or " AND ", in parentheses when there
  // are two or more; empty without conditions. False with
  // "CJexXTSql->The attribute bit index %d is out of range." for a bit outside 0 to
  // kSqlMaxAttributeBit, or the plain-name message for the column.
  [[nodiscard]] virtual bool GetAttributeIndexSetsSql(const std::string &column, const CJexXAttributeIndexSets &sets,
                                                      std::string *sql, std::string *error);
  virtual std::string GetCastSql(const std::string &x);
  virtual std::string GetIntegerType();
  virtual std::string GetInt64Type();
  virtual std::string GetDateType();
  virtual std::string GetDateTimeType();
  virtual std::string GetMoneyType();
  virtual std::string GetShortTextType();
  virtual std::string GetIndexedTextType();
  virtual std::string GetLongTextType();
  virtual std::string GetBlobType();
  virtual std::string GetVarcharType();
  virtual std::string GetFloatType();
  virtual std::string GetNowSql();
  virtual std::string GetDatabaseNameColumn();
  virtual std::string GetDatabaseListSql();
  // True when GetPagingSql cuts the page in the statement.
  virtual bool SupportsLimitPaging();
  virtual int32_t GetDefaultPort();
  // Doubles every "'"; with escapeWildcards then writes "%" as "[%]" and "_" as "[_]".
  virtual std::string QuoteText(const std::string &text, bool escapeWildcards);
  virtual std::string GetIsEmptySql(const std::string &x);
  virtual std::string GetLowerSql(const std::string &x);
  virtual std::string GetTrimSql(const std::string &x);
  virtual std::string GetIifSql(const std::string &condition, const std::string &a, const std::string &b);
  virtual std::string GetLengthSql(const std::string &x);
  // True when the word expression b occurs in the text expression a, ignoring case.
  virtual std::string GetContainsSql(const std::string &a, const std::string &b);
  virtual std::string GetDayNumberSql(const std::string &x);
  // "SELECT " + ["DISTINCT "] + rest, limited to count rows (at most the pager's maximum
  // where the dialect pages in SQL).
  virtual std::string GetSelectHeadSql(const std::string &rest, bool distinct, int32_t count);
  virtual bool SupportsOSAuthentication();
  // The server text of the server dialects; the base keeps nothing. True.
  virtual bool SetServer(const std::string &server);
  virtual std::string GetServer();
  // Appended after comparisons of names that must ignore case.
  virtual std::string GetNoCaseSuffix();
  virtual std::string ConvertDdl(const std::string &statement);
  virtual int32_t GetDriverType();
  // The paging clause for the pager's page, empty when it does not page.
  virtual std::string GetPagingSql(const CJexXPager &pager);
  virtual std::string QuoteKeyword(const std::string &text, bool escapeWildcards);

  // Where a server's SQL needs more than the operations above. Each is empty in the base.
  //
  // Appended to a SELECT that reads a row to update it in the same transaction, so that a
  // second writer waits for the first one's commit.
  virtual std::string GetForUpdateSql();
  // The order clause of a paged list that has none, where the paging clause needs one.
  virtual std::string GetDefaultOrderSql();
  // Run before the base tables are made: what GetNoCaseSuffix needs in the database.
  virtual std::string GetPrepareDatabaseSql();

  // Splits a server text at its first ":" into the host and the port; a text without ":" or
  // with a port that is no number gives GetDefaultPort.
  void SplitServer(const std::string &server, std::string *host, int32_t *port);

  // The condition of a keyword search, for a WHERE clause: the keywords split at blanks into
  // words; each word must occur in one of the columns (ignoring case), all words must
  // match. A column written "<name>" is numeric: the word, read as a number (0 when it is
  // none), must equal it. The words never become SQL text: params gets one value per word
  // and kind, to be bound under its name. " (1=1)" without columns or words. False with the
  // plain-name message for a column that is no plain name.
  [[nodiscard]] bool BuildKeywordCondition(const CJexXStringList &columns, const std::string &keywords,
                                           std::string *condition, std::vector<CJexXSqlParam> *params,
                                           std::string *error);

 protected:
  // A statement written with the base type names, with each (base, own) pair replaced where
  // the base name stands as a column's type (after a blank, before "," or ")"), ignoring
  // case, after tabs became blanks and " ," became ",". A base name ending in "(n)" stands
  // for that name with any decimal size, which takes the place of the "(n)" in the own
  // name: {"NVARCHAR(n)", "VARCHAR(n)"} turns NVARCHAR(40) into VARCHAR(40).
  static std::string ReplaceDdlTypes(const std::string &statement,
                                     std::initializer_list<std::pair<const char *, std::string>> types);

 private:
  // The condition of word number wordIndex on one column; empty for an empty column.
  [[nodiscard]] bool BuildKeywordColumnCondition(const std::string &column, size_t wordIndex, std::string *condition,
                                                 bool *numeric, std::string *error);
};
