// The forecast pass, its list, dismissals and notices, on real git: two agent
// sessions in worktrees of one repository, their restore points taken the
// way the restore-point worker takes them.
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/checkpoint/store.h"
#include "cli/daemon/conflicts/forecast_state.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/session/session.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace cf = vorod::conflicts;
namespace cp = vorod::checkpoint;
using namespace std::chrono_literals;

// Ties one daemon state to a real repository and a client queue, so that a test can play a whole
// pass: add() makes a session in its own worktree, tip() takes a restore point and hands it to the
// forecast, forecast_project() compares, and sent() shows what the client got. The forecast's own
// list is process-wide in cf::state(), outside this struct, so two rigs alive at once would share
// it.
struct Rig {
  test_support::TempHome home;
  test_support::GitRepo repo;
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  std::shared_ptr<vorod::FrameQueue> events = std::make_shared<vorod::FrameQueue>();
  cf::DueTable due;
  cf::Memo memo;
  std::map<proto::SessionId, cp::RestorePoint> points;  // the latest of each session, as the worker keeps them

  Rig() {
    // Client 1 sends into `events`, which is the queue that sent() drains.
    state->clients[1] = vorod::ClientEntry{vorod::FrameSender(events), true, 0};
    repo.write("f", "1\n2\n3\n");
    repo.write("café.txt", "x\n");
    repo.write("only-a", "a\n");
    repo.commit("base");
  }
  // cf::state() outlives the rig. Without this, the sessions of a finished test would still have
  // conflicts and tips when the next test reads the list.
  ~Rig() {
    std::lock_guard<std::mutex> lock(cf::state().mu);
    cf::state().conflicts.clear();
    cf::state().tips.clear();
    cf::state().bases.clear();
  }

  // The project is the main repository and the cwd is the worktree, so sessions added to one rig
  // share a project. Ids are random, so the first session added is not always the lower id.
  proto::SessionId add(const std::string& name, const std::string& branch) {
    const fs::path where = repo.add_worktree(branch);
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::Claude;
    info.name = name;
    info.cwd = where;
    info.project = repo.path();
    info.worktree = proto::Worktree{repo.path(), where, branch, std::string("main")};
    info.status = proto::Status::Working;
    info.cols = 40;
    info.rows = 10;
    vorod::insert_session(*state, std::make_shared<vorod::Session>(info));
    return info.id;
  }
  fs::path folder(const proto::SessionId& id) { return vorod::session(*state, id)->info().cwd; }

  // A restore point of the session's folder, handed to the forecast.
  void tip(const proto::SessionId& id) {
    // A failed ASSERT leaves only tip(), not the test that called it; the test goes on with no new
    // tip.
    auto opened = cp::open_repo(folder(id), cp::store_dir(id));
    ASSERT_TRUE(opened) << opened.error().text();
    // The session's previous point is passed along when there is one, so a second tip() follows on
    // from the first.
    auto point = cp::write_restore_point(*opened, points.contains(id) ? std::optional(points.at(id)) : std::nullopt);
    ASSERT_TRUE(point) << point.error().text();
    points.insert_or_assign(id, *point);
    cp::ForecastSnapshot s = cp::forecast_snapshot(id, *opened, point->commit);
    // This only records the tip and marks the project in `due`. Nothing is merged until the test
    // calls forecast_project().
    cf::handle(*state, due,
               cf::Tip{{s.top, s.objects.string(), s.store.string(), s.commit, s.session, s.created}},
               cf::Clock::now());
  }

  // The fields are written under the session's lock. The tests raise `turns` and `since` together,
  // so that a later end of turn differs from the one already reported.
  void set(const proto::SessionId& id, proto::Status status, std::uint32_t turns, std::uint64_t since) {
    auto s = vorod::session(*state, id);
    auto core = s->lock();
    core->info.status = status;
    core->info.turns = turns;
    core->info.status_since = since;
  }

