// Entry point of every test program: starts the library as the application skeleton does,
// so that locks lock and threads count from the first test on.
#include <gtest/gtest.h>

#include "foundation/jexxlock.h"

int main(int argc, char **argv) {
  SetLibraryStarted();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
