// The mapping database on a database server through the SQL layer against the same
// statements through the server's own client library (libpq, libmariadb), in one run, on a
// new database of 10,000 mappings: paged lists with and without keywords, single-row reads,
// and a read with an update committed on its own. The direct side prepares each statement
// once (a page's text, which holds its numbers, it runs once) and fills the same records.
//   storage_server_bench pg|mariadb   (bench/storage_bench.sh starts the servers and sets
//   BRANNOCK_TEST_PG_SERVER or BRANNOCK_TEST_MARIADB_SERVER, BRANNOCK_TEST_DB_USER and
//   BRANNOCK_TEST_DB_PASSWORD)
#include <libpq-fe.h>
#include <unistd.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/jexxthread.h"
#include "storage/jexxbrannockdb.h"
#include "storage/sqldatetime.h"
#include "tests/support/benchcompare.h"
#include "storage/sqlparams.h"

namespace {

// Number of mappings inserted into the new database. The paged lists have kRows / kPageSize = 500
// pages, and the ids read back are drawn from 1..kRows.
constexpr int kRows = 10000;
// Every non-keyword page must hold exactly this many rows on both sides, because pages 0..499 of
// 10,000 rows are all full.
constexpr int kPageSize = 20;
// Passed to benchcompare::Compare as the round count for both sides of every measurement.
constexpr int kRounds = 5;

// Declared noreturn, so callers go on as if the check passed; Environment, for example, returns
// the value only because Fail never comes back.
[[noreturn]] void Fail(const std::string &what) { benchcompare::Fail("storage_server_bench", what); }

void Compare(const std::string &name, int calls, const std::function<void(int)> &layer,
             const std::function<void(int)> &direct) {
  // The layer and direct sides get the same name, round count and call count, so each call index i
  // means the same work on both sides.
  benchcompare::Compare(name, 44, kRounds, calls, layer, direct);
}

std::string Environment(const char *name) {
  const char *value = std::getenv(name);
  // An empty variable counts as unset, the same as a missing one.
  if (value == nullptr || *value == '\0') Fail(std::string(name) + " is not set (bench/storage_bench.sh sets it)");
  return value;
}

double DateTimeOf(const std::string &text) {
  double value = 0;
  // Empty text gives 0. Both direct sides turn a NULL column into empty text, so a NULL date reads
  // as 0 instead of failing.
  if (!text.empty() && !SqlTextToDateTime(text, &value)) Fail("date-time " + text);
  return value;
}

// The columns of kMappingColumns, in order, as texts (integers in decimal), into the record.
void FillMapping(const std::vector<std::string> &columns, CJexXMappingItem *mapping) {
  // Column positions are fixed by kMappingColumns. atoi and strtoll give 0 for text that is not a
  // number rather than failing.
  mapping->m_Id = std::strtoll(columns[0].c_str(), nullptr, 10);
  mapping->m_Title = columns[1];
  mapping->m_NetProtocol = std::atoi(columns[2].c_str());
  mapping->m_NetType = std::atoi(columns[3].c_str());
  mapping->m_ListenPort = std::atoi(columns[4].c_str());
  mapping->m_HostAddr = columns[5];
  mapping->m_Port = std::atoi(columns[6].c_str());
  mapping->m_DestinationNetType = std::atoi(columns[7].c_str());
  mapping->m_DestinationNetProtocol = std::atoi(columns[8].c_str());
  mapping->m_MaxConnections = std::atoi(columns[9].c_str());
  mapping->m_TimeoutSeconds = std::atoi(columns[10].c_str());
  mapping->m_LastUpdateTime = DateTimeOf(columns[11]);
  // Parsed as signed and reinterpreted as unsigned, matching the signed decimal that the update
  // bench writes for attributes.
  mapping->m_Attributes = static_cast<uint64_t>(std::strtoll(columns[12].c_str(), nullptr, 10));
  mapping->m_Created = DateTimeOf(columns[13]);
  mapping->m_Remark = columns[14];
}

// The direct side: statements of the layer's texts with their parameters by position.
class Direct {
 public:
  // Virtual, so the unique_ptr<Direct> in main destroys the PgDirect or MariaDbDirect it holds and
  // closes its connection.
  virtual ~Direct() = default;
  // Takes the layer's text with :name placeholders and returns the index that Run takes. Each
  // distinct name becomes one value, in the order the names first appear.
  virtual int Prepare(const std::string &text) = 0;
  // Runs a prepared statement; each row's columns as texts go to the row function.
  virtual void Run(int statement, const std::vector<std::string> &values,
                   const std::function<void(const std::vector<std::string> &)> &row) = 0;
  // Runs a statement without parameters once.
  virtual void RunOnce(const std::string &text, const std::function<void(const std::vector<std::string> &)> &row) = 0;
  // For statements whose rows are not wanted, such as BEGIN, START TRANSACTION and COMMIT.
  virtual void Exec(const char *sql) = 0;
};

class PgDirect : public Direct {
 public:
  // Opens one libpq connection that all of this object's prepared statements share.
  PgDirect(const std::string &host, const std::string &port, const std::string &database, const std::string &user,
           const std::string &password) {
    // The keyword and value arrays are parallel and null-terminated. ISO,YMD DateStyle makes the
    // server send dates in the form that SqlTextToDateTime reads.
    const char *keywords[] = {"host", "port", "dbname", "user", "password", "client_encoding", "options", nullptr};
    const char *values[] = {host.c_str(), port.c_str(),     database.c_str(),
                            user.c_str(), password.c_str(), "UTF8",
                            "-c DateStyle=ISO,YMD", nullptr};
    // An expand_dbname of 0 takes the database name literally rather than as a connection string.
    m_Connection = PQconnectdbParams(keywords, values, 0);
    if (PQstatus(m_Connection) != CONNECTION_OK) Fail(PQerrorMessage(m_Connection));
  }
  ~PgDirect() override { PQfinish(m_Connection); }

