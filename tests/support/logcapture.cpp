/*
 * Points the program's log at program.log in a temporary folder for the object's life; Text reads
 * that file back.
 */
#include "tests/support/logcapture.h"

#include <stdexcept>

#include "foundation/jexxlog.h"

namespace testutil {

LogCapture::LogCapture() {
  if (!GetJexXLog().OpenFile(m_Dir.File("program.log"))) throw std::runtime_error("cannot open the log");
}

LogCapture::~LogCapture() { (void)GetJexXLog().Close(); }

std::string LogCapture::Text() const { return ReadFile(m_Dir.File("program.log")); }

}  // namespace testutil
