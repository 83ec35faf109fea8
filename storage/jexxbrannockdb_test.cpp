/*
 * Exercises the mapping database against real SQLite files in a temporary folder: the schema and
 * version of a new file and the refusal of a newer one, the id counter, the listen-port rule for
 * enabled rows, time stamping, the running bit, a full round trip, paged and filtered lists,
 * keyword search with awkward characters, the caller's transaction and the closed state. Results
 * are checked both through the class and by reading the file with sqltest, whose rows join the
 * columns with '|'. After each call on m_Db the thread's pooled connection is handed back, as the
 * header asks.
 */
#include "storage/jexxbrannockdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "foundation/jexxtinyxmldoc.h"
#include "storage/sqldatetime.h"
#include "tests/support/logcapture.h"
#include "tests/support/sqltest.h"
#include "tests/support/testutil.h"

namespace {

// The schema of a new mapping database, as sqlite_master holds it, in the order it was made.
const std::vector<std::string> kSchema = {
    "table|tbl_user_config|tbl_user_config|CREATE TABLE tbl_user_config(name NVARCHAR(255) PRIMARY KEY NOT "
    "NULL,value LONGTEXT)",
    "index|sqlite_autoindex_tbl_user_config_1|tbl_user_config|NULL",
    "table|tbl_ids|tbl_ids|CREATE TABLE tbl_ids(name NVARCHAR(255) PRIMARY KEY NOT NULL,nextid BIGINT)",
    "index|sqlite_autoindex_tbl_ids_1|tbl_ids|NULL",
    "table|tbl_mappings|tbl_mappings|CREATE TABLE tbl_mappings (id BIGINT PRIMARY KEY NOT NULL,title "
    "NVARCHAR(255),net_type INTEGER,net_protocol INTEGER,listen_port INTEGER,host_addr NVARCHAR(255),port "
    "INTEGER,destination_net_type INTEGER,destination_net_protocol INTEGER,max_connections INTEGER,timeout_seconds "
    "INTEGER,last_update_time DATETIME,created DATETIME,attributes BIGINT,remark LONGTEXT)",
    "index|sqlite_autoindex_tbl_mappings_1|tbl_mappings|NULL",
    "index|idx_mappings_attributes|tbl_mappings|CREATE INDEX idx_mappings_attributes ON tbl_mappings(attributes)",
    "index|idx_mappings_title|tbl_mappings|CREATE INDEX idx_mappings_title ON tbl_mappings(title)",
    "index|idx_mappings_host_addr|tbl_mappings|CREATE INDEX idx_mappings_host_addr ON tbl_mappings(host_addr)",
    "index|idx_mappings_port|tbl_mappings|CREATE INDEX idx_mappings_port ON tbl_mappings(port)",
    "index|idx_mappings_listen_port|tbl_mappings|CREATE INDEX idx_mappings_listen_port ON tbl_mappings(listen_port)",
};

// Each test gets its own temporary folder, so every test starts from a new file created by
// OpenFile in SetUp.
class BrannockDb : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_Db.OpenFile(Path(), &error)) << error;
  }

  std::string Path() const { return m_Dir.File(kBrannockDbFileName); }
  // Reads the file through sqltest rather than through m_Db.
  std::vector<std::string> Rows(const std::string &sql) const { return sqltest::Rows(Path(), sql); }

  // Adds a mapping and returns its id (-1 on failure).
  int64_t Add(int32_t listenPort, bool enabled, const std::string &title = "m", const std::string &host = "h",
              std::string *error = nullptr) {
    // The port is always 80 here, so every row added this way matches the keyword 80 through the
    // <port> column, which the keyword test relies on.
    CJexXMappingItem mapping;
    mapping.m_ListenPort = listenPort;
    mapping.SetAttribute(kMappingEnabledBit, enabled);
    mapping.m_Title = title;
    mapping.m_HostAddr = host;
    mapping.m_Port = 80;
    std::string ownError;
    // The error pointer is optional; when none is given, a local string takes the message.
    if (!m_Db.AddMapping(true, &mapping, error != nullptr ? error : &ownError)) return -1;
    m_Db.ReleaseConnection();
    return mapping.m_Id;
  }

  // The ids that a list with the condition gives, in order.
  std::vector<int64_t> List(CJexXSearchCondition *condition) {
    CJexXArray<CJexXMappingItem *> list;
    std::string error;
    // The keywords go out with the failure message, so a failing keyword case names itself.
    EXPECT_TRUE(m_Db.GetMappings(condition, &list, &error)) << condition->m_Keywords << ": " << error;
    m_Db.ReleaseConnection();
    std::vector<int64_t> ids;
    for (int i = 0; i < list.GetCount(); ++i) ids.push_back(list.Get(i)->m_Id);
    // The list holds the records as pointers; DeleteAll frees them once their ids are copied.
    list.DeleteAll();
    return ids;
  }

  testutil::TempDir m_Dir;
  CJexXBrannockDb m_Db;
};

