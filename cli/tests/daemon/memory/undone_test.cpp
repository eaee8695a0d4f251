// Undone turns and what they taught: where the undone stretch begins, and
// the session's memories from then on marked Stale.
#include "cli/daemon/memory/undone.h"

#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/proto/session.h"
#include "tests/support/temp_home.h"

namespace {

using proto::ActivityEntry;
using proto::ActivityKind;

ActivityEntry prompt(std::uint64_t at) { return {at, ActivityKind::Prompt{"do it", std::nullopt}}; }
ActivityEntry changes(std::uint64_t at, std::string from, std::string to) {
  ActivityKind::Changes c;
  c.from = std::move(from);
  c.to = std::move(to);
  return {at, c};
}

TEST(UndoSince, TheFirstChangesNamingThePointDecides) {
  const std::vector<ActivityEntry> log = {prompt(100), changes(150, "p0", "p1"), prompt(200),
                                          changes(250, "p1", "p2"), changes(300, "p2", "p3")};
  const struct {
    const char* target;
    std::optional<std::uint64_t> since;
  } cases[] = {
      {"p1", 150},           // ends at it
      {"p0", 99},            // starts at it: the prompt before, less 1 ms
      {"p3", 300},
      {"nowhere", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(c.since, activity::undo_since(log, c.target));
  }
  EXPECT_EQ(50U, activity::undo_since({changes(50, "p0", "p1")}, "p0")) << "no prompt before it";
  EXPECT_EQ(0U, activity::undo_since({prompt(0), changes(50, "p0", "p1")}, "p0"));
}

TEST(ForgetUndoneTurns, MarksTheSessionsLaterMemoriesStale) {
  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  vorod::DaemonState state;
  memory::forget_cache();
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = proto::AgentKind::Codex;
  info.cwd = project.path();
  info.project = project.path();
  vorod::insert_session(state, std::make_shared<vorod::Session>(
                                   info, std::string_view{},
                                   std::vector<ActivityEntry>{prompt(1000), changes(1500, "p0", "p1"), prompt(2000),
                                                              changes(2500, "p1", "p2")}));
  auto add = [&](const std::string& text, std::optional<proto::SessionId> session, std::uint64_t at) {
    memory::Memory m;
    m.text = text;
    m.origin.by = memory::Author::Agent{proto::AgentKind::Codex, "codex"};
    m.origin.session = session;
    m.origin.at = at;
    m.seen = 1;
    m.status = memory::Status::Active{};
    memory::update(state, project.path(), m);
  };
  add("Caches live in redis", info.id, 1200);
  add("The build needs node twenty", info.id, 2200);
  add("Deploys run from the release branch", proto::SessionId::random(), 2300);

  EXPECT_EQ(0U, memory::forget_undone_turns(state, info.id, "unknown"));
  EXPECT_EQ(1U, memory::forget_undone_turns(state, info.id, "p1"));
  memory::with_entry(project.path(), [&](memory::CacheEntry& e) {
    EXPECT_TRUE(e.store.items[0].status.is<memory::Status::Active>());
    const auto* stale = e.store.items[1].status.get_if<memory::Status::Stale>();
    ASSERT_TRUE(stale);
    EXPECT_EQ("the turn that taught it was undone", stale->why);
    EXPECT_TRUE(e.store.items[2].status.is<memory::Status::Active>()) << "another session's";
  });
  memory::forget_cache();
}

}  // namespace
