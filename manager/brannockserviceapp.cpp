#include "manager/brannockserviceapp.h"

#include <string>

#include "forms/jexxbaseform.h"
#include "foundation/jexxlog.h"
#include "ipc/apppubdefs.h"
#include "ipc/jexxprocess.h"
#include "manager/jexxinidbformstore.h"

int32_t CBrannockServiceApp::Main() {
  if (!OpenProgramLogAndLanguage("Brannock Sevice")) return 1;
  RegisterFormSettingsStore();
  // The windows can live without saved placements, so a settings file that does not open is
  // only logged.
  std::string error;
  if (!OpenFormSettingsDb(true, GetDatabaseFolder() + kFormSettingsDbFileName, &error)) GetJexXLog().Write(error);
  RunMessageLoop();
  CloseFormSettingsDb();
  return 0;
}
