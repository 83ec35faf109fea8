// Roles, purviews, role links and user logs of the application database, on a database that
// the user schema's upgrade procedure makes.
#include "storage/jexxroledb.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/jexxsqldb.h"
#include "storage/jexxuserschema.h"
#include "storage/sqldatetime.h"
#include "tests/support/sqltest.h"
#include "tests/support/testutil.h"

namespace {

// Each test gets a fresh SQLite file in its own temporary directory, built by UpgradeUserDb at
// kUserDbSchemaVersion and opened without a default admin, so the first role added gets id 1.
class RoleDb : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_Db.Open(kSqlDriverSqlite, "", UpgradeUserDb, false, kUserDbSchemaVersion, Path(), "", "", &error))
        << error;
  }
  void TearDown() override { m_Db.ReleaseConnection(); }

  std::string Path() const { return m_Dir.File("users.db"); }
  // Reads the database file by its path through sqltest, one text per row with columns joined by
  // "|", to check what the operations really stored.
  std::vector<std::string> Rows(const std::string &sql) const { return sqltest::Rows(Path(), sql); }

  // Adds a role; its id.
  int64_t AddRole(const std::string &name, const std::string &purviews, bool enabled = true, int32_t sortNum = 0) {
    CJexXRoleItem role;
    role.m_Name = name;
    role.m_Purviews = purviews;
    role.m_SortNum = sortNum;
    role.SetAttribute(0, enabled);
    std::string error;
    EXPECT_TRUE(m_Db.AddRole(true, &role, &error)) << error;
    return role.m_Id;
  }

  // Runs a link operation in a transaction of its own.
  template <typename Operation>
  bool Link(Operation operation, std::string *error) {
    if (!m_Db.GetSql()->BeginTransaction(error)) return false;
    std::unique_ptr<CJexXTSqlQuery> query(m_Db.GetSql()->NewQuery(error));
    const bool done = query && operation(query.get());
    query.reset();
    if (!done) {
      m_Db.GetSql()->Rollback();
      return false;
    }
    return m_Db.GetSql()->Commit(error);
  }

  // Keys come out in the map's iteration order, which the role-id test compares against the role
  // order.
  static std::vector<int64_t> Ids(const CJexXIdMap &map) {
    std::vector<int64_t> ids;
    for (const auto &entry : map) ids.push_back(entry.first);
    return ids;
  }

  // Gathered through the map's First/IsEnd/Next cursor into a set, so comparisons ignore the order
  // of the entries.
  static std::set<std::string> Set(CJexXSingleStringMap &map) {
    std::set<std::string> texts;
    for (map.First(); !map.IsEnd(); map.Next()) texts.insert(map.GetCurrent());
    return texts;
  }

  testutil::TempDir m_Dir;
  CJexXSqlDb m_Db;
};

