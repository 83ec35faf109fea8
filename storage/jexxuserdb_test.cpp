// User accounts of the application database, on a database that the user schema's upgrade
// procedure makes: the default administrator, logins, stored passwords, writes, reads, lists,
// and the hooks of a derived database.
#include "storage/jexxuserdb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxknl.h"
#include "storage/jexxpasswordhash.h"
#include "storage/jexxsqldb.h"
#include "storage/jexxuserschema.h"
#include "storage/sqldatetime.h"
#include "tests/support/logcapture.h"
#include "tests/support/sqltest.h"
#include "tests/support/testutil.h"

namespace {

// The digest that a caller presents for a password typed in clear.
std::string Digest(const std::string &password) { return MakePasswordDigest(password); }

// Sets an environment variable for its lifetime.
class ScopedVariable {
 public:
  // Overwrites any value the variable already has. The destructor unsets the variable, so a value
  // it had before is not put back. Only the pointer is kept, so the name must outlive the object.
  ScopedVariable(const char *name, const char *value) : m_Name(name) { setenv(name, value, 1); }
  ~ScopedVariable() { unsetenv(m_Name); }
  // Copying is disabled, so only one object unsets the variable when it is destroyed.
  ScopedVariable(const ScopedVariable &) = delete;
  ScopedVariable &operator=(const ScopedVariable &) = delete;

 private:
  const char *m_Name;
};

// Opens a SQLite file with UpgradeUserDb as the schema procedure and kUserDbSchemaVersion as the
// target version. When the file is new, defaultAdmin decides whether it starts with the default
// administrator or with no user at all, as the first test shows.
bool OpenUserDb(CJexXSqlDb *db, const std::string &path, bool defaultAdmin, std::string *error) {
  return db->Open(kSqlDriverSqlite, "", UpgradeUserDb, defaultAdmin, kUserDbSchemaVersion, path, "", "", error);
}

// Clears the stream before writing, so the blob holds only the given bytes. Setting a blob twice,
// as the update test does, therefore never leaves a longer old value behind. An ASSERT here ends
// only this helper, not the calling test.
void SetBlob(CJexXBaseBlobDataItem *blob, const std::string &bytes) {
  ASSERT_TRUE(blob->EnsureStream());
  blob->GetStream()->Clear();
  ASSERT_EQ(blob->GetStream()->Write(bytes.data(), static_cast<uint32_t>(bytes.size())),
            static_cast<uint32_t>(bytes.size()));
}

// Every test gets a fresh temporary directory and a user database opened with the default
// administrator. m_Db is declared after m_Dir, so it is destroyed first, and TearDown releases its
// connection before the directory goes away.
class UserDb : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(OpenUserDb(&m_Db, Path(), true, &error)) << error;
  }
  void TearDown() override { m_Db.ReleaseConnection(); }

  std::string Path() const { return m_Dir.File("users.db"); }
  // Reads the file by its path through sqltest, not through m_Db. Each row comes back as its
  // columns joined by '|', and a NULL column comes back as the text NULL, as the blob checks
  // expect.
  std::vector<std::string> Rows(const std::string &sql) const { return sqltest::Rows(Path(), sql); }
  // The one value of a statement's first row.
  std::string Value(const std::string &sql) const {
    const std::vector<std::string> rows = Rows(sql);
    // An empty result gives a readable marker, so a missing row fails the comparison instead of
    // indexing an empty vector.
    return rows.empty() ? "<no row>" : rows[0];
  }

  // Adds a user whose password is the digest of the text; its id.
  int64_t AddUser(const std::string &name, const std::string &password, const std::string &realname = "") {
    CJexXUserItem user;
    user.m_Username = name;
    user.m_Password = Digest(password);
    user.m_Realname = realname;
    std::string error;
    EXPECT_TRUE(m_Db.AddUser(true, &user, &error)) << error;
    return user.m_Id;
  }

  // Logs the name in with the digest of the password; the error text, empty on success.
  std::string Login(const std::string &name, const std::string &password, CJexXUserItem *user = nullptr) {
    CJexXUserItem own;
    if (user == nullptr) user = &own;
    user->m_Username = name;
    user->m_Password = Digest(password);
    std::string error;
    const bool done = m_Db.Login("127.0.0.1", user, &error);
    // Checks that Login's result and its error text agree: false always comes with a text, and
    // true always comes with none.
    EXPECT_EQ(done, error.empty()) << error;
    return error;
  }

  // Counts the log rows of type 1. In these tests only successful logins write them.
  std::string LoginRowCount() const { return Value("SELECT count(*) FROM tbl_user_logs WHERE type=1"); }

  testutil::TempDir m_Dir;
  CJexXSqlDb m_Db;
};

