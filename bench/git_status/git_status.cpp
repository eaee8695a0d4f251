// bench/git_status: what git::status adds to git itself. The project poller
// reads the status of every session's folder every 3 seconds, so the reader
// must cost no more than the git commands it runs.
//
// A linked worktree of a repository of 20,000 tracked files in 200 folders,
// read clean and then with 50 files changed and 20 untracked files new.
// Each row is the median of --runs runs of git::status against the same git
// commands started bare with their output read to the end (status; with
// changes also `diff HEAD --numstat` and the untracked listing).
// Target: at most 1.1 times the bare commands.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timed_run.h"
#include "core/git.h"
#include "tests/support/git_repo.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::vector<std::string> git_args(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", folder.string()});
  return args;
}

// Medians of git::status and of the bare commands, interleaved run by run
// so that a change of load hits both alike.
bool measure(const char* label, const fs::path& folder, bool changed, int runs) {
  std::vector<std::vector<std::string>> bare = {
      git_args(folder, {"status", "--porcelain=v2", "--branch", "--untracked-files=normal"})};
  if (changed) {
    bare.push_back(git_args(folder, {"diff", "HEAD", "--numstat"}));
    bare.push_back(git_args(folder, {"ls-files", "--others", "--exclude-standard", "-z"}));
  }
  std::vector<double> ours_ms, bare_ms;
  for (int r = 0; r < runs; ++r) {
    auto start = harness::Clock::now();
    std::optional<proto::GitInfo> info = git::status(folder);
    ours_ms.push_back(timed_run::ms(harness::Clock::now() - start));
    if (!info || (info->changed_files > 0) != changed) {
      std::fprintf(stderr, "git_status: %s: unexpected status\n", label);
      return false;
    }
    double total = 0;
    for (const std::vector<std::string>& argv : bare) {
      Result<timed_run::Run> run = timed_run::run_once(argv);
      if (!run) {
        std::fprintf(stderr, "git_status: %s\n", run.error().text().c_str());
        return false;
      }
      total += timed_run::ms(run->took);
    }
    bare_ms.push_back(total);
  }
  const double ours = timed_run::median(ours_ms), floor = timed_run::median(bare_ms);
  std::printf("%-14s git::status %7.1f ms   bare git %7.1f ms   ratio %5.2f x   target: at most 1.10 x\n", label,
              ours, floor, floor > 0 ? ours / floor : 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  // The bare commands run with what git::command sets for git.
  ::setenv("GIT_OPTIONAL_LOCKS", "0", 1);
  ::setenv("LC_ALL", "C", 1);
  test_support::GitRepo repo;
  std::printf("git status: setting up 20,000 tracked files in 200 folders\n");
  for (int d = 0; d < 200; ++d) {
    for (int f = 0; f < 100; ++f) {
      write(repo.path() / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt"),
            "line of folder " + std::to_string(d) + " file " + std::to_string(f) + "\n");
    }
  }
  repo.commit("many files");
  const fs::path worktree = repo.add_worktree("agent");
  if (!measure("clean", worktree, false, runs)) return 1;
  for (int i = 0; i < 50; ++i) write(worktree / ("dir" + std::to_string(i * 4)) / "file7.txt", "changed\nand more\n");
  for (int i = 0; i < 20; ++i) write(worktree / ("new" + std::to_string(i) + ".txt"), "new\nlines\n");
  if (!measure("50 changed", worktree, true, runs)) return 1;
  return 0;
}