  // Rewrites the placeholders into $1, $2 form and prepares the statement under the server-side
  // name directN.
  int Prepare(const std::string &text) override {
    sqldriver::PlaceholderText parsed;
    std::string error;
    if (!sqldriver::RewriteParams(text, sqldriver::PlaceholderStyle::kDollarNumber, false, &parsed, &error))
      Fail(error);
    // The name is built from m_Count and the same number is returned, so Run can rebuild the name
    // from the index alone.
    const std::string name = "direct" + std::to_string(m_Count);
    // No parameter types are given, so the server infers them and the values can all be sent as
    // text.
    PGresult *result = PQprepare(m_Connection, name.c_str(), parsed.text.c_str(), 0, nullptr);
    if (PQresultStatus(result) != PGRES_COMMAND_OK) Fail(PQresultErrorMessage(result));
    PQclear(result);
    return m_Count++;
  }

  void Run(int statement, const std::vector<std::string> &values,
           const std::function<void(const std::vector<std::string> &)> &row) override {
    // The pointers point into values, which outlives the PQexecPrepared call, so no copies are
    // needed.
    std::vector<const char *> pointers;
    for (const std::string &value : values) pointers.push_back(value.c_str());
    const std::string name = "direct" + std::to_string(statement);
    // Null formats and a result format of 0 mean text both ways. The value count is the number of
    // distinct $n names.
    Rows(PQexecPrepared(m_Connection, name.c_str(), static_cast<int>(values.size()), pointers.data(), nullptr,
                        nullptr, 0),
         row);
  }

  void RunOnce(const std::string &text, const std::function<void(const std::vector<std::string> &)> &row) override {
    // An unnamed one-shot statement with no parameters, used for page texts that have their LIMIT
    // and OFFSET numbers written in.
    Rows(PQexecParams(m_Connection, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0), row);
  }

  // A null row function makes Rows skip the row loop and only check the status and free the
  // result.
  void Exec(const char *sql) override { Rows(PQexec(m_Connection, sql), nullptr); }

 private:
  // Accepts results with and without rows, fails on any other status, and passes each row to row
  // as one reused vector of texts.
  void Rows(PGresult *result, const std::function<void(const std::vector<std::string> &)> &row) {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail(PQresultErrorMessage(result));
    std::vector<std::string> columns(static_cast<size_t>(PQnfields(result)));
    // Checking row in the loop condition skips all rows when there is no row function.
    for (int r = 0; row && r < PQntuples(result); ++r) {
      // Copies by the reported length rather than stopping at a NUL; libpq reports a NULL field as
      // empty text.
      for (size_t c = 0; c < columns.size(); ++c)
        columns[c].assign(PQgetvalue(result, r, static_cast<int>(c)),
                          static_cast<size_t>(PQgetlength(result, r, static_cast<int>(c))));
      row(columns);
    }
    // The result is freed on every path that returns, whether or not rows were read.
    PQclear(result);
  }

