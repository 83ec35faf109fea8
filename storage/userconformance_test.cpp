// The user, role and log operations of the application database on SQLite, PostgreSQL and
// MariaDB, on a database that the user schema's upgrade procedure makes: the default
// administrator and its login, roles unique without regard to case, effective purviews from
// enabled roles and the user's own, paged user and log lists with keywords.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "foundation/jexxknl.h"
#include "storage/jexxsqldb.h"
#include "storage/jexxuserschema.h"
#include "tests/support/sqlengines.h"

namespace {

using sqltest::Engine;

// Runs once per engine. SetUp fails the test when the engine is not ready, then opens the database
// with UpgradeUserDb and kUserDbSchemaVersion.
class UserConformance : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_Engine.IsReady(&error)) << error;
    ASSERT_TRUE(m_Db.Open(m_Engine.GetDriverType(), m_Engine.GetServer(), UpgradeUserDb, true, kUserDbSchemaVersion,
                          m_Engine.GetDatabase(), m_Engine.GetPassword(), m_Engine.GetUser(), &error))
        << error;
  }
  void TearDown() override { m_Db.Close(); }

  // Logs the name in with the digest of the password; the error text, empty on success.
  std::string Login(const std::string &name, const std::string &password, CJexXUserItem *user) {
    user->m_Username = name;
    user->m_Password = MakePasswordDigest(password);
    std::string error;
    const bool done = m_Db.Login("127.0.0.1", user, &error);
    // Released after each login, as after the other operations in these tests.
    m_Db.ReleaseConnection();
    // Success must coincide with an empty error text.
    EXPECT_EQ(done, error.empty()) << error;
    return error;
  }

  std::string Value(const std::string &sql) const {
    const std::vector<std::string> rows = m_Engine.Rows(sql);
    // "<no row>" makes an empty result fail comparisons visibly instead of matching an empty
    // string.
    return rows.empty() ? "<no row>" : rows[0];
  }

  int64_t AddRole(const std::string &name, const std::string &purviews, bool enabled) {
    CJexXRoleItem role;
    role.m_Name = name;
    role.m_Purviews = purviews;
    // The enabled flag is stored as attribute 0.
    role.SetAttribute(0, enabled);
    std::string error;
    EXPECT_TRUE(m_Db.AddRole(true, &role, &error)) << error;
    m_Db.ReleaseConnection();
    return role.m_Id;
  }

  // Walks the map's cursor into a set, so order is ignored and repeated texts collapse.
  static std::set<std::string> Set(CJexXSingleStringMap &map) {
    std::set<std::string> texts;
    for (map.First(); !map.IsEnd(); map.Next()) texts.insert(map.GetCurrent());
    return texts;
  }

  sqltest::EngineDatabase m_Engine{GetParam()};
  CJexXSqlDb m_Db;
};

std::string PrintEngine(const testing::TestParamInfo<Engine> &info) { return sqltest::EngineName(info.param); }

// PrintEngine names each instantiation after its engine.
INSTANTIATE_TEST_SUITE_P(Engines, UserConformance,
                         testing::Values(Engine::kSqlite, Engine::kPostgreSql, Engine::kMariaDb), PrintEngine);

TEST_P(UserConformance, TheDefaultAdministratorLogsInAndEachLoginLeavesOneLogRow) {
  EXPECT_EQ(Value("SELECT count(*) FROM tbl_users"), "1");
  CJexXUserItem admin;
  // The upper-case name logs in with an empty password, and the name comes back stored as "admin".
  // One log row of type 1 follows.
  EXPECT_EQ(Login("ADMIN", "", &admin), "");
  EXPECT_EQ(admin.m_Username, "admin");
  EXPECT_EQ(Value("SELECT count(*) FROM tbl_user_logs WHERE type=1"), "1");
  CJexXUserItem wrong;
  // A failed login must add no log row, so the count stays at 1.
  EXPECT_NE(Login("admin", "wrong", &wrong), "");
  EXPECT_TRUE(wrong.m_Password.empty() || wrong.m_Password == MakePasswordDigest("wrong"));
  EXPECT_EQ(Value("SELECT count(*) FROM tbl_user_logs WHERE type=1"), "1");
  // The stored password is never the presented value.
  EXPECT_NE(Value("SELECT password FROM tbl_users"), MakePasswordDigest(""));
}

