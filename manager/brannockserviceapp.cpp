#include "manager/brannockserviceapp.h"

#include "foundation/jexxlog.h"
#include "ipc/jexxprocess.h"

int32_t CBrannockServiceApp::Main() {
  AppProductName.Set("Brannock Sevice");
  AppVersion.Set("3.07");
  GetJexXLog().Open("");
  GetJexXLog().GetMaxSizeCell().SetValue(kProgramLogMaxSize);
  RunMessageLoop();
  return 0;
}
