// A program that takes the start-up error road of both programs: started without
// parameters, it shows the error message box they show and ends with exit code 1.
#include "forms/jexxmsgbox.h"
#include "foundation/jexxapp.h"
#include "foundation/jexxlocale.h"

namespace {

class CStartupErrorProbeApp : public CJexXApp {
 public:
  int32_t Main() override {
    SetTitle("Brannock Daemon");
    if (GetParamCount() > 0) return 0;
    OpenErrorBoxOnMainForm(GetLanguageText("CJexXProcess->The process must run with parameter."), 0, nullptr);
    return 1;
  }
};

CStartupErrorProbeApp g_App;

}  // namespace

int main(int argc, char **argv) { return ProgramMain(argc, argv); }
