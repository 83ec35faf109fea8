#include "ipc/apppubdefs.h"

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxproduct.h"

bool OpenProgramLogAndLanguage(const char *productName) {
  // Out of memory leaves a text empty; the log header then shows it empty.
  (void)AppProductName.Set(productName);
  (void)AppVersion.Set(kProductVersion);
  // Without its log the program still runs; its messages are lost.
  (void)GetJexXLog().Open("");
  GetJexXLog().GetMaxSizeCell().SetValue(kProgramLogMaxSize);
  std::string error;
  (void)InitLanguage(&error);  // see the header
  if (!CheckCipherFillSetting(&error)) GetJexXLog().Write(error);
  if (!LoadLanguageFile(kTranslatedLanguage, std::string(kProductLanguageFilePrefix) + kTranslatedLanguage, &error)) {
    GetJexXLog().Write(error);
    return false;
  }
  return true;
}
