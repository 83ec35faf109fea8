// Entry point of every test program: starts the library as the application skeleton does,
// so that locks lock, threads count and the tick count runs from the first test on.
#include <gtest/gtest.h>

#include "foundation/jexxlock.h"
#include "foundation/jexxthread.h"

int main(int argc, char **argv) {
  SetLibraryStarted();
  RecordMainThread();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
