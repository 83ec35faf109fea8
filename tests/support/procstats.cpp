/*
 * Reads memory fields from /proc status-style files, and reduces a set of samples to its median,
 * 90th percentile and maximum.
 */
#include "tests/support/procstats.h"

#include <algorithm>
#include <fstream>

namespace procstats {

uint64_t ProcKiB(pid_t pid, const char *file, const std::string &field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

Percentiles Summarize(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  // With 10 sorted samples, index 5 is the median and index 9 is both p90 and max.
  return {samples[samples.size() / 2], samples[samples.size() * 9 / 10], samples.back()};
}

}  // namespace procstats