  PGconn *m_Connection;
  // Index of the next statement, and the number in its server-side name.
  int m_Count = 0;
};

class MariaDbDirect : public Direct {
 public:
  // Opens one client connection with utf8mb4 text and CLIENT_FOUND_ROWS, so UPDATE reports matched
  // rows rather than changed ones.
  MariaDbDirect(const std::string &host, const std::string &port, const std::string &database,
                const std::string &user, const std::string &password) {
    m_Connection = mysql_init(nullptr);
    mysql_options(m_Connection, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(m_Connection, host.c_str(), user.c_str(), password.c_str(), database.c_str(),
                           static_cast<unsigned>(std::atoi(port.c_str())), nullptr, CLIENT_FOUND_ROWS) == nullptr)
      Fail(mysql_error(m_Connection));
  }
  // Closes every prepared statement before the connection they belong to.
  ~MariaDbDirect() override {
    for (MYSQL_STMT *statement : m_Statements) mysql_stmt_close(statement);
    mysql_close(m_Connection);
  }

  // Rewrites the placeholders into ? form. parsed.names lists the name behind each ?, repeats
  // included.
  int Prepare(const std::string &text) override {
    sqldriver::PlaceholderText parsed;
    std::string error;
    if (!sqldriver::RewriteParams(text, sqldriver::PlaceholderStyle::kQuestionMark, true, &parsed, &error))
      Fail(error);
    MYSQL_STMT *statement = mysql_stmt_init(m_Connection);
    if (mysql_stmt_prepare(statement, parsed.text.data(), parsed.text.size()) != 0) Fail(mysql_stmt_error(statement));
    m_Statements.push_back(statement);
    // The values come one per name, in the order the names first stand, as PostgreSQL takes them.
    std::vector<std::string> distinct;
    std::vector<size_t> slots;
    for (const std::string &name : parsed.names) {
      size_t slot = 0;
      while (slot < distinct.size() && distinct[slot] != name) ++slot;
      if (slot == distinct.size()) distinct.push_back(name);
      slots.push_back(slot);
    }
    m_Slots.push_back(slots);
    // m_Statements and m_Slots grow together, so the returned index finds both.
    return static_cast<int>(m_Statements.size()) - 1;
  }

