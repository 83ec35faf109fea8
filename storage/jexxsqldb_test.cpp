// Paged queries and the application database base: the order clause, the statement of a
// paged list, and the open.
#include "storage/jexxsqldb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "storage/jexxtsqlsqlite.h"
#include "tests/support/sqltest.h"
#include "tests/support/testutil.h"

namespace {

// The 45 rows 1..45 of tbl_rows, with a title and an attribute set whose bit 0 is set on odd ids.
bool MakeRows(void *, CJexXTSql *sql, int32_t *version, std::string *error) {
  // The fixture's upgrade procedure receives the SQL object being opened, makes tbl_rows on a
  // query of its own, and reports version 2, which is the schema version that SetUp asks for.
  std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
  if (!query || !query->ExecuteSqlText("CREATE TABLE tbl_rows(id BIGINT, title TEXT, attributes BIGINT)", error))
    return false;
  // Ids 1 to 45 get the titles "row 1" to "row 45". id % 2 sets bit 0 on odd ids, so id 7 gets
  // attributes 1 and id 8 gets 0.
  for (int id = 1; id <= 45; ++id) {
    // ClearSql runs first, so the query holds only this row's INSERT and none of the earlier ones.
    query->ClearSql();
    query->AddSql("INSERT INTO tbl_rows(id,title,attributes) VALUES(:id,:title,:attributes)");
    if (!query->SetParamInt64("id", id, error) || !query->SetParamText("title", "row " + std::to_string(id), error) ||
        !query->SetParamInt64("attributes", id % 2, error) || !query->ExecuteSql(nullptr, error))
      return false;
  }
  query.reset();
  *version = 2;
  // Version 2 is reported through the out value and also stored as the database's version.
  return sql->SetDbVersion(2, error);
}

// Each test gets a new database file in its own temporary directory, opened through MakeRows.
class SqlDb : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // There is no default administrator, because MakeRows creates no user tables and
    // CreateDefaultAdmin stores into tbl_users.
    ASSERT_TRUE(m_Db.Open(kSqlDriverSqlite, "", MakeRows, false, 2, m_Dir.File("rows.db"), "", "", &error)) << error;
  }

  // The ids that a paged list of the statement gives.
  std::vector<int64_t> Page(CJexXPager *pager, const std::string &statement, const std::string &order) {
    std::string error;
    // The pager goes to the query, and the query writes the count of every row of the statement
    // into m_SumCount when it opens.
    std::unique_ptr<CJexXTPagerQuery> query(m_Db.GetSql()->NewPagerQuery(pager, &error));
    EXPECT_TRUE(query) << error;
    query->AddSql(statement);
    // The order clause is kept apart from the statement; the statement tests below read it back
    // with GetOrderClause.
    query->SetOrderClause(order);
    EXPECT_TRUE(query->OpenSql(&error)) << error;
    std::vector<int64_t> ids;
    while (!query->IsEof()) {
      int64_t id = 0;
      EXPECT_TRUE(query->GetFieldInt64("id", &id, &error)) << error;
      ids.push_back(id);
      // The loop stops on a failed move, since IsEof might then never turn true and the loop would
      // not end.
      if (!query->MoveNext(&error)) {
        ADD_FAILURE() << error;
        break;
      }
    }
    return ids;
  }

  // Both ends are included, so Range(41, 45) holds five ids.
  static std::vector<int64_t> Range(int64_t first, int64_t last) {
    std::vector<int64_t> ids;
    for (int64_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
  }

  testutil::TempDir m_Dir;
  CJexXSqlDb m_Db;
};