// The default administrator's password is the digest of the empty text. The login count only rises
// on a success: 1, 1, 2, 2, …. The case ADMIN succeeding shows that names match without regard to
// case. The user bob with the right password gets the disabled error, but with a wrong one gets
// the password error, so the password is checked before the enabled state.
TEST_F(UserDb, ANewDatabaseHoldsTheDefaultAdministratorAndOnlyAGoodLoginOfAnEnabledUserIsLogged) {
  EXPECT_EQ(Rows("SELECT id,username FROM tbl_users"), std::vector<std::string>{"1|admin"});
  EXPECT_EQ(Value("SELECT count(*) FROM tbl_user_purviews WHERE use_id=1"), "75");
  CJexXUserItem disabled;
  disabled.m_Username = "bob";
  disabled.m_Password = Digest("pw");
  // Clearing attribute 0 is what makes Login report the user as disabled in the cases below.
  disabled.SetAttribute(0, false);
  std::string error;
  ASSERT_TRUE(m_Db.AddUser(true, &disabled, &error)) << error;

  const struct {
    const char *name, *password, *error;
    int logins;
  } cases[] = {
      {"admin", "", "", 1},
      {"admin", "x", "The password incorrect when the user admin logging.", 1},
      {"ADMIN", "", "", 2},
      {"nobody", "", "The record where username equals nobody doesn't exist.", 2},
      {"bob", "pw", "The user bob is disabled.", 2},
      {"bob", "", "The password incorrect when the user bob logging.", 2},
      {"", "", "No username assigned.", 2},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Login(c.name, c.password), c.error) << c.name;
    EXPECT_EQ(LoginRowCount(), std::to_string(c.logins)) << c.name;
  }
  // Both log rows carry the stored spelling admin, even for the login typed as ADMIN.
  EXPECT_EQ(Rows("SELECT id,use_id,username,type,content,ip FROM tbl_user_logs"),
            (std::vector<std::string>{"1|1|admin|1|User admin login success.|127.0.0.1",
                                      "2|1|admin|1|User admin login success.|127.0.0.1"}));
  // A login hands back the stored user with its purviews.
  CJexXUserItem admin;
  // A successful login replaces the presented name and digest with the stored username and the
  // stored, salted form of the password.
  ASSERT_EQ(Login("Admin", "", &admin), "");
  EXPECT_EQ(admin.m_Id, 1);
  EXPECT_EQ(admin.m_Username, "admin");
  // The same purview count as the rows the default administrator was created with.
  EXPECT_EQ(admin.m_AllPurviews.GetCount(), 75);
  EXPECT_TRUE(IsStoredPassword(admin.m_Password));

  // Without the flag a new database has no user.
  CJexXSqlDb plain;
  ASSERT_TRUE(OpenUserDb(&plain, m_Dir.File("plain.db"), false, &error)) << error;
  EXPECT_EQ(sqltest::Rows(m_Dir.File("plain.db"), "SELECT count(*) FROM tbl_users"), std::vector<std::string>{"0"});
}

// The warnings lambda counts occurrences across the whole captured log, so its value is cumulative
// across the three opens. It reads 1 after the first open and 2 after the second, while the
// password is still the initial one. It stays at 2 after the password is changed.
TEST_F(UserDb, TheDefaultAdministratorComesFromTheSettingsAndTheLogSaysOnceAtOpenWhileItsPasswordIsInitial) {
  testutil::LogCapture log;
  const std::string warning = "The user root still has the initial password; change it.";
  auto warnings = [&] {
    const std::string text = log.Text();
    int count = 0;
    for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++count;
    return count;
  };
  // Both variables stay set through every open below. The default administrator named root
  // therefore gets the password from the variable, not the empty one.
  ScopedVariable name(kDefaultAdminNameVariable, "root");
  ScopedVariable password(kDefaultAdminPasswordVariable, "s3cret");
  const std::string path = m_Dir.File("settings.db");
  std::string error;
  {
    CJexXSqlDb db;
    ASSERT_TRUE(OpenUserDb(&db, path, true, &error)) << error;
    EXPECT_EQ(sqltest::Rows(path, "SELECT username FROM tbl_users"), std::vector<std::string>{"root"});
    EXPECT_EQ(warnings(), 1);
    CJexXUserItem user;
    user.m_Username = "root";
    user.m_Password = Digest("");
    // The empty digest is refused here, because this administrator's initial password came from
    // the environment variable.
    EXPECT_FALSE(db.Login("::1", &user, &error));
    user.m_Password = Digest("s3cret");
    EXPECT_TRUE(db.Login("::1", &user, &error)) << error;
    // The connection is released before the same file is opened again in the next block.
    db.ReleaseConnection();
  }
  {
    CJexXSqlDb db;
    ASSERT_TRUE(OpenUserDb(&db, path, true, &error)) << error;
    EXPECT_EQ(warnings(), 2);
    ASSERT_TRUE(db.ChangeUserPassword(true, "root", Digest("better"), Digest("s3cret"), &error)) << error;
    db.ReleaseConnection();
  }
  CJexXSqlDb db;
  ASSERT_TRUE(OpenUserDb(&db, path, true, &error)) << error;
  EXPECT_EQ(warnings(), 2);
}

