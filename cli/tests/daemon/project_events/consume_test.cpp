// The project event consumer: an event raised in a linked worktree or a
// subfolder reaches every consumer under the main repository, in the fixed
// order, and events queued before the thread starts are all handled.
#include "cli/daemon/project_events/consume.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/check/check.h"
#include "cli/daemon/runtime/events.h"
#include "core/proto/session.h"
#include "tests/support/git_repo.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorod::project_events::Consumers;

automation::Event event_in(const fs::path& folder) {
  automation::Event e;
  e.when = automation::Trigger::TurnDone;
  e.project = folder;
  return e;
}

TEST(ProjectEvents, ProjectBecomesTheMainRepository) {
  test_support::GitRepo repo;
  const fs::path main = fs::canonical(repo.path());
  const fs::path worktree = repo.add_worktree("voro/a");
  fs::create_directories(repo.path() / "src" / "deep");
  test_support::TempDir plain;
  struct Case {
    fs::path project, expected;
  } cases[] = {
      {worktree, main},
      {repo.path() / "src" / "deep", main},
      {repo.path() / "src" / ".." / "src", main},
      {plain.path() / ".", fs::canonical(plain.path())},
      {"/no/such/place", "/no/such/place"},
  };
  for (const Case& c : cases) EXPECT_EQ(vorod::project_events::main_project(c.project), c.expected) << c.project;
}

TEST(ProjectEvents, ConsumersGetItInTheirFixedOrder) {
  test_support::GitRepo repo;
  const fs::path worktree = repo.add_worktree("voro/a");
  std::vector<std::string> seen;
  Consumers consumers;
  consumers.extensions = [&](const automation::Event& e) { seen.push_back("extensions " + e.project.string()); };
  consumers.rules = [&](automation::Event&& e) { seen.push_back("rules " + e.project.string()); };
  consumers.pipelines = [&] { seen.push_back("pipelines"); };
  vorod::project_events::consume(consumers, event_in(worktree));
  const std::string main = fs::canonical(repo.path()).string();
  EXPECT_EQ(seen, (std::vector<std::string>{"extensions " + main, "rules " + main, "pipelines"}));

  seen.clear();
  vorod::project_events::consume(Consumers{}, event_in(worktree));  // no consumer running: nothing fails
  EXPECT_TRUE(seen.empty());
}

// Through the daemon's channel: a check's event from a worktree session,
// queued before the thread starts, reaches the consumer under the main repository.
TEST(ProjectEvents, ACheckEventFromAWorktreeReachesTheConsumer) {
  test_support::GitRepo repo;
  const fs::path worktree = repo.add_worktree("voro/a");
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.cwd = worktree;
  info.project = worktree;
  vorod::check::publish_event(info, false, 2);
  events::enqueue(event_in(repo.path() / "src"));

  // The thread lives on after the test: what it uses is shared with it.
  struct Seen {
    std::mutex mu;
    std::vector<automation::Event> got;
  };
  auto seen = std::make_shared<Seen>();
  Consumers consumers;
  consumers.rules = [seen](automation::Event&& e) {
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->got.push_back(std::move(e));
  };
  ASSERT_TRUE(events::start([consumers](automation::Event&& e) { vorod::project_events::consume(consumers, std::move(e)); }));
  // Events that other tests of this process queued may come first.
  const fs::path main = fs::canonical(repo.path());
  auto ours = [&](const automation::Event& e) { return e.project == main; };
  ASSERT_TRUE(test_support::wait_until([&] {
    std::lock_guard<std::mutex> lock(seen->mu);
    return std::count_if(seen->got.begin(), seen->got.end(), ours) == 2;
  }, 10s));
  std::lock_guard<std::mutex> lock(seen->mu);
  std::vector<automation::Event> got;
  std::copy_if(seen->got.begin(), seen->got.end(), std::back_inserter(got), ours);
  EXPECT_EQ(got[0].when, automation::Trigger::CheckFailed);
  EXPECT_EQ(got[0].streak, 2u);
  ASSERT_EQ(got[0].agents.size(), 1u);
  EXPECT_EQ(got[0].agents[0].id, info.id);
  EXPECT_EQ(got[1].when, automation::Trigger::TurnDone);
}

}  // namespace
