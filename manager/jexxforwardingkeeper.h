// The forwarding keeper: the loop of the manager's keeper thread, which rebuilds the workers of
// the account's forwardings at start and whenever the restart flag asks for it, and keeps a
// status text that the status command reports.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxlock.h"
#include "foundation/jexxstrings.h"

// A rebuild is tried when the restart flag is set and more than this has passed since the last
// attempt (the first attempt is due at once); the loop looks at its flags this often.
inline constexpr uint32_t kForwardingRebuildRetryMillis = 10000;
inline constexpr uint32_t kForwardingKeeperCheckMillis = 100;

// The keeper's status texts.
inline constexpr const char *kForwardingStartingText = "Brannock->Now starting forwarding client ...";
inline constexpr const char *kForwardingConnectedText = "Brannock->Forwarding client is already connected to server.";
inline constexpr const char *kForwardingFailedText = "Brannock->Forwarding client connect failed:%s";

// Rebuilds the forwarding workers; false with the reason.
using JexXRebuildForwardingWorkers = bool (*)(void *context, std::string *error);

// The limits of the loop; tests shorten them, the manager keeps the defaults.
struct CJexXForwardingKeeperTimings {
  uint32_t retryMillis = kForwardingRebuildRetryMillis;
  uint32_t checkMillis = kForwardingKeeperCheckMillis;
};

// The cells the keeper shares with the application.
struct CJexXForwardingKeeperCells {
  CJexXIntLock &stopFlag;     // 1 ends the loop (within one check)
  CJexXIntLock &restartFlag;  // set: the workers must be rebuilt; the keeper sets it at start
  CJexXSyncWideString &statusText;
};

// Runs until the stop flag is set: status := the starting text, restart flag := 1; then, each
// check, when the flag is set and the retry time has passed since the last attempt, clears the
// flag and runs the rebuild: success sets the connected text (a flag set again during the
// rebuild brings another one), failure sets the failed text with the reason and the flag again,
// so it is tried again after the retry time. The
// keeper thread's body; the rebuild runs on it.
void RunForwardingKeeper(const CJexXForwardingKeeperCells &cells, JexXRebuildForwardingWorkers rebuild, void *context,
                         const CJexXForwardingKeeperTimings &timings = {});