// Both users present the same digest, yet the two stored values differ, and neither equals the
// digest. Both still check against it, so each stored password carries its own salt. The IC card
// password is treated the same way. The fingerprint blob is stored byte for byte.
TEST_F(UserDb, AStoredPasswordIsASaltedHashOfThePresentedValueAndTheBlobsAreStoredAsGiven) {
  for (const char *name : {"bob", "carol"}) {
    CJexXUserItem user;
    user.m_Username = name;
    user.m_Password = Digest("same");
    user.m_ICCardPassword = Digest("card");
    // The length is given explicitly so the embedded zero byte is kept instead of ending the
    // string.
    SetBlob(&user.m_FingerprintPassword, std::string("\x01\x00\x02", 3));
    std::string error;
    ASSERT_TRUE(m_Db.AddUser(true, &user, &error)) << error;
  }
  const std::vector<std::string> rows =
      Rows("SELECT password,iccard_password,hex(fingerprint_password),iris_password FROM tbl_users WHERE id>1");
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> passwords, cards;
  for (const std::string &row : rows) {
    // Splits the row at its first two '|' characters. This relies on the stored hash text
    // containing no '|'.
    const size_t first = row.find('|'), second = row.find('|', first + 1);
    passwords.push_back(row.substr(0, first));
    cards.push_back(row.substr(first + 1, second - first - 1));
    EXPECT_EQ(row.substr(second + 1), "010002|NULL");
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(passwords[i], Digest("same"));
    EXPECT_TRUE(IsStoredPassword(passwords[i])) << passwords[i];
    EXPECT_TRUE(CheckStoredPassword(passwords[i], Digest("same")));
    EXPECT_TRUE(CheckStoredPassword(cards[i], Digest("card")));
  }
  EXPECT_NE(passwords[0], passwords[1]);
  EXPECT_NE(cards[0], cards[1]);
}

// Before the logins, the user is disabled with an update whose second flag is false. That keeps
// its stored secrets, as a later test shows. Id 2 is the id the user gets after the default
// administrator.
TEST_F(UserDb, AFailedLoginLeavesNoStoredSecretInTheRecord) {
  CJexXUserItem stored;
  stored.m_Username = "bob";
  stored.m_Password = Digest("pw");
  stored.m_ICCardPassword = Digest("card");
  SetBlob(&stored.m_FingerprintPassword, "finger");
  SetBlob(&stored.m_IrisPassword, "iris");
  std::string error;
  ASSERT_TRUE(m_Db.AddUser(true, &stored, &error)) << error;
  stored.SetAttribute(0, false);
  stored.m_Id = 2;
  ASSERT_TRUE(m_Db.UpdateUser(true, false, &stored, false, false, &error)) << error;
  // After either failure, the record still holds only what the caller put in. None of the stored
  // hashes or blobs are copied into it.
  for (const char *password : {"wrong", "pw"}) {  // a wrong password; a disabled user
    CJexXUserItem user;
    EXPECT_NE(Login("bob", password, &user), "");
    EXPECT_EQ(user.m_Password, Digest(password));
    EXPECT_EQ(user.m_ICCardPassword, "");
    EXPECT_EQ(user.m_FingerprintPassword.GetStream(), nullptr);
    EXPECT_EQ(user.m_IrisPassword.GetStream(), nullptr);
  }
}

// A record read back holds the stored hashes. Updating it with the second flag true writes them
// back unchanged rather than hashing them again, which is why the login with pw still works. A
// fresh digest put in the record is hashed before it is stored.
TEST_F(UserDb, AReadModifyUpdateKeepsTheStoredPasswordsAndANewPresentedOneIsHashed) {
  const int64_t id = AddUser("bob", "pw");
  const std::string before = Value("SELECT password||'|'||iccard_password FROM tbl_users WHERE username='bob'");
  CJexXUserItem user;
  std::string error;
  ASSERT_TRUE(m_Db.GetUserById(false, false, &user, id, &error)) << error;
  EXPECT_EQ(user.m_Password + "|" + user.m_ICCardPassword, before);
  user.m_Realname = "Bob";
  ASSERT_TRUE(m_Db.UpdateUser(true, true, &user, false, false, &error)) << error;
  EXPECT_EQ(Value("SELECT password||'|'||iccard_password FROM tbl_users WHERE username='bob'"), before);
  EXPECT_EQ(Value("SELECT realname FROM tbl_users WHERE username='bob'"), "Bob");
  EXPECT_EQ(Login("bob", "pw"), "");

  user.m_Password = Digest("new");
  ASSERT_TRUE(m_Db.UpdateUser(true, true, &user, false, false, &error)) << error;
  EXPECT_NE(Value("SELECT password FROM tbl_users WHERE username='bob'"), Digest("new"));
  EXPECT_EQ(Login("bob", "new"), "");
  EXPECT_NE(Login("bob", "pw"), "");
}

