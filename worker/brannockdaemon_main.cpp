// The worker program.
#include "foundation/jexxapp.h"
#include "worker/brannockdaemonapp.h"

namespace {

// Defined at namespace scope, so it is constructed before main calls ProgramMain.
CBrannockDaemonApp g_BrannockDaemonApp;

}  // namespace

int main(int argc, char **argv) { return ProgramMain(argc, argv); }
