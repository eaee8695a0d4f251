// bench/central_apply: what applying one saved file costs beside git. An
// apply checks the file, records the version before, writes, reads back and
// records the version after, so its floor is the git commits it makes.
//
// A Central history holding 1,000 versions, and one CLAUDE.md saved again
// and again. Each row is the median of --runs runs of writer::apply of a
// one-file plan against `git add` and `git commit` of one file in the same
// repository started bare. Target: at most 3 times the bare commit.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timed_run.h"
#include "cli/daemon/central/history.h"
#include "cli/daemon/central/writer.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  int versions = 1000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--versions") versions = std::max(1, std::atoi(argv[i + 1]));
  }
  test_support::TempDir dir("voro-central-apply");
  Result<fs::path> history = central_history::open(dir.path() / "central");
  if (!history) {
    std::fprintf(stderr, "central_apply: %s\n", history.error().text().c_str());
    return 1;
  }
  const fs::path file = dir.path() / "home/.claude/CLAUDE.md";
  std::printf("central apply: setting up %d versions\n", versions);
  for (int v = 0; v < versions; ++v) {
    write(dir.path() / "home/.claude/rules" / ("r" + std::to_string(v % 50) + ".md"),
          "rule " + std::to_string(v) + "\n");
    central_history::Manifest m;
    m.kind = "op";
    m.label = "Save " + std::to_string(v);
    if (Result<std::string> r = central_history::record(
            *history, {dir.path() / "home/.claude/rules" / ("r" + std::to_string(v % 50) + ".md")}, m);
        !r) {
      std::fprintf(stderr, "central_apply: %s\n", r.error().text().c_str());
      return 1;
    }
  }
  write(file, "# Rules\n");
  const writer::ApplyInput input{dir.path() / "home", dir.path() / "central", *history};
  std::vector<double> ours_ms, bare_ms;
  for (int r = 0; r < runs; ++r) {
    writer::PendingPlan plan;
    plan.edits = {{writer::Write{"# Rules\n\nRun " + std::to_string(r) + ".\n"}, file, std::nullopt,
                   central::Format::Opaque{}, central::Tool::Claude, central::Kind::Instructions}};
    plan.checks = writer::checks_of(plan.edits);
    plan.label = "Save Rules";
    auto start = harness::Clock::now();
    Result<std::string> applied = writer::apply(input, plan);
    ours_ms.push_back(timed_run::ms(harness::Clock::now() - start));
    if (!applied) {
      std::fprintf(stderr, "central_apply: %s\n", applied.error().text().c_str());
      return 1;
    }
    const fs::path bare = *history / "bench.txt";
    write(bare, "run " + std::to_string(r) + "\n");
    double total = 0;
    for (std::vector<std::string> argv : {std::vector<std::string>{"git", "-C", history->string(), "add", "bench.txt"},
                                          std::vector<std::string>{"git", "-C", history->string(), "commit", "-q", "-m",
                                                                   "bench " + std::to_string(r)}}) {
      Result<timed_run::Run> run = timed_run::run_once(argv);
      if (!run) {
        std::fprintf(stderr, "central_apply: %s\n", run.error().text().c_str());
        return 1;
      }
      total += timed_run::ms(run->took);
    }
    bare_ms.push_back(total);
  }
  const double ours = timed_run::median(ours_ms), floor = timed_run::median(bare_ms);
  std::printf("one file, %d versions   apply %7.1f ms   git commit %7.1f ms   ratio %5.2f x   target: at most 3.00 x\n",
              versions, ours, floor, floor > 0 ? ours / floor : 0);
  return 0;
}
