// Queries: binding by name, fields, blobs, the driver's messages, and column lists.
#include "storage/jexxtsqlquery.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/sqllayertest.h"
#include "tests/support/testutil.h"

namespace {

// Each test runs on the SQLite layer of the fixture.
class SqlQuery : public sqltest::SqliteLayerTest {};

TEST_F(SqlQuery, QueriesBindByNameAndReportTheDriversMessages) {
  OpenPlain();
  Run("CREATE TABLE t(a INTEGER, when_ DATETIME, day DATE, b BLOB)");
  std::string error;
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  query->AddSql("INSERT INTO t(a,when_,day,b) VALUES(:a,:when,:day,:b)");
  // The statement has no parameter c, so binding fails with the driver's message, which names it.
  EXPECT_FALSE(query->SetParamInt("c", 1, &error));
  EXPECT_EQ(error, "Parameter [c] not found.");
  ASSERT_TRUE(query->SetParamInt("a", 1, &error));
  // The day number 45000.5 stores as the text "2023-03-15 12:00:00.000".
  ASSERT_TRUE(query->SetParamDateTime("when", 45000.5, &error));
  ASSERT_TRUE(query->SetParamDate("day", 45000.75, &error));
  // A null stream writes a zero-length blob, not NULL, as the later row shows with blob|0.
  ASSERT_TRUE(query->SetParamBlob("b", nullptr, &error));
  int64_t rows = 0;
  ASSERT_TRUE(query->ExecuteSql(&rows, &error)) << error;
  EXPECT_EQ(rows, 1);
  // 1e9 is past the year 9999, so the bind is refused.
  EXPECT_FALSE(query->SetParamDateTime("when", 1e9, &error));
  EXPECT_EQ(Rows("SELECT a,when_,day,typeof(b),length(b) FROM t"),
            std::vector<std::string>{"1|2023-03-15 12:00:00.000|2023-03-15|blob|0"});

  query->ClearSql();
  query->AddSql("SELECT when_ FROM t WHERE a=:a");
  ASSERT_TRUE(query->SetParamInt("a", 1, &error));
  ASSERT_TRUE(query->OpenSql(&error)) << error;
  double value = 0;
  // The stored half day is truncated, giving 45000.
  ASSERT_TRUE(query->GetFieldDate("when_", &value, &error));
  EXPECT_EQ(value, 45000);
  // Rebinding and reopening with no matching row leaves the cursor at the end without an error.
  ASSERT_TRUE(query->SetParamInt("a", 2, &error));
  ASSERT_TRUE(query->OpenSql(&error));
  EXPECT_TRUE(query->IsEof());

  query->ClearSql();
  query->AddSql("SELECT x FROM missing");
  EXPECT_FALSE(query->OpenSql(&error));
  // The error is the bare driver text, with no prefix left in it.
  EXPECT_EQ(error, "no such table: missing");
  EXPECT_FALSE(query->ExecuteSqlText("INSERT INTO missing VALUES(1)", &error));
  EXPECT_EQ(error, "no such table: missing");
}

TEST_F(SqlQuery, BlobsBindAndReadThemselves) {
  OpenPlain();
  Run("CREATE TABLE t(id INTEGER, b BLOB)");
  std::string error;
  CJexXBaseBlobDataItem none, empty, bytes;
  ASSERT_TRUE(empty.EnsureStream());
  ASSERT_TRUE(bytes.EnsureStream());
  ASSERT_TRUE(bytes.GetStream()->WriteBytes("a\0b", 3));
  std::unique_ptr<CJexXTSqlQuery> query(m_Sql->NewQuery(&error));
  query->AddSql("INSERT INTO t(id,b) VALUES(:id,:b)");
  int id = 0;
  // The three items cover no stream, an empty stream, and three bytes with a zero in the middle.
  for (const CJexXBaseBlobDataItem *blob : {&none, &empty, &bytes}) {
    ASSERT_TRUE(query->SetParamInt("id", ++id, &error));
    // The lookup uses "B" against ":b", so parameter names match without ASCII case.
    sqldriver::Param param = query->ParamByName("B");
    ASSERT_TRUE(blob->WriteToParam(param, &error)) << error;
    ASSERT_TRUE(query->ExecuteSql(nullptr, &error)) << error;
  }
  // A missing stream writes NULL, an empty one writes an empty blob, and the bytes keep their
  // embedded zero.
  EXPECT_EQ(Rows("SELECT typeof(b),quote(b) FROM t ORDER BY id"),
            (std::vector<std::string>{"null|NULL", "blob|X''", "blob|X'610062'"}));
  sqldriver::Param missing = query->ParamByName("c");
  EXPECT_FALSE(none.WriteToParam(missing, &error));
  EXPECT_EQ(error, "Parameter [c] not found.");

  query->ClearSql();
  query->ClearParams();
  query->AddSql("SELECT b FROM t ORDER BY id");
  ASSERT_TRUE(query->OpenSql(&error));
  // A NULL field still reads back as a stream of size 0, not as a null stream.
  for (uint32_t size : {0u, 0u, 3u}) {
    CJexXBaseBlobDataItem read;
    sqldriver::Field field;
    ASSERT_TRUE(query->GetFieldByName("b", &field, &error));
    ASSERT_TRUE(read.ReadFromField(field, &error)) << error;
    ASSERT_NE(read.GetStream(), nullptr);
    EXPECT_EQ(read.GetStream()->GetSize(), size);
    // MoveNext succeeds on the last row as well, and the end is then seen through IsEof.
    ASSERT_TRUE(query->MoveNext(&error));
  }
  EXPECT_TRUE(query->IsEof());
  CJexXBaseBlobDataItem read;
  sqldriver::Field nowhere;
  // A field taken from no row cannot be read.
  EXPECT_FALSE(read.ReadFromField(nowhere, &error));
}

TEST(SqlFields, ColumnLists) {
  CJexXSqlFields fields;
  ASSERT_TRUE(fields.AddField("a"));
  ASSERT_TRUE(fields.AddField("b"));
  EXPECT_EQ(fields.GetColumnList(), "a,b");
  EXPECT_EQ(fields.GetParamList(), ":a,:b");
  EXPECT_EQ(fields.GetSetList(), "a=:a,b=:b");
  std::string error;
  EXPECT_FALSE(fields.BuildInsertSql(nullptr, "t", &error));
  EXPECT_EQ(error, "Null pointer assigned.");
  // A query with no dialect or connection can still hold text for BuildInsertSql.
  CJexXTSqlQuery query(nullptr, nullptr);
  ASSERT_TRUE(fields.BuildInsertSql(&query, "t", &error));
  EXPECT_EQ(query.GetSql(), "INSERT INTO t(a,b) VALUES(:a,:b)");
}

}  // namespace
