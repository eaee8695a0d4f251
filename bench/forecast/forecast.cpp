// bench/forecast: what a forecast pass costs beside the least git needs for
// the same answers.
//
// A repository of 20,000 tracked files in 200 folders; 8 agents in worktrees
// whose restore points change 40 files each (10 shared by all of them on the
// same line, 30 of their own), and a base branch 5 commits ahead that also
// touches some of the shared files. Measured, each as the median of --runs
// runs into empty private object folders:
//   first pass  forecast_project with an empty memo: 28 agent pairs, 8 base
//               pairs, the changed-file lists and the blob reads;
//   floor       the same git commands with the same inputs, back to back
//               through the runner;
//   unchanged   a pass whose tips did not move (must start no git);
//   on_poll     the poller's hook over the 8 sessions.
// Targets: the first pass within 1.1 x the floor; the unchanged pass and
// on_poll each under 1% of the floor.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/daemon/checkpoint/store.h"
#include "cli/daemon/conflicts/forecast_state.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace cp = vorod::checkpoint;
namespace cf = vorod::conflicts;
using Clock = std::chrono::steady_clock;

constexpr int kAgents = 8;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string file_text(int d, int f, const std::string& second) {
  return "first line of " + std::to_string(d) + "/" + std::to_string(f) + "\n" + second + "\nthird line\n";
}

fs::path file_of(const fs::path& root, int d, int f) {
  return root / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt");
}

// The floor: the git runs a first pass needs, with the pass's own inputs.
double floor_once(const fs::path& project, const fs::path& objects, const std::vector<cf::ForecastTip>& tips,
                  const std::string& base) {
  auto start = Clock::now();
  std::vector<std::string> alternates;
  for (const cf::ForecastTip& t : tips) {
    for (const std::string& a : {t.repo_objects, t.own_objects}) {
      if (std::find(alternates.begin(), alternates.end(), a) == alternates.end()) alternates.push_back(a);
    }
  }
  runner::Command head = cf::git_command(project, objects, {});
  head.args.insert(head.args.end(), {"symbolic-ref", "--short", "HEAD"});
  (void)runner::run(head);
  runner::Command rev = cf::git_command(project, objects, {});
  rev.args.insert(rev.args.end(), {"rev-parse", "--verify", "-q", "--end-of-options", "main"});
  (void)runner::run(rev);
  std::vector<cf::MergePair> pairs;
  for (std::size_t i = 0; i < tips.size(); ++i) {
    for (std::size_t j = i + 1; j < tips.size(); ++j) pairs.push_back({tips[i].commit, tips[j].commit});
  }
  for (const cf::ForecastTip& t : tips) pairs.push_back({t.commit, base});
  auto outcomes = cf::merge_tree(project, objects, alternates, pairs);
  if (!outcomes) {
    std::fprintf(stderr, "floor: %s\n", outcomes.error().text().c_str());
    return 0;
  }
  std::vector<cf::BlobRequest> requests;
  for (const cf::MergeOutcome& o : *outcomes) {
    for (const cf::ConflictedPath& p : o.files) {
      if ((p.stages & cf::kStage2) && (p.stages & cf::kStage3)) requests.push_back({o.tree, p.path});
    }
  }
  (void)cf::read_blobs(project, objects, alternates, requests);
  for (const cf::ForecastTip& t : tips) {
    runner::Command mb = cf::git_command(project, objects, {t.repo_objects, t.own_objects});
    mb.args.insert(mb.args.end(), {"merge-base", t.commit, base});
    auto merge_base = cf::git_text(mb);
    if (!merge_base) continue;
    runner::Command diff = cf::git_command(project, objects, {t.repo_objects, t.own_objects});
    diff.args.insert(diff.args.end(), {"diff", "--name-only", "-z", "--no-renames", *merge_base, t.commit});
    (void)runner::run(diff);
  }
  return ms_since(start);
}

