/*
 * Checks that the product texts start empty and hold what is set, and that setting an empty title
 * brings back the executable-name fallback.
 */
#include "foundation/jexxproduct.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/executable.h"

namespace {

TEST(JexXProduct, TextsStartEmptyAndHoldWhatIsSet) {
  EXPECT_STREQ(AppProductName.Get().c_str(), "");
  ASSERT_TRUE(AppVersion.Set("3.07"));
  EXPECT_STREQ(AppVersion.Get().c_str(), "3.07");
  // Puts the version back to empty, as the texts start.
  ASSERT_TRUE(AppVersion.Set(""));
}

TEST(JexXProduct, TheTitleIsTheExecutablesNameUntilSet) {
  const std::string exe = platform::GetExecutablePath();
  EXPECT_EQ(GetAppTitle(), exe.substr(exe.rfind('/') + 1));
  ASSERT_TRUE(SetAppTitle("Brannock Daemon"));
  EXPECT_EQ(GetAppTitle(), "Brannock Daemon");
  ASSERT_TRUE(SetAppTitle(""));
  EXPECT_EQ(GetAppTitle(), exe.substr(exe.rfind('/') + 1));
}

}  // namespace