TEST_P(UserConformance, RolesAreUniqueWithoutCaseAndOnlyEnabledOnesGrantTheirPurviews) {
  const int64_t clerks = AddRole("Clerks \xf0\x9f\x98\x80", "$R1;$SHARED;", true);
  const int64_t retired = AddRole("Retired", "$R2;", false);
  CJexXRoleItem twin;
  twin.m_Name = "CLERKS \xf0\x9f\x98\x80";
  std::string error;
  EXPECT_FALSE(m_Db.AddRole(true, &twin, &error));
  // The twin differs from the first role only in letter case, with the same non-ASCII bytes, so it
  // is refused with this exact message.
  EXPECT_EQ(error, "Role CLERKS \xf0\x9f\x98\x80 already exist.");
  m_Db.ReleaseConnection();

  CJexXUserItem user;
  user.m_Username = "Carol";
  user.m_Password = MakePasswordDigest("pw");
  user.m_Purviews = "$OWN;$SHARED;";
  ASSERT_TRUE(user.m_RoleIds.Add(clerks) && user.m_RoleIds.Add(retired));
  ASSERT_TRUE(m_Db.AddUser(true, &user, &error)) << error;
  m_Db.ReleaseConnection();
  CJexXUserItem duplicate;
  duplicate.m_Username = "carol";
  // A name that differs only in case from "Carol" is refused as well.
  EXPECT_FALSE(m_Db.AddUser(true, &duplicate, &error));
  m_Db.ReleaseConnection();

  CJexXUserItem carol;
  ASSERT_EQ(Login("CAROL", "pw", &carol), "");
  // The user's own "$OWN;$SHARED;" plus the enabled Clerks role's "$R1;$SHARED;". The disabled
  // role's $R2 is absent, and $SHARED appears once because a set is compared.
  EXPECT_EQ(Set(carol.m_AllPurviews), (std::set<std::string>{"$OWN", "$R1", "$SHARED"}));

  CJexXArray<int64_t> ids;
  ASSERT_TRUE(ids.Add(clerks));
  ASSERT_TRUE(m_Db.DeleteRoles(true, ids, &error)) << error;
  m_Db.ReleaseConnection();
  // Deleting the role also removes its purview rows.
  EXPECT_EQ(Value("SELECT count(*) FROM tbl_role_purviews WHERE role_id=" + std::to_string(clerks)), "0");
}

TEST_P(UserConformance, UserAndLogListsArePagedWithKeywordsBound) {
  std::string error;
  for (int i = 0; i < 25; ++i) {
    CJexXUserItem user;
    user.m_Username = "user" + std::to_string(i);
    // The real names for i = 0, 5, 10, 15 and 20 hold a quote, '%', a backslash and non-ASCII
    // bytes, so keywords containing them must match literally.
    user.m_Realname = i % 5 == 0 ? "it's 50% \\ \xe4\xb8\xad" : "plain";
    user.m_Password = MakePasswordDigest("pw");
    ASSERT_TRUE(m_Db.AddUser(true, &user, &error)) << error;
  }
  m_Db.ReleaseConnection();
  // "" matches 25 added users plus the administrator, giving 26. "user1" matches user1 and user10
  // to user19, giving 11. Each special-character keyword matches the 5 special names.
  for (const auto &[keywords, count] : std::vector<std::pair<std::string, int32_t>>{
           {"", 26}, {"user1", 11}, {"50%", 5}, {"\\", 5}, {"\xe4\xb8\xad it's", 5}, {"nobody", 0}}) {
    CJexXSearchCondition condition;
    condition.m_Keywords = keywords;
    condition.m_Pager.SetCountPerPage(4);
    condition.m_Pager.m_PageIndex = 1;
    CJexXArray<CJexXUserItem *> users;
    ASSERT_TRUE(m_Db.GetUsers(&condition, &users, &error)) << keywords << ": " << error;
    m_Db.ReleaseConnection();
    EXPECT_EQ(condition.m_Pager.m_SumCount, count) << keywords;
    // Page index 1 with 4 per page skips the first 4 rows: 26 and 11 give 4, 5 gives 1, and 0
    // gives 0.
    EXPECT_EQ(users.GetCount(), std::max(0, std::min(4, count - 4))) << keywords;
    users.DeleteAll();
  }
  CJexXUserItem user;
  ASSERT_EQ(Login("user3", "pw", &user), "");
  ASSERT_EQ(Login("user3", "pw", &user), "");
  CJexXSearchCondition condition;
  condition.m_Pager.SetCountPerPage(1);
  CJexXArray<CJexXLogItem *> logs;
  ASSERT_TRUE(m_Db.GetUserLogs(&condition, &logs, user.m_Id, &error)) << error;
  m_Db.ReleaseConnection();
  // Two logins of user3 leave two log rows; with one row per page, only one is returned while the
  // total stays 2.
  EXPECT_EQ(condition.m_Pager.m_SumCount, 2);
  EXPECT_EQ(logs.GetCount(), 1);
  logs.DeleteAll();
}

}  // namespace
