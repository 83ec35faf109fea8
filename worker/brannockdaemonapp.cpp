#include "worker/brannockdaemonapp.h"

#include "ipc/apppubdefs.h"
#include "ipc/jexxprocess.h"

int32_t CBrannockDaemonApp::Main() {
  if (!OpenProgramLogAndLanguage("Brannock Daemon")) return 1;
  RunMessageLoop();
  return 0;
}
