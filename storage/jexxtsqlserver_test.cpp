// The server dialects' texts: as written where the servers take them (MS SQL Server's are
// compared here only, since no such server runs in the tests), and the connection
// parameters each sets. The conformance suite runs them on the servers.
#include "storage/jexxtsqlserver.h"

#include <gtest/gtest.h>

#include <memory>

#include "storage/jexxtsqlmssql.h"
#include "storage/jexxtsqlmysql.h"
#include "storage/jexxtsqlpostgresql.h"

namespace {

// Builds a pager with only the page index and the count per page set. The index counts from 0, so
// Pager(1, 50) means rows 50 to 99.
CJexXPager Pager(int32_t pageIndex, int32_t countPerPage) {
  CJexXPager pager;
  pager.m_PageIndex = pageIndex;
  pager.m_CountPerPage = countPerPage;
  return pager;
}

TEST(ServerDialects, MsSqlServerTexts) {
  CJexXTSqlMsSql sql;
  const struct {
    std::string actual;
    const char *expected;
  } cases[] = {
      {sql.GetPagingSql(Pager(1, 50)), " OFFSET 50 ROWS FETCH NEXT 50 ROWS ONLY"},
      {sql.GetPagingSql(Pager(1, 0)), ""},
      {sql.GetDefaultOrderSql(), "ORDER BY (SELECT NULL)"},
      {sql.GetCreateFullTextIndexSql("i", "t", "a,b"), "CREATE FULLTEXT INDEX ON t(a,b) KEY INDEX i"},
      // The bit's value is a 64-bit literal: power(2,n) would overflow int from bit 31 on.
      {sql.GetTestAttributeBitSql("attributes", 0, false), "((attributes & CAST(1 AS BIGINT))=0)"},
      {sql.GetTestAttributeBitSql("attributes", 40, true),
       "((attributes & CAST(1099511627776 AS BIGINT))=CAST(1099511627776 AS BIGINT))"},
      {sql.GetSetAttributeBitSql("a", 63, true), "(a | CAST(-9223372036854775808 AS BIGINT))"},
      {sql.GetSetAttributeBitSql("a", 3, false), "(a & CAST(-9 AS BIGINT))"},
      {sql.GetCastSql("x"), "CAST(x AS BIGINT)"},
      {sql.GetDateType() + sql.GetIndexedTextType() + sql.GetLongTextType() + sql.GetBlobType() + sql.GetFloatType(),
       "DATENVARCHAR(900)NTEXTIMAGEFLOAT"},
      {sql.GetNowSql(), "GETDATE()"},
      {sql.GetDatabaseNameColumn() + "|" + sql.GetDatabaseListSql(),
       "name|SELECT NAME FROM master..sysdatabases ORDER BY name"},
      {sql.GetIsEmptySql("x"), "(isnull(x,'')='' or len(rtrim(ltrim(x)))=0)"},
      {sql.GetTrimSql("x"), "ltrim(rtrim(x))"},
      {sql.GetContainsSql("a", "b"), "(charindex(lower(b),lower(a))<>0)"},
      {sql.GetDayNumberSql("x"), "floor(cast(x as float)+2)"},
      // The type of a table's last column is converted too: the server knows no LONGTEXT.
      {sql.ConvertDdl("CREATE TABLE t(title VARCHAR(255),\tremark LONGTEXT)"),
       "CREATE TABLE t(title NVARCHAR(255), remark NTEXT)"},
      {sql.ConvertDdl("a DATE ,b LONGBLOB,c double,d MONEY) ON DELETE RESTRICT ON UPDATE RESTRICT"),
       "a DATE,b IMAGE,c FLOAT,d MONEY) ON DELETE NO ACTION ON UPDATE NO ACTION"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.actual, c.expected);
  EXPECT_EQ(sql.GetDriverType(), kSqlDriverMsSql);
  EXPECT_TRUE(sql.SupportsLimitPaging());
  EXPECT_TRUE(sql.SupportsOSAuthentication());
  EXPECT_EQ(sql.GetNoCaseSuffix(), "");
}

TEST(ServerDialects, PostgreSqlAndMySqlTexts) {
  CJexXTSqlPostgreSql pg;
  CJexXTSqlMySql my;
  const struct {
    std::string actual;
    const char *expected;
  } cases[] = {
      {pg.GetPagingSql(Pager(1, 50)), " OFFSET 50 LIMIT 50"},
      {pg.GetTestAttributeBitSql("attributes", 0, false), "((attributes & CAST(1 AS BIGINT))=0)"},
      {pg.GetContainsSql("title", ":w"), "(position(lower(:w) in lower(title))<>0)"},
      {pg.GetIsEmptySql("x"), "(x IS NULL or length(trim(x))=0)"},
      {pg.GetIifSql("c", "a", "b"), "(CASE WHEN c THEN a ELSE b END)"},
      {pg.GetDayNumberSql("x"), "(CAST(x AS DATE)-DATE '1899-12-30')"},
      {pg.GetNoCaseSuffix(), " COLLATE jexx_nocase"},
      {pg.GetShortTextType() + pg.GetIndexedTextType() + pg.GetLongTextType() + pg.GetBlobType() +
           pg.GetDateTimeType(),
       "VARCHAR(255)TEXTTEXTBYTEATIMESTAMP"},
      {pg.ConvertDdl("CREATE TABLE t(a NVARCHAR(255),b DATETIME ,c LONGTEXT)"),
       "CREATE TABLE t(a VARCHAR(255),b TIMESTAMP,c TEXT)"},
      {pg.ConvertDdl("t(a nvarchar(40),b MONEY,c LONGBLOB)"), "t(a VARCHAR(40),b MONEY,c BYTEA)"},
      // Words, not B-tree entries: a text of any length fits.
      {pg.GetCreateFullTextIndexSql("i", "t", "a, b"),
       "CREATE INDEX i ON t USING GIN(to_tsvector('simple',left(a,200000)),to_tsvector('simple',left(b,200000)))"},
      {pg.QuoteText("it's 50%_\\", true), "it''s 50\\%\\_\\\\"},
      {pg.GetDatabaseListSql(), "SELECT DATNAME FROM pg_database ORDER BY DATNAME"},
      {my.GetPagingSql(Pager(1, 50)), " LIMIT 50,50"},
      {my.GetSetAttributeBitSql("a", 63, true), "CAST((a | (1<<63)) AS SIGNED)"},
      {my.GetTestAttributeBitSql("a", 63, true), "((a & (1<<63))=(1<<63))"},
      {my.GetCastSql("x"), "CAST(x AS INTEGER)"},
      {my.GetShortTextType(), "VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin"},
      {my.GetDateTimeType(), "DATETIME(3)"},
      {my.GetMoneyType(), "DECIMAL(19,4)"},
      // The server's own NVARCHAR holds no emoji, its DATETIME no milliseconds.
      {my.ConvertDdl("CREATE TABLE t(a NVARCHAR(40),\tb datetime ,c MONEY,d LONGTEXT,e INTEGER)"),
       "CREATE TABLE t(a VARCHAR(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin, b DATETIME(3),c DECIMAL(19,4),"
       "d LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_bin,e INTEGER)"},
      // Only a whole type name with a decimal size, standing before "," or ")", is a type.
      {my.ConvertDdl("t(a NVARCHAR(),b NVARCHAR(4x),c NVARCHARS(4),d NVARCHAR(4) NOT NULL,e XMONEY,f MONEY)"),
       "t(a NVARCHAR(),b NVARCHAR(4x),c NVARCHARS(4),d NVARCHAR(4) NOT NULL,e XMONEY,f DECIMAL(19,4))"},
      {my.GetContainsSql("a", "b"), "(instr(lcase(a),lcase(b))<>0)"},
      {my.GetIsEmptySql("x"), "(x IS NULL or char_length(trim(x))=0)"},
      {my.GetLengthSql("x") + my.GetIifSql("c", "a", "b"), "char_length(x)if(c,a,b)"},
      {my.GetDayNumberSql("x"), "floor(datediff(x,'1899-12-30 12:00:00'))"},
      {my.QuoteText("it's \\%", true), "it''s \\\\\\\\\\\\%"},
      {my.GetSelectHeadSql("a FROM t", false, 5), "(SELECT a FROM t LIMIT 0,5)"},
      {my.GetCreateFullTextIndexSql("i", "t", "a"), "ALTER TABLE t ADD FULLTEXT INDEX i(a)"},
      {my.GetCreateUniqueIndexSql("i", "t", "name" + my.GetNoCaseSuffix()), "CREATE UNIQUE INDEX i ON t(name)"},
      {my.GetDatabaseNameColumn() + "|" + my.GetDatabaseListSql(), "Database|SHOW DATABASES"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.actual, c.expected);
}

// The server text is kept exactly as given. Splitting gives each dialect's default port (3306,
// 1433, 5432) when the port is absent or not a number, and an empty text gives an empty host.
TEST(ServerDialects, ServerTextsAndDefaultPorts) {
  CJexXTSqlMySql my;
  CJexXTSqlMsSql ms;
  CJexXTSqlPostgreSql pg;
  const struct {
    CJexXTSqlServer *sql;
    const char *server, *host;
    int32_t port;
  } cases[] = {
      {&my, "db.example", "db.example", 3306},  {&ms, "db.example", "db.example", 1433},
      {&pg, "db.example", "db.example", 5432},  {&pg, "10.0.0.5:6543", "10.0.0.5", 6543},
      {&my, "db.example:x", "db.example", 3306}, {&ms, "", "", 1433},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(c.sql->SetServer(c.server));
    EXPECT_EQ(c.sql->GetServer(), c.server);
    std::string host;
    int32_t port = 0;
    c.sql->SplitServer(c.sql->GetServer(), &host, &port);
    EXPECT_EQ(host, c.host) << c.server;
    EXPECT_EQ(port, c.port) << c.server;
  }
}

// The expected texts fix the order in which each dialect sets its parameters. "p;w}" passes
// unchanged, because only line breaks are refused.
TEST(ServerDialects, ConnectionParametersInTheirOrder) {
  CJexXTSqlMySql my;
  CJexXTSqlMsSql ms;
  CJexXTSqlPostgreSql pg;
  for (CJexXTSqlServer *sql : std::initializer_list<CJexXTSqlServer *>{&my, &ms, &pg}) {
    ASSERT_TRUE(sql->SetServer("db.example:7000"));
    sql->SetUserName("u");
    sql->SetPassword("p;w}");
    sql->SetDatabase("d");
  }
  const struct {
    CJexXTSqlServer *sql;
    bool osAuthentication;
    const char *params;
  } cases[] = {
      {&my, false,
       "DriverID=MySQL\nDatabase=d\nCharacterSet=utf8mb4\nUser_Name=u\nPassword=p;w}\nServer=db.example\nPort=7000"},
      {&pg, false,
       "DriverID=PG\nCharacterSet=utf8\nUser_Name=u\nPassword=p;w}\nDatabase=d\nServer=db.example\nPort=7000"},
      {&ms, false,
       "DriverID=MSSQL\nServerCharSet=utf8\nDatabase=d\nOSAuthent=No\nUser_Name=u\nPassword=p;w}\nServer=db.example\n"
       "Port=7000"},
      {&ms, true, "DriverID=MSSQL\nServerCharSet=utf8\nDatabase=d\nOSAuthent=Yes\nServer=db.example\nPort=7000"},
  };
  for (const auto &c : cases) {
    c.sql->GetOSAuthenticationCell().SetValue(c.osAuthentication ? 1 : 0);
    CJexXTSqlConnection connection(c.sql);
    std::string error;
    ASSERT_TRUE(c.sql->SetConnectionParams(&connection, &error)) << error;
    EXPECT_EQ(connection.GetParamsText(), c.params);
  }
  // A line break would add a parameter of its own to the text that later connections use.
  pg.SetPassword("x\nServer=elsewhere");
  CJexXTSqlConnection connection(&pg);
  std::string error;
  // The message carries the parameter's name, Password, and not its value.
  EXPECT_FALSE(pg.SetConnectionParams(&connection, &error));
  EXPECT_EQ(error, "The connection parameter Password holds a line break.");
}

}  // namespace