// Each database object lives in its own scope, so it is destroyed before the file is read or
// reopened.
TEST(BrannockDbFile, ANewFileGetsExactlyTheSchemaAtVersionTwoAndASecondOpenChangesNothing) {
  testutil::TempDir dir;
  const std::string path = dir.File(kBrannockDbFileName);
  testutil::LogCapture log;
  std::string error;
  {
    CJexXBrannockDb db;
    ASSERT_TRUE(db.OpenFile(path, &error)) << error;
  }
  // In rowid order, sqlite_master lists the tables and indexes in the order they were made, and
  // each entry is compared as text against kSchema.
  EXPECT_EQ(sqltest::Rows(path, "SELECT type,name,tbl_name,sql FROM sqlite_master ORDER BY rowid"), kSchema);
  EXPECT_EQ(sqltest::Rows(path, "SELECT name,value FROM tbl_user_config"),
            std::vector<std::string>{"__db_version|2"});
  // A new file starts at version 1 and is upgraded once to version 2, so the log holds exactly one
  // success line.
  EXPECT_EQ(testutil::CountOccurrences(log.Text(), "Upgrade database SQLite(" + path + ") from V1 to V2 success."),
            1u);

  // The second open finds version 2 and runs no upgrade: the bytes of the file stay the same and
  // the log still holds a single upgrade line.
  const std::string before = testutil::ReadFile(path);
  {
    CJexXBrannockDb db;
    ASSERT_TRUE(db.OpenFile(path, &error)) << error;
  }
  EXPECT_EQ(testutil::ReadFile(path), before);
  EXPECT_EQ(testutil::CountOccurrences(log.Text(), "Upgrade database"), 1u);

  // Setting the stored version to 3 behind the class makes the file newer than
  // kBrannockDbSchemaVersion. The open is refused, the object stays closed and the file is left
  // untouched.
  ASSERT_TRUE(sqltest::Exec(path, "UPDATE tbl_user_config SET value='3' WHERE name='__db_version'", &error));
  const std::string newer = testutil::ReadFile(path);
  CJexXBrannockDb db;
  EXPECT_FALSE(db.OpenFile(path, &error));
  EXPECT_EQ(error,
            "Application can't open the high version database which is V3,this application can open the largest "
            "database version is V2.");
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(testutil::ReadFile(path), newer);
}

// Ids come from the tbl_ids counter, not from the highest stored id. After ids 1 and 2 and the
// delete of 2, the next add gets 3 and the counter then reads 4.
TEST_F(BrannockDb, IdsAreNeverReused) {
  EXPECT_EQ(Add(1001, true), 1);
  EXPECT_EQ(Add(1002, true), 2);
  CJexXArray<int64_t> ids;
  ASSERT_TRUE(ids.Add(2));
  std::string error;
  ASSERT_TRUE(m_Db.DeleteMappings(true, ids, &error)) << error;
  EXPECT_EQ(Add(1002, true), 3);
  EXPECT_EQ(Rows("SELECT id FROM tbl_mappings ORDER BY id"), (std::vector<std::string>{"1", "3"}));
  // An empty id list succeeds and leaves the counter as it was.
  CJexXArray<int64_t> none;
  ASSERT_TRUE(m_Db.DeleteMappings(true, none, &error));
  EXPECT_EQ(Rows("SELECT name,nextid FROM tbl_ids"), std::vector<std::string>{"tbl_mappings|4"});
}

