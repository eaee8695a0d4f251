// The culprit finder's road through worktrees, on real git: an agent working
// in a linked worktree counts as having changed what its branch changed, as
// the conflict forecast knows it from the agent's restore points.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/checkpoint/store.h"
#include "cli/daemon/conflicts/forecast_state.h"
#include "cli/daemon/culprit/culprit.h"
#include "cli/daemon/session/session.h"
#include "core/procs.h"
#include "core/times.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace cf = vorod::conflicts;
namespace cp = vorod::culprit;
namespace ck = vorod::checkpoint;

struct Worktrees {
  test_support::TempHome home;
  test_support::GitRepo repo;
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  cf::DueTable due;
  std::uint64_t t = times::now_ms() + 3'600'000;  // ahead of the wall clock, so event times drive

  Worktrees() {
    repo.write("src/App.tsx", "export function App() {}\n");
    repo.write("src/util.ts", "export const x = 1;\n");
    repo.commit("base");
  }
  ~Worktrees() {
    std::lock_guard<std::mutex> lock(cf::state().mu);
    cf::state().tips.clear();
    cf::state().bases.clear();
  }

  // An idle agent working in `where`, a worktree of the repository on `branch`.
  proto::SessionId add(const std::string& name, const fs::path& where, const std::string& branch) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::Claude;
    info.name = name;
    info.cwd = where;
    info.project = repo.path();
    info.worktree = proto::Worktree{repo.path(), where, branch, std::string("main")};
    info.status = proto::Status::Idle;
    vorod::insert_session(*state, std::make_shared<vorod::Session>(info));
    return info.id;
  }

  // A restore point of the agent's folder, handed to the forecast the way
  // the restore-point worker does after a turn.
  void tip(const proto::SessionId& id, const fs::path& where) {
    auto opened = ck::open_repo(where, ck::store_dir(id));
    ASSERT_TRUE(opened) << opened.error().text();
    auto point = ck::write_restore_point(*opened, std::nullopt);
    ASSERT_TRUE(point) << point.error().text();
    ck::ForecastSnapshot s = ck::forecast_snapshot(id, *opened, point->commit);
    cf::handle(*state, due, cf::Tip{{s.top, s.objects.string(), s.store.string(), s.commit, s.session, s.created}},
               cf::Clock::now());
  }

  bool error(const std::string& line, const fs::path& file, std::uint64_t at) {
    cp::CulpritEvent e;
    e.text = line;
    e.frames.push_back({file.string(), "src/App.tsx", std::nullopt, 3});
    e.origin = cp::ServiceOrigin{"web", "npm run dev"};
    e.time = at;
    return cp::find_culprit(*state, std::move(e));
  }

  // The open questions about this repository.
  std::vector<intel::Suggestion> cards() const {
    std::vector<intel::Suggestion> out;
    for (intel::Suggestion& c : cp::cards()) {
      if (c.project == repo.path()) out.push_back(std::move(c));
    }
    return out;
  }
};

TEST(CulpritWorktree, AnAgentIsFoundThroughWhatItsBranchChanged) {
  Worktrees w;
  const fs::path wa = procs::resolve_path(w.repo.add_worktree("a"));
  const fs::path wb = procs::resolve_path(w.repo.add_worktree("b"));
  const proto::SessionId a = w.add("A", wa, "a");
  const proto::SessionId b = w.add("B", wb, "b");
  {
    std::ofstream(wa / "src/App.tsx") << "export function App() { return x.y; }\n";
  }
  {
    std::ofstream(wb / "src/util.ts") << "export const x = 2;\n";
  }
  w.tip(a, wa);
  w.tip(b, wb);

  // App.tsx of A's worktree: only A's branch changed it; nobody recorded a touch.
  ASSERT_TRUE(w.error("TypeError: x is undefined", wa / "src/App.tsx", w.t));
  std::vector<intel::Suggestion> cards = w.cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].owner, a);
  EXPECT_EQ(cards[0].title, "TypeError in App.tsx: send it to the agent A?");

  // App.tsx of B's worktree: B's branch left it alone, so nobody is asked.
  EXPECT_FALSE(w.error("RangeError: y is out of range", wb / "src/App.tsx", w.t + 20'000));
  // A worktree's file that its branch did not change names nobody either.
  EXPECT_FALSE(w.error("SyntaxError: z is unexpected", wb / "src/README", w.t + 40'000));
  EXPECT_EQ(w.cards().size(), 1u);
}

TEST(CulpritWorktree, TwoAgentsOfOneWorktreeTieAndARecordedTouchBeatsTheBranch) {
  Worktrees w;
  const fs::path wa = procs::resolve_path(w.repo.add_worktree("a"));
  const proto::SessionId a = w.add("A", wa, "a");
  const proto::SessionId d = w.add("D", wa, "a");
  {
    std::ofstream(wa / "src/App.tsx") << "export function App() { return x.y; }\n";
  }
  w.tip(a, wa);
  w.tip(d, wa);

  // Both known only through the branch, both at time 0: no culprit.
  EXPECT_FALSE(w.error("TypeError: x is undefined", wa / "src/App.tsx", w.t));
  EXPECT_TRUE(w.cards().empty());

  // D's turn recorded the file: a real touch beats the branch's time 0.
  cp::record_touched(d, wa, {"src/App.tsx"}, 7);
  ASSERT_TRUE(w.error("RangeError: y is out of range", wa / "src/App.tsx", w.t + 20'000));
  const std::vector<intel::Suggestion> cards = w.cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].owner, d);
  cp::forget_session(d);
  cp::forget_session(a);
}

}  // namespace
