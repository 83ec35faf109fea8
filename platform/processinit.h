// Process-wide settings every program makes before it does anything else.
#pragma once

#include <string>

namespace platform {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread. Threads started afterwards inherit
// the mask, so these signals stay pending until the main thread's message loop takes them
// from its signalfd (see messagequeue.h). Call on the main thread before any thread starts.
// Returns false with the reason in *error when the mask cannot be set.
[[nodiscard]] bool BlockStopSignals(std::string *error);

// SIGPIPE ignored (a write to a closed socket or pipe fails with EPIPE instead of ending
// the process), umask 027, the soft RLIMIT_NOFILE raised to the hard limit, and the heap's
// limits fixed (ReturnLargeBlocks).
// Does every step even when one fails; returns false with the reasons in *error then.
// Main thread, before any thread starts.
[[nodiscard]] bool InitProcess(std::string *error);

}  // namespace platform
