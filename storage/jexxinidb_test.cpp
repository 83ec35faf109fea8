/*
 * Checks the settings store on a new file in a temporary folder: the base tables at version 1,
 * names without case, defaults for missing names, how stored texts read as ints and bools, the
 * closed state and the refusal of a newer file. SetUp opens with no upgrade procedure, so only the
 * base schema exists. Stored rows are also read straight from the file through sqltest.
 */
#include "storage/jexxinidb.h"

#include <gtest/gtest.h>

#include "tests/support/sqltest.h"
#include "tests/support/testutil.h"

namespace {

class IniDb : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_Db.Open(Path(), kIniDbSchemaVersion, nullptr, &error)) << error;
  }
  std::string Path() const { return m_Dir.File("Brannock.inidb"); }

  testutil::TempDir m_Dir;
  CJexXIniDb m_Db;
};

TEST_F(IniDb, ANewFileHoldsTheBaseTablesAtVersionOne) {
  EXPECT_EQ(sqltest::Rows(Path(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"tbl_ids", "tbl_user_config"}));
  EXPECT_EQ(sqltest::Rows(Path(), "SELECT name,value FROM tbl_user_config"),
            std::vector<std::string>{"__db_version|1"});
}

TEST_F(IniDb, ValuesRoundTripUnderNamesWithoutCase) {
  // Ints are stored as decimal text and bools as true or false, as the final listing shows.
  ASSERT_TRUE(m_Db.WriteInt("TJexXFormMain$Left", -120));
  ASSERT_TRUE(m_Db.WriteBool("TJexXFormMain$Maximized", true));
  ASSERT_TRUE(m_Db.WriteString("TJexXFormMain$Title", "\xe4\xb8\xad it's"));
  EXPECT_EQ(m_Db.ReadInt("tjexxformmain$left", 5), -120);
  EXPECT_TRUE(m_Db.ReadBool("TJEXXFORMMAIN$MAXIMIZED", false));
  EXPECT_EQ(m_Db.ReadString("TJexXFormMain$TITLE", ""), "\xe4\xb8\xad it's");
  // A write under a name in another case replaces the existing row and keeps the name's first
  // spelling, as the listing shows.
  ASSERT_TRUE(m_Db.WriteBool("TJEXXFORMMAIN$maximized", false));
  EXPECT_EQ(sqltest::Rows(Path(), "SELECT name,value FROM tbl_user_config WHERE name LIKE 'TJexX%' ORDER BY name"),
            (std::vector<std::string>{"TJexXFormMain$Left|-120", "TJexXFormMain$Maximized|false",
                                      "TJexXFormMain$Title|\xe4\xb8\xad it's"}));
}

TEST_F(IniDb, NamesNeverWrittenGiveTheDefault) {
  EXPECT_EQ(m_Db.ReadInt("missing", 5), 5);
  EXPECT_TRUE(m_Db.ReadBool("missing", true));
  EXPECT_FALSE(m_Db.ReadBool("missing", false));
  EXPECT_EQ(m_Db.ReadString("missing", "x"), "x");
  std::string value, error;
  ASSERT_TRUE(m_Db.ReadValue("missing", &value, "d", &error));
  EXPECT_EQ(value, "d");
}

// One row is rewritten for each case. The bool default is the opposite of the expected value, so a
// fall back to the default would show. 0x10 reads as 16 and 2.9 as 2; a text that is no number
// reads as 0 and false.
TEST_F(IniDb, StoredTextsReadAsIntsAndBools) {
  const struct {
    const char *stored;
    int32_t asInt;
    bool asBool;
  } cases[] = {
      {"t", 0, true},    {"F", 0, false},  {"TRUE", 0, true}, {"false", 0, false}, {"7", 7, true},
      {"0", 0, false},   {"-3", -3, true}, {"2.9", 2, true},  {"-2.9", -2, true},  {"abc", 0, false},
      {"0x10", 16, true}, {"", 0, false},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(m_Db.WriteString("v", c.stored));
    EXPECT_EQ(m_Db.ReadInt("v", 99), c.asInt) << c.stored;
    EXPECT_EQ(m_Db.ReadBool("v", !c.asBool), c.asBool) << c.stored;
  }
}

// While closed, typed reads give the caller's default and writes fail. ReadValue fails and still
// sets the default, and a second Close does nothing.
TEST_F(IniDb, AClosedDatabaseGivesTheCallersDefault) {
  m_Db.Close();
  EXPECT_FALSE(m_Db.IsOpen());
  EXPECT_EQ(m_Db.ReadInt("TJexXFormMain$Left", 5), 5);
  EXPECT_TRUE(m_Db.ReadBool("TJexXFormMain$Maximized", true));
  EXPECT_EQ(m_Db.ReadString("TJexXFormMain$Title", "designed"), "designed");
  EXPECT_FALSE(m_Db.WriteInt("TJexXFormMain$Left", 1));
  std::string value, error;
  EXPECT_FALSE(m_Db.ReadValue("x", &value, "d", &error));
  EXPECT_EQ(error, "The INI database is not opened.");
  EXPECT_EQ(value, "d");
  EXPECT_FALSE(m_Db.WriteValue("x", "y", &error));
  EXPECT_EQ(error, "The INI database is not opened.");
  m_Db.Close();
}

TEST_F(IniDb, ANewerFileIsRefusedAndTheDatabaseStaysClosed) {
  // __db_version is an ordinary row of tbl_user_config, so writing 2 there marks the file as newer
  // than version 1.
  ASSERT_TRUE(m_Db.WriteString("__db_version", "2"));
  m_Db.Close();
  std::string error;
  EXPECT_FALSE(m_Db.Open(Path(), kIniDbSchemaVersion, nullptr, &error));
  EXPECT_EQ(error,
            "Application can't open the high version database which is V2,this application can open the largest "
            "database version is V1.");
  EXPECT_FALSE(m_Db.IsOpen());
  // The refused open leaves the object closed, so reads give the default.
  EXPECT_EQ(m_Db.ReadInt("x", 3), 3);
}

}  // namespace