TEST_F(SqlDb, APagerQueryCountsEveryRowAndReturnsOnePage) {
  // Pages count from 0 with 20 rows each. Page 2 starts after 40 rows and holds 41 to 45, and page
  // 3 starts after 60 rows and is empty. A count of 0 gives every row, and index -1 gives the
  // first page. The sum stays 45 in every case.
  const struct {
    int32_t pageIndex, countPerPage;
    std::vector<int64_t> ids;
  } cases[] = {
      {2, 20, Range(41, 45)},
      {0, 20, Range(1, 20)},
      {0, 0, Range(1, 45)},
      {3, 20, {}},
      {-1, 20, Range(1, 20)},
  };
  for (const auto &c : cases) {
    CJexXPager pager;
    pager.m_PageIndex = c.pageIndex;
    pager.m_CountPerPage = c.countPerPage;
    EXPECT_EQ(Page(&pager, "SELECT id FROM tbl_rows", "ORDER BY id"), c.ids) << c.pageIndex << "/" << c.countPerPage;
    EXPECT_EQ(pager.m_SumCount, 45);
  }
  CJexXPager pager;
  pager.m_CountPerPage = 20;
  // No row matches, so the page is empty and the sum is 0.
  EXPECT_EQ(Page(&pager, "SELECT id FROM tbl_rows WHERE id>100", "ORDER BY id"), std::vector<int64_t>{});
  EXPECT_EQ(pager.m_SumCount, 0);
  pager.m_PageIndex = 1;
  // In descending order, page 1 skips 45 down to 26 and leaves 25 down to 6.
  std::vector<int64_t> descending = Range(6, 25);
  std::reverse(descending.begin(), descending.end());
  EXPECT_EQ(Page(&pager, "SELECT id FROM tbl_rows", "ORDER BY id DESC"), descending);
}

TEST_F(SqlDb, AFailedCountLeavesTheSumAndRunsNoPage) {
  CJexXPager pager;
  pager.m_SumCount = 7;
  std::string error;
  std::unique_ptr<CJexXTPagerQuery> query(m_Db.GetSql()->NewPagerQuery(&pager, &error));
  query->AddSql("SELECT id FROM missing");
  // The count fails on the missing table with SQLite's own message, the pager's sum keeps 7, and
  // no page runs.
  EXPECT_FALSE(query->OpenSql(&error));
  EXPECT_EQ(error, "no such table: missing");
  EXPECT_EQ(pager.m_SumCount, 7);
  EXPECT_TRUE(query->IsEof());
  // The statement is as it was, ready for another try.
  EXPECT_EQ(query->GetSql(), "SELECT id FROM missing");
  // Without a pager the open fails at once and the query stays at its end.
  std::unique_ptr<CJexXTPagerQuery> unpaged(m_Db.GetSql()->NewPagerQuery(nullptr, &error));
  EXPECT_FALSE(unpaged->OpenSql(&error));
  EXPECT_EQ(error, "Null pointer assigned.");
  EXPECT_TRUE(unpaged->IsEof());
}

// A dialect that cannot page in its statements: the query skips to its page instead.
class CNoLimitSqlite : public CJexXTSqlSqlite {
 public:
  bool SupportsLimitPaging() override { return false; }
  std::string GetPagingSql(const CJexXPager &) override { return std::string(); }
};

TEST_F(SqlDb, ADialectWithoutPagingInSqlGetsItsPageByRowNumbers) {
  // The object is built directly rather than through Open, on the file that SetUp filled, so the
  // 45 rows are already there.
  CNoLimitSqlite sql;
  sql.SetDatabase(m_Dir.File("rows.db"));
  std::string error;
  // Page 2 holds 41 to 45 and page 1 holds 21 to 40. Page 5 starts after 100 rows and is empty.
  // The sum is 45 each time.
  for (const auto &[pageIndex, expected] : std::vector<std::pair<int32_t, std::vector<int64_t>>>{
           {2, Range(41, 45)}, {1, Range(21, 40)}, {5, {}}}) {
    CJexXPager pager;
    pager.m_PageIndex = pageIndex;
    pager.m_CountPerPage = 20;
    std::unique_ptr<CJexXTPagerQuery> query(sql.NewPagerQuery(&pager, &error));
    query->AddSql("SELECT id FROM tbl_rows");
    query->SetOrderClause("ORDER BY id");
    ASSERT_TRUE(query->OpenSql(&error)) << error;
    std::vector<int64_t> ids;
    while (!query->IsEof()) {
      int64_t id = 0;
      ASSERT_TRUE(query->GetFieldInt64("id", &id, &error));
      ids.push_back(id);
      ASSERT_TRUE(query->MoveNext(&error)) << error;
    }
    EXPECT_EQ(ids, expected) << pageIndex;
    EXPECT_EQ(pager.m_SumCount, 45);
  }
}

