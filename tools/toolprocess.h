// The process of a tool that serves until it is told to stop.
#pragma once

#include <functional>
#include <string>

// The exit code of a serving tool whose service could not start.
inline constexpr int kToolExitNotStarted = 1;

// Blocks the stop signals, prepares the process as the system's programs do and starts the
// library as the application skeleton does. Main thread, before any other thread; failures go
// to standard error.
void StartServingProcess();
// When the service started: waits for SIGTERM or SIGINT, runs stop, waits for the library's
// threads and returns 0. Otherwise writes "PROGRAM: ERROR" to standard error and returns
// kToolExitNotStarted. Main thread, after StartServingProcess.
int ServeUntilStopped(const char *program, bool started, const std::string &error, const std::function<void()> &stop);
