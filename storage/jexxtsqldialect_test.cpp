// The SQL fragments of the base dialect (and the paging of SQLite), as golden texts.
#include <gtest/gtest.h>

#include <climits>

#include "storage/jexxtsqldialect.h"
#include "storage/jexxtsqlsqlite.h"

namespace {

// Builds a pager with just the page index and rows per page set, so each paging case below shows
// only the effect of those two values.
CJexXPager Pager(int32_t pageIndex, int32_t countPerPage) {
  CJexXPager pager;
  pager.m_PageIndex = pageIndex;
  pager.m_CountPerPage = countPerPage;
  return pager;
}

// Adds one bit test to the set: index is the bit number, value the state it must have. ASSERT_TRUE
// also works in a void helper; a failed Add ends only this helper, not the calling test.
void AddCondition(CJexXAttributeIndexSets &sets, int32_t index, bool value) {
  auto *condition = new CJexXAttributeIndexSet();
  condition->m_Index = index;
  condition->m_Value = value;
  ASSERT_TRUE(sets.m_Conditions.Add(condition));
}

// Both dialects compute the same first row, page index times count (2*10 gives 20); only the
// clause order differs. A count of zero or less gives no clause, and a negative page index starts
// at row 0.
TEST(SqlFragments, PagingClausesPerDialect) {
  CJexXTSqlDialect base;
  CJexXTSqlSqlite sqlite;
  const struct {
    CJexXPager pager;
    const char *base, *sqlite;
  } cases[] = {
      {Pager(2, 10), " LIMIT 20,10", " LIMIT 10 OFFSET 20"},
      {Pager(0, 0), "", ""},
      {Pager(3, -5), "", ""},
      {Pager(-4, 10), " LIMIT 0,10", " LIMIT 10 OFFSET 0"},
      // Page arithmetic is 64-bit: no document's values overflow it.
      {Pager(INT_MAX, INT_MAX), " LIMIT 4611686014132420609,2147483647",
       " LIMIT 2147483647 OFFSET 4611686014132420609"},
      {Pager(INT_MIN, INT_MAX), " LIMIT 0,2147483647", " LIMIT 2147483647 OFFSET 0"},
  };
  // The streamed expected text labels a failing case, since several cases share one loop.
  for (const auto &c : cases) {
    EXPECT_EQ(base.GetPagingSql(c.pager), c.base) << c.base;
    EXPECT_EQ(sqlite.GetPagingSql(c.pager), c.sqlite) << c.sqlite;
  }
}

// Golden texts of every base fragment. The type names are joined into one string per group so that
// a single comparison covers them.
TEST(SqlFragments, BaseTextsOfTheOperations) {
  CJexXTSqlDialect base;
  const struct {
    std::string actual;
    const char *expected;
  } cases[] = {
      {base.GetSelectValueSql(-7, "n"), "SELECT -7 AS n"},
      {base.GetSelectValueSql(7, ""), "SELECT 7"},
      {base.GetCreateUniqueIndexSql("i", "t", "a,b"), "CREATE UNIQUE INDEX i ON t(a,b)"},
      {base.GetCreateIndexSql("i", "t", "a"), "CREATE INDEX i ON t(a)"},
      {base.GetCreateFullTextIndexSql("i", "t", "a"), "CREATE INDEX i ON t(a)"},
      {base.GetSetAttributeBitSql("attributes", 3, true), "(attributes | (1<<3))"},
      {base.GetSetAttributeBitSql("attributes", 3, false), "(attributes & (~(1<<3)))"},
      {base.GetTestAttributeBitSql("attributes", 1, false), "((attributes & (1<<1))=0)"},
      {base.GetTestAttributeBitSql("attributes", 0, true), "((attributes & (1<<0))=(1<<0))"},
      {base.GetCastSql("x"), "CAST(x AS BIGINT)"},
      {base.GetIntegerType() + base.GetInt64Type() + base.GetDateType() + base.GetDateTimeType() +
           base.GetMoneyType(),
       "INTEGERBIGINTDATEDATETIMEMONEY"},
      {base.GetShortTextType() + base.GetIndexedTextType() + base.GetLongTextType() + base.GetBlobType() +
           base.GetVarcharType() + base.GetFloatType(),
       "NVARCHAR(255)LONGTEXTLONGTEXTLONGBLOBVARCHARDOUBLE"},
      {base.GetNowSql(), "NOW()"},
      {base.GetIsEmptySql("x"), "(isnull(x)=-1 or len(trim(x))=0)"},
      {base.GetLowerSql("x") + base.GetTrimSql("x") + base.GetLengthSql("x") + base.GetDayNumberSql("x"),
       "lower(x)trim(x)len(x)int(x)"},
      {base.GetIifSql("c", "a", "b"), "iif(c,a,b)"},
      {base.GetContainsSql("title", ":w"), "(instr(1,lower(title),lower(:w),0)<>0)"},
      {base.QuoteKeyword("it's_5%", true), "it''s[_]5[%]"},
      {base.QuoteText("it's_5%", false), "it''s_5%"},
      {base.GetSelectHeadSql("* FROM t", true, 5000), "SELECT DISTINCT * FROM t LIMIT 0,1000"},
      {base.ConvertDdl("a INTEGER ,b LONGTEXT"), "a INTEGER ,b LONGTEXT"},
      {base.GetNoCaseSuffix() + base.GetServer() + base.GetDatabaseNameColumn() + base.GetDatabaseListSql(), ""},
  };
  // GetSelectHeadSql asked for 5000 rows still writes LIMIT 0,1000: the count is capped where the
  // dialect pages in SQL.
  for (const auto &c : cases) EXPECT_EQ(c.actual, c.expected);
  // The base pages with LIMIT, has no operating-system login, and reports driver type 0 and port
  // 0, values that none of the kSqlDriver constants use.
  EXPECT_TRUE(base.SupportsLimitPaging());
  EXPECT_FALSE(base.SupportsOSAuthentication());
  EXPECT_EQ(base.GetDriverType(), 0);
  EXPECT_EQ(base.GetDefaultPort(), 0);
}

// A null expected text means the set must be refused. Combine type 1 joins with OR and any other
// value with AND, as 7 shows; a single condition gets no outer parentheses.
TEST(SqlFragments, AttributeConditionsAndTheirBitRange) {
  CJexXTSqlDialect base;
  const struct {
    std::vector<std::pair<int32_t, bool>> conditions;
    int32_t combine;
    const char *expected;  // null: refused
  } cases[] = {
      {{}, 0, ""},
      {{{0, true}}, 0, "((a.attributes & (1<<0))=(1<<0))"},
      {{{0, true}, {1, false}}, 1, "(((a.attributes & (1<<0))=(1<<0)) OR ((a.attributes & (1<<1))=0))"},
      {{{0, true}, {1, false}}, 7, "(((a.attributes & (1<<0))=(1<<0)) AND ((a.attributes & (1<<1))=0))"},
      {{{62, true}}, 0, "((a.attributes & (1<<62))=(1<<62))"},
      {{{63, false}}, 0, "((a.attributes & (1<<63))=0)"},
      {{{64, true}}, 0, nullptr},
      {{{0, true}, {-1, true}}, 0, nullptr},
      {{{2147483647, false}}, 0, nullptr},
  };
  // Each case starts from a fresh set, so conditions from one case never carry into the next.
  for (const auto &c : cases) {
    CJexXAttributeIndexSets sets;
    sets.m_CombineType = c.combine;
    for (const auto &condition : c.conditions) AddCondition(sets, condition.first, condition.second);
    std::string sql = "unchanged", error;
    const bool ok = base.GetAttributeIndexSetsSql("a.attributes", sets, &sql, &error);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok);
      // The error is matched as a prefix and a suffix because the bit number in between varies. It
      // arrives without the "CJexXTSql->" key prefix of the language-table text.
      EXPECT_EQ(error.rfind("The attribute bit index ", 0), 0u) << error;
      EXPECT_NE(error.find(" is out of range."), std::string::npos) << error;
    } else {
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(sql, c.expected);
    }
  }
  CJexXAttributeIndexSets one;
  AddCondition(one, 0, true);
  std::string sql, error;
  // A column that could inject SQL is refused before any text is built, and the whole message
  // names it.
  EXPECT_FALSE(base.GetAttributeIndexSetsSql("attributes) OR (1=1", one, &sql, &error));
  EXPECT_EQ(error, "The name attributes) OR (1=1 is not a plain SQL name.");
}