// An id of -1 means add and any other id means update. Expected errors are the exact texts, and a
// case succeeds exactly when its expected error is empty.
TEST_F(RoleDb, RoleNamesAreUniqueWithoutRegardToCaseAlsoWhenARoleIsRenamed) {
  const int64_t operators = AddRole("Operators", "");
  const int64_t auditors = AddRole("Auditors", "");
  EXPECT_EQ(operators, 1);
  EXPECT_EQ(auditors, 2);
  std::string error;
  const struct {
    int64_t id;
    const char *name;
    const char *error;
  } cases[] = {
      {-1, "OPERATORS", "Role OPERATORS already exist."},
      {-1, "", "The role name can't be empty."},
      {auditors, "operators", "Role operators already exist."},
      {auditors, "", "The role name can't be empty."},
      {99, "Nobody", "The record where ID equals to 99 is not exist."},
      {auditors, "AUDITORS", ""},
      {auditors, "Auditors 2", ""},
  };
  for (const auto &c : cases) {
    CJexXRoleItem role;
    role.m_Id = c.id;
    role.m_Name = c.name;
    error.clear();
    // "AUDITORS" on role 2 passes because the only name it matches without regard to case is the
    // role's own. Id 99 fails because no such record exists.
    const bool done = c.id == -1 ? m_Db.AddRole(true, &role, &error) : m_Db.UpdateRole(true, &role, &error);
    EXPECT_EQ(done, *c.error == '\0') << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  EXPECT_EQ(Rows("SELECT id,name FROM tbl_roles ORDER BY id"), (std::vector<std::string>{"1|Operators", "2|Auditors 2"}));
}

TEST_F(RoleDb, ARoleKeepsItsPurviewsOnceAndAReadAppendsThoseTheRecordLacks) {
  CJexXRoleItem role;
  role.m_Name = "Clerks";
  role.m_SortNum = 3;
  // The duplicate "$A" is stored once, which gives two purview rows.
  role.m_Purviews = "$A;$B;$A;";
  role.m_Remark = "front desk";
  std::string error;
  const double before = GetNowDateTime();
  ASSERT_TRUE(m_Db.AddRole(true, &role, &error)) << error;
  EXPECT_GE(role.m_Created, before);
  EXPECT_EQ(Rows("SELECT role_id,purview FROM tbl_role_purviews ORDER BY purview"),
            (std::vector<std::string>{"1|$A", "1|$B"}));
  EXPECT_EQ(Rows("SELECT id,name,sort_num,attributes,remark FROM tbl_roles"),
            std::vector<std::string>{"1|Clerks|3|1|front desk"});

  CJexXRoleItem read;
  // The read keeps the text already there and appends the record's purviews it lacks: "$B;$X;" has
  // "$B", so only "$A" is added, giving "$B;$X;$A;".
  read.m_Purviews = "$B;$X;";
  ASSERT_TRUE(m_Db.GetRole(&read, 1, &error)) << error;
  EXPECT_EQ(read.m_Purviews, "$B;$X;$A;");
  EXPECT_EQ(read.m_Name, "Clerks");
  EXPECT_EQ(read.m_SortNum, 3);
  EXPECT_EQ(read.m_Created, role.m_Created);
  EXPECT_EQ(read.m_Remark, "front desk");
  EXPECT_FALSE(m_Db.GetRole(&read, 7, &error));
  EXPECT_EQ(error, "The record where ID equals to 7 is not exist.");

  // An update replaces the purviews and keeps the creation time.
  read.m_Purviews = "$C;";
  // The update ignores this creation time and keeps the stored one.
  read.m_Created = 1;
  read.m_SortNum = 4;
  ASSERT_TRUE(m_Db.UpdateRole(true, &read, &error)) << error;
  EXPECT_EQ(Rows("SELECT purview FROM tbl_role_purviews"), std::vector<std::string>{"$C"});
  CJexXRoleItem again;
  ASSERT_TRUE(m_Db.GetRole(&again, 1, &error)) << error;
  EXPECT_EQ(again.m_Created, role.m_Created);
  EXPECT_EQ(again.m_SortNum, 4);
}

TEST_F(RoleDb, AGrantOrLinkIsStoredOnceAndRemovingWhatIsNotThereSucceeds) {
  std::string error;
  // The second round repeats each grant, and the tables still hold one row per grant.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(Link([&](CJexXTSqlQuery *q) { return m_Db.SetUserPurview(q, "$P", true, 5, &error); }, &error));
    ASSERT_TRUE(Link([&](CJexXTSqlQuery *q) { return m_Db.SetRolePurview(q, "$P", true, 6, &error); }, &error));
    ASSERT_TRUE(Link([&](CJexXTSqlQuery *q) { return m_Db.SetUserRole(q, true, 6, 5, &error); }, &error));
  }
  EXPECT_EQ(Rows("SELECT use_id,purview FROM tbl_user_purviews"), std::vector<std::string>{"5|$P"});
  EXPECT_EQ(Rows("SELECT role_id,purview FROM tbl_role_purviews"), std::vector<std::string>{"6|$P"});
  EXPECT_EQ(Rows("SELECT use_id,role_id FROM tbl_user_roles"), std::vector<std::string>{"5|6"});
  // The second round removes rows that are already gone, and each call still succeeds.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(Link([&](CJexXTSqlQuery *q) { return m_Db.SetUserPurview(q, "$P", false, 5, &error); }, &error));
    ASSERT_TRUE(Link([&](CJexXTSqlQuery *q) { return m_Db.SetRolePurview(q, "$P", false, 6, &error); }, &error));
    ASSERT_TRUE(Link([&](CJexXTSqlQuery *q) { return m_Db.SetUserRole(q, false, 6, 5, &error); }, &error));
  }
  EXPECT_EQ(Rows("SELECT count(*) FROM tbl_user_purviews"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("SELECT count(*) FROM tbl_role_purviews"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("SELECT count(*) FROM tbl_user_roles"), std::vector<std::string>{"0"});

  // By the role's name, compared exactly; a name without a role fails without a reason.
  AddRole("Clerks", "");
  ASSERT_TRUE(Link([&](CJexXTSqlQuery *q) { return m_Db.SetUserRoleByName(q, "Clerks", true, 5, &error); }, &error));
  EXPECT_EQ(Rows("SELECT use_id,role_id FROM tbl_user_roles"), std::vector<std::string>{"5|1"});
  // "CLERKS" fails even though "Clerks" exists, because the lookup compares names exactly. The
  // error text stays as set before the call.
  for (const char *name : {"Nobody", "CLERKS"}) {
    error = "untouched";
    EXPECT_FALSE(Link([&](CJexXTSqlQuery *q) { return m_Db.SetUserRoleByName(q, name, false, 5, &error); }, &error));
    EXPECT_EQ(error, "untouched");
  }
  EXPECT_EQ(Rows("SELECT count(*) FROM tbl_user_roles"), std::vector<std::string>{"1"});
}

TEST_F(RoleDb, EffectivePurviewsComeFromTheUsersEnabledRolesAndItsOwn) {
  const int64_t clerks = AddRole("Clerks", "$R1;$SHARED;");
  const int64_t retired = AddRole("Retired", "$R2;", false);
  std::string error;
  ASSERT_TRUE(Link(
      [&](CJexXTSqlQuery *q) {
        // User 6's "$ELSE" must not reach user 5. "$SHARED" comes both from the role and directly,
        // and ends up once.
        return m_Db.SetUserRole(q, true, clerks, 5, &error) && m_Db.SetUserRole(q, true, retired, 5, &error) &&
               m_Db.SetUserPurview(q, "$OWN", true, 5, &error) && m_Db.SetUserPurview(q, "$SHARED", true, 5, &error) &&
               m_Db.SetUserPurview(q, "$ELSE", true, 6, &error);
      },
      &error))
      << error;
  CJexXUserItem user;
  // Stale content, which the load must replace rather than add to.
  user.m_Purviews = "$OLD;";
  ASSERT_TRUE(user.m_AllPurviews.Add("$OLD"));
  std::unique_ptr<CJexXTSqlQuery> query(m_Db.GetSql()->NewQuery(&error));
  ASSERT_TRUE(m_Db.LoadUserPurviews(query.get(), &user, 5, &error)) << error;
  // The disabled role grants nothing.
  EXPECT_EQ(Set(user.m_AllPurviews), (std::set<std::string>{"$OWN", "$R1", "$SHARED"}));
  CJexXSingleStringMap own;
  ASSERT_TRUE(user.GetPurviews(own));
  EXPECT_EQ(Set(own), (std::set<std::string>{"$OWN", "$SHARED"}));
  // Only the length is compared, because the order of the own purviews in the text is not fixed.
  EXPECT_EQ(user.m_Purviews.size(), std::string("$OWN;$SHARED;").size());

  CJexXRoleItem role;
  ASSERT_TRUE(m_Db.GetRole(&role, retired, &error));
  // Enabling the role through an update makes its purview "$R2" count at the next load.
  role.SetAttribute(0, true);
  ASSERT_TRUE(m_Db.UpdateRole(true, &role, &error)) << error;
  ASSERT_TRUE(m_Db.LoadUserPurviews(query.get(), &user, 5, &error)) << error;
  EXPECT_EQ(Set(user.m_AllPurviews), (std::set<std::string>{"$OWN", "$R1", "$R2", "$SHARED"}));
}

TEST_F(RoleDb, TheRoleIdsOfAUserReplaceTheRecordsAndMayBeLimitedToEnabledRoles) {
  // "Second" has sort number 1 and "First" 2, so the ids load as second, then first.
  const int64_t second = AddRole("Second", "", false, 1);
  const int64_t first = AddRole("First", "", true, 2);
  std::string error;
  ASSERT_TRUE(Link(
      [&](CJexXTSqlQuery *q) {
        return m_Db.SetUserRole(q, true, first, 5, &error) && m_Db.SetUserRole(q, true, second, 5, &error) &&
               m_Db.SetUserRole(q, true, 77, 5, &error);  // a role that no longer exists
      },
      &error));
  CJexXUserItem user;
  // A stale id that the load must drop.
  ASSERT_TRUE(user.m_RoleIds.Add(99));
  std::unique_ptr<CJexXTSqlQuery> query(m_Db.GetSql()->NewQuery(&error));
  ASSERT_TRUE(m_Db.LoadUserRoleIds(query.get(), nullptr, &user, 5, &error)) << error;
  // Role 77 has a link row but no role, and it does not appear.
  EXPECT_EQ(Ids(user.m_RoleIds), (std::vector<int64_t>{second, first}));
  CJexXAttributeIndexSets enabled;
  // The condition asks for attribute 0 set. Ownership passes to the set's m_Conditions once Add
  // succeeds.
  auto *condition = new CJexXAttributeIndexSet();
  condition->m_Index = 0;
  condition->m_Value = true;
  ASSERT_TRUE(enabled.m_Conditions.Add(condition));
  ASSERT_TRUE(m_Db.LoadUserRoleIds(query.get(), &enabled, &user, 5, &error)) << error;
  EXPECT_EQ(Ids(user.m_RoleIds), std::vector<int64_t>{first});
}

TEST_F(RoleDb, DeletingRolesDeletesTheirPurviewsButNotTheUsersLinksToThem) {
  const int64_t clerks = AddRole("Clerks", "$A;$B;");
  const int64_t guards = AddRole("Guards", "$C;");
  std::string error;
  ASSERT_TRUE(Link([&](CJexXTSqlQuery *q) { return m_Db.SetUserRole(q, true, clerks, 5, &error); }, &error));
  CJexXArray<int64_t> ids;
  // An empty id list succeeds and deletes nothing.
  EXPECT_TRUE(m_Db.DeleteRoles(true, ids, &error)) << error;
  ASSERT_TRUE(ids.Add(clerks));
  ASSERT_TRUE(m_Db.DeleteRoles(true, ids, &error)) << error;
  EXPECT_EQ(Rows("SELECT id FROM tbl_roles"), std::vector<std::string>{std::to_string(guards)});
  EXPECT_EQ(Rows("SELECT role_id,purview FROM tbl_role_purviews"), std::vector<std::string>{"2|$C"});
  // User 5's link to the deleted role 1 remains.
  EXPECT_EQ(Rows("SELECT use_id,role_id FROM tbl_user_roles"), std::vector<std::string>{"5|1"});
}

TEST_F(RoleDb, RoleListsArePagedOrderedSearchedAndCarryTheirPurviews) {
  AddRole("Operators", "$O;", true, 2);
  AddRole("Clerks", "$C;", true, 1);
  AddRole("Night operators", "$N;$O;", true, 2);
  AddRole("Guards", "", false, 0);
  const struct {
    const char *keywords;
    int32_t sortType, pageIndex, countPerPage, sum;
    std::vector<std::string> names;
  } cases[] = {
      {"", kSortAscending, 0, 0, 4, {"Guards", "Clerks", "Night operators", "Operators"}},
      {"", kSortDescending, 0, 2, 4, {"Operators", "Night operators"}},
      {"", kSortAscending, 1, 3, 4, {"Operators"}},
      {"OPER", kSortAscending, 0, 0, 2, {"Night operators", "Operators"}},
      {"night oper", kSortAscending, 0, 0, 1, {"Night operators"}},
      {"' OR 1=1 --", kSortAscending, 0, 0, 0, {}},
  };
  for (const auto &c : cases) {
    CJexXSearchCondition condition;
    condition.m_Keywords = c.keywords;
    condition.m_SortType = c.sortType;
    condition.m_Pager.m_PageIndex = c.pageIndex;
    condition.m_Pager.m_CountPerPage = c.countPerPage;
    CJexXArray<CJexXRoleItem *> list;
    std::string error;
    ASSERT_TRUE(m_Db.GetRoles(&condition, &list, &error)) << c.keywords << ": " << error;
    std::vector<std::string> names;
    for (int i = 0; i < list.GetCount(); ++i) names.push_back(list.Get(i)->m_Name);
    EXPECT_EQ(names, c.names) << c.keywords;
    EXPECT_EQ(condition.m_Pager.m_SumCount, c.sum) << c.keywords;
    for (int i = 0; i < list.GetCount(); ++i)
      if (list.Get(i)->m_Name == "Night operators") {
        EXPECT_EQ(list.Get(i)->m_Purviews, "$N;$O;");
      }
    // The list owns its items, so they are deleted before the next case.
    list.DeleteAll();
  }
}

TEST_F(RoleDb, LogRowsAreStampedNowAndListedNewestFirst) {
  const struct {
    int64_t userId;
    const char *username, *ip;
  } logs[] = {{5, "bob", "10.0.0.5"}, {6, "carol", "10.0.0.6"}, {5, "bob", "192.168.1.9"}};
  std::string error;
  const double before = GetNowDateTime();
  for (const auto &l : logs) {
    CJexXLogItem log;
    log.m_UserId = l.userId;
    log.m_Username = l.username;
    log.m_Ip = l.ip;
    log.m_Type = CJexXLogItem::kLogout;
    log.m_Content = "left";
    // The creation time given here is replaced by the current time.
    log.m_Created = 1;
    ASSERT_TRUE(m_Db.AddUserLog(true, &log, &error)) << error;
    EXPECT_GE(log.m_Created, before);
  }
  CJexXLogItem read;
  ASSERT_TRUE(m_Db.GetUserLog(&read, 2, &error)) << error;
  EXPECT_EQ(read.m_Id, 2);
  EXPECT_EQ(read.m_UserId, 6);
  EXPECT_EQ(read.m_Username, "carol");
  EXPECT_EQ(read.m_Type, CJexXLogItem::kLogout);
  EXPECT_EQ(read.m_Content, "left");
  EXPECT_EQ(read.m_Ip, "10.0.0.6");
  EXPECT_GE(read.m_Created, before);
  EXPECT_FALSE(m_Db.GetUserLog(&read, 9, &error));
  EXPECT_EQ(error, "The record where ID equals to 9 is not exist.");

  const struct {
    int64_t userId;
    const char *keywords;
    int32_t sortType, countPerPage;
    std::vector<int64_t> ids;
    int32_t sum;
  } cases[] = {
      {-1, "", kSortNone, 0, {3, 2, 1}, 3},   {-1, "", kSortDescending, 0, {3, 2, 1}, 3},
      {-1, "", kSortAscending, 0, {1, 2, 3}, 3}, {-1, "", kSortNone, 2, {3, 2}, 3},
      {5, "", kSortNone, 0, {3, 1}, 2},        {-1, "10.0.0", kSortNone, 0, {2, 1}, 2},
      {-1, "BOB 192", kSortNone, 0, {3}, 1},   {-1, "%", kSortNone, 0, {}, 0},
      {-1, "x' OR 'a'='a", kSortNone, 0, {}, 0},
  };
  for (const auto &c : cases) {
    CJexXSearchCondition condition;
    condition.m_Keywords = c.keywords;
    condition.m_SortType = c.sortType;
    condition.m_Pager.m_CountPerPage = c.countPerPage;
    CJexXArray<CJexXLogItem *> list;
    ASSERT_TRUE(m_Db.GetUserLogs(&condition, &list, c.userId, &error)) << error;
    std::vector<int64_t> ids;
    for (int i = 0; i < list.GetCount(); ++i) ids.push_back(list.Get(i)->m_Id);
    EXPECT_EQ(ids, c.ids) << c.userId << " " << c.keywords;
    EXPECT_EQ(condition.m_Pager.m_SumCount, c.sum);
    list.DeleteAll();
  }

  CJexXArray<int64_t> ids;
  ASSERT_TRUE(ids.Add(2));
  ASSERT_TRUE(m_Db.DeleteUserLogs(true, ids, &error)) << error;
  // User 6's only log was id 2, already deleted, and the call still succeeds.
  ASSERT_TRUE(m_Db.DeleteLogsOfUser(true, 6, &error)) << error;
  EXPECT_EQ(Rows("SELECT id FROM tbl_user_logs ORDER BY id"), (std::vector<std::string>{"1", "3"}));
  // A user id of -1 deletes the logs of every user.
  ASSERT_TRUE(m_Db.DeleteLogsOfUser(true, -1, &error)) << error;
  EXPECT_EQ(Rows("SELECT count(*) FROM tbl_user_logs"), std::vector<std::string>{"0"});
}

TEST_F(RoleDb, AClosedDatabaseRefusesEveryOperation) {
  m_Db.Close();
  std::string error;
  CJexXRoleItem role;
  role.m_Name = "Clerks";
  CJexXLogItem log;
  CJexXArray<int64_t> ids;
  ASSERT_TRUE(ids.Add(1));
  CJexXSearchCondition condition;
  CJexXArray<CJexXRoleItem *> roles;
  CJexXArray<CJexXLogItem *> logs;
  // Covers each role and log operation that takes no caller's query. Every one of them must fail
  // with the same not-opened text.
  const std::function<bool()> operations[] = {
      [&] { return m_Db.AddRole(true, &role, &error); },
      [&] { return m_Db.UpdateRole(true, &role, &error); },
      [&] { return m_Db.GetRole(&role, 1, &error); },
      [&] { return m_Db.DeleteRoles(true, ids, &error); },
      [&] { return m_Db.GetRoles(&condition, &roles, &error); },
      [&] { return m_Db.AddUserLog(true, &log, &error); },
      [&] { return m_Db.GetUserLog(&log, 1, &error); },
      [&] { return m_Db.GetUserLogs(&condition, &logs, -1, &error); },
      [&] { return m_Db.DeleteUserLogs(true, ids, &error); },
      [&] { return m_Db.DeleteLogsOfUser(true, -1, &error); },
  };
  for (const auto &operation : operations) {
    error.clear();
    EXPECT_FALSE(operation());
    EXPECT_EQ(error, "The database is not opened.");
  }
}

}  // namespace
