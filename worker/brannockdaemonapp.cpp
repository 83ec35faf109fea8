#include "worker/brannockdaemonapp.h"

#include "foundation/jexxlog.h"
#include "ipc/jexxprocess.h"

int32_t CBrannockDaemonApp::Main() {
  AppProductName.Set("Brannock Daemon");
  AppVersion.Set("3.07");
  GetJexXLog().Open("");
  GetJexXLog().GetMaxSizeCell().SetValue(kProgramLogMaxSize);
  RunMessageLoop();
  return 0;
}