// Each word gets two parameters in order, text then number: keyword_N, then keyword_number_N. A
// column in angle brackets is compared as a number, so "80" binds both as "80" and as 80.
TEST(SqlFragments, KeywordConditionsBindEveryWord) {
  CJexXTSqlDialect base;
  CJexXStringList columns;
  ASSERT_TRUE(columns.Add("title"));
  ASSERT_TRUE(columns.Add("<listen_port>"));
  std::string condition, error;
  std::vector<CJexXSqlParam> params;
  ASSERT_TRUE(base.BuildKeywordCondition(columns, "80", &condition, &params, &error));
  EXPECT_EQ(condition, " (((instr(1,lower(title),lower(:keyword_0),0)<>0) or listen_port=:keyword_number_0))");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].name, "keyword_0");
  EXPECT_EQ(params[0].value.kind, sqldriver::ValueKind::kText);
  EXPECT_EQ(params[0].value.bytes, "80");
  EXPECT_EQ(params[1].name, "keyword_number_0");
  EXPECT_EQ(params[1].value.kind, sqldriver::ValueKind::kInteger);
  EXPECT_EQ(params[1].value.integer, 80);

  // Two blanks make no empty word; a word that is no number compares as 0.
  ASSERT_TRUE(base.BuildKeywordCondition(columns, " it's  abc ", &condition, &params, &error));
  // Words are joined with " and " and the columns of one word with " or ". The apostrophe of
  // "it's" stays undoubled (params[0]) because the word is bound, never quoted. "abc" reads as no
  // number, so its numeric parameter is 0.
  EXPECT_EQ(condition,
            " (((instr(1,lower(title),lower(:keyword_0),0)<>0) or listen_port=:keyword_number_0) and "
            "((instr(1,lower(title),lower(:keyword_1),0)<>0) or listen_port=:keyword_number_1))");
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[0].value.bytes, "it's");
  EXPECT_EQ(params[1].value.integer, 0);
  EXPECT_EQ(params[3].value.integer, 0);

  // Each call replaces params; it does not append, so the size is back to 2. A decimal word is
  // bound as a float.
  ASSERT_TRUE(base.BuildKeywordCondition(columns, "8.5", &condition, &params, &error));
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[1].value.kind, sqldriver::ValueKind::kFloat);
  EXPECT_EQ(params[1].value.real, 8.5);

  // Empty or blank-only keywords give the always-true " (1=1)" and no parameters.
  for (const char *nothing : {"", "   "}) {
    ASSERT_TRUE(base.BuildKeywordCondition(columns, nothing, &condition, &params, &error));
    EXPECT_EQ(condition, " (1=1)");
    EXPECT_TRUE(params.empty());
  }
  CJexXStringList none;
  ASSERT_TRUE(base.BuildKeywordCondition(none, "x", &condition, &params, &error));
  EXPECT_EQ(condition, " (1=1)");
  // An empty column name counts as no column, so the condition is " (1=1)" with no parameters.
  CJexXStringList empty;
  ASSERT_TRUE(empty.Add(""));
  ASSERT_TRUE(base.BuildKeywordCondition(empty, "x", &condition, &params, &error));
  EXPECT_EQ(condition, " (1=1)");
  EXPECT_TRUE(params.empty());

  // Comment markers, a semicolon inside angle brackets, two dots and a leading digit all fail the
  // plain-name test, and nothing is left in params.
  for (const char *bad : {"title--", "<port;>", "a.b.c", "1abc"}) {
    CJexXStringList hostile;
    ASSERT_TRUE(hostile.Add(bad));
    EXPECT_FALSE(base.BuildKeywordCondition(hostile, "x", &condition, &params, &error)) << bad;
    EXPECT_NE(error.find("is not a plain SQL name."), std::string::npos) << bad;
    EXPECT_TRUE(params.empty());
  }
}

// One qualifier dot is allowed, case is kept as written, and non-ASCII bytes are refused along
// with punctuation, blanks and an empty name.
TEST(SqlFragments, PlainNames) {
  for (const char *name : {"id", "tbl_mappings", "a.attributes", "_x1", "Listen_Port"})
    EXPECT_TRUE(IsPlainSqlName(name)) << name;
  for (const char *name : {"", "1a", "a b", "a.", ".a", "a.b.c", "a;", "a'", "a-b", "a(b)", "\xe4\xb8\xad", "*"})
    EXPECT_FALSE(IsPlainSqlName(name)) << name;
}

}  // namespace
