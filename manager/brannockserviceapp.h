// The manager's application object.
#pragma once

#include <cstdint>

#include "foundation/jexxapp.h"

// The manager program: for now it names itself, opens its log and its windows' settings
// database, and serves its main thread's message loop until a stop signal or a quit message
// arrives; the settings database is closed after the loop.
class CBrannockServiceApp : public CJexXApp {
 public:
  // Exit code 0 after the loop ends.
  int32_t Main() override;
};
