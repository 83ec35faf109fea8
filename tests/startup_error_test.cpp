// Runs the start-up error road (startup_error_probe.cpp) the way a service manager starts a
// program: no display, standard input closed. The error box must be written to standard
// error and answered by itself, never waiting for input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/testutil.h"

namespace {

// Generous: the road itself takes milliseconds; a box waiting for input would hit this.
constexpr int kRunMillis = 20000;

TEST(StartupError, TheErrorBoxPrintsOneLineAndTheProgramEndsWithExitCodeOne) {
  testutil::TempDir dir;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const auto start = std::chrono::steady_clock::now();
  const testutil::ProcessResult r = testutil::RunProcess(STARTUP_ERROR_PROBE, {}, dir.Path(), kRunMillis, true);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("run_millis", static_cast<int>(millis));
  EXPECT_EQ(r.exitCode, 1) << "ran " << millis << " ms";
  EXPECT_EQ(r.err, "Brannock Daemon: Error: The process must run with parameter.\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
