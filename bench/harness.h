// bench/harness.h: what the end-to-end benchmark programs share: stopping
// cleanly on Ctrl-C, polling for a condition, finding the built voro, and
// printing results beside their targets.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace harness {

using Clock = std::chrono::steady_clock;

// Makes SIGINT, SIGTERM and SIGHUP set the interrupted flag instead of
// ending the program, so that every leg unwinds and cleans up.
void catch_interrupts();
bool interrupted();

// Calls `check` every `every` until it gives true (returns the time it first
// did, measured right after that call) or an error, or until `timeout`
// passes or an interrupt comes (errors naming `what`).
Result<Clock::time_point> poll_until(const std::string& what, std::chrono::milliseconds every,
                                     std::chrono::milliseconds timeout, const std::function<Result<bool>()>& check);

// The voro program: `given` when set, else build/voro beside this program's
// folder (bench/ in the build tree), else voro in the same folder.
Result<std::filesystem::path> voro_binary(const std::optional<std::string>& given);

// One command-line option with a value ("--runs 3"). `set` stores it; it may
// throw std::invalid_argument or std::out_of_range (std::stoi does) to refuse it.
struct Flag {
  const char* name;
  std::function<void(const std::string& value)> set;
};
// Applies every "--name value" pair of argv. On anything else, or a refused
// value, prints "usage: " + `usage` and returns false.
bool parse_flags(int argc, char** argv, const std::vector<Flag>& flags, const char* usage);
// A number of at least `least`; throws as std::stoi does.
int at_least(const std::string& value, int least);

double seconds(Clock::duration d);
// The median time of `runs` calls of `fn` in seconds, after one call that warms up.
template <class Fn>
double median_seconds(int runs, Fn fn) {
  fn();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(seconds(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}
// The median times in seconds of `runs` calls of `ours` and of `floor`,
// called in turn (ours, floor, ours, ...) so that a busy moment of the
// machine falls on both legs alike; no warm-up call. `ratio` is the median
// of ours over floor within each turn, which a change of the machine's
// speed between turns leaves alone.
struct Medians {
  double ours = 0;
  double floor = 0;
  double ratio = 0;
};
template <class Ours, class Floor>
Medians alternating_medians(int runs, Ours ours, Floor floor) {
  std::vector<double> a, b, ratios;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    ours();
    a.push_back(seconds(Clock::now() - start));
    start = Clock::now();
    floor();
    b.push_back(seconds(Clock::now() - start));
    ratios.push_back(b.back() > 0 ? a.back() / b.back() : 0);
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::sort(ratios.begin(), ratios.end());
  return {a[a.size() / 2], b[b.size() / 2], ratios[ratios.size() / 2]};
}
double mib_per_second(std::size_t bytes, Clock::duration d);
// `text` as one word of a POSIX shell command line, in single quotes.
std::string quoted(const std::string& text);

// For a program that runs as a session's program: leaves `text` in the file
// `out` whole (a reader never sees half of it), then waits for the benchmark
// to end the session.
[[noreturn]] void leave_results(const std::string& out, const std::string& text);
// "PASS" or "MISS".
const char* verdict(bool met);

// Runs `argv` (found on PATH) with standard input from `in` (none when
// empty), standard output to `out` and standard error to /dev/null, with
// `env` set over ours; its exit status, -1 when it did not exit.
int run_to_file(const std::vector<std::string>& argv, const std::filesystem::path& in,
                const std::filesystem::path& out, const std::vector<std::pair<std::string, std::string>>& env = {});
// Runs `argv` as run_to_file does for `length` (or until interrupted), then
// ends it with SIGTERM and waits for it.
void run_for(const std::vector<std::string>& argv, const std::filesystem::path& out,
             const std::vector<std::pair<std::string, std::string>>& env, Clock::duration length);
// One result row: `ours` beside `floor` (both seconds, shown in ms), their
// ratio against the highest allowed, and PASS or MISS. True when met.
bool time_row(const char* what, double ours, double floor, double goal);
// The same with the medians of legs taken in turn, judged by their ratio
// within each turn.
bool time_row(const char* what, const Medians& legs, double goal);
// A file's whole bytes; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

}  // namespace harness