TEST_F(BrannockDb, AnEnabledRowKeepsItsListenPort) {
  // Row 1 is enabled on port 80 and row 2 is disabled on port 81; only the enabled row's port is
  // reserved.
  const int64_t enabled80 = Add(80, true);
  const int64_t disabled81 = Add(81, false);
  ASSERT_EQ(enabled80, 1);
  ASSERT_EQ(disabled81, 2);
  const std::string taken80 = "The record where listen port equals 80 already exist.";
  // The cases run in order against one table. The accepted add of case three leaves an enabled row
  // 3 on port 81, and case six moves row 1 to port 82.
  const struct {
    const char *what;
    int64_t id;  // -1: an add
    int32_t listenPort;
    bool enabled;
    const char *error;  // null: accepted
  } cases[] = {
      {"add on an enabled row's port", -1, 80, true, taken80.c_str()},
      {"add, disabled, on an enabled row's port", -1, 80, false, taken80.c_str()},
      {"add on a disabled row's port", -1, 81, true, nullptr},
      {"update to its own port", enabled80, 80, true, nullptr},
      {"update a disabled row onto an enabled row's port", disabled81, 80, false, taken80.c_str()},
      {"update onto a port only disabled rows use", enabled80, 82, true, nullptr},
  };
  for (const auto &c : cases) {
    CJexXMappingItem mapping;
    mapping.m_Id = c.id;
    mapping.m_ListenPort = c.listenPort;
    mapping.SetAttribute(kMappingEnabledBit, c.enabled);
    // The table and the counter are captured before each call, so a refused call is shown to
    // change neither: a refused add uses up no id.
    const std::vector<std::string> before = Rows("SELECT * FROM tbl_mappings ORDER BY id");
    const std::vector<std::string> counterBefore = Rows("SELECT nextid FROM tbl_ids");
    std::string error;
    const bool ok = c.id == -1 ? m_Db.AddMapping(true, &mapping, &error) : m_Db.UpdateMapping(true, &mapping, &error);
    m_Db.ReleaseConnection();
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << c.what << ": " << error;
    } else {
      EXPECT_FALSE(ok) << c.what;
      // The message arrives without the "CJexXSqlDb->" prefix that the header shows.
      EXPECT_EQ(error, c.error) << c.what;
      EXPECT_EQ(Rows("SELECT * FROM tbl_mappings ORDER BY id"), before) << c.what;
      EXPECT_EQ(Rows("SELECT nextid FROM tbl_ids"), counterBefore) << c.what;
    }
  }
}

TEST_F(BrannockDb, UpdatingARowThatDoesNotExistFailsAndChangesNothing) {
  ASSERT_EQ(Add(80, true), 1);
  const std::vector<std::string> before = Rows("SELECT * FROM tbl_mappings");
  CJexXMappingItem mapping;
  // 5000000000 is above the 32-bit range, so the message shows whether the id is formatted in
  // full.
  mapping.m_Id = 5000000000;
  mapping.m_ListenPort = 90;
  std::string error;
  EXPECT_FALSE(m_Db.UpdateMapping(true, &mapping, &error));
  EXPECT_EQ(error, "The record where ID equals to 5000000000 is not exist.");
  EXPECT_EQ(Rows("SELECT * FROM tbl_mappings"), before);
  EXPECT_FALSE(m_Db.ReadMapping(&mapping, 5000000000, &error));
  EXPECT_EQ(error, "The record where ID equals to 5000000000 is not exist.");
}

