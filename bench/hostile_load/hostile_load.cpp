// The daemon's resident memory under hostile load: a caller it cannot name
// (no terminal anywhere up its chain) sends runs of sampled well-formed
// requests of every kind, over connections of sampled kinds and lengths.
// Nearly all are refused; what is refused must leave nothing behind, so the
// daemon's memory after each run is measured against its memory after a
// first short run, which touches what every later run uses (and shown beside
// its memory once started, before any request).
//
//   hostile_load [--voro PATH] [--runs N] [--requests N]
#include <cstdio>
#include <optional>
#include <string>

#include "bench/harness.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/request_fuzz.h"
#include "tests/support/temp_home.h"

namespace {

// The daemon's memory after every run, over its memory once warm: a daemon
// that has answered nothing yet has not touched its request path (the
// connection threads' stacks, the allocator's arenas, the message tables).
constexpr double kTarget = 1.5;
// A first short run touches what every later one uses (threads, tables).
constexpr std::uint64_t kWarmRequests = 20000;

struct Options {
  std::optional<std::string> voro;
  int runs = 2;
  int requests = 3'000'000;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!harness::parse_flags(argc, argv,
                            {{"--voro", [&](const std::string& v) { o.voro = v; }},
                             {"--runs", [&](const std::string& v) { o.runs = harness::at_least(v, 1); }},
                             {"--requests", [&](const std::string& v) { o.requests = harness::at_least(v, 1); }}},
                            "hostile_load [--voro PATH] [--runs N] [--requests N]")) {
    return 2;
  }
  harness::catch_interrupts();
  Result<std::filesystem::path> voro = harness::voro_binary(o.voro);
  if (!voro) {
    std::fprintf(stderr, "hostile_load: %s\n", voro.error().text().c_str());
    return 1;
  }
  test_support::TempHome home;
  const std::filesystem::path aimed = home.path() / "fuzzed";
  std::filesystem::create_directories(aimed);
  Result<test_support::DaemonLauncher> daemon = test_support::DaemonLauncher::start(*voro);
  if (!daemon) {
    std::fprintf(stderr, "hostile_load: %s\n", daemon.error().text().c_str());
    return 1;
  }
  std::printf("== hostile load: %d runs of %d sampled requests from an unknown caller\n", o.runs, o.requests);
  std::optional<std::uint64_t> started = test_support::resident_kib(daemon->pid());
  Result<test_support::FuzzReport> warm = test_support::fuzz_as_unknown(daemon->socket(), aimed, 1, kWarmRequests);
  std::optional<std::uint64_t> warmed = test_support::resident_kib(daemon->pid());
  if (!started || !warm || !warmed) {
    std::fprintf(stderr, "hostile_load: the warm-up failed: %s\n",
                 !warm ? warm.error().text().c_str() : "the daemon's memory could not be read");
    return 1;
  }
  std::printf("started %8.1f MiB, warm %8.1f MiB\n", *started / 1024.0, *warmed / 1024.0);
  bool met = true;
  double worst = 0;
  for (int run = 1; run <= o.runs && !harness::interrupted(); ++run) {
    const harness::Clock::time_point begun = harness::Clock::now();
    const std::uint64_t seed = 1'000'000'000ull * static_cast<std::uint64_t>(run);
    Result<test_support::FuzzReport> fuzzed =
        test_support::fuzz_as_unknown(daemon->socket(), aimed, seed, static_cast<std::uint64_t>(o.requests));
    if (!fuzzed) {
      std::fprintf(stderr, "hostile_load: run %d: %s\n%s\n", run, fuzzed.error().text().c_str(), daemon->log().c_str());
      return 1;
    }
    std::optional<std::uint64_t> after = test_support::resident_kib(daemon->pid());
    if (!after) {
      std::fprintf(stderr, "hostile_load: run %d: the daemon is gone\n%s\n", run, daemon->log().c_str());
      return 1;
    }
    const double ratio = static_cast<double>(*after) / static_cast<double>(*warmed);
    worst = std::max(worst, ratio);
    met = met && ratio <= kTarget;
    std::printf("run %d   %8.1f MiB (%.2f x of warm, %.2f x of started) after %llu requests, %llu answers, %llu connections in %.1f s\n", run,
                *after / 1024.0, ratio, static_cast<double>(*after) / static_cast<double>(*started),
                static_cast<unsigned long long>(fuzzed->sent),
                static_cast<unsigned long long>(fuzzed->answers), static_cast<unsigned long long>(fuzzed->connections),
                harness::seconds(harness::Clock::now() - begun));
  }
  std::printf("hostile load ratio %.2f x (after the worst run, of the warm daemon; target <= %.2f) %s\n", worst, kTarget,
              harness::verdict(met));
  (void)daemon->stop();
  return 0;
}