// With the second flag false, an update leaves all four passwords, the IP and the creation time as
// stored, even though every one of them was changed or removed in the record. The other fields are
// written.
TEST_F(UserDb, AnUpdateWithoutPasswordsKeepsTheFourPasswordsIpAndCreated) {
  CJexXUserItem user;
  user.m_Username = "bob";
  user.m_Password = Digest("pw");
  user.m_ICCardPassword = Digest("card");
  SetBlob(&user.m_FingerprintPassword, "finger");
  SetBlob(&user.m_IrisPassword, "iris");
  user.m_Ip = "10.0.0.5";
  user.m_Created = MakeDateTime(43395, 30600000);  // 2018-10-22 08:30:00
  std::string error;
  ASSERT_TRUE(m_Db.AddUser(true, &user, &error)) << error;
  const std::string kept = "SELECT password,iccard_password,hex(fingerprint_password),hex(iris_password),ip,created "
                           "FROM tbl_users WHERE id=2";
  const std::vector<std::string> before = Rows(kept);
  // The comparison starts at the fingerprint column, because the two salted hashes in front of it
  // cannot be predicted.
  EXPECT_EQ(before[0].substr(before[0].find("|66696E676572")), "|66696E676572|69726973|10.0.0.5|2018-10-22 08:30:00.000");

  user.m_Password = "x";
  user.m_ICCardPassword = "y";
  SetBlob(&user.m_FingerprintPassword, "other");
  user.m_IrisPassword.DeleteStream();
  user.m_Ip = "10.9.9.9";
  user.m_Created = 5;
  user.m_Realname = "Bob";
  user.m_QQ = "12345";
  user.m_Birthday = MakeDateTime(30000, 3600000);
  user.m_Remark = "long\ntext";
  ASSERT_TRUE(m_Db.UpdateUser(true, false, &user, false, false, &error)) << error;
  EXPECT_EQ(Rows(kept), before);
  EXPECT_EQ(Rows("SELECT realname,qq,birthday,remark FROM tbl_users WHERE id=2"),
            std::vector<std::string>{"Bob|12345|1982-02-18|long\ntext"});
  CJexXUserItem read;
  ASSERT_TRUE(m_Db.GetUserById(false, false, &read, 2, &error)) << error;
  // Reading the birthday back gives the day part only: MakeDateTime(30000, 3600000) was written
  // and 30000 is read. The time of day is dropped.
  EXPECT_EQ(read.m_Birthday, 30000);
  EXPECT_EQ(read.m_Created, MakeDateTime(43395, 30600000));
  // Six bytes is the size of the blob first stored. The five-byte value given to the update was
  // not written.
  EXPECT_EQ(read.m_FingerprintPassword.GetStream()->GetSize(), 6u);
  EXPECT_EQ(read.m_Ip, "10.0.0.5");
  EXPECT_FALSE(m_Db.GetUserById(false, false, &read, 42, &error));
  EXPECT_EQ(error, "The record where ID equals to 42 is not exist.");
}