  void Run(int index, const std::vector<std::string> &values,
           const std::function<void(const std::vector<std::string> &)> &row) override {
    MYSQL_STMT *statement = m_Statements[static_cast<size_t>(index)];
    const std::vector<size_t> &slots = m_Slots[static_cast<size_t>(index)];
    // One bind per ?, in order. lengths and params must stay alive until execute, since the binds
    // hold pointers into them.
    std::vector<MYSQL_BIND> params(slots.size());
    std::vector<unsigned long> lengths(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
      // values must have at least as many entries as the statement has distinct names, or this
      // reads past its end.
      const std::string &value = values[slots[i]];
      lengths[i] = value.size();
      params[i].buffer_type = MYSQL_TYPE_STRING;
      params[i].buffer = const_cast<char *>(value.data());
      params[i].buffer_length = lengths[i];
      params[i].length = &lengths[i];
    }
    // Binding is skipped for statements without placeholders, such as the plain list's count.
    if (!params.empty() && mysql_stmt_bind_param(statement, params.data()) != 0)
      Fail(std::string("bind: ") + mysql_stmt_error(statement));
    if (mysql_stmt_execute(statement) != 0) Fail(std::string("execute: ") + mysql_stmt_error(statement));
    // No metadata means the statement returns no rows, as with UPDATE, so there is nothing to
    // fetch.
    MYSQL_RES *metadata = mysql_stmt_result_metadata(statement);
    if (metadata == nullptr) return;
    const unsigned count = mysql_num_fields(metadata);
    mysql_free_result(metadata);
    // Buffers the whole result on the client before the fetch loop.
    if (mysql_stmt_store_result(statement) != 0) Fail(mysql_stmt_error(statement));
    // Each column gets a 4096-byte buffer, reused for every row.
    std::vector<std::string> buffers(count, std::string(4096, '\0'));
    std::vector<unsigned long> resultLengths(count);
    std::vector<my_bool> nulls(count);
    std::vector<MYSQL_BIND> results(count);
    for (unsigned i = 0; i < count; ++i) {
      results[i].buffer_type = MYSQL_TYPE_STRING;
      results[i].buffer = buffers[i].data();
      results[i].buffer_length = buffers[i].size();
      results[i].length = &resultLengths[i];
      results[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(statement, results.data()) != 0)
      Fail(std::string("bind result: ") + mysql_stmt_error(statement));
    std::vector<std::string> columns(count);
    while (mysql_stmt_fetch(statement) == 0) {
      // A NULL column becomes empty text, the same as libpq reports, so FillMapping treats it the
      // same on both servers.
      for (unsigned i = 0; i < count; ++i) columns[i].assign(buffers[i].data(), nulls[i] ? 0 : resultLengths[i]);
      // Rows are still fetched when row is null, which drains the result so the statement can run
      // again.
      if (row) row(columns);
    }
    // Frees the buffered result so the next execute of this statement starts clean.
    mysql_stmt_free_result(statement);
  }

  void RunOnce(const std::string &text, const std::function<void(const std::vector<std::string> &)> &row) override {
    // A plain text query, buffered whole by mysql_store_result. A null result means the statement
    // returned no rows.
    if (mysql_real_query(m_Connection, text.data(), text.size()) != 0) Fail(mysql_error(m_Connection));
    MYSQL_RES *result = mysql_store_result(m_Connection);
    if (result == nullptr) return;
    const unsigned count = mysql_num_fields(result);
    std::vector<std::string> columns(count);
    while (MYSQL_ROW values = mysql_fetch_row(result)) {
      const unsigned long *lengths = mysql_fetch_lengths(result);
      // lengths gives each column's size, so a NULL column becomes empty text.
      for (unsigned i = 0; i < count; ++i) columns[i].assign(values[i] != nullptr ? values[i] : "", lengths[i]);
      // Unlike Run, row is called without a null check, so callers of RunOnce must pass a row
      // function.
      row(columns);
    }
    mysql_free_result(result);
  }

  void Exec(const char *sql) override {
    // The result is not read, so this is only for statements that return no rows.
    if (mysql_query(m_Connection, sql) != 0) Fail(mysql_error(m_Connection));
  }

 private:
  MYSQL *m_Connection;
  std::vector<MYSQL_STMT *> m_Statements;
  std::vector<std::vector<size_t>> m_Slots;  // per statement, the value of each placeholder
};

// A statement run on the server's first database, for making and dropping the bench's own.
void Admin(bool pg, const std::string &host, const std::string &port, const std::string &user,
           const std::string &password, const std::string &sql) {
  // Uses the layer's own driver, not the Direct classes, because it runs before the bench database
  // exists and after it is gone.
  sqldriver::Connection connection;
  connection.SetDriverName(pg ? sqldriver::kPgDriverName : sqldriver::kMySqlDriverName);
  connection.SetParam("Server", host);
  connection.SetParam("Port", port);
  connection.SetParam("User_Name", user);
  connection.SetParam("Password", password);
  // PostgreSQL connects to its postgres database, since the bench database cannot be dropped while
  // a connection is open to it.
  connection.SetParam("Database", pg ? "postgres" : "");
  sqldriver::Query query;
  std::string error;
  if (!connection.Connect(&error)) Fail(error);
  query.SetConnection(&connection);
  query.SetSql(sql);
  // Any failure in creating or dropping the database ends the run with the statement's text.
  if (!query.Execute(nullptr, &error)) Fail(sql + ": " + error);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 || (std::string(argv[1]) != "pg" && std::string(argv[1]) != "mariadb"))
    Fail("usage: storage_server_bench pg|mariadb");
  SetLibraryStarted();
  RecordMainThread();
  // The one argument picks the server: "pg" for PostgreSQL, "mariadb" for MariaDB.
  const bool pg = std::string(argv[1]) == "pg";
  const std::string server = Environment(pg ? "BRANNOCK_TEST_PG_SERVER" : "BRANNOCK_TEST_MARIADB_SERVER");
  const std::string user = Environment("BRANNOCK_TEST_DB_USER");
  const std::string password = Environment("BRANNOCK_TEST_DB_PASSWORD");
  const std::string host = server.substr(0, server.find(':'));
  const std::string port = server.substr(server.find(':') + 1);
  // The process id in the name keeps two runs on the same server from sharing a database.
  const std::string database = "brannock_bench_" + std::to_string(getpid());
  Admin(pg, host, port, user, password, "CREATE DATABASE " + database);