TEST_F(SqlDb, OrderClausesFollowTheSortType) {
  const struct {
    const char *columns;
    int32_t sortType;
    const char *order;
  } cases[] = {
      {"sort_num,name,id", 0, "sort_num,name,id"},
      {"sort_num,name,id", 1, "sort_num ASC,name ASC,id ASC"},
      {"sort_num,name,id", 2, "sort_num DESC,name DESC,id DESC"},
      {"sort_num,name,id", 3, "sort_num,name,id"},
      {"id DESC", 1, "id ASC"},
      {"id DESC", 0, "id DESC"},
      {"listen_port,id", 2, "listen_port DESC,id DESC"},
  };
  // With a direction, what follows the first blank is dropped, so "id DESC" with type 1 becomes
  // "id ASC". Type 3 adds no direction, and these columns have no blank to cut.
  for (const auto &c : cases) EXPECT_EQ(CJexXSqlDb::BuildOrderBy(c.columns, c.sortType), c.order);
}

TEST_F(SqlDb, TheStatementsOfPagedLists) {
  // With "title,<id>", each keyword word matches lower-cased titles and, through
  // :keyword_number_N, an equal id. The words of "row 7" become numbers 0 and 1, joined by and.
  // Bit condition {0, true} asks for the bit set and {1, false} asks for it clear. The conditions,
  // the filter and the keywords are joined by AND.
  const struct {
    const char *keywords;
    std::vector<std::pair<int32_t, bool>> conditions;
    const char *filter;
    const char *statement;
  } cases[] = {
      {"", {}, "", "SELECT id,title FROM tbl_rows a"},
      {"row", {}, "",
       "SELECT id,title FROM tbl_rows a\n WHERE \n (((instr(1,lower(title),lower(:keyword_0),0)<>0) or "
       "id=:keyword_number_0))"},
      {"", {{0, true}}, "id<>-1", "SELECT id,title FROM tbl_rows a\n WHERE \n((a.attributes & (1<<0))=(1<<0))\n AND \nid<>-1"},
      {"row 7", {{0, true}, {1, false}}, "",
       "SELECT id,title FROM tbl_rows a\n WHERE \n(((a.attributes & (1<<0))=(1<<0)) AND ((a.attributes & (1<<1))=0))\n AND \n "
       "(((instr(1,lower(title),lower(:keyword_0),0)<>0) or id=:keyword_number_0) and "
       "((instr(1,lower(title),lower(:keyword_1),0)<>0) or id=:keyword_number_1))"},
  };
  for (const auto &c : cases) {
    CJexXSearchCondition condition;
    condition.m_Keywords = c.keywords;
    for (const auto &[index, value] : c.conditions) {
      auto *set = new CJexXAttributeIndexSet();
      set->m_Index = index;
      set->m_Value = value;
      ASSERT_TRUE(condition.m_AttributeIndexSets.m_Conditions.Add(set));
    }
    // Descending makes the order clause "ORDER BY id DESC", and that clause stays out of the
    // statement.
    condition.m_SortType = kSortDescending;
    std::string error;
    std::unique_ptr<CJexXTPagerQuery> query(m_Db.GetSql()->NewPagerQuery(&condition.m_Pager, &error));
    ASSERT_TRUE(m_Db.BuildSearchQuery(query.get(), "tbl_rows", "id", "title,<id>", "id,title", c.filter, condition,
                                      &error))
        << error;
    EXPECT_EQ(query->GetSql(), c.statement);
    EXPECT_EQ(query->GetOrderClause(), "ORDER BY id DESC");
    // Each statement, with its bound words, also runs on the database.
    ASSERT_TRUE(query->OpenSql(&error)) << error;
  }
}

TEST_F(SqlDb, KeywordsFindTheRowsThatHoldThemAndBothStatementsBindThem) {
  // These are counts over the titles "row 1" to "row 45". "4" is in 4, 14, 24, 34 and 40 to 45,
  // ten rows, in any letter case. "row 4 0" needs both 4 and 0, which only 40 has. "7 row" gives
  // 7, 17, 27 and 37 in either word order. "'" and "%" are bound as text and match nothing.
  const struct {
    const char *keywords;
    int32_t sum;
  } cases[] = {
      {"row", 45}, {"ROW 4", 10}, {"4", 10}, {"44", 1}, {"row 4 0", 1}, {"'", 0}, {"%", 0}, {"7 row", 4},
  };
  for (const auto &c : cases) {
    CJexXSearchCondition condition;
    condition.m_Keywords = c.keywords;
    // There are two rows a page, yet the sum counts every match.
    condition.m_Pager.m_CountPerPage = 2;
    std::string error;
    std::unique_ptr<CJexXTPagerQuery> query(m_Db.GetSql()->NewPagerQuery(&condition.m_Pager, &error));
    ASSERT_TRUE(m_Db.BuildSearchQuery(query.get(), "tbl_rows", "id", "title,<id>", "id,title", "", condition, &error));
    ASSERT_TRUE(query->OpenSql(&error)) << c.keywords << ": " << error;
    EXPECT_EQ(condition.m_Pager.m_SumCount, c.sum) << c.keywords;
  }
}

