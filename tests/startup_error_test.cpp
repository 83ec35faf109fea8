// Runs the start-up error road (startup_error_probe.cpp) the way a service manager starts a
// program: no display, standard input closed. The error box must be written to standard
// error and answered by itself, never waiting for input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "foundation/jexxapp.h"
#include "tests/support/pipetest.h"
#include "tests/support/testutil.h"

namespace {

// Generous: the road itself takes milliseconds; a box waiting for input would hit this.
constexpr int kRunMillis = 20000;

// The entries of a folder, by name.
std::set<std::string> Entries(const std::string &folder) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(StartupError, TheErrorBoxPrintsOneLineAndTheProgramEndsWithExitCodeOne) {
  testutil::TempDir dir;
  // The probe takes its single-instance lock in the run folder; the test's own keeps it.
  pipetest::RunFolder run;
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
  EXPECT_EQ(Entries(run.Path()), std::set<std::string>{GetInstanceMutexName(STARTUP_ERROR_PROBE) + ".lock"});
}

}  // namespace
