/*
 * Opens and closes the application's SQL connection and builds the paged search queries that list
 * reads run. Open creates a CJexXTSql for the driver type, sets its connection texts, checks
 * full-text support, installs the upgrade procedure, the optional admin-creation callback and a
 * search engine, then opens at the schema version. Any failure calls Close, which leaves m_Sql
 * null. CJexXSqlDbWrite::Begin and GetOpenSql report the not-opened text when m_Sql is null.
 * CJexXSqlDbWrite wraps one write: Begin starts a transaction only when it owns one and makes a
 * query, Fail rolls back and Finish commits. BuildSearchQuery assembles the select, the filters,
 * bound keyword parameters and an order clause, and checks each name it splices into the SQL text.
 */
#include "storage/jexxsqldb.h"

#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxstringlist.h"
#include "foundation/jexxstrings.h"

namespace {

constexpr const char *kNotOpened = "CJexXSqlDb->The database is not opened.";

// A null error pointer means the caller wants no text, so the message is dropped.
void SetError(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
}

// An item of an order list: a plain name, optionally followed by " ASC" or " DESC".
bool IsOrderItem(const std::string &item) {
  // Only the first blank splits the item: "id DESC" gives "id" and "DESC", while "id  DESC" leaves
  // " DESC" and fails.
  const size_t blank = item.find(' ');
  if (blank == std::string::npos) return IsPlainSqlName(item);
  const std::string direction = item.substr(blank + 1);
  return IsPlainSqlName(item.substr(0, blank)) && (direction == "ASC" || direction == "DESC");
}

// Every comma-separated item of the list passes the test.
bool CheckList(const std::string &list, bool (*test)(const std::string &), std::string *error) {
  CJexXStringList items;
  SplitText(list, ",", items);
  for (int i = 0; i < items.GetCount(); ++i)
    if (!test(items.Get(i))) {
      SetError(error, FormatLanguageText("CJexXTSql->The name %s is not a plain SQL name.", items.Get(i)));
      return false;
    }
  return true;
}

// Used as CheckList's test for select lists, where no direction word is allowed.
bool IsPlainName(const std::string &name) { return IsPlainSqlName(name); }

}  // namespace

CJexXSearchEngineDb::~CJexXSearchEngineDb() = default;

CJexXSqlDb::~CJexXSqlDb() { Close(); }

void CJexXSqlDb::Close() {
  delete m_Sql;
  m_Sql = nullptr;
}

void CJexXSqlDb::ReleaseConnection() {
  if (m_Sql != nullptr) m_Sql->ReleaseConnection();
}

void CJexXSqlDb::BeforeOpen() {}

// When m_Own is false the caller already holds a transaction, so no transaction is begun here and
// Fail or Finish will not end one.
bool CJexXSqlDbWrite::Begin(std::string *error) {
  if (m_Sql == nullptr) {
    SetError(error, GetLanguageText(kNotOpened));
    return false;
  }
  if (m_Own) {
    if (!m_Sql->BeginTransaction(error)) return false;
    m_Begun = true;
  }
  m_Query.reset(m_Sql->NewQuery(error));
  return m_Query ? true : Fail();
}

bool CJexXSqlDbWrite::Fail() {
  m_Query.reset();
  if (m_Begun) m_Sql->Rollback();
  m_Begun = false;
  return false;
}

bool CJexXSqlDbWrite::Finish(std::string *error) {
  // The query is released before the commit, the same order the tests' Link helper keeps.
  m_Query.reset();
  if (!m_Begun) return true;
  m_Begun = false;
  return m_Sql->Commit(error);
}

CJexXTSql *CJexXSqlDb::GetOpenSql(std::string *error) const {
  if (m_Sql == nullptr) SetError(error, GetLanguageText(kNotOpened));
  return m_Sql;
}

namespace {

bool CallCreateDefaultAdmin(void *object, bool flag, std::string *error) {
  return static_cast<CJexXSqlDb *>(object)->CreateDefaultAdmin(flag, error);
}

}  // namespace