// A creation time given by the caller is kept. last_update_time is stamped with now, which is
// checked to lie between two readings of the clock.
TEST_F(BrannockDb, TimesAreStampedAndACreationTimeIsNeverLost) {
  CJexXMappingItem given;
  given.m_ListenPort = 80;
  given.m_Created = MakeDateTime(40000, 3600000);
  std::string error;
  const double before = GetNowDateTime();
  ASSERT_TRUE(m_Db.AddMapping(true, &given, &error)) << error;
  EXPECT_EQ(given.m_Created, MakeDateTime(40000, 3600000));
  EXPECT_GE(given.m_LastUpdateTime, before);
  EXPECT_LE(given.m_LastUpdateTime, GetNowDateTime());

  CJexXMappingItem unset;
  unset.m_ListenPort = 81;
  ASSERT_TRUE(m_Db.AddMapping(true, &unset, &error)) << error;
  // When created is left at 0, both times take the same now.
  EXPECT_EQ(unset.m_Created, unset.m_LastUpdateTime);
  EXPECT_EQ(Rows("SELECT created FROM tbl_mappings WHERE id=1"), std::vector<std::string>{"2009-07-06 01:00:00.000"});

  // An update without a creation time keeps the stored one, in the row and in the record.
  CJexXMappingItem update;
  update.m_Id = 1;
  update.m_ListenPort = 80;
  update.m_Title = "renamed";
  ASSERT_TRUE(m_Db.UpdateMapping(true, &update, &error)) << error;
  EXPECT_EQ(update.m_Created, MakeDateTime(40000, 3600000));
  CJexXMappingItem read;
  ASSERT_TRUE(m_Db.ReadMapping(&read, 1, &error)) << error;
  EXPECT_EQ(read.m_Created, MakeDateTime(40000, 3600000));
  // ReadMapping gives back the same last update time that the update wrote into its record.
  EXPECT_EQ(read.m_LastUpdateTime, update.m_LastUpdateTime);
  EXPECT_EQ(read.m_Title, "renamed");
  // One that gives a time stores it.
  update.m_Created = 41000;
  ASSERT_TRUE(m_Db.UpdateMapping(true, &update, &error)) << error;
  ASSERT_TRUE(m_Db.ReadMapping(&read, 1, &error));
  EXPECT_EQ(read.m_Created, 41000);
}

// Bit 1 (value 2) is the running bit. Storing 0x8000000000000003 gives 0x8000000000000001, so only
// that bit is dropped and the top bit survives.
TEST_F(BrannockDb, TheRunningBitIsNeverStored) {
  CJexXMappingItem mapping;
  mapping.m_ListenPort = 80;
  mapping.m_Attributes = 0x8000000000000003u;
  std::string error;
  ASSERT_TRUE(m_Db.AddMapping(true, &mapping, &error)) << error;
  EXPECT_EQ(mapping.m_Attributes, 0x8000000000000001u);
  // A running bit set on the record before the update is dropped again when the row is stored.
  mapping.SetAttribute(kMappingRunningBit, true);
  ASSERT_TRUE(m_Db.UpdateMapping(true, &mapping, &error)) << error;
  EXPECT_EQ(mapping.m_Attributes, 0x8000000000000001u);
  // attributes is a signed BIGINT, so 0x8000000000000001 reads in SQL as -2^63 + 1 =
  // -9223372036854775807. ReadMapping turns it back into the unsigned pattern.
  EXPECT_EQ(Rows("SELECT attributes FROM tbl_mappings"), std::vector<std::string>{"-9223372036854775807"});
  CJexXMappingItem read;
  ASSERT_TRUE(m_Db.ReadMapping(&read, mapping.m_Id, &error));
  EXPECT_EQ(read.m_Attributes, 0x8000000000000001u);
}

// A mapping read from an XML command is stored, read back and written to XML again. Equal texts
// show that every field WriteToXml writes survives the table.
TEST_F(BrannockDb, AMappingRoundTripsThroughTheTable) {
  CJexXTinyXmlDoc doc;
  std::string error;
  // The remark's &#10; becomes a newline, and the title holds a single quote besides non-ASCII
  // bytes.
  ASSERT_TRUE(doc.ParseText("<r command=\"add_mapping\" title=\"\xe4\xb8\xad 'web'\" net_protocol=\"1\" "
                            "net_type=\"1\" destination_net_protocol=\"1\" destination_net_type=\"0\" "
                            "listen_port=\"8080\" host_addr=\"::1\" port=\"80\" max_connections=\"512\" "
                            "timeout_seconds=\"30\" created=\"45000.5\" remark=\"line1&#10;line2\"/>",
                            &error));
  CJexXMappingItem mapping;
  ASSERT_TRUE(mapping.ReadFromXml(doc.GetRootElement()));
  // A created value of 45000.5 is stored as text ending in 12:00:00.000, since the .5 is half a
  // day. typeof shows that last_update_time is stored as text too.
  ASSERT_TRUE(m_Db.AddMapping(true, &mapping, &error)) << error;
  // A record read from a document without "attributes" is stored disabled.
  EXPECT_EQ(Rows("SELECT id,title,net_type,net_protocol,listen_port,host_addr,port,destination_net_type,"
                 "destination_net_protocol,max_connections,timeout_seconds,created,attributes,remark,"
                 "typeof(last_update_time) FROM tbl_mappings"),
            std::vector<std::string>{"1|\xe4\xb8\xad 'web'|1|1|8080|::1|80|0|1|512|30|2023-03-15 "
                                     "12:00:00.000|0|line1\nline2|text"});
  CJexXMappingItem read;
  ASSERT_TRUE(m_Db.ReadMapping(&read, 1, &error)) << error;
  // Both records are printed with the same document settings, so the comparison is of their fields
  // alone.
  CJexXTinyXmlDoc a("UTF-8", true), b("UTF-8", true);
  mapping.WriteToXml(a.CreateRootElement("i"));
  read.WriteToXml(b.CreateRootElement("i"));
  std::string textA, textB;
  ASSERT_TRUE(a.PrintUtf8(textA, &error) && b.PrintUtf8(textB, &error));
  EXPECT_EQ(textA, textB);
}