  std::vector<proto::ServerMsg> sent() {
    std::vector<proto::ServerMsg> out;
    // Reading empties the queue, so each call returns just what was sent since the call before.
    while (auto frame = events->try_recv()) {
      // The first four bytes of a frame are not part of the message and are cut off before
      // decoding. A frame that doesn't decode is skipped.
      auto msg = wire::decode<proto::ServerMsg>(std::span(**frame).subspan(4));
      if (msg) out.push_back(std::move(*msg));
    }
    return out;
  }
  template <class M>
  std::vector<M> sent_of() {
    // sent() empties the whole queue, so messages of other types are lost here. A test that needs
    // two types from one step has to call sent() itself.
    std::vector<M> out;
    for (auto& m : sent()) {
      if (auto* x = m.get_if<M>()) out.push_back(*x);
    }
    return out;
  }
  std::vector<proto::ActivityKind::Conflict> conflict_entries(const proto::SessionId& id) {
    std::vector<proto::ActivityKind::Conflict> out;
    // Unlike sent(), this doesn't use anything up: entries stay in the session's activity, which
    // is why the tests see one and later two.
    for (const auto& e : vorod::session(*state, id)->activity()) {
      if (auto* c = e.kind.get_if<proto::ActivityKind::Conflict>()) out.push_back(*c);
    }
    return out;
  }
};

TEST(ConflictForecast, TwoAgentsChangingOneLineConflict) {
  Rig r;
  const proto::SessionId a = r.add("A", "wa");
  const proto::SessionId b = r.add("B", "wb");
  // The record puts the lower id in `a`, whatever the order the sessions were added in, so the
  // expected sides come from min and max.
  const proto::SessionId lo = std::min(a, b);
  const proto::SessionId hi = std::max(a, b);
  r.repo.write(r.folder(a) / "f", "1\nONE\n3\n");
  r.repo.write(r.folder(b) / "f", "1\nTWO\n3\n");
  std::ofstream(r.folder(a) / "café.txt") << "a\n";
  std::ofstream(r.folder(b) / "café.txt") << "b\n";
  // Only A changes this file, so it must not appear among the conflicting paths.
  std::ofstream(r.folder(a) / "only-a") << "changed\n";
  r.tip(a);
  r.tip(b);
  // Two tips of one project share a single due entry.
  ASSERT_EQ(r.due.size(), 1u);
  // Taken after the restore points and before the forecast, so the later comparison covers what
  // the forecast itself does to the refs.
  const std::string refs = r.repo.git({"for-each-ref"});

  EXPECT_EQ(cf::forecast_project(*r.state, r.repo.path(), r.memo), 1u);
  std::vector<intel::Conflict> list = cf::snapshot();
  ASSERT_EQ(list.size(), 1u);
  const intel::Conflict& c = list[0];
  EXPECT_EQ(c.a, lo);
  EXPECT_EQ(c.b, hi);
  EXPECT_FALSE(c.base);
  // café.txt survives the narrowing to files both sides changed.
  EXPECT_EQ(c.real, (std::vector<std::string>{"café.txt", "f"}));
  // One hunk in f and one in café.txt.
  EXPECT_EQ(c.hunks, 2u);
  EXPECT_FALSE(c.dismissed);
  auto told = r.sent_of<proto::ServerMsg::Conflicts>();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].conflicts.size(), 1u);
  for (const proto::SessionId& id : {a, b}) {
    auto entries = r.conflict_entries(id);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].real, c.real);
    EXPECT_EQ(entries[0].with, id == a ? b : a);
  }
  // The user's repository and worktrees are untouched.
  EXPECT_EQ(r.repo.git({"status", "--porcelain"}), "");
  EXPECT_EQ(r.repo.git({"for-each-ref"}), refs);
  EXPECT_EQ(r.repo.git({"-C", r.folder(a).string(), "diff", "--cached", "--name-only"}), "");
  std::ifstream kept(r.folder(a) / "f");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "1\nONE\n3\n");

  // Unchanged tips: nothing to simulate, nothing sent, the record keeps its time.
  const std::uint64_t since = c.since;
  r.tip(a);
  EXPECT_EQ(cf::forecast_project(*r.state, r.repo.path(), r.memo), 0u);
  EXPECT_TRUE(r.sent_of<proto::ServerMsg::Conflicts>().empty());
  EXPECT_EQ(cf::snapshot().at(0).since, since);

  // Later: dismissed now and in the store.
  const std::string key = cf::signal_key(c);
  EXPECT_TRUE(cf::act_on_signal(*r.state, key, intel::SignalAct::Later));
  EXPECT_TRUE(cf::snapshot().at(0).dismissed);
  EXPECT_TRUE(signals::is_active(key));
  EXPECT_EQ(r.sent_of<proto::ServerMsg::Conflicts>().size(), 1u);
  // A key needs the whole "conflict:" prefix: "conflict" lacks the colon and "spin:x" is of
  // another kind. The next line shows that a key with the prefix is accepted even when no conflict
  // carries it.
  EXPECT_FALSE(cf::act_on_signal(*r.state, "conflict", intel::SignalAct::Later));
  EXPECT_FALSE(cf::act_on_signal(*r.state, "spin:x", intel::SignalAct::Later));
  EXPECT_TRUE(cf::act_on_signal(*r.state, "conflict:nobody", intel::SignalAct::Do));

  // B resolves its side: the conflict goes, both hear of it, the marks go.
  signals::say_once("told:" + key);
  // Leaves a mark under the conflict's key. The last line says the same thing again and gets true,
  // which shows that the mark was removed along with the conflict.
  r.repo.write(r.folder(b) / "f", "1\nONE\n3\n");
  // B now holds the same text as A, not the base text. Both sides making one identical change
  // merges cleanly.
  std::ofstream(r.folder(b) / "café.txt") << "a\n";
  r.tip(b);
  EXPECT_EQ(cf::forecast_project(*r.state, r.repo.path(), r.memo), 1u);
  EXPECT_TRUE(cf::snapshot().empty());
  EXPECT_EQ(r.sent_of<proto::ServerMsg::Conflicts>().size(), 1u);
  for (const proto::SessionId& id : {a, b}) {
    auto entries = r.conflict_entries(id);
    // The end of a conflict is a second entry with an empty path list; the first entry stays.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[1].real.empty());
  }
  EXPECT_TRUE(signals::say_once("told:" + key));
}