// On every failure path Close runs first, so a failed Open leaves the object closed and later
// calls report the not-opened text.
bool CJexXSqlDb::Open(int32_t driverType, const std::string &server, JexXUpgradeProcedure upgrade,
                      bool createDefaultAdmin, int32_t schemaVersion, const std::string &database,
                      const std::string &password, const std::string &userName, std::string *error) {
  Close();
  m_Sql = CJexXTSql::CreateSql(driverType, error);
  if (m_Sql == nullptr) return false;
  // The server dialects keep the text; SQLite ignores it and cannot fail to.
  (void)m_Sql->SetServer(server);
  m_Sql->SetUserName(userName);
  m_Sql->SetPassword(password);
  m_Sql->SetDatabase(database);
  if (!m_Sql->CheckFullTextSupport(error)) {
    Close();
    return false;
  }
  m_Sql->SetUpgradeProcedure(upgrade);
  if (createDefaultAdmin) m_Sql->SetOnCreated(this, CallCreateDefaultAdmin);
  auto *engine = new (std::nothrow) CJexXSearchEngineDb(m_Sql);
  m_Sql->SetSearchEngine(engine);
  if (engine == nullptr) {
    Close();
    SetError(error, GetLanguageText("Memory not enough."));
    return false;
  }
  BeforeOpen();
  if (!engine->Reload(error) || !m_Sql->OpenVersioned(this, schemaVersion, error)) {
    Close();
    return false;
  }
  // This runs only after OpenVersioned has succeeded.
  if (createDefaultAdmin) ReportInitialAdminPassword();
  m_Sql->ReleaseConnection();
  return true;
}

std::string CJexXSqlDb::BuildOrderBy(const std::string &columns, int32_t sortType) {
  // With kSortNone the list is used as written, so the log order "id DESC" stays descending.
  if (sortType == kSortNone) return columns;
  const char *direction = sortType == kSortAscending ? " ASC" : sortType == kSortDescending ? " DESC" : "";
  CJexXStringList items;
  SplitText(columns, ",", items);
  std::string order;
  for (int i = 0; i < items.GetCount(); ++i) {
    std::string item = items.Get(i);
    // Each item is cut at its first blank and given the requested direction. For example, "id
    // DESC" with kSortAscending becomes "id ASC", and "sort_num,name,id" with kSortDescending
    // becomes "sort_num DESC,name DESC,id DESC".
    const size_t blank = item.find(' ', 1);
    if (blank != std::string::npos) item.resize(blank);
    if (i > 0) order += ",";
    order += item + direction;
  }
  return order;
}

bool CJexXSqlDb::BuildSearchQuery(CJexXTPagerQuery *query, const std::string &table, const std::string &orderColumns,
                                  const std::string &keywordColumns, const std::string &selectList,
                                  const std::string &extraFilter, const CJexXSearchCondition &condition,
                                  std::string *error) {
  if (query == nullptr || m_Sql == nullptr) {
    SetError(error, GetLanguageText("Null pointer assigned."));
    return false;
  }
  if (!IsPlainSqlName(table)) {
    SetError(error, FormatLanguageText("CJexXTSql->The name %s is not a plain SQL name.", table));
    return false;
  }
  if (!CheckList(selectList, IsPlainName, error)) return false;
  query->ClearSql();
  query->ClearParams();
  // The alias "a" is what the attribute test below refers to, as "a.attributes".
  query->AddSql("SELECT " + selectList + " FROM " + table + " a");
  bool where = false;
  if (condition.m_AttributeIndexSets.m_Conditions.GetCount() > 0) {
    std::string test;
    if (!m_Sql->GetAttributeIndexSetsSql("a.attributes", condition.m_AttributeIndexSets, &test, error)) return false;
    query->AddSql(" WHERE ");
    query->AddSql(test);
    where = true;
  }
  if (!extraFilter.empty()) {
    query->AddSql(where ? " AND " : " WHERE ");
    query->AddSql(extraFilter);
    where = true;
  }
  // Keyword values reach the query only as bound parameters. The tests show texts such as "' OR
  // 1=1 --" and "%" matching no row.
  std::vector<CJexXSqlParam> params;
  if (!condition.m_Keywords.empty()) {
    CJexXStringList columns;
    SplitText(keywordColumns, ",", columns);
    std::string keywordCondition;
    if (!m_Sql->BuildKeywordCondition(columns, condition.m_Keywords, &keywordCondition, &params, error)) return false;
    query->AddSql(where ? " AND " : " WHERE ");
    query->AddSql(keywordCondition);
  }
  for (CJexXSqlParam &param : params)
    if (!query->SetParam(param.name, std::move(param.value), error)) return false;
  // The order clause is cleared first, so a reused query with empty orderColumns keeps no old
  // order.
  query->SetOrderClause(std::string());
  if (!orderColumns.empty()) {
    const std::string order = BuildOrderBy(orderColumns, condition.m_SortType);
    // The list is checked after BuildOrderBy has rewritten it, so each spliced item is a plain
    // name with at most ASC or DESC.
    if (!CheckList(order, IsOrderItem, error)) return false;
    query->SetOrderClause("ORDER BY " + order);
  }
  return true;
}
