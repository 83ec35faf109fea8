// Figures of running processes and of timed samples, for the benchmarks: memory fields of
// /proc, and the median and tail of a set of samples.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace procstats {

// A field of /proc/PID/<file> (status, smaps_rollup) in KiB; 0 when missing.
uint64_t ProcKiB(pid_t pid, const char *file, const std::string &field);

struct Percentiles {
  double median;
  double p90;
  double max;
};

// The median, the 90th percentile and the largest of the samples (not empty).
Percentiles Summarize(std::vector<double> samples);

}  // namespace procstats
