// For its lifetime the program's log (GetJexXLog) writes to a file in a temporary folder, so
// that a test can read what was logged.
#pragma once

#include <string>

#include "tests/support/testutil.h"

namespace testutil {

class LogCapture {
 public:
  // Opens the program's log on a new file; throws when it cannot.
  LogCapture();
  // Closes the program's log.
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  // Everything written to the log so far.
  std::string Text() const;

 private:
  TempDir m_Dir;
};

}  // namespace testutil
