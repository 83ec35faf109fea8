// The mapping database through the SQL layer against the same statements run through the
// SQLite C API directly, on one file of 10,000 mappings, in one run: paged lists with and
// without keywords, single-row reads and single-row updates in a transaction of their own.
// The direct side prepares each statement once and reuses it, and fills the same records.
// Prints each operation's time per call on both sides and their ratio. Then logins on a user
// database (the user read with its roles and purviews, the password hash check, the log row
// and its commit) on one thread and on 8, against the hash check alone on as many threads.
//   storage_bench FOLDER     (bench/storage_bench.sh makes a temporary one)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxknl.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxthread.h"
#include "foundation/jexxutf16.h"
#include "storage/jexxbrannockdb.h"
#include "storage/jexxpasswordhash.h"
#include "storage/jexxuserschema.h"
#include "storage/sqldatetime.h"

namespace {

constexpr int kRows = 10000;
constexpr int kPageSize = 20;
constexpr int kRounds = 5;
// The login part: threads of the parallel run, each logging its own user in this many times.
constexpr int kLoginThreads = 8;
constexpr int kLoginsPerThread = 12;

[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "storage_bench: %s\n", what.c_str());
  std::exit(1);
}

// calls runs of work, in microseconds per call.
double MicrosPerCall(int calls, const std::function<void(int)> &work) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) work(i);
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return took.count() / calls;
}

// Runs both sides kRounds times, one after the other in each round so that both see the same
// load of the machine, and prints the best time per call of each and their ratio.
void Compare(const char *name, int calls, const std::function<void(int)> &layer,
             const std::function<void(int)> &direct) {
  double bestLayer = 0, bestDirect = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double layerTime = MicrosPerCall(calls, layer);
    const double directTime = MicrosPerCall(calls, direct);
    if (round == 0 || layerTime < bestLayer) bestLayer = layerTime;
    if (round == 0 || directTime < bestDirect) bestDirect = directTime;
  }
  std::printf("%-34s %10.1f %10.1f %7.2f\n", name, bestLayer, bestDirect, bestLayer / bestDirect);
}

