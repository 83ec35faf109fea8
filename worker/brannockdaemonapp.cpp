#include "worker/brannockdaemonapp.h"

#include <string>

#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "ipc/jexxprocess.h"

int32_t CBrannockDaemonApp::Main() {
  AppProductName.Set("Brannock Daemon");
  AppVersion.Set("3.07");
  GetJexXLog().Open("");
  GetJexXLog().GetMaxSizeCell().SetValue(kProgramLogMaxSize);
  std::string error;
  InitLanguage(error);  // without lang.cfg every message keeps its English text
  if (!LoadLanguageFile(kTranslatedLanguage, std::string("Brannock_lang.") + kTranslatedLanguage, error)) {
    GetJexXLog().Write(error);
    return 1;
  }
  RunMessageLoop();
  return 0;
}
