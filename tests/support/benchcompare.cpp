/*
 * Times two callables side by side for benchmarks. MicrosPerCall averages steady-clock time over a
 * number of calls. Compare alternates the two sides over several rounds and keeps each side's
 * fastest. Fail reports an error and exits.
 */
#include "tests/support/benchcompare.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace benchcompare {

double MicrosPerCall(int calls, const std::function<void(int)> &work) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) work(i);
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return took.count() / calls;
}

void Compare(const std::string &name, int nameWidth, int rounds, int calls, const std::function<void(int)> &layer,
             const std::function<void(int)> &direct) {
  double bestLayer = 0, bestDirect = 0;
  for (int round = 0; round < rounds; ++round) {
    const double layerTime = MicrosPerCall(calls, layer);
    const double directTime = MicrosPerCall(calls, direct);
    // The first round seeds both bests, so the starting zeros never win; later rounds keep only a
    // faster time.
    if (round == 0 || layerTime < bestLayer) bestLayer = layerTime;
    if (round == 0 || directTime < bestDirect) bestDirect = directTime;
  }
  // The ratio is layer over direct: 12.0 against 8.0 prints 1.50, so above 1 means the layer is
  // slower.
  std::printf("%-*s %10.1f %10.1f %7.2f\n", nameWidth, name.c_str(), bestLayer, bestDirect, bestLayer / bestDirect);
}

void Fail(const char *program, const std::string &what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::exit(1);
}

}  // namespace benchcompare
