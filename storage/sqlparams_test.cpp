// Named parameters rewritten into positional placeholders.
#include "storage/sqlparams.h"

#include <gtest/gtest.h>

#include "storage/sqlbackend.h"

namespace sqldriver {
namespace {

// Each case is rewritten and both the text and the names list are compared. In the last case, ":1"
// is not a name because a digit cannot start one. "a:b1" is a name, the final ';' is dropped, and
// the blanks around it stay, giving "SELECT :1, a?   ".
TEST(SqlParams, NamesBecomePlaceholdersOutsideTextsCommentsAndCasts) {
  const struct {
    const char *sql;
    PlaceholderStyle style;
    bool backslashEscapes;
    const char *text;
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT a FROM t WHERE id=:id AND n=:N+:id", PlaceholderStyle::kQuestionMark, false,
       "SELECT a FROM t WHERE id=? AND n=?+?", {"id", "N", "id"}},
      {"SELECT a FROM t WHERE id=:id AND n=:N+:ID", PlaceholderStyle::kDollarNumber, false,
       "SELECT a FROM t WHERE id=$1 AND n=$2+$1", {"id", "N"}},
      {"SELECT ':x', \":y\", `:z`, x::text, a -- :c\n, /* :d */ :e", PlaceholderStyle::kDollarNumber, false,
       "SELECT ':x', \":y\", `:z`, x::text, a -- :c\n, /* :d */ $1", {"e"}},
      {"SELECT 'it''s :x', :y", PlaceholderStyle::kQuestionMark, false, "SELECT 'it''s :x', ?", {"y"}},
      {"SELECT 'a\\' :x', :y", PlaceholderStyle::kQuestionMark, true, "SELECT 'a\\' :x', ?", {"y"}},
      {"SELECT 'a\\', :y", PlaceholderStyle::kQuestionMark, false, "SELECT 'a\\', ?", {"y"}},
      {"SELECT :1, a:b1 ;  ", PlaceholderStyle::kQuestionMark, false, "SELECT :1, a?   ", {"b1"}},
  };
  for (const auto &c : cases) {
    PlaceholderText out;
    std::string error;
    // ASSERT stops the whole test at the first case that fails to rewrite.
    ASSERT_TRUE(RewriteParams(c.sql, c.style, c.backslashEscapes, &out, &error)) << c.sql << ": " << error;
    EXPECT_EQ(out.text, c.text) << c.sql;
    EXPECT_EQ(out.names, c.names) << c.sql;
  }
}

TEST(SqlParams, OneStatementOnly) {
  PlaceholderText out;
  std::string error;
  // A second statement after ';' is refused.
  EXPECT_FALSE(RewriteParams("DELETE FROM t; DROP TABLE t", PlaceholderStyle::kQuestionMark, false, &out, &error));
  EXPECT_EQ(error, kManyStatementsText);
  // The ':' inside quotes does not hide the "; x" that follows the quoted text.
  EXPECT_FALSE(RewriteParams("SELECT ':'; x", PlaceholderStyle::kQuestionMark, false, &out, &error));
  EXPECT_EQ(error, kManyStatementsText);
  // A ';' before any statement, then a comment, leaves no statement at all.
  EXPECT_FALSE(RewriteParams(" ; -- nothing", PlaceholderStyle::kQuestionMark, false, &out, &error));
  EXPECT_EQ(error, kNoStatementText);
}

}  // namespace
}  // namespace sqldriver