TEST_F(SqlDb, NamesInAListStatementMustBePlain) {
  CJexXSearchCondition condition;
  condition.m_Keywords = "x";
  // Without a direction the order columns reach the statement as they are.
  condition.m_SortType = kSortNone;
  std::string error;
  std::unique_ptr<CJexXTPagerQuery> query(m_Db.GetSql()->NewPagerQuery(&condition.m_Pager, &error));
  const struct {
    const char *table, *order, *keywordColumns, *select;
  } cases[] = {
      {"tbl_rows a;--", "id", "title", "id"},
      {"tbl_rows", "id;DROP TABLE tbl_rows", "title", "id"},
      {"tbl_rows", "id SIDEWAYS", "title", "id"},
      {"tbl_rows", "id", "title)or(1=1", "id"},
      {"tbl_rows", "id", "title", "id,(SELECT 1)"},
  };
  // Each case has one name that is not plain: a statement end with a comment, a second statement,
  // a word other than a direction, a parenthesis, or a subquery.
  for (const auto &c : cases) {
    EXPECT_FALSE(
        m_Db.BuildSearchQuery(query.get(), c.table, c.order, c.keywordColumns, c.select, "", condition, &error))
        << c.table << c.order << c.keywordColumns << c.select;
    EXPECT_NE(error.find("is not a plain SQL name."), std::string::npos) << error;
  }
  auto *set = new CJexXAttributeIndexSet();
  // Bit index 64 fails with its own message, not the plain-name one.
  set->m_Index = 64;
  ASSERT_TRUE(condition.m_AttributeIndexSets.m_Conditions.Add(set));
  EXPECT_FALSE(m_Db.BuildSearchQuery(query.get(), "tbl_rows", "id", "title", "id", "", condition, &error));
  EXPECT_EQ(error, "The attribute bit index 64 is out of range.");
}

TEST_F(SqlDb, OpenRefusesUnknownDriversAndReplacesAnEarlierDatabase) {
  EXPECT_TRUE(m_Db.IsOpen());
  CJexXTSql *first = m_Db.GetSql();
  // The open attaches a CJexXSearchEngineDb that points back at the same SQL object.
  ASSERT_NE(dynamic_cast<CJexXSearchEngineDb *>(first->GetSearchEngine()), nullptr);
  EXPECT_EQ(static_cast<CJexXSearchEngineDb *>(first->GetSearchEngine())->GetSql(), first);
  std::string error;
  // Types 0, 2 and 5 are not accepted drivers. Each failed Open leaves the object closed, so
  // SetUp's database is gone after the first try.
  for (int32_t type : {0, 2, 5}) {
    EXPECT_FALSE(m_Db.Open(type, "", MakeRows, false, 2, m_Dir.File("rows.db"), "", "", &error));
    EXPECT_EQ(error, "Database driver type is not assigned.");
    EXPECT_FALSE(m_Db.IsOpen());
  }
  // Close and ReleaseConnection both do nothing on a closed object.
  m_Db.Close();
  m_Db.ReleaseConnection();
  // The new file goes through MakeRows again, so it gets its own 45 rows.
  ASSERT_TRUE(m_Db.Open(kSqlDriverSqlite, "", MakeRows, false, 2, m_Dir.File("other.db"), "", "", &error)) << error;
  EXPECT_EQ(sqltest::Rows(m_Dir.File("other.db"), "SELECT count(*) FROM tbl_rows"), std::vector<std::string>{"45"});
  // The open hands the opening thread's connection back.
  EXPECT_EQ(m_Db.GetSql()->AcquireConnection(false, &error), m_Db.GetSql()->AcquireConnection(false, &error));
}

}  // namespace