TEST(ConflictForecast, FinishedAgentHearsOnceAndGoneSessionDropsItsConflicts) {
  Rig r;
  const proto::SessionId a = r.add("A", "wa");
  const proto::SessionId b = r.add("B", "wb");
  r.repo.write(r.folder(a) / "f", "1\nONE\n3\n");
  r.repo.write(r.folder(b) / "f", "1\nTWO\n3\n");
  r.tip(a);
  r.tip(b);
  ASSERT_EQ(cf::forecast_project(*r.state, r.repo.path(), r.memo), 1u);
  r.sent();

  // Both working: nobody is told.
  cf::report_conflicts(*r.state);
  EXPECT_TRUE(r.sent_of<proto::ServerMsg::Notice>().empty());

  // A is idle while B still works, which is enough for a notice. The repeated call below stays
  // silent because A's turn has not changed.
  r.set(a, proto::Status::Idle, 1, 5000);
  cf::report_conflicts(*r.state);
  auto notices = r.sent_of<proto::ServerMsg::Notice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "A and B will conflict");
  EXPECT_EQ(notices[0].body, "A finished; merging it first leaves the conflict with B.");
  cf::report_conflicts(*r.state);
  EXPECT_TRUE(r.sent_of<proto::ServerMsg::Notice>().empty());

  // A new turn that ends later is told again.
  r.set(a, proto::Status::Idle, 2, 9000);
  cf::report_conflicts(*r.state);
  EXPECT_EQ(r.sent_of<proto::ServerMsg::Notice>().size(), 1u);

  // An ended side takes its conflicts with it.
  r.set(b, proto::Status::Exited, 1, 9500);
  cf::report_conflicts(*r.state);
  auto lists = r.sent_of<proto::ServerMsg::Conflicts>();
  // The message carries the whole list as it now stands, so an empty list is how a client learns
  // that the last conflict went.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].conflicts.empty());
}

TEST(ConflictForecast, DetailOfTwoAgentsAndItsErrors) {
  Rig r;
  const proto::SessionId a = r.add("A", "wa");
  const proto::SessionId b = r.add("B", "wb");
  auto none = cf::detail(*r.state, a, b);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "this agent has no restore point yet");
  // The unknown id is reported first, although b has no restore point at this moment either.
  EXPECT_EQ(cf::detail(*r.state, proto::SessionId::random(), b).error().text(), "the agent no longer exists");
  r.repo.write(r.folder(a) / "f", "1\nONE\n3\n");
  r.repo.write(r.folder(b) / "f", "1\nTWO\n3\n");
  r.tip(a);
  EXPECT_EQ(cf::detail(*r.state, a, b).error().text(), "the other agent has no restore point yet");
  r.tip(b);
  auto files = cf::detail(*r.state, a, b);
  ASSERT_TRUE(files) << files.error().text();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->at(0).hunks.at(0).a, std::vector<std::string>{"ONE"});
  EXPECT_EQ(files->at(0).hunks.at(0).b, std::vector<std::string>{"TWO"});
  // Against the base branch, which has not moved: a clean merge.
  auto base = cf::detail(*r.state, a, std::nullopt);
  // A clean merge is a success with an empty list, not an error, so the result has to be tested
  // before its size.
  ASSERT_TRUE(base) << base.error().text();
  EXPECT_TRUE(base->empty());
}

