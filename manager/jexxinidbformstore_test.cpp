/*
 * Tests the placement store through a real form. A form that saves its position and size writes
 * its placement into the settings file under its settings key, and a reopened file gives that
 * placement back. A closed store, or one whose file cannot be opened, answers with the defaults
 * and takes no writes. The fixture registers the process-wide store before each test. Afterwards
 * it frees every form, closes the database and unregisters the store, so no test inherits an open
 * store.
 */
#include "manager/jexxinidbformstore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/jexxbaseform.h"
#include "tests/support/sqltest.h"
#include "tests/support/testutil.h"
#include "tests/support/uitestutil.h"

namespace ui = platform::ui;

namespace {

class SavedForm : public TJexXFormBase {
 public:
  explicit SavedForm(ui::Component *owner) : TJexXFormBase(owner) {
    // Both flags are on, so the form stores left, top, width, height and the maximized state: the
    // five rows the first test expects.
    m_SavePosition = true;
    m_SaveSize = true;
  }
  std::string GetSettingsKey() override { return "Saved"; }
};

class IniDbFormStore : public testing::Test {
 protected:
  void SetUp() override { RegisterFormSettingsStore(); }
  void TearDown() override {
    uitestutil::FreeAllForms();
    CloseFormSettingsDb();
    SetFormSettingsStore(nullptr);
  }
  std::string Path() const { return m_Dir.File("Database/Brannock.inidb"); }

  testutil::TempDir m_Dir;
};

TEST_F(IniDbFormStore, AFormsPlacementGoesIntoTheFileAndComesBackAfterAReopen) {
  std::string error;
  ASSERT_TRUE(OpenFormSettingsDb(true, Path(), &error)) << error;
  auto *form = ui::CreateForm<SavedForm>(nullptr);
  form->SetBounds(30, 40, 700, 500);
  form->SetWindowState(ui::WindowState::kMaximized);
  // The rows are read only after the form is freed, by which time its placement has been written
  // to the file.
  ui::Free(form);
  EXPECT_EQ(sqltest::Rows(Path(), "SELECT name,value FROM tbl_user_config WHERE name LIKE 'Saved$%' ORDER BY name"),
            (std::vector<std::string>{"Saved$Height|500", "Saved$Left|30", "Saved$Maximized|true", "Saved$Top|40",
                                      "Saved$Width|700"}));

  CloseFormSettingsDb();
  EXPECT_FALSE(IsFormSettingsStoreOpen());
  ASSERT_TRUE(OpenFormSettingsDb(false, Path(), &error)) << error;
  form = ui::CreateForm<SavedForm>(nullptr);
  // The first form was freed while maximized, so the reopened file brings that state back before
  // the normal bounds are checked.
  EXPECT_EQ(form->GetWindowState(), ui::WindowState::kMaximized);
  form->SetWindowState(ui::WindowState::kNormal);
  EXPECT_EQ(form->GetLeft(), 30);
  EXPECT_EQ(form->GetWidth(), 700);
  EXPECT_EQ(form->GetHeight(), 500);
}

TEST_F(IniDbFormStore, AClosedOrUnopenableStoreGivesTheDefaultsAndStoresNothing) {
  CJexXIniDbFormStore &store = GetIniDbFormStore();
  EXPECT_EQ(store.ReadInt("Saved$Left", 17), 17);
  EXPECT_TRUE(store.ReadBool("Saved$Maximized", true));
  // A write to the unopened store fails, and nothing is stored.
  EXPECT_FALSE(store.WriteInt("Saved$Left", 1));

  // A file where the folder should be: the folder cannot be made, the open fails with a reason.
  ASSERT_TRUE(testutil::WriteFile(m_Dir.File("Database"), "not a folder"));
  std::string error;
  // Making the folder fails because a plain file already has its name, so the open fails with a
  // reason.
  EXPECT_FALSE(OpenFormSettingsDb(true, Path(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(IsFormSettingsStoreOpen());
  EXPECT_EQ(store.ReadInt("Saved$Left", 17), 17);
}

}  // namespace
