// The forwarding keeper: the manager's thread that rebuilds the workers of the account's
// forwardings at start and whenever a rebuild is asked for, and keeps a status text that the
// status command reports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/jexxthread.h"
#include "platform/mutex.h"
#include "platform/threadsafety.h"

// A rebuild is tried when one is asked for and more than this has passed since the last attempt
// (the first attempt is due at once).
inline constexpr uint32_t kForwardingRebuildRetryMillis = 10000;

// The keeper's status texts.
inline constexpr const char *kForwardingStartingText = "Brannock->Now starting forwarding client ...";
inline constexpr const char *kForwardingConnectedText = "Brannock->Forwarding client is already connected to server.";
inline constexpr const char *kForwardingFailedText = "Brannock->Forwarding client connect failed:%s";

// Rebuilds the forwarding workers; false with the reason. Runs on the keeper's thread.
using JexXRebuildForwardingWorkers = bool (*)(void *context, std::string *error);

// Owns its thread (CJexXHelperThread): Start starts it, Stop (and the destructor) wakes it and
// waits for its end, a rebuild under way ending first. The thread sleeps until a rebuild is asked
// for, the retry time of a pending one passes, or the stop.
//
// The loop: status := the starting text, a rebuild asked for; then, whenever one is asked for
// and the retry time has passed since the last attempt, the request is taken and the rebuild
// runs: success sets the connected text (a request that came during the rebuild brings another
// one), failure sets the failed text with the reason and asks again, so it is tried after the
// retry time. Any thread may ask for a rebuild and read the status; one thread at a time starts
// and stops the keeper.
class CJexXForwardingKeeper {
 public:
  // context is passed to rebuild and must outlive the thread.
  CJexXForwardingKeeper(JexXRebuildForwardingWorkers rebuild, void *context,
                        uint32_t retryMillis = kForwardingRebuildRetryMillis);
  CJexXForwardingKeeper(const CJexXForwardingKeeper &) = delete;
  CJexXForwardingKeeper &operator=(const CJexXForwardingKeeper &) = delete;

  // Starts the thread. False with the reason when it cannot start (or runs already).
  [[nodiscard]] bool Start(std::string *error) { return m_Thread.Start(kKeeperThreadName, &ThreadMain, this, error); }
  // Wakes the thread and waits for its end; at once when none runs. Not from the keeper's thread.
  void Stop() { m_Thread.Stop(); }

  // Asks for a rebuild and wakes the keeper.
  void RequestRebuild();
  // Whether a rebuild is asked for and not yet taken.
  bool IsRebuildRequested();
  // The last status text, translated ("" before the start).
  std::string GetStatusText();

 private:
  static constexpr const char *kKeeperThreadName = "ForwardingKeeper";

  static void ThreadMain(void *context, CJexXThread *thread);
  void Run();
  // The request is taken when one is due: true. Otherwise *waitMillis is how long the keeper may
  // sleep before one can be due.
  bool TakeDueRequest(bool attempted, uint64_t lastAttempt, uint32_t *waitMillis);

  const JexXRebuildForwardingWorkers m_Rebuild;
  void *const m_Context;
  const uint32_t m_RetryMillis;
  platform::Mutex m_Mutex;
  bool m_Requested GUARDED_BY(m_Mutex) = false;
  std::string m_Status GUARDED_BY(m_Mutex);
  // Last: it is joined before the rest goes.
  CJexXHelperThread m_Thread;
};