TEST(ConflictForecast, BaseAheadOfTheBranchIsForecastToo) {
  Rig r;
  const proto::SessionId a = r.add("A", "wa");
  r.repo.write(r.folder(a) / "f", "1\nONE\n3\n");
  // The same line that A changed is changed on main, after A's branch was made.
  r.repo.write("f", "1\nMAIN\n3\n");
  r.repo.commit("main moves");
  {
    // The block ends the lock before r.tip(), which reads the same session again.
    auto s = vorod::session(*r.state, a);
    auto core = s->lock();
    core->info.git = proto::GitInfo{};
    // add() leaves info.git unset, so the test states by hand that the branch is one commit behind
    // its base.
    core->info.git->base_behind = 1;
  }
  r.tip(a);
  EXPECT_EQ(cf::forecast_project(*r.state, r.repo.path(), r.memo), 1u);
  auto list = cf::snapshot();
  ASSERT_EQ(list.size(), 1u);
  // A conflict with the base has no second session; `base` names the branch instead.
  EXPECT_FALSE(list[0].b);
  EXPECT_EQ(list[0].base, std::optional<std::string>("main"));
  EXPECT_EQ(list[0].real, std::vector<std::string>{"f"});
  // 9 is the length of "conflict:", 36 that of the id's text and 6 that of ":base:". The hash
  // after them is cut off.
  EXPECT_EQ(cf::signal_key(list[0]).substr(0, 9 + 36 + 6), "conflict:" + a.text() + ":base:");
}

TEST(ConflictForecast, SignalKeyHashesTheRealPathsInOrder) {
  // Neither `b` nor `base` is set, and the key still takes the ":base:" form.
  intel::Conflict c;
  c.a = proto::SessionId::random();
  const std::string empty = cf::signal_key(c);
  EXPECT_TRUE(empty.ends_with(":base:cbf29ce484222325")) << empty;
  c.real = {"x", "y"};
  const std::string xy = cf::signal_key(c);
  c.real = {"y", "x"};
  EXPECT_NE(cf::signal_key(c), xy);
  // The hash part has a fixed width, so the number of paths doesn't change the length of the key.
  EXPECT_EQ(xy.size(), empty.size());
}

TEST(ConflictForecast, DebounceWaitsForQuietButNotForever) {
  cf::DueTable table;
  const cf::Clock::time_point t0{};
  // Marks come every 3 seconds, too close together for the 5 seconds of quiet. The last one, at
  // 15, would move the due time to 20, but it is held at 15 seconds after the first mark.
  for (int s = 0; s <= 15; s += 3) cf::mark_due(table, "/p/app", t0 + std::chrono::seconds(s));
  // Another spelling of the same path must land on the same entry, or one project would be
  // forecast twice.
  cf::mark_due(table, "/p//app/", t0 + 15s);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->second.second.due, t0 + 15s);
  table.clear();
  cf::mark_due(table, "/p/app", t0 + 18s);
  // A single mark on an empty table waits just the quiet time: 18 + 5 = 23.
  EXPECT_EQ(table.begin()->second.second.due, t0 + 23s);
}

TEST(ConflictForecast, JoinsNames) {
  EXPECT_EQ(cf::join_names({}), "");
  EXPECT_EQ(cf::join_names({"A"}), "A");
  EXPECT_EQ(cf::join_names({"A", "B"}), "A and B");
  EXPECT_EQ(cf::join_names({"A", "B", "C"}), "A, B and C");
  // Three names are still written out; with five, the first two stay and the other 5 - 2 = 3 are
  // counted.
  EXPECT_EQ(cf::join_names({"A", "B", "C", "D", "E"}), "A, B and 3 more");
}

}  // namespace
