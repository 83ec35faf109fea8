#include "platform/errortext.h"

#include <errno.h>
#include <locale.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// A translated message comes in the environment's character set: under de_DE.UTF-8 the German
// text of EPIPE keeps its "ü" rather than "?".
TEST(SystemErrorMessage, ATranslationKeepsItsLettersInUtf8) {
  const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(german, static_cast<locale_t>(nullptr)) << "de_DE.UTF-8 is missing: run scripts/install-deps.sh";
  freelocale(german);
  // The message locale is made once per process from its environment: a child of its own.
  EXPECT_EXIT(
      {
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        std::fputs(SystemErrorMessage(EPIPE).c_str(), stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "Datenübergabe unterbrochen");
}

TEST(SystemErrorMessage, AValueTheSystemDoesNotKnowHasNoMessage) {
  EXPECT_EQ(SystemErrorMessage(-1), "");
  EXPECT_EQ(SystemErrorMessage(100000), "");
}

}  // namespace
}  // namespace platform
