// Timing of the benchmarks that compare two sides of the same work in one run.
#pragma once

#include <functional>
#include <string>

namespace benchcompare {

// calls runs of work (called with the run's number), in microseconds per call.
double MicrosPerCall(int calls, const std::function<void(int)> &work);

// Runs both sides rounds times, one after the other in each round so that both see the same
// load of the machine, and prints a line: the name (in a column of nameWidth), the best time
// per call of each side and their ratio.
void Compare(const std::string &name, int nameWidth, int rounds, int calls, const std::function<void(int)> &layer,
             const std::function<void(int)> &direct);

// Prints "<program>: <what>" to standard error and ends the process with status 1.
[[noreturn]] void Fail(const char *program, const std::string &what);

}  // namespace benchcompare
