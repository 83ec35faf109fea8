/*
 * Checks that GetCurrentProcessId agrees with the POSIX getpid call.
 */
#include "worker/jexxworkeradditions.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Both calls run in this test process, so their ids must match.
TEST(WorkerAdditions, TheProcessIdIsThisProcesssId) { EXPECT_EQ(GetCurrentProcessId(), getpid()); }

}  // namespace
