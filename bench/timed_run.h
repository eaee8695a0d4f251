// bench/timed_run.h: one timed run of a command as a user's terminal runs it
// (its output read to the end), and the median and quantiles the rows compare.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench/harness.h"
#include "core/result.h"

namespace timed_run {

struct Run {
  harness::Clock::duration took{};
  int status = 0;
  std::string out;
};

// Runs argv[0] (looked up on PATH) with standard input from `input` when
// given (it must fit a pipe's buffer) or the null device, standard error to
// the null device. Fails when it cannot start or does not exit 0.
Result<Run> run_once(const std::vector<std::string>& argv, const std::string* input = nullptr);

double ms(harness::Clock::duration d);
double median(std::vector<double> values);
// The value that the share `q` (0 to 1) of `values` stays under: the one at
// that place once they are sorted; 0 for none.
double quantile(std::vector<double> values, double q);

// The median time, in ms, of `runs` runs of `work`.
template <class Work>
double median_ms(int runs, Work work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = harness::Clock::now();
    work();
    times.push_back(ms(harness::Clock::now() - start));
  }
  return median(std::move(times));
}

}  // namespace timed_run
