// bench/restore_point: what a restore point costs at a turn end, beside the
// least git itself needs for the same work.
//
// A repository of 20,000 tracked files in 200 folders, 50 of them changed and
// 10 untracked files new. Measured, each as the median of --runs runs into a
// fresh private object folder:
//   restore point  write_restore_point with no parent;
//   floor          a copy of the project's index, `git add -u` and
//                  `git write-tree` into a private object folder;
//   unchanged      a second point with nothing changed (must write no object).
// Then a folder of 100,000 untracked files, whose listing is cut short.
// Targets: at most 1.5 times the floor; an unchanged folder at most half the
// floor; the large folder under 2 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/checkpoint/store.h"
#include "core/runner.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace cp = vorod::checkpoint;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::size_t count_files(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) ++n;
  }
  return n;
}

bool git_ok(runner::Command c) {
  auto done = runner::run(c);
  return done && done->code == 0;
}

// The floor: what git needs for the same tree with a private index.
double floor_once(const cp::RepoPaths& repo, const fs::path& store) {
  const fs::path index = store / "floor-index";
  auto start = Clock::now();
  fs::copy_file(fs::path(repo.top) / ".git" / "index", index, fs::copy_options::overwrite_existing);
  cp::RepoPaths priv = repo;
  priv.store = store;
  for (std::vector<std::string> args : {std::vector<std::string>{"add", "-u"}, std::vector<std::string>{"write-tree"}}) {
    runner::Command c = cp::store_command(priv);
    c.env->emplace_back("GIT_INDEX_FILE", index.string());
    c.args.insert(c.args.end(), args.begin(), args.end());
    if (!git_ok(c)) std::fprintf(stderr, "floor: git %s failed\n", args[0].c_str());
  }
  double ms = ms_since(start);
  fs::remove(index);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  test_support::TempHome home;
  test_support::GitRepo repo;
  std::printf("restore point: setting up 20,000 tracked files in 200 folders\n");
  for (int d = 0; d < 200; ++d) {
    for (int f = 0; f < 100; ++f) {
      write(repo.path() / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt"),
            "line of folder " + std::to_string(d) + " file " + std::to_string(f) + "\n");
    }
  }
  repo.commit("many files");
  for (int i = 0; i < 50; ++i) write(repo.path() / ("dir" + std::to_string(i * 4)) / "file7.txt", "changed\n");
  for (int i = 0; i < 10; ++i) write(repo.path() / ("new" + std::to_string(i) + ".txt"), "new\n");

  std::vector<double> point_ms, floor_ms;
  std::optional<cp::RestorePoint> last;
  std::optional<cp::RepoPaths> opened;
  for (int r = 0; r < runs; ++r) {
    const fs::path store = home.path() / ("store" + std::to_string(r));
    Result<cp::RepoPaths> paths = cp::open_repo(repo.path(), store);
    if (!paths) {
      std::fprintf(stderr, "restore point: %s\n", paths.error().text().c_str());
      return 1;
    }
    auto start = Clock::now();
    Result<cp::RestorePoint> point = cp::write_restore_point(*paths, std::nullopt);
    point_ms.push_back(ms_since(start));
    if (!point) {
      std::fprintf(stderr, "restore point: %s\n", point.error().text().c_str());
      return 1;
    }
    last = *point;
    opened = *paths;
    const fs::path floor_store = home.path() / ("floor" + std::to_string(r));
    fs::create_directories(floor_store);
    floor_ms.push_back(floor_once(*paths, floor_store));
  }
  const std::size_t objects_before = count_files(opened->store);
  std::vector<double> unchanged_ms;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    Result<cp::RestorePoint> again = cp::write_restore_point(*opened, last);
    unchanged_ms.push_back(ms_since(start));
    if (!again || again->commit != last->commit) std::fprintf(stderr, "unchanged: a new point was written\n");
  }
  const std::size_t objects_after = count_files(opened->store);

  const double point = median(point_ms), floor = median(floor_ms), unchanged = median(unchanged_ms);
  const double ratio = floor > 0 ? point / floor : 0, unchanged_ratio = floor > 0 ? unchanged / floor : 0;
  std::printf("restore point  median %7.1f ms over %d runs (50 changed, 10 untracked new)\n", point, runs);
  std::printf("floor          median %7.1f ms (index copy, add -u, write-tree)\n", floor);
  std::printf("ratio          %7.2f x   target: at most 1.5 x the floor   %s\n", ratio, harness::verdict(ratio <= 1.5));
  std::printf("unchanged      median %7.1f ms, objects written: %zu\n", unchanged, objects_after - objects_before);
  std::printf("unchanged ratio %6.2f x   target: at most 0.5 x the floor   %s\n", unchanged_ratio,
              harness::verdict(unchanged_ratio <= 0.5 && objects_after == objects_before));

  test_support::GitRepo wide;
  std::printf("restore point: setting up 100,000 untracked files\n");
  for (int d = 0; d < 100; ++d) {
    const fs::path dir = wide.path() / ("u" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 1000; ++f) std::ofstream(dir / ("f" + std::to_string(f))) << "u";
  }
  Result<cp::RepoPaths> wide_paths = cp::open_repo(wide.path(), home.path() / "wide-store");
  if (!wide_paths) return 1;
  auto start = Clock::now();
  Result<cp::RestorePoint> wide_point = cp::write_restore_point(*wide_paths, std::nullopt);
  const double wide_ms = ms_since(start);
  const bool wide_cut = wide_point && wide_point->cut;
  std::printf("100,000 untracked  %7.1f ms, listing cut: %s   target: under 2000 ms   %s\n", wide_ms,
              wide_cut ? "yes" : "no", harness::verdict(wide_ms < 2000 && wide_cut));
  return 0;
}
