// bench/services: what the services overview and the composer's file
// suggestions cost the daemon.
//
// 1. The overview of 50 portals beside that of 5: at most 12x, so it grows
//    with the portals and no faster.
// 2. A publish that finds nothing changed beside building the overview: at
//    most 1.5x, so the comparison costs little next to the build.
// 3. Listing a repository of 30,000 files beside `git ls-files -z` alone: at
//    most 1.3x, so the daemon adds little to git's own work.
//
// Medians of --runs runs (15 by default), the two sizes of the overview and
// the listing beside git taken in turns; PASS or MISS per row.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/daemon/files/files.h"
#include "cli/daemon/portals/portals.h"
#include "cli/daemon/services/overview.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

void projects(const fs::path& root, int count) {
  for (int i = 0; i < count; ++i) {
    const fs::path folder = root / ("app-" + std::to_string(i));
    fs::create_directories(folder / ".voro");
    std::ofstream(folder / "package.json") << R"({"scripts":{"dev":"vite"}})";
    if (!portals::open(folder)) std::abort();
  }
}

void git(const fs::path& repo, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", repo.string()});
  Result<runner::Finished> ran = runner::run(runner::Command{"git", std::move(args)});
  if (!ran || ran->code != 0) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "services [--runs N]")) {
    return 2;
  }
  std::printf("services: the services overview and project files (medians of %d runs)\n", runs);
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  // One overview takes microseconds: each timed sample is a batch of them, so
  // the machine's moments and the clock's grain weigh little.
  constexpr int kBatch = 100;
  const auto overviews = [&] {
    for (int i = 0; i < kBatch; ++i) (void)services::overview(*state);
  };
  // The two sizes live in two homes, and each turn times one batch of each,
  // so that the machine's changes of speed over the run fall on both; the
  // row is the median of the turns' ratios.
  test_support::TempHome home;
  test_support::TempDir small_home{"voro-home"};
  test_support::TempDir large_home{"voro-home"};
  for (const auto& [at, count] : {std::pair{&small_home, 5}, std::pair{&large_home, 50}}) {
    test_support::ScopedEnv env("VORO_HOME", at->path().string());
    portals::reload();
    projects(at->path() / "p", count);
  }
  // One batch in `at`, its portals loaded before the clock starts.
  const auto batch_in = [&](const test_support::TempDir& at) {
    test_support::ScopedEnv env("VORO_HOME", at.path().string());
    portals::reload();
    (void)services::overview(*state);
    const auto start = harness::Clock::now();
    overviews();
    return harness::seconds(harness::Clock::now() - start) / kBatch;
  };
  (void)batch_in(small_home);
  (void)batch_in(large_home);
  std::vector<double> fives, fifties, ratios;
  for (int i = 0; i < runs; ++i) {
    fifties.push_back(batch_in(large_home));
    fives.push_back(batch_in(small_home));
    ratios.push_back(fifties.back() / fives.back());
  }
  const double fifty = timed_run::median(fifties);
  harness::time_row("overview of 50 portals vs of 5", {fifty, timed_run::median(fives), timed_run::median(ratios)},
                    12.0);
  {
    test_support::ScopedEnv env("VORO_HOME", large_home.path().string());
    portals::reload();
    services::publish(*state);
    const double quiet = harness::median_seconds(runs, [&] {
                           for (int i = 0; i < kBatch; ++i) services::publish(*state);
                         }) /
                         kBatch;
    harness::time_row("a publish sending nothing vs building the overview", quiet, fifty, 1.5);
  }
  portals::reload();

  test_support::TempDir dir{"voro-bench-files"};
  const fs::path repo = dir.path() / "repo";
  for (int i = 0; i < 30000; ++i) {
    const fs::path file = repo / ("pkg" + std::to_string(i % 300)) / ("src" + std::to_string(i % 7)) /
                          ("file_" + std::to_string(i) + ".ts");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  git(repo, {"init", "-q"});
  git(repo, {"add", "-A"});
  // In turns, after a warm-up of each, judged by the ratio within each turn.
  const auto plain = [&] {
    Result<runner::Finished> ran = runner::run(
        runner::Command{"git", {"-C", repo.string(), "ls-files", "-z", "--cached", "--others", "--exclude-standard"}});
    if (!ran || ran->out.empty()) std::abort();
  };
  const auto listed = [&] {
    if (files::list_files(repo).size() != 30000) std::abort();
  };
  plain();
  listed();
  harness::time_row("listing 30,000 files vs git ls-files alone", harness::alternating_medians(runs, listed, plain),
                    1.3);
  return 0;
}
