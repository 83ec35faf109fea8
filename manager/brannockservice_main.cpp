// The manager program.
#include "foundation/jexxapp.h"
#include "manager/brannockserviceapp.h"

namespace {

// Only this file can name this object, which lives until the program exits.
CBrannockServiceApp g_BrannockServiceApp;

}  // namespace

// The exit code is ProgramMain's result.
int main(int argc, char **argv) { return ProgramMain(argc, argv); }