TEST_F(BrannockDb, ListsArePagedAndOrderedByListenPortThenId) {
  // 45 disabled rows on 15 listen ports, added out of order.
  std::vector<std::pair<int32_t, int64_t>> expected;
  for (int i = 0; i < 45; ++i) {
    // 7 and 15 share no factor, so (i*7)%15 passes through all 15 values in every run of 15 steps.
    // Each port from 3000 to 3014 gets three rows, added out of port order.
    const int32_t listenPort = 3000 + (i * 7) % 15;
    const int64_t id = Add(listenPort, false);
    ASSERT_NE(id, -1);
    expected.emplace_back(listenPort, id);
  }
  // Sorting the (port, id) pairs gives the expected order: by listen port, then by id within a
  // port.
  std::sort(expected.begin(), expected.end());
  std::vector<int64_t> ascending;
  for (const auto &row : expected) ascending.push_back(row.second);
  std::vector<int64_t> descending(ascending.rbegin(), ascending.rend());

  // kSortNone lists in the same order as ascending.
  for (int32_t sortType : {kSortNone, kSortAscending, kSortDescending}) {
    const std::vector<int64_t> &order = sortType == kSortDescending ? descending : ascending;
    std::vector<int64_t> paged;
    // Pages of 20 over 45 rows hold 20, 20 and 5 rows, and every page reports the whole count of
    // 45.
    for (int32_t page = 0; page < 3; ++page) {
      CJexXSearchCondition condition;
      condition.m_SortType = sortType;
      condition.m_Pager.m_PageIndex = page;
      condition.m_Pager.SetCountPerPage(20);
      const std::vector<int64_t> ids = List(&condition);
      EXPECT_EQ(ids.size(), page < 2 ? 20u : 5u);
      EXPECT_EQ(condition.m_Pager.m_SumCount, 45);
      paged.insert(paged.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(paged, order) << sortType;
    // A condition with no pager settings gives all 45 rows in one list.
    CJexXSearchCondition all;
    all.m_SortType = sortType;
    EXPECT_EQ(List(&all), order) << sortType;
  }
}

// The rows take ports 82, 81 and 80, so the enabled ones list as 3 then 1, in listen-port order.
TEST_F(BrannockDb, AnAttributeConditionListsOnlyTheEnabledRows) {
  ASSERT_EQ(Add(82, true), 1);
  ASSERT_EQ(Add(81, false), 2);
  ASSERT_EQ(Add(80, true), 3);
  CJexXSearchCondition enabled;
  // Left at its initial value, the set selects the rows whose enabled bit is on.
  auto *set = new CJexXAttributeIndexSet();
  set->m_Index = kMappingEnabledBit;
  ASSERT_TRUE(enabled.m_AttributeIndexSets.m_Conditions.Add(set));
  EXPECT_EQ(List(&enabled), (std::vector<int64_t>{3, 1}));
  // The set is changed in place after it was added, so the same condition now selects only the
  // disabled row.
  set->m_Value = false;
  EXPECT_EQ(List(&enabled), std::vector<int64_t>{2});
}

// Keywords are matched as literal text. Quotes, percent, underscore, backslash, brackets and
// comment marks find only the rows whose title or host holds them.
TEST_F(BrannockDb, HostileKeywordsFindExactlyTheRowsThatHoldThem) {
  const char *rows[][2] = {
      {"50% off", "a.example"},
      {"it's mine", "b.example"},
      {"back\\slash", "c_d.example"},
      {"[bracket] -- comment /* x */", "e.example"},
      {"\xe4\xb8\xad\xe6\x96\x87 \xe6\xa0\x87\xe9\xa2\x98", "f.example"},
      {"emoji \xf0\x9f\x98\x80 here", "g.example"},
      {"plain", "h.example"},
      {"O'Brien_50", "i.example"},
  };
  // Ids 1 to 8 take listen ports 2001 to 2008, except row 7, which takes 5000; Add gives every row
  // port 80.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Add(i == 6 ? 5000 : 2001 + i, true, rows[i][0], rows[i][1]), i + 1);
  // Percent and underscore find only the rows that hold them, so they are no wildcards. A
  // backslash before % finds nothing, so it escapes nothing. Injection texts find no row.
  const struct {
    const char *keywords;
    std::vector<int64_t> ids;
  } cases[] = {
      {"50%", {1}},
      {"it's", {2}},
      {"'", {2, 8}},
      {"\\", {3}},
      {"%", {1}},
      {"_", {3, 8}},
      {"[bracket]", {4}},
      {"[", {4}},
      {"--", {4}},
      {"/*", {4}},
      {"\xe4\xb8\xad\xe6\x96\x87", {5}},
      {"\xf0\x9f\x98\x80", {6}},
      {"' OR '1'='1", {}},
      {"'; DROP TABLE tbl_mappings; --", {}},
      {"50", {1, 8}},
      {"5000", {7}},
      {"80", {1, 2, 3, 4, 5, 6, 8, 7}},
      {"MINE", {2}},
      {"IT'S mine", {2}},
      {"\\%", {}},
      {"example 2003", {3}},
      {"\"", {}},
      {"\t", {}},
  };
  // Numeric columns match whole numbers: 50 finds the titles holding 50 but not port 5000. The
  // keyword 80 finds every row through port and lists row 7 last, at listen port 5000. All words
  // must match, so "example 2003" finds only row 3, and case is ignored.
  for (const auto &c : cases) {
    CJexXSearchCondition condition;
    condition.m_Keywords = c.keywords;
    EXPECT_EQ(List(&condition), c.ids) << c.keywords;
  }
  // The table still holds its eight rows after all the hostile keywords.
  EXPECT_EQ(Rows("SELECT count(*) FROM tbl_mappings"), std::vector<std::string>{"8"});
}

// With ownTransaction false, the add joins the transaction the caller began through GetSql, so the
// caller's rollback removes the row.
TEST_F(BrannockDb, WithoutAnOwnTransactionTheCallersTransactionDecides) {
  std::string error;
  ASSERT_TRUE(m_Db.GetSql()->BeginTransaction(&error)) << error;
  CJexXMappingItem mapping;
  mapping.m_ListenPort = 80;
  ASSERT_TRUE(m_Db.AddMapping(false, &mapping, &error)) << error;
  m_Db.GetSql()->Rollback();
  m_Db.ReleaseConnection();
  EXPECT_TRUE(Rows("SELECT id FROM tbl_mappings").empty());
}

TEST_F(BrannockDb, AClosedDatabaseRefusesEveryOperation) {
  m_Db.Close();
  m_Db.ReleaseConnection();
  CJexXMappingItem mapping;
  CJexXSearchCondition condition;
  CJexXArray<CJexXMappingItem *> list;
  CJexXArray<int64_t> ids;
  std::string a, b, c, d, e;
  EXPECT_FALSE(m_Db.AddMapping(true, &mapping, &a));
  EXPECT_FALSE(m_Db.UpdateMapping(true, &mapping, &b));
  EXPECT_FALSE(m_Db.ReadMapping(&mapping, 1, &c));
  EXPECT_FALSE(m_Db.GetMappings(&condition, &list, &d));
  // Even an empty id list is refused while closed, so the closed check comes before the empty-list
  // shortcut.
  EXPECT_FALSE(m_Db.DeleteMappings(true, ids, &e));
  // Each message arrives without its class prefix.
  for (const std::string &error : {a, b, c, d, e}) EXPECT_EQ(error, "The database is not opened.");
}

}  // namespace