void reset_caches() {
  cf::ForecastState& st = cf::state();
  std::lock_guard<std::mutex> lock(st.mu);
  st.conflicts.clear();
  st.bases.clear();
  st.changed.clear();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  test_support::TempHome home;
  test_support::GitRepo repo;
  std::printf("forecast: setting up 20,000 tracked files, 8 worktrees, a base 5 commits ahead\n");
  for (int d = 0; d < 200; ++d) {
    for (int f = 0; f < 100; ++f) write(file_of(repo.path(), d, f), file_text(d, f, "second line"));
  }
  repo.commit("many files");

  auto state = std::make_shared<vorod::DaemonState>();
  std::vector<fs::path> folders;
  for (int k = 0; k < kAgents; ++k) {
    const fs::path where = repo.add_worktree("w" + std::to_string(k));
    folders.push_back(where);
    for (int f = 0; f < 10; ++f) write(file_of(where, 0, f), file_text(0, f, "agent " + std::to_string(k)));
    for (int f = 0; f < 30; ++f) write(file_of(where, 10 + k * 2 + f / 20, f % 20 + 50), "own work\n");
  }
  for (int c = 0; c < 5; ++c) {
    write(file_of(repo.path(), 0, c), file_text(0, c, "base " + std::to_string(c)));
    write(file_of(repo.path(), 100 + c, 0), "base only\n");
    repo.commit("base " + std::to_string(c));
  }
  std::string base = repo.git({"rev-parse", "HEAD"});
  while (!base.empty() && std::isspace(static_cast<unsigned char>(base.back()))) base.pop_back();

  cf::start(state);
  for (int i = 0; i < 200 && !cf::forecast_on(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!cf::forecast_on()) {
    std::fprintf(stderr, "forecast: git is too old for the forecast\n");
    return 1;
  }

  std::vector<cf::ForecastTip> tips;
  std::vector<proto::SessionInfo> infos;
  cf::DueTable due;
  for (int k = 0; k < kAgents; ++k) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::Claude;
    info.cwd = folders[k];
    info.project = repo.path();
    info.worktree = proto::Worktree{repo.path(), folders[k], "w" + std::to_string(k), std::string("main")};
    info.git = proto::GitInfo{};
    info.git->base_behind = 5;
    info.status = proto::Status::Working;
    vorod::insert_session(*state, std::make_shared<vorod::Session>(info));
    infos.push_back(info);
    auto opened = cp::open_repo(folders[k], cp::store_dir(info.id));
    if (!opened) return 1;
    auto point = cp::write_restore_point(*opened, std::nullopt);
    if (!point) return 1;
    cp::ForecastSnapshot s = cp::forecast_snapshot(info.id, *opened, point->commit);
    cf::ForecastTip tip{s.top, s.objects.string(), s.store.string(), s.commit, s.session, s.created};
    tips.push_back(tip);
    cf::handle(*state, due, cf::Tip{tip}, Clock::now());
  }

  std::vector<double> pass_ms, floor_ms, unchanged_ms, poll_ms;
  std::uint32_t jobs = 0;
  std::size_t found = 0;
  for (int r = 0; r < runs; ++r) {
    std::error_code ec;
    fs::remove_all(paths::conflicts_dir(), ec);
    const fs::path floor_objects = home.path() / ("floor" + std::to_string(r)) / "objects";
    floor_ms.push_back(floor_once(repo.path(), floor_objects, tips, base));
    reset_caches();
    cf::Memo memo;
    auto start = Clock::now();
    jobs = cf::forecast_project(*state, repo.path(), memo);
    pass_ms.push_back(ms_since(start));
    found = cf::snapshot().size();
    start = Clock::now();
    const std::uint32_t again = cf::forecast_project(*state, repo.path(), memo);
    unchanged_ms.push_back(ms_since(start));
    if (again != 0) std::fprintf(stderr, "unchanged: %u merges simulated again\n", again);
    start = Clock::now();
    cf::on_poll(infos, {}, {});
    poll_ms.push_back(ms_since(start));
  }
  const double pass = median(pass_ms), floor = median(floor_ms);
  const double unchanged = median(unchanged_ms), poll = median(poll_ms);
  std::printf("first pass     median %8.1f ms over %d runs (%u merges, %zu conflicts)\n", pass, runs, jobs, found);
  std::printf("floor          median %8.1f ms (the same git runs back to back)\n", floor);
  std::printf("ratio          %8.3f x   target: within 1.1 x\n", floor > 0 ? pass / floor : 0);
  std::printf("unchanged pass median %8.3f ms = %6.3f%% of the floor   target: under 1%%\n", unchanged,
              floor > 0 ? 100 * unchanged / floor : 0);
  std::printf("on_poll        median %8.3f ms = %6.3f%% of the floor   target: under 1%%\n", poll,
              floor > 0 ? 100 * poll / floor : 0);
  std::fflush(stdout);
  std::_Exit(0);  // the forecast thread runs for the life of the process
}
