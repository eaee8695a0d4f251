// The turn_done project event at the end of a turn's processing: only for a
// turn that ended live with the agent waiting, and marked with whether the
// turn changed files.
#include <mutex>
#include <vector>

#include "cli/daemon/runtime/events.h"
#include "cli/tests/daemon/checkpoint/checkpoint_support.h"
#include "tests/support/wait.h"

namespace checkpoint_test {
namespace {

struct Heard {
  std::mutex mu;
  std::vector<automation::Event> events;  // guarded by mu
};

TEST(TurnDoneEvent, FollowsLiveTurnsThatEndIdleWithTheirChangedMark) {
  static Heard heard;
  ASSERT_TRUE(events::start([](automation::Event&& e) {
    std::lock_guard<std::mutex> lock(heard.mu);
    heard.events.push_back(std::move(e));
  }));
  Rig rig;
  struct Case {
    const char* what;
    bool started;  // the worker saw the turn start (no daemon restart in between)
    bool edits;
    bool idle;
    bool live;
    bool heard;
    bool changed;
  } cases[] = {
      {"a turn that changed a file", true, true, true, true, true, true},
      {"a turn that changed nothing", true, false, true, true, true, false},
      {"the first turn after a restart", false, true, true, true, true, false},
      {"a turn that ended with the agent exiting", true, true, false, true, false, false},
      {"a turn replayed from the hook spool", true, true, true, false, false, false},
  };
  std::vector<std::pair<proto::SessionId, const Case*>> expected;
  for (const Case& c : cases) {
    test_support::GitRepo repo;
    const proto::SessionId id = rig.add_session(repo.path(), c.what);
    if (c.started) rig.turn_start(id, repo.path());
    if (c.edits) repo.write("notes.txt", "edited\n");
    rig.worker.handle(cp::job::TurnEnded{repo.path(), id, c.idle, c.live});
    if (c.heard) expected.emplace_back(id, &c);
  }
  // Events keep their order, so once the last expected one is in, any
  // unexpected one would be too.
  ASSERT_TRUE(test_support::wait_until([&] {
    std::lock_guard<std::mutex> lock(heard.mu);
    return heard.events.size() >= expected.size();
  }));
  std::lock_guard<std::mutex> lock(heard.mu);
  ASSERT_EQ(expected.size(), heard.events.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const automation::Event& e = heard.events[i];
    const Case& c = *expected[i].second;
    EXPECT_EQ(automation::Trigger::TurnDone, e.when) << c.what;
    EXPECT_EQ(c.changed, e.changed) << c.what;
    ASSERT_EQ(1u, e.agents.size()) << c.what;
    EXPECT_EQ(expected[i].first, e.agents[0].id) << c.what;
  }
}

}  // namespace
}  // namespace checkpoint_test