// Each case adds a user when its id is -1 and renames one otherwise. Names collide without regard
// to case, including the administrator's. Renaming alice to ALICE succeeds, so a user's own name
// does not count as a collision. The last case leaves the stored name Alice2.
TEST_F(UserDb, UserNamesAreUniqueWithoutRegardToCaseAlsoWhenAUserIsRenamed) {
  const int64_t bob = AddUser("bob", "bob's");
  const int64_t alice = AddUser("alice", "alice's");
  const struct {
    int64_t id;
    const char *name, *error;
  } cases[] = {
      {-1, "BOB", "User BOB already exist."},
      {-1, "", "User name can't be empty."},
      {-1, "a/b", "User name can't include character(s) involved in [%<>?*+~,\"'^&/\\]."},
      {alice, "Bob", "User Bob already exist."},
      {alice, "ADMIN", "User ADMIN already exist."},
      {42, "zed", "The record where ID equals to 42 is not exist."},
      {alice, "ALICE", ""},
      {alice, "Alice2", ""},
  };
  for (const auto &c : cases) {
    CJexXUserItem user;
    user.m_Id = c.id;
    user.m_Username = c.name;
    std::string error;
    // The errors are expected to accumulate in no shared state: each case starts with a fresh
    // record and an empty error.
    const bool done = c.id == -1 ? m_Db.AddUser(true, &user, &error)
                                 : m_Db.UpdateUser(true, false, &user, false, false, &error);
    EXPECT_EQ(done, *c.error == '\0') << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  // Only the successful renames changed a row. The failed cases left the table as it was.
  EXPECT_EQ(Rows("SELECT id,username FROM tbl_users ORDER BY id"),
            (std::vector<std::string>{"1|admin", std::to_string(bob) + "|bob", std::to_string(alice) + "|Alice2"}));
  // So a change of one user's password reaches no other.
  std::string error;
  // Because names are unique without regard to case, the name BOB selects bob alone. Alice2 still
  // logs in with her old password.
  ASSERT_TRUE(m_Db.ChangeUserPassword(true, "BOB", Digest("new"), Digest("bob's"), &error)) << error;
  EXPECT_EQ(Login("alice2", "alice's"), "");
  EXPECT_EQ(Login("bob", "new"), "");
}

// TestUserPassword matches the name without regard to case but compares the password digest
// exactly, so PW fails. Both failed changes leave the stored hash untouched. A successful change
// stores a new salted hash that accepts the new digest and refuses the old one.
TEST_F(UserDb, PasswordsAreTestedAndChangedAgainstTheStoredHash) {
  AddUser("bob", "pw");
  const std::string before = Value("SELECT password FROM tbl_users WHERE username='bob'");
  const struct {
    const char *name, *password, *error;
  } tests[] = {
      {"", "pw", "No username assigned."},
      {"zed", "pw", "The record where username equals zed doesn't exist."},
      {"bob", "PW", "The password incorrect when test user bob."},
      {"BOB", "pw", ""},
  };
  for (const auto &c : tests) {
    std::string error;
    EXPECT_EQ(m_Db.TestUserPassword(c.name, Digest(c.password), &error), *c.error == '\0') << c.name;
    EXPECT_EQ(error, c.error);
  }
  const struct {
    const char *name, *oldPassword, *error;
  } changes[] = {
      {"zed", "pw", "The user name not exist,change password failed."},
      {"bob", "nope", "The old password incorrect,change password failed."},
  };
  for (const auto &c : changes) {
    std::string error;
    EXPECT_FALSE(m_Db.ChangeUserPassword(true, c.name, Digest("new"), Digest(c.oldPassword), &error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(Value("SELECT password FROM tbl_users WHERE username='bob'"), before);
  std::string error;
  ASSERT_TRUE(m_Db.ChangeUserPassword(true, "Bob", Digest("new"), Digest("pw"), &error)) << error;
  EXPECT_TRUE(IsStoredPassword(Value("SELECT password FROM tbl_users WHERE username='bob'")));
  EXPECT_TRUE(m_Db.TestUserPassword("bob", Digest("new"), &error)) << error;
  EXPECT_FALSE(m_Db.TestUserPassword("bob", Digest("pw"), &error));
}

// The cases run in order against the same two users, so each expected state builds on the one
// before. The fingerprint kind clears only fingerprints, and the iris kind then clears the irises.
// The text kind clears the typed password. An empty id list succeeds for every kind, even the
// unknown kinds 2 and 5, which are refused only when there are ids.
TEST_F(UserDb, EachKindOfPasswordIsClearedAndAnUnknownKindIsRefused) {
  std::vector<int64_t> users;
  for (const char *name : {"bob", "carol"}) {
    CJexXUserItem user;
    user.m_Username = name;
    user.m_Password = Digest("pw");
    SetBlob(&user.m_FingerprintPassword, "finger");
    SetBlob(&user.m_IrisPassword, "iris");
    std::string error;
    ASSERT_TRUE(m_Db.AddUser(true, &user, &error)) << error;
    users.push_back(user.m_Id);
  }
  CJexXArray<int64_t> ids, none;
  for (int64_t id : users) ASSERT_TRUE(ids.Add(id));
  const std::string state = "SELECT quote(fingerprint_password),quote(iris_password) FROM tbl_users WHERE id>1";
  const struct {
    int32_t kind;
    const char *error;
    std::vector<std::string> blobs;
  } cases[] = {
      {2, "Can't clear unknown password type.", {"X'66696E676572'|X'69726973'", "X'66696E676572'|X'69726973'"}},
      {5, "Can't clear unknown password type.", {"X'66696E676572'|X'69726973'", "X'66696E676572'|X'69726973'"}},
      {kUserPasswordKindFingerprint, "", {"NULL|X'69726973'", "NULL|X'69726973'"}},
      {kUserPasswordKindIris, "", {"NULL|NULL", "NULL|NULL"}},
      {kUserPasswordKindText, "", {"NULL|NULL", "NULL|NULL"}},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_TRUE(m_Db.ClearUserPasswords(true, none, c.kind, &error)) << c.kind;
    EXPECT_EQ(m_Db.ClearUserPasswords(true, ids, c.kind, &error), *c.error == '\0') << c.kind;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Rows(state), c.blobs) << c.kind;
  }
  // After the text password is cleared, the empty password logs both users in. Their stored values
  // differ from each other and from the plain digest, so a cleared password is stored as a salted
  // hash like any other.
  EXPECT_EQ(Login("bob", ""), "");
  EXPECT_EQ(Login("carol", ""), "");
  const std::vector<std::string> cleared = Rows("SELECT password FROM tbl_users WHERE id>1");
  ASSERT_EQ(cleared.size(), 2u);
  EXPECT_NE(cleared[0], cleared[1]);
  EXPECT_NE(cleared[0], Digest(""));
}

// The user with id -1 is written directly into the table, so only the list filter keeps it out.
// That holds even when its own name is searched. With no sort, rows come newest id first. A page
// size of 0 lists every row. Page 1 with 3 per page holds only the fourth of the 4 rows, and the
// sum still counts all 4. Keywords match username or realname without regard to case: BR finds
// both Brown and O'Brien. The quote and the injection text are matched as plain text.
TEST_F(UserDb, UserListsArePagedSearchedWithBoundKeywordsAndNeverShowTheRowOfIdMinusOne) {
  AddUser("bob", "pw", "Bob O'Brien");
  AddUser("carol", "pw", "Carol Smith");
  AddUser("dave", "pw", "Dave Brown");
  std::string error;
  ASSERT_TRUE(sqltest::Exec(Path(), "INSERT INTO tbl_users(id,username) VALUES(-1,'hidden')", &error)) << error;
  const struct {
    const char *keywords;
    int32_t sortType, pageIndex, countPerPage, sum;
    std::vector<std::string> names;
  } cases[] = {
      {"", kSortNone, 0, 0, 4, {"dave", "carol", "bob", "admin"}},
      {"", kSortAscending, 0, 0, 4, {"admin", "bob", "carol", "dave"}},
      {"", kSortNone, 1, 3, 4, {"admin"}},
      {"o'b", kSortNone, 0, 0, 1, {"bob"}},
      {"BR", kSortNone, 0, 0, 2, {"dave", "bob"}},
      {"hidden", kSortNone, 0, 0, 0, {}},
      {"x') OR ('1'='1", kSortNone, 0, 0, 0, {}},
  };
  for (const auto &c : cases) {
    CJexXSearchCondition condition;
    condition.m_Keywords = c.keywords;
    condition.m_SortType = c.sortType;
    condition.m_Pager.m_PageIndex = c.pageIndex;
    condition.m_Pager.m_CountPerPage = c.countPerPage;
    CJexXArray<CJexXUserItem *> list;
    ASSERT_TRUE(m_Db.GetUsers(&condition, &list, &error)) << c.keywords << ": " << error;
    std::vector<std::string> names;
    for (int i = 0; i < list.GetCount(); ++i) names.push_back(list.Get(i)->m_Username);
    EXPECT_EQ(names, c.names) << c.keywords;
    EXPECT_EQ(condition.m_Pager.m_SumCount, c.sum) << c.keywords;
    // Lists load neither roles nor purviews.
    for (int i = 0; i < list.GetCount(); ++i) EXPECT_EQ(list.Get(i)->m_Purviews, "");
    // The items are released before the next case fills a new list.
    list.DeleteAll();
  }
}

// The map starts with a stale bob and an unrelated id 99. Id 77 has no row, so reading adds
// nothing for it. With the keep flag true, bob and carol are replaced and 99 stays, giving 3
// entries. With the flag false, only the ids read remain, giving 2 entries. An empty id list with
// the flag false empties the map.
TEST_F(UserDb, UsersReadByIdsReplaceTheRecordsOfTheirIdsAndKeepTheOthersOnlyWhenAsked) {
  const int64_t bob = AddUser("bob", "pw");
  const int64_t carol = AddUser("carol", "pw");
  CJexXIdObjectMap<CJexXUserItem *> users;
  auto *old = new CJexXUserItem();
  old->m_Username = "old bob";
  users[bob] = old;
  users[99] = new CJexXUserItem();
  CJexXArray<int64_t> ids;
  ASSERT_TRUE(ids.Add(bob));
  ASSERT_TRUE(ids.Add(carol));
  ASSERT_TRUE(ids.Add(77));
  std::string error;
  ASSERT_TRUE(m_Db.GetUsersByIds(ids, true, &users, &error)) << error;
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[bob]->m_Username, "bob");
  EXPECT_EQ(users[carol]->m_Username, "carol");
  EXPECT_EQ(users.count(99), 1u);
  ASSERT_TRUE(m_Db.GetUsersByIds(ids, false, &users, &error)) << error;
  EXPECT_EQ(users.size(), 2u);
  EXPECT_EQ(users.count(99), 0u);
  CJexXArray<int64_t> none;
  ASSERT_TRUE(m_Db.GetUsersByIds(none, false, &users, &error)) << error;
  EXPECT_TRUE(users.empty());
}

// The two roles get ids 1 and 2, and the purview text is split at each ';' into one row per
// purview. Read by id with both flags set, only the enabled role is loaded. Its purview is added
// to the user's own two, which gives 3. Read by name with the last flag false, every role link is
// loaded and no purviews are.
TEST_F(UserDb, PurviewsAndRolesAreWrittenWithTheUserAndReadByIdOrName) {
  std::vector<int64_t> roles;
  for (bool enabled : {true, false}) {
    CJexXRoleItem role;
    role.m_Name = enabled ? "Clerks" : "Retired";
    role.m_Purviews = enabled ? "$ROLE;" : "$OFF;";
    role.SetAttribute(0, enabled);
    std::string error;
    ASSERT_TRUE(m_Db.AddRole(true, &role, &error)) << error;
    roles.push_back(role.m_Id);
  }
  CJexXUserItem user;
  user.m_Username = "bob";
  user.m_Purviews = "$OWN;$MORE;";
  for (int64_t role : roles) ASSERT_TRUE(user.m_RoleIds.Add(role));
  std::string error;
  ASSERT_TRUE(m_Db.AddUser(true, &user, &error)) << error;
  EXPECT_EQ(Rows("SELECT purview FROM tbl_user_purviews WHERE use_id=2 ORDER BY purview"),
            (std::vector<std::string>{"$MORE", "$OWN"}));
  EXPECT_EQ(Rows("SELECT role_id FROM tbl_user_roles WHERE use_id=2 ORDER BY role_id"),
            (std::vector<std::string>{"1", "2"}));

  CJexXUserItem byId, byName;
  ASSERT_TRUE(m_Db.GetUserById(true, true, &byId, 2, &error)) << error;
  EXPECT_EQ(byId.m_RoleIds.size(), 1u);  // enabled roles only
  EXPECT_EQ(byId.m_AllPurviews.GetCount(), 3);
  bool notFound = true;
  ASSERT_TRUE(m_Db.GetUserByName("BOB", true, &notFound, &byName, false, &error)) << error;
  EXPECT_FALSE(notFound);
  EXPECT_EQ(byName.m_RoleIds.size(), 2u);  // every role
  EXPECT_EQ(byName.m_AllPurviews.GetCount(), 0);
  EXPECT_FALSE(m_Db.GetUserByName("zed", false, &notFound, &byName, false, &error));
  EXPECT_TRUE(notFound);
  EXPECT_EQ(error, "The record where username equals zed doesn't exist.");

  // An update rewrites the purviews and roles it is told to, and keeps the others.
  user.m_Purviews = "$NEW;";
  user.m_RoleIds.clear();
  ASSERT_TRUE(m_Db.UpdateUser(true, false, &user, true, false, &error)) << error;
  EXPECT_EQ(Rows("SELECT purview FROM tbl_user_purviews WHERE use_id=2"), std::vector<std::string>{"$NEW"});
  EXPECT_EQ(Value("SELECT count(*) FROM tbl_user_roles WHERE use_id=2"), "2");
  ASSERT_TRUE(m_Db.UpdateUser(true, false, &user, false, true, &error)) << error;
  EXPECT_EQ(Value("SELECT count(*) FROM tbl_user_roles WHERE use_id=2"), "0");
  EXPECT_EQ(Rows("SELECT purview FROM tbl_user_purviews WHERE use_id=2"), std::vector<std::string>{"$NEW"});
}

// Role 7 has no row, yet AddUser accepts the link. After the delete, only the administrator's log
// row remains, and bob's purviews are gone. The role link row is kept.
TEST_F(UserDb, DeletedUsersTakeTheirLogsAndPurviewsButLeaveTheirRoleLinks) {
  CJexXUserItem user;
  user.m_Username = "bob";
  user.m_Password = Digest("pw");
  user.m_Purviews = "$OWN;";
  ASSERT_TRUE(user.m_RoleIds.Add(7));
  std::string error;
  ASSERT_TRUE(m_Db.AddUser(true, &user, &error)) << error;
  EXPECT_EQ(Login("bob", "pw"), "");
  EXPECT_EQ(Login("admin", ""), "");
  CJexXArray<int64_t> ids;
  ASSERT_TRUE(ids.Add(user.m_Id));
  ASSERT_TRUE(m_Db.DeleteUsers(true, ids, &error)) << error;
  EXPECT_EQ(Rows("SELECT username FROM tbl_users"), std::vector<std::string>{"admin"});
  EXPECT_EQ(Rows("SELECT username FROM tbl_user_logs"), std::vector<std::string>{"admin"});
  EXPECT_EQ(Value("SELECT count(*) FROM tbl_user_purviews WHERE use_id=2"), "0");
  EXPECT_EQ(Rows("SELECT use_id,role_id FROM tbl_user_roles"), std::vector<std::string>{"2|7"});
}

// A database that stores one more column of its users, and names its administrator.
class CDepartmentDb : public CJexXSqlDb {
 public:
  // Builds the standard user tables, adds the extra department column, and then records
  // kUserDbSchemaVersion. Any failure returns false with the error filled in.
  static bool Upgrade(void *, CJexXTSql *sql, int32_t *version, std::string *error) {
    std::unique_ptr<CJexXTSqlQuery> query(sql->NewQuery(error));
    if (!query || !CreateUserTables(sql, error) ||
        !query->ExecuteSqlText("ALTER TABLE tbl_users ADD department TEXT", error))
      return false;
    query.reset();
    *version = kUserDbSchemaVersion;
    return sql->SetDbVersion(*version, error);
  }

  // Runs before the default administrator is written, so the realname set here is stored with it.
  void BeforeAddDefaultAdmin(CJexXUserItem *user) override { user->m_Realname = "Administrator"; }
  // Adds department to the column list of user writes. BindUserFields must then bind a value for
  // it.
  void AddUserFields(CJexXSqlFields *fields) override { ASSERT_TRUE(fields->AddField("department")); }
  // Binds HQ when a row is inserted and Sales when one is updated. A non-empty m_Refusal makes the
  // hook fail with that text instead.
  bool BindUserFields(CJexXTSqlQuery *query, bool inserting, CJexXUserItem *, std::string *error) override {
    if (!m_Refusal.empty()) {
      *error = m_Refusal;
      return false;
    }
    return query->SetParamText("department", inserting ? "HQ" : "Sales", error);
  }

  std::string m_Refusal;
};

// The default administrator is written through the hooks, so it gets the realname Administrator
// and the department HQ. An update after a login binds Sales. A refused add leaves no user, no
// purview row, and an unchanged next id in tbl_ids, so the id allocation and the writes are undone
// together.
TEST_F(UserDb, TheHooksOfADerivedDatabaseWriteItsColumnsAndARefusalLeavesNothingBehind) {
  const std::string path = m_Dir.File("department.db");
  CDepartmentDb db;
  std::string error;
  ASSERT_TRUE(db.Open(kSqlDriverSqlite, "", CDepartmentDb::Upgrade, true, kUserDbSchemaVersion, path, "", "", &error))
      << error;
  EXPECT_EQ(sqltest::Rows(path, "SELECT username,realname,department FROM tbl_users"),
            std::vector<std::string>{"admin|Administrator|HQ"});
  CJexXUserItem admin;
  admin.m_Username = "admin";
  admin.m_Password = Digest("");
  // The login fills the record with the stored administrator, so the update below rewrites that
  // same user.
  ASSERT_TRUE(db.Login("127.0.0.1", &admin, &error)) << error;
  ASSERT_TRUE(db.UpdateUser(true, false, &admin, false, false, &error)) << error;
  EXPECT_EQ(sqltest::Rows(path, "SELECT department FROM tbl_users"), std::vector<std::string>{"Sales"});

  db.m_Refusal = "refused";
  const std::vector<std::string> counter = sqltest::Rows(path, "SELECT nextid FROM tbl_ids WHERE name='tbl_users'");
  CJexXUserItem user;
  user.m_Username = "bob";
  user.m_Purviews = "$OWN;";
  EXPECT_FALSE(db.AddUser(true, &user, &error));
  EXPECT_EQ(error, "refused");
  EXPECT_EQ(sqltest::Rows(path, "SELECT count(*) FROM tbl_users"), std::vector<std::string>{"1"});
  EXPECT_EQ(sqltest::Rows(path, "SELECT count(*) FROM tbl_user_purviews WHERE use_id<>1"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(sqltest::Rows(path, "SELECT nextid FROM tbl_ids WHERE name='tbl_users'"), counter);
  db.ReleaseConnection();
}

// Close is called, so every operation meets an unopened database. Each one must fail with the same
// text.
TEST_F(UserDb, AClosedDatabaseRefusesEveryUserOperation) {
  m_Db.Close();
  std::string error;
  CJexXUserItem user;
  user.m_Username = "bob";
  CJexXArray<int64_t> ids;
  ASSERT_TRUE(ids.Add(1));
  CJexXSearchCondition condition;
  CJexXArray<CJexXUserItem *> list;
  CJexXIdObjectMap<CJexXUserItem *> map;
  bool notFound = false;
  const std::function<bool()> operations[] = {
      [&] { return m_Db.AddUser(true, &user, &error); },
      [&] { return m_Db.UpdateUser(true, true, &user, true, true, &error); },
      [&] { return m_Db.Login("127.0.0.1", &user, &error); },
      [&] { return m_Db.TestUserPassword("bob", "", &error); },
      [&] { return m_Db.ChangeUserPassword(true, "bob", "", "", &error); },
      [&] { return m_Db.GetUserById(true, true, &user, 1, &error); },
      [&] { return m_Db.GetUserByName("bob", true, &notFound, &user, true, &error); },
      [&] { return m_Db.GetUsersByIds(ids, false, &map, &error); },
      [&] { return m_Db.GetUsers(&condition, &list, &error); },
      [&] { return m_Db.DeleteUsers(true, ids, &error); },
      [&] { return m_Db.ClearUserPasswords(true, ids, kUserPasswordKindText, &error); },
  };
  for (const auto &operation : operations) {
    // The error is cleared before each call, so a text left by the previous operation cannot
    // satisfy the check.
    error.clear();
    EXPECT_FALSE(operation());
    EXPECT_EQ(error, "The database is not opened.");
  }
}

}  // namespace