  {
    // The block ends db and direct, and with them their connections, before the DROP DATABASE
    // below.
    CJexXBrannockDb db;
    std::string error;
    // Calls the base CJexXSqlDb Open with the upgrade option, which lays out the schema in the
    // empty database.
    if (!static_cast<CJexXSqlDb &>(db).Open(pg ? kSqlDriverPostgreSql : kSqlDriverMySql, server,
                                            CJexXBrannockDb::Upgrade, false, kBrannockDbSchemaVersion, database, password,
                                            user, &error))
      Fail("open: " + error);
    CJexXTSql *sql = db.GetSql();
    // All 10,000 inserts share one transaction and one commit.
    if (!sql->BeginTransaction(&error)) Fail(error);
    for (int i = 0; i < kRows; ++i) {
      CJexXMappingItem mapping;
      mapping.m_Title = "mapping " + std::to_string(i);
      // Example: i = 150 gives host-53.example, listen port 10150 and port 80 + 150 % 7 = 81.
      // Listen ports 10000..19999 never repeat.
      mapping.m_HostAddr = "host-" + std::to_string(i % 97) + ".example";
      mapping.m_ListenPort = 10000 + i;
      mapping.m_Port = 80 + i % 7;
      mapping.m_MaxConnections = 512;
      mapping.m_TimeoutSeconds = 30;
      mapping.m_Remark = "remark of mapping " + std::to_string(i);
      if (!db.AddMapping(false, &mapping, &error)) Fail("add: " + error);
    }
    if (!sql->Commit(&error)) Fail(error);
    // Called after each use of the layer, here and in every layer call below.
    db.ReleaseConnection();

    // The fixed seed gives the same 500 ids on every run. directRead fails on a missing id, so the
    // inserted rows must have ids covering 1..kRows.
    std::mt19937 random(7);
    std::vector<int64_t> ids(500);
    for (auto &id : ids) id = 1 + static_cast<int64_t>(random() % kRows);
    const std::vector<std::string> keywordSets[] = {{"mapping", "77"}, {"host-5"}, {"10042"}, {"example", "mapping", "9"}};

    // The statements the layer writes, taken from it once so that both sides run the same texts.
    auto pageStatements = [&](const std::string &keywords) {
      CJexXSearchCondition condition;
      condition.m_Keywords = keywords;
      condition.m_Pager.SetCountPerPage(kPageSize);
      condition.m_Pager.m_PageIndex = 3;
      std::unique_ptr<CJexXTPagerQuery> query(sql->NewPagerQuery(&condition.m_Pager, &error));
      if (!query || !db.BuildSearchQuery(query.get(), kMappingsTable, kMappingOrderColumns, kMappingKeywordColumns,
                                         kMappingColumns, "", condition, &error))
        Fail("statement: " + error);
      // The text is copied out before the query object is reset.
      std::string statement = query->GetSql();
      query.reset();
      db.ReleaseConnection();
      return std::make_pair("SELECT COUNT(*) AS sum_count FROM(" + statement + ") TMP_CURSOR",
                            statement + " ORDER BY listen_port ASC,id ASC" + sql->GetPagingSql(condition.m_Pager));
    };

    // The direct connection opens only after the rows are committed, on the same database, user
    // and password.
    std::unique_ptr<Direct> direct;
    if (pg)
      direct = std::make_unique<PgDirect>(host, port, database, user, password);
    else
      direct = std::make_unique<MariaDbDirect>(host, port, database, user, password);
    CJexXArray<CJexXMappingItem *> list;
    // Appends a new record to the list that both sides share. The direct side empties the list
    // with DeleteAll before each page.
    const auto addRow = [&](const std::vector<std::string> &columns) {
      auto *mapping = new CJexXMappingItem();
      FillMapping(columns, mapping);
      if (!list.Add(mapping)) Fail("memory");
    };
    const std::string label = pg ? "PostgreSQL (libpq): " : "MariaDB (libmariadb): ";

    const auto plain = pageStatements("");
    // The count has no parameters, so it is prepared once and run on every call.
    const int plainCount = direct->Prepare(plain.first);
    // Cutting off page 3's paging SQL leaves the bare query, so each call can add its own page's
    // LIMIT and OFFSET and run the text once.
    const std::string plainHead = plain.second.substr(0, plain.second.rfind(sql->GetPagingSql([] {
      CJexXPager pager;
      pager.SetCountPerPage(kPageSize);
      pager.m_PageIndex = 3;
      return pager;
    }())));
    Compare(label + "paged list", 100, [&](int i) {
      CJexXSearchCondition condition;
      condition.m_Pager.SetCountPerPage(kPageSize);
      // Spreads calls over the 500 pages. Example: i = 14 gives (14 * 37) % 500 = 18.
      condition.m_Pager.m_PageIndex = (i * 37) % (kRows / kPageSize);
      if (!db.GetMappings(&condition, &list, &error) || list.GetCount() != kPageSize) Fail("list: " + error);
      db.ReleaseConnection();
    }, [&](int i) {
      CJexXPager pager;
      pager.SetCountPerPage(kPageSize);
      pager.m_PageIndex = (i * 37) % (kRows / kPageSize);
      list.DeleteAll();
      int sum = 0;
      // The count runs on every call, as the layer also counts the rows, and must equal kRows.
      direct->Run(plainCount, {}, [&](const std::vector<std::string> &columns) { sum = std::atoi(columns[0].c_str()); });
      if (sum != kRows) Fail("direct count");
      // The page text holds its own numbers, so it runs unprepared once rather than through a
      // prepared statement.
      direct->RunOnce(plainHead + sql->GetPagingSql(pager), addRow);
      if (list.GetCount() != kPageSize) Fail("direct page");
    });

    // For each keyword set, the prepared count and page statements, as (count, page) indices.
    std::vector<std::pair<int, int>> keywordStatements;
    for (const auto &words : keywordSets) {
      std::string keywords;
      // Words are joined by single spaces. Example: {"example", "mapping", "9"} gives "example
      // mapping 9".
      for (const auto &word : words) keywords += (keywords.empty() ? "" : " ") + word;
      const auto texts = pageStatements(keywords);
      keywordStatements.emplace_back(direct->Prepare(texts.first), direct->Prepare(texts.second));
    }
    // The layer side stores each set's count here; the direct side must reach the same count for
    // that set.
    std::vector<int> sums(std::size(keywordSets));
    Compare(label + "paged list with keywords", 20, [&](int i) {
      const auto &words = keywordSets[i % std::size(keywordSets)];
      CJexXSearchCondition condition;
      for (const auto &word : words) condition.m_Keywords += (condition.m_Keywords.empty() ? "" : " ") + word;
      condition.m_Pager.SetCountPerPage(kPageSize);
      // Page 3, the same page pageStatements built the prepared texts for.
      condition.m_Pager.m_PageIndex = 3;
      if (!db.GetMappings(&condition, &list, &error)) Fail("keyword list: " + error);
      sums[i % std::size(keywordSets)] = condition.m_Pager.m_SumCount;
      db.ReleaseConnection();
    }, [&](int i) {
      const size_t set = i % std::size(keywordSets);
      // The words in order, each as text and as the number it reads as.
      std::vector<std::string> values;
      for (const auto &word : keywordSets[set]) {
        values.push_back(word);
        // Example: "host-5" gives "host-5" and "0", while "10042" gives "10042" and "10042". The
        // order must match the order the placeholders first appear in.
        values.push_back(std::to_string(std::atoll(word.c_str())));
      }
      list.DeleteAll();
      int sum = -1;
      direct->Run(keywordStatements[set].first, values,
                  [&](const std::vector<std::string> &columns) { sum = std::atoi(columns[0].c_str()); });
      // Only the count is checked against the layer; the page's row count is not.
      direct->Run(keywordStatements[set].second, values, addRow);
      if (sum != sums[set]) Fail("direct keyword list differs");
    });

    CJexXMappingItem mapping;
    const int read = direct->Prepare(std::string("SELECT ") + kMappingColumns + " FROM " + kMappingsTable +
                                     " WHERE id=:id");
    // Shared with the update bench, and it fills the one mapping record that the update then
    // writes back.
    const auto directRead = [&](int i) {
      bool found = false;
      direct->Run(read, {std::to_string(ids[i])}, [&](const std::vector<std::string> &columns) {
        FillMapping(columns, &mapping);
        found = true;
      });
      if (!found) Fail("direct read");
    };
    // One call per drawn id, 500 in all.
    Compare(label + "read one row", static_cast<int>(ids.size()), [&](int i) {
      if (!db.ReadMapping(&mapping, ids[i], &error)) Fail("read: " + error);
      db.ReleaseConnection();
    }, directRead);

    // The update bench uses the first 100 of the drawn ids.
    constexpr int kUpdates = 100;
    const int created = direct->Prepare(std::string("SELECT created FROM ") + kMappingsTable + " WHERE id=:id");
    // Any row that comes back, meaning another mapping with the same listen port, fails the run.
    const int taken = direct->Prepare(std::string("SELECT id FROM ") + kMappingsTable +
                                      " WHERE listen_port=:listen_port AND id<>:id AND " +
                                      sql->GetTestAttributeBitSql("attributes", 0, true));
    // The 15 named values below follow this order of first appearance, net_type before
    // net_protocol.
    const int update = direct->Prepare(
        std::string("UPDATE ") + kMappingsTable +
        " SET title=:title,net_type=:net_type,net_protocol=:net_protocol,listen_port=:listen_port,"
        "host_addr=:host_addr,port=:port,destination_net_type=:destination_net_type,"
        "destination_net_protocol=:destination_net_protocol,max_connections=:max_connections,"
        "timeout_seconds=:timeout_seconds,last_update_time=:last_update_time,created=:created,attributes=:attributes,"
        "remark=:remark WHERE id=:id");
    Compare(label + "read and update one row (commit)", kUpdates, [&](int i) {
      if (!db.ReadMapping(&mapping, ids[i], &error)) Fail("read: " + error);
      mapping.m_Title = "updated " + std::to_string(i);
      if (!db.UpdateMapping(true, &mapping, &error)) Fail("update: " + error);
      db.ReleaseConnection();
    }, [&](int i) {
      directRead(i);
      mapping.m_Title = "direct " + std::to_string(i);
      // Each update runs in its own transaction and is committed alone, like the layer's call with
      // true.
      direct->Exec(pg ? "BEGIN" : "START TRANSACTION");
      const std::string id = std::to_string(mapping.m_Id);
      bool found = false;
      direct->Run(created, {id}, [&](const std::vector<std::string> &) { found = true; });
      if (!found) Fail("direct created");
      direct->Run(taken, {std::to_string(mapping.m_ListenPort), id},
                  [&](const std::vector<std::string> &) { Fail("direct listen port"); });
      std::string now, createdText;
      // now goes to last_update_time; the record's own created time is written back unchanged.
      if (!DateTimeToSqlText(GetNowDateTime(), &now) || !DateTimeToSqlText(mapping.m_Created, &createdText))
        Fail("now");
      direct->Run(update,
                  {mapping.m_Title, std::to_string(mapping.m_NetType), std::to_string(mapping.m_NetProtocol),
                   std::to_string(mapping.m_ListenPort), mapping.m_HostAddr, std::to_string(mapping.m_Port),
                   std::to_string(mapping.m_DestinationNetType), std::to_string(mapping.m_DestinationNetProtocol),
                   std::to_string(mapping.m_MaxConnections), std::to_string(mapping.m_TimeoutSeconds), now,
                   createdText, std::to_string(static_cast<int64_t>(mapping.m_Attributes & ~uint64_t{2})),
                   mapping.m_Remark, id},
                  nullptr);
      direct->Exec("COMMIT");
    });
    // Frees the records before db and the direct connection go.
    list.DeleteAll();
    direct.reset();
  }
  Admin(pg, host, port, user, password, "DROP DATABASE " + database);
  return 0;
}
