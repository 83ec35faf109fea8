#include "ipc/apppubdefs.h"

#include "foundation/jexxapp.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"

bool OpenProgramLogAndLanguage(const char *productName) {
  AppProductName.Set(productName);
  AppVersion.Set(kProductVersion);
  GetJexXLog().Open("");
  GetJexXLog().GetMaxSizeCell().SetValue(kProgramLogMaxSize);
  std::string error;
  InitLanguage(error);
  if (!LoadLanguageFile(kTranslatedLanguage, std::string(kProductLanguageFilePrefix) + kTranslatedLanguage, error)) {
    GetJexXLog().Write(error);
    return false;
  }
  return true;
}