// The same four-argument instr as the SQLite dialect registers, written against the C API.
void Instr(sqlite3_context *context, int, sqlite3_value **argv) {
  for (int i = 0; i < 4; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return;
  const int64_t start = sqlite3_value_int64(argv[0]);
  const auto *textData = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
  const std::string_view text(textData != nullptr ? textData : "", static_cast<size_t>(sqlite3_value_bytes(argv[1])));
  const auto *wordData = reinterpret_cast<const char *>(sqlite3_value_text(argv[2]));
  const std::string_view word(wordData != nullptr ? wordData : "", static_cast<size_t>(sqlite3_value_bytes(argv[2])));
  size_t from = 0;
  for (int64_t position = 1; position < start; ++position) {
    if (from >= text.size()) {
      sqlite3_result_int64(context, 0);
      return;
    }
    NextUtf8CodePoint(text, from);
  }
  const size_t found = text.find(word, from);
  sqlite3_result_int64(context, found == std::string_view::npos
                                    ? 0
                                    : static_cast<int64_t>(GetUtf16Length(text.substr(0, found))) + 1);
}

// The direct side: one connection, statements prepared once.
class Direct {
 public:
  explicit Direct(const std::string &path) {
    if (sqlite3_open_v2(path.c_str(), &m_Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      Fail("direct open");
    sqlite3_busy_timeout(m_Db, 5000);
    sqlite3_create_function_v2(m_Db, "instr", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, Instr, nullptr, nullptr,
                               nullptr);
  }
  ~Direct() {
    for (sqlite3_stmt *statement : m_Statements) sqlite3_finalize(statement);
    sqlite3_close_v2(m_Db);
  }

  sqlite3_stmt *Prepare(const std::string &sql) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v3(m_Db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
      Fail("direct prepare: " + std::string(sqlite3_errmsg(m_Db)) + " in " + sql);
    m_Statements.push_back(statement);
    return statement;
  }
  // A statement used once; the caller finalizes it.
  int PrepareOnce(const std::string &sql, sqlite3_stmt **statement) {
    return sqlite3_prepare_v2(m_Db, sql.c_str(), -1, statement, nullptr);
  }
  void Exec(const char *sql) {
    if (sqlite3_exec(m_Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(std::string("direct ") + sql);
  }

 private:
  sqlite3 *m_Db = nullptr;
  std::vector<sqlite3_stmt *> m_Statements;
};

std::string ColumnText(sqlite3_stmt *statement, int column) {
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
  return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                         : std::string();
}

double ColumnDateTime(sqlite3_stmt *statement, int column) {
  double value = 0;
  if (!SqlTextToDateTime(ColumnText(statement, column), &value)) Fail("direct date-time");
  return value;
}

// A row of kMappingColumns into the record, as the layer's ReadMappingRow does.
void ReadRow(sqlite3_stmt *statement, CJexXMappingItem *mapping) {
  mapping->m_Id = sqlite3_column_int64(statement, 0);
  mapping->m_Title = ColumnText(statement, 1);
  mapping->m_NetProtocol = sqlite3_column_int(statement, 2);
  mapping->m_NetType = sqlite3_column_int(statement, 3);
  mapping->m_ListenPort = sqlite3_column_int(statement, 4);
  mapping->m_HostAddr = ColumnText(statement, 5);
  mapping->m_Port = sqlite3_column_int(statement, 6);
  mapping->m_DestinationNetType = sqlite3_column_int(statement, 7);
  mapping->m_DestinationNetProtocol = sqlite3_column_int(statement, 8);
  mapping->m_MaxConnections = sqlite3_column_int(statement, 9);
  mapping->m_TimeoutSeconds = sqlite3_column_int(statement, 10);
  mapping->m_LastUpdateTime = ColumnDateTime(statement, 11);
  mapping->m_Attributes = static_cast<uint64_t>(sqlite3_column_int64(statement, 12));
  mapping->m_Created = ColumnDateTime(statement, 13);
  mapping->m_Remark = ColumnText(statement, 14);
}

// One page: the count, then the rows, as the pager query runs them.
int DirectPage(sqlite3_stmt *count, sqlite3_stmt *page, const std::vector<std::string> &words,
               CJexXArray<CJexXMappingItem *> *list) {
  list->DeleteAll();
  for (sqlite3_stmt *statement : {count, page}) {
    sqlite3_reset(statement);
    for (size_t w = 0; w < words.size(); ++w) {
      sqlite3_bind_text(statement, static_cast<int>(2 * w + 1), words[w].data(), static_cast<int>(words[w].size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(statement, static_cast<int>(2 * w + 2), std::atoll(words[w].c_str()));
    }
  }
  if (sqlite3_step(count) != SQLITE_ROW) Fail("direct count");
  const int sum = sqlite3_column_int(count, 0);
  while (sqlite3_step(page) == SQLITE_ROW) {
    auto *mapping = new CJexXMappingItem();
    ReadRow(page, mapping);
    if (!list->Add(mapping)) Fail("memory");
  }
  // A statement left on a row would keep its read lock.
  sqlite3_reset(count);
  sqlite3_reset(page);
  return sum;
}

// Runs work(thread, call) for calls calls on each of threads threads at once; the calls per
// second of them all. Each thread hands its pooled connection back when done.
double CallsPerSecond(int threads, int calls, const std::function<void(int, int)> &work) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      for (int i = 0; i < calls; ++i) work(t, i);
    });
  for (std::thread &thread : running) thread.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return threads * calls / took.count();
}

// Logins against the hash check alone, on one thread and on kLoginThreads.
void BenchLogins(const std::string &folder) {
  const std::string path = folder + "/users.db";
  std::remove(path.c_str());
  CJexXSqlDb db;
  std::string error;
  if (!db.Open(kSqlDriverSqlite, "", UpgradeUserDb, true, kUserDbSchemaVersion, path, "", "", &error))
    Fail("user database: " + error);
  const std::string password = MakePasswordDigest("password");
  for (int t = 0; t < kLoginThreads; ++t) {
    CJexXUserItem user;
    user.m_Username = "user" + std::to_string(t);
    user.m_Password = password;
    user.m_Purviews = "$CONTACTS;$MESSAGE;$FILE;";
    if (!db.AddUser(true, &user, &error)) Fail("add user: " + error);
  }
  db.ReleaseConnection();
  std::string stored;
  if (!MakeStoredPassword(password, &stored, &error)) Fail("hash: " + error);

  auto login = [&](int thread, int) {
    CJexXUserItem user;
    user.m_Username = "user" + std::to_string(thread);
    user.m_Password = password;
    std::string loginError;
    if (!db.Login("127.0.0.1", &user, &loginError)) Fail("login: " + loginError);
    db.ReleaseConnection();
  };
  auto check = [&](int, int) {
    if (!CheckStoredPassword(stored, password)) Fail("check");
  };
  std::printf("\nlogins: user read with roles and purviews, hash check (PBKDF2-HMAC-SHA-256, %d iterations), log "
              "row, commit\n",
              kPasswordHashIterations);
  std::printf("%-34s %10s %10s %7s\n", "threads", "logins/s", "checks/s", "hash");
  double oneCheck = 0;
  for (int threads : {1, kLoginThreads}) {
    double bestLogins = 0, bestChecks = 0;
    for (int round = 0; round < 3; ++round) {
      bestLogins = std::max(bestLogins, CallsPerSecond(threads, kLoginsPerThread, login));
      bestChecks = std::max(bestChecks, CallsPerSecond(threads, kLoginsPerThread, check));
    }
    // The hash's share of a login: the time of a check over the time of a login.
    std::printf("%-34d %10.1f %10.1f %6.0f%%\n", threads, bestLogins, bestChecks, 100 * bestLogins / bestChecks);
    if (threads == 1) oneCheck = 1000 / bestChecks;
  }
  std::printf("one hash check: %.1f ms\n", oneCheck);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) Fail("usage: storage_bench FOLDER");
  SetLibraryStarted();
  RecordMainThread();
  const std::string path = std::string(argv[1]) + "/" + kBrannockDbFileName;
  std::remove(path.c_str());

  CJexXBrannockDb db;
  std::string error;
  if (!db.OpenFile(path, &error)) Fail("open: " + error);
  if (!db.GetSql()->BeginTransaction(&error)) Fail(error);
  for (int i = 0; i < kRows; ++i) {
    CJexXMappingItem mapping;
    mapping.m_Title = "mapping " + std::to_string(i);
    mapping.m_HostAddr = "host-" + std::to_string(i % 97) + ".example";
    mapping.m_ListenPort = 10000 + i;
    mapping.m_Port = 80 + i % 7;
    mapping.m_MaxConnections = 512;
    mapping.m_TimeoutSeconds = 30;
    mapping.m_Remark = "remark of mapping " + std::to_string(i);
    if (!db.AddMapping(false, &mapping, &error)) Fail("add: " + error);
  }
  if (!db.GetSql()->Commit(&error)) Fail(error);
  db.ReleaseConnection();

  std::mt19937 random(7);
  std::vector<int64_t> ids(1000);
  for (auto &id : ids) id = 1 + static_cast<int64_t>(random() % kRows);
  const std::vector<std::string> keywordSets[] = {{"mapping", "77"}, {"host-5"}, {"10042"}, {"example", "mapping", "9"}};

  // The statements the layer writes, taken from the layer once so that both sides run the same texts.
  auto pageStatements = [&](const std::string &keywords) {
    CJexXSearchCondition condition;
    condition.m_Keywords = keywords;
    condition.m_Pager.SetCountPerPage(kPageSize);
    condition.m_Pager.m_PageIndex = 3;
    std::unique_ptr<CJexXTPagerQuery> query(db.GetSql()->NewPagerQuery(&condition.m_Pager, &error));
    if (!query || !db.BuildSearchQuery(query.get(), kMappingsTable, kMappingOrderColumns, kMappingKeywordColumns,
                                       kMappingColumns, "", condition, &error))
      Fail("statement: " + error);
    std::string statement = query->GetSql();
    query.reset();
    db.ReleaseConnection();
    // The direct side binds by position: the words in order, text then number.
    return std::make_pair("SELECT COUNT(*) AS sum_count FROM(" + statement + ") TMP_CURSOR",
                          statement + " ORDER BY listen_port ASC,id ASC" +
                              db.GetSql()->GetPagingSql(condition.m_Pager));
  };

  Direct direct(path);
  CJexXArray<CJexXMappingItem *> list;
  std::printf("storage bench: %d mappings, pages of %d, best of %d rounds, microseconds per call\n", kRows, kPageSize,
              kRounds);
  std::printf("%-34s %10s %10s %7s\n", "operation", "layer", "direct", "ratio");

  // Paged lists without keywords, pages spread over the table.
  const auto plain = pageStatements("");
  // Each page is a text of its own (the paging clause holds its numbers), so the direct side
  // prepares it per call as well; the count's text is always the same.
  sqlite3_stmt *plainCount = direct.Prepare(plain.first);
  const std::string plainHead = plain.second.substr(0, plain.second.rfind(" LIMIT "));
  Compare("paged list", 200, [&](int i) {
    CJexXSearchCondition condition;
    condition.m_Pager.SetCountPerPage(kPageSize);
    condition.m_Pager.m_PageIndex = (i * 37) % (kRows / kPageSize);
    if (!db.GetMappings(&condition, &list, &error) || list.GetCount() != kPageSize) Fail("list: " + error);
    db.ReleaseConnection();
  }, [&](int i) {
    CJexXPager pager;
    pager.SetCountPerPage(kPageSize);
    pager.m_PageIndex = (i * 37) % (kRows / kPageSize);
    const std::string text = plainHead + db.GetSql()->GetPagingSql(pager);
    sqlite3_stmt *page = nullptr;
    if (direct.PrepareOnce(text, &page) != SQLITE_OK) Fail("direct page prepare");
    sqlite3_reset(plainCount);
    list.DeleteAll();
    if (sqlite3_step(plainCount) != SQLITE_ROW || sqlite3_column_int(plainCount, 0) != kRows) Fail("direct count");
    while (sqlite3_step(page) == SQLITE_ROW) {
      auto *mapping = new CJexXMappingItem();
      ReadRow(page, mapping);
      if (!list.Add(mapping)) Fail("memory");
    }
    sqlite3_finalize(page);
    sqlite3_reset(plainCount);
    if (list.GetCount() != kPageSize) Fail("direct page");
  });

  // Paged lists with keywords.
  std::vector<std::pair<sqlite3_stmt *, sqlite3_stmt *>> keywordStatements;
  for (const auto &words : keywordSets) {
    std::string keywords;
    for (const auto &word : words) keywords += (keywords.empty() ? "" : " ") + word;
    const auto texts = pageStatements(keywords);
    keywordStatements.emplace_back(direct.Prepare(texts.first), direct.Prepare(texts.second));
  }
  std::vector<int> sums(std::size(keywordSets));
  Compare("paged list with keywords", 40, [&](int i) {
    const auto &words = keywordSets[i % std::size(keywordSets)];
    CJexXSearchCondition condition;
    for (const auto &word : words) condition.m_Keywords += (condition.m_Keywords.empty() ? "" : " ") + word;
    condition.m_Pager.SetCountPerPage(kPageSize);
    condition.m_Pager.m_PageIndex = 3;
    if (!db.GetMappings(&condition, &list, &error)) Fail("keyword list: " + error);
    sums[i % std::size(keywordSets)] = condition.m_Pager.m_SumCount;
    db.ReleaseConnection();
  }, [&](int i) {
    const size_t set = i % std::size(keywordSets);
    if (DirectPage(keywordStatements[set].first, keywordStatements[set].second, keywordSets[set], &list) !=
        sums[set])
      Fail("direct keyword list differs");
  });

  // Single-row reads.
  CJexXMappingItem mapping;
  sqlite3_stmt *read = direct.Prepare(std::string("SELECT ") + kMappingColumns + " FROM " + kMappingsTable +
                                      " WHERE id=:id");
  const auto directRead = [&](int i) {
    sqlite3_reset(read);
    sqlite3_bind_int64(read, 1, ids[i]);
    if (sqlite3_step(read) != SQLITE_ROW) Fail("direct read");
    ReadRow(read, &mapping);
    sqlite3_reset(read);
  };
  Compare("read one row", static_cast<int>(ids.size()), [&](int i) {
    if (!db.ReadMapping(&mapping, ids[i], &error)) Fail("read: " + error);
    db.ReleaseConnection();
  }, directRead);

  // Single-row updates, each committed on its own: the statements UpdateMapping runs.
  constexpr int kUpdates = 100;
  sqlite3_stmt *created = direct.Prepare(std::string("SELECT created FROM ") + kMappingsTable + " WHERE id=:id");
  sqlite3_stmt *taken = direct.Prepare(std::string("SELECT id FROM ") + kMappingsTable +
                                       " WHERE listen_port=:listen_port AND id<>:id AND ((attributes & (1<<0))=(1<<0))");
  sqlite3_stmt *update = direct.Prepare(
      std::string("UPDATE ") + kMappingsTable +
      " SET title=:title,net_type=:net_type,net_protocol=:net_protocol,listen_port=:listen_port,host_addr=:host_addr,"
      "port=:port,destination_net_type=:destination_net_type,destination_net_protocol=:destination_net_protocol,"
      "max_connections=:max_connections,timeout_seconds=:timeout_seconds,last_update_time=:last_update_time,"
      "created=:created,attributes=:attributes,remark=:remark WHERE id=:id");
  Compare("read and update one row (commit)", kUpdates, [&](int i) {
    if (!db.ReadMapping(&mapping, ids[i], &error)) Fail("read: " + error);
    mapping.m_Title = "updated " + std::to_string(i);
    if (!db.UpdateMapping(true, &mapping, &error)) Fail("update: " + error);
    db.ReleaseConnection();
  }, [&](int i) {
    directRead(i);
    mapping.m_Title = "direct " + std::to_string(i);
    direct.Exec("BEGIN IMMEDIATE");
    sqlite3_reset(created);
    sqlite3_bind_int64(created, 1, mapping.m_Id);
    if (sqlite3_step(created) != SQLITE_ROW) Fail("direct created");
    sqlite3_reset(created);
    sqlite3_reset(taken);
    sqlite3_bind_int64(taken, 1, mapping.m_ListenPort);
    sqlite3_bind_int64(taken, 2, mapping.m_Id);
    if (sqlite3_step(taken) != SQLITE_DONE) Fail("direct listen port");
    std::string now, createdText;
    if (!DateTimeToSqlText(GetNowDateTime(), &now) || !DateTimeToSqlText(mapping.m_Created, &createdText))
      Fail("now");
    sqlite3_reset(update);
    sqlite3_bind_text(update, 1, mapping.m_Title.data(), static_cast<int>(mapping.m_Title.size()), SQLITE_STATIC);
    sqlite3_bind_int(update, 2, mapping.m_NetType);
    sqlite3_bind_int(update, 3, mapping.m_NetProtocol);
    sqlite3_bind_int64(update, 4, mapping.m_ListenPort);
    sqlite3_bind_text(update, 5, mapping.m_HostAddr.data(), static_cast<int>(mapping.m_HostAddr.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int(update, 6, mapping.m_Port);
    sqlite3_bind_int(update, 7, mapping.m_DestinationNetType);
    sqlite3_bind_int(update, 8, mapping.m_DestinationNetProtocol);
    sqlite3_bind_int(update, 9, mapping.m_MaxConnections);
    sqlite3_bind_int(update, 10, mapping.m_TimeoutSeconds);
    sqlite3_bind_text(update, 11, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
    sqlite3_bind_text(update, 12, createdText.data(), static_cast<int>(createdText.size()), SQLITE_STATIC);
    sqlite3_bind_int64(update, 13, static_cast<int64_t>(mapping.m_Attributes & ~uint64_t{2}));
    sqlite3_bind_text(update, 14, mapping.m_Remark.data(), static_cast<int>(mapping.m_Remark.size()), SQLITE_STATIC);
    sqlite3_bind_int64(update, 15, mapping.m_Id);
    if (sqlite3_step(update) != SQLITE_DONE) Fail("direct update");
    sqlite3_reset(taken);
    sqlite3_reset(update);
    direct.Exec("COMMIT");
  });
  list.DeleteAll();
  BenchLogins(argv[1]);
  return 0;
}
