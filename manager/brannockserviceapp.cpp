#include "manager/brannockserviceapp.h"

#include "ipc/apppubdefs.h"
#include "ipc/jexxprocess.h"

int32_t CBrannockServiceApp::Main() {
  if (!OpenProgramLogAndLanguage("Brannock Sevice")) return 1;
  RunMessageLoop();
  return 0;
}
