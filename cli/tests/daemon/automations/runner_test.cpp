// The actions of a firing that start work or tidy up, on a daemon state of
// this process: queueing a task for a rule, asking for a review, cleaning
// merged worktrees. Folders that do not exist make queued starts fail at
// once, so no agent runs.
#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/automations/runner.h"
#include "cli/daemon/automations/state.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/tasks/queue.h"
#include "core/paths.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using automation::Action;
using automations::AutomationState;

// These tests run single actions of an automation rule inside the test process. Each test builds a
// Rig with its own home, daemon state and saved automation state, makes an event with event(), and
// passes it with an action to run(), which calls run_action directly. The outcome is read from the
// returned notes or error, the task queue, the list of started work, or the folders on disk. The
// task queue is reached through free functions and not through the Rig, so the Rig empties it when
// it is made and again when it goes.
struct Rig {
  test_support::TempHome home;
  vorod::StateHandle daemon = std::make_shared<vorod::DaemonState>();
  AutomationState state{home.path() / "automations.json"};
  automation::Rule rule;

  Rig() {
    tasks::install({});
    rule.id = "later";
    rule.name = "later";
  }
  ~Rig() { tasks::install({}); }

  // The agent gets a random id that no session in the daemon state has, so actions that look it up
  // meet an agent that is gone. Without a kind the event carries no agent at all. Tests that need
  // a live agent insert a session and push its id themselves.
  static automation::Event event(const fs::path& project, std::optional<proto::AgentKind> agent) {
    automation::Event e;
    e.when = automation::Trigger::TurnDone;
    e.project = project;
    if (agent) e.agents.push_back({proto::SessionId::random(), *agent, "web", std::nullopt});
    return e;
  }
  Result<automations::ActionReport> run(const automation::Event& e, Action action) {
    return automations::run_action(*daemon, state, e, rule, action);
  }
};

// The kind is chosen in steps: the one the rule names, then the event's agent unless it is a
// terminal, then the default from the settings. A default of "Custom" is not used as it stands and
// ends as Claude, while "Gemini" is read as Antigravity.
TEST(AutomationQueueAction, QueuesForTheRuleOrTheAgentOrTheDefaultAndTakesADailySlot) {
  struct Case {
    const char* name;
    std::optional<proto::AgentKind> named;
    std::optional<proto::AgentKind> agent;
    const char* settings;
    proto::AgentKind queued;
  };
  const Case cases[] = {
      {"named by the rule", proto::AgentKind::Amp, proto::AgentKind::Codex, "", proto::AgentKind::Amp},
      {"the event's agent", std::nullopt, proto::AgentKind::Codex, "", proto::AgentKind::Codex},
      {"a terminal gives the default", std::nullopt, proto::AgentKind::Shell, R"({"default_agent": "Gemini"})",
       proto::AgentKind::Antigravity},
      {"no agent gives the default", std::nullopt, std::nullopt, R"({"default_agent": "Custom"})",
       proto::AgentKind::Claude},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Rig for each case empties the queue, so the count of one below holds in every round.
    Rig rig;
    // An empty string means that no settings file is written for the case.
    if (*c.settings) rig.home.write("settings.json", c.settings);
    const fs::path project = "/nonexistent/voro-shop";
    // The prompt carries an escape byte, a newline and a tab. Only the escape byte is dropped, so
    // "[2J" stays as plain text and the line break survives, both in the note and in the queued
    // prompt.
    auto done = rig.run(Rig::event(project, c.agent), Action::Queue{"fix it\x1b[2J\n\tnow", c.named});
    ASSERT_TRUE(done) << done.error().text();
    ASSERT_EQ(1u, done->notes.size());
    EXPECT_EQ("Queued for " + std::string(proto::label(c.queued)) + ": “fix it[2J\n\tnow”", done->notes[0]);
    EXPECT_TRUE(done->started.empty());
    std::vector<proto::QueuedTask> list = tasks::queue_snapshot();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(c.queued, list[0].request.agent.kind);
    EXPECT_EQ("fix it[2J\n\tnow", list[0].request.prompt.value_or(""));
    EXPECT_EQ(project, list[0].request.cwd);
    EXPECT_EQ(120, list[0].request.cols);
    ASSERT_TRUE(list[0].origin);
    EXPECT_EQ(1, list[0].origin->depth);
    // Queueing records one entry in the saved list; the daily limit in the next test rests on such
    // entries.
    EXPECT_EQ(1u, rig.state.saved.started.size());
  }
}

TEST(AutomationQueueAction, TheTwentyFirstAgentOfADayIsRefused) {
  Rig rig;
  const fs::path project = "/nonexistent/voro-busy";
  // Twenty starts, 0 to 19, use up the day's allowance of this project, so the next call is the
  // first one refused.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(rig.run(Rig::event(project, std::nullopt), Action::Queue{"task", std::nullopt})) << i;
  }
  auto refused = rig.run(Rig::event(project, std::nullopt), Action::Queue{"one more", std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ("automations have already started 20 agents today in this project", refused.error().text());
  // The refusal comes before anything is queued, so the queue still holds the first twenty tasks.
  EXPECT_EQ(20u, tasks::queue_snapshot().size());
  // Another project has its own count.
  EXPECT_TRUE(rig.run(Rig::event("/nonexistent/voro-other", std::nullopt), Action::Queue{"task", std::nullopt}));
}

TEST(AutomationReviewAction, NeedsAnAgentThatStillExists) {
  Rig rig;
  auto none = rig.run(Rig::event("/nonexistent/voro-shop", std::nullopt), Action::Review{});
  ASSERT_FALSE(none);
  EXPECT_EQ("the event has no agent", none.error().text());
  // The missing agent is noticed before a slot is taken, so this failure costs the project
  // nothing, unlike the one below.
  EXPECT_TRUE(rig.state.saved.started.empty());

  auto gone = rig.run(Rig::event("/nonexistent/voro-shop", proto::AgentKind::Claude), Action::Review{});
  ASSERT_FALSE(gone);
  EXPECT_EQ("The reviewed agent no longer exists", gone.error().text());
  // The slot was taken for a start that then failed; it is not given back.
  EXPECT_EQ(1u, rig.state.saved.started.size());
}

// A terminal would run the text as a command line.
TEST(AutomationTellAction, ATerminalIsNotTold) {
  for (proto::AgentKind kind : {proto::AgentKind::Shell, proto::AgentKind::Custom}) {
    SCOPED_TRACE(proto::label(kind));
    Rig rig;
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = kind;
    info.cwd = "/nonexistent/voro-shop";
    info.name = "box";
    info.status = proto::Status::Idle;
    auto session = std::make_shared<vorod::Session>(info);
    // The session really exists under the id the event names, so the refusal comes from its kind
    // and not from a failed lookup.
    vorod::insert_session(*rig.daemon, session);
    automation::Event e = Rig::event(info.cwd, std::nullopt);
    e.agents.push_back({info.id, kind, "box", std::nullopt});
    auto told = rig.run(e, Action::Tell{"rm -rf build"});
    ASSERT_FALSE(told);
    EXPECT_EQ("“box” is a terminal, not an AI agent", told.error().text());
    // The text must not wait in the session's queue either, or it would reach the terminal later.
    EXPECT_TRUE(session->info().queue.empty());
  }
}

// The pull request goes through the same path as `voro ship` (tested live
// there); here, the agents the action leaves alone without asking `gh`.
TEST(AutomationOpenPrAction, SkipsAgentsThatAreGoneOrWhoseCheckDidNotPass) {
  Rig rig;
  // Having nothing to do is a success with no notes, both for an event with no agents and for an
  // agent whose id no session has.
  EXPECT_TRUE(rig.run(Rig::event("/nonexistent/voro-shop", std::nullopt), Action::OpenPr{})->notes.empty());
  EXPECT_TRUE(
      rig.run(Rig::event("/nonexistent/voro-shop", proto::AgentKind::Claude), Action::OpenPr{true})->notes.empty());

  // A finished queue whose agent's project has a check it did not pass.
  test_support::GitRepo repo;
  // This script would pass if it ran, but the action goes by the check state kept in the session,
  // which the loop below sets.
  repo.write(".voro/check", "#!/bin/sh\nexit 0\n");
  fs::permissions(repo.path() / ".voro/check", fs::perms::owner_all);
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = proto::AgentKind::Claude;
  info.cwd = repo.path();
  info.project = repo.path();
  info.name = "web";
  // A check that has no result yet is treated like a failed one: both leave the same note and open
  // nothing.
  for (std::optional<proto::CheckState> check :
       {std::optional<proto::CheckState>(), std::optional(proto::CheckState::Failed)}) {
    info.check = check;
    vorod::insert_session(*rig.daemon, std::make_shared<vorod::Session>(info));
    automation::Event e = Rig::event(repo.path(), std::nullopt);
    e.when = automation::Trigger::QueueDone;
    e.agents.push_back({info.id, info.agent.kind, "web", std::nullopt});
    auto done = rig.run(e, Action::OpenPr{true});
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(std::vector<std::string>{"Did not open a PR for “web”: the check did not pass"}, done->notes);
  }
  // The folder is still untracked after both rounds, which shows that the action stopped before
  // committing the agent's work.
  EXPECT_EQ("?? .voro/\n", repo.git({"status", "--porcelain"})) << "nothing was committed for a PR";
}

// A repository with two agent worktrees, both merged (no commits of their
// own), one holding a file that is not committed.
TEST(AutomationCleanAction, RemovesMergedCleanWorktreesAndKeepsUnsavedWork) {
  Rig rig;
  test_support::GitRepo repo;
  const fs::path shop = paths::worktrees_dir() / "shop";
  for (const char* name : {"merged", "dirty"}) {
    // Each new branch starts at the repository's current commit and gains none of its own, which
    // is why it counts as merged.
    repo.git({"worktree", "add", "-q", "-b", std::string("voro/") + name, (shop / name).string()});
  }
  // One untracked file is enough to keep a worktree, even though its branch is merged.
  std::ofstream(shop / "dirty" / "notes.txt") << "keep me\n";
  const fs::path project = fs::canonical(repo.path());

  auto done = rig.run(Rig::event(project, std::nullopt), Action::CleanWorktrees{});
  ASSERT_TRUE(done) << done.error().text();
  ASSERT_EQ(1u, done->notes.size());
  // A result of 0 from rfind at position 0 means the note starts with this text. What follows the
  // comma is left unchecked.
  EXPECT_EQ(0u, done->notes[0].rfind("Cleanup: 1 worktree(s) removed, ", 0)) << done->notes[0];
  EXPECT_FALSE(fs::exists(shop / "merged"));
  // The branch goes together with its worktree.
  EXPECT_TRUE(repo.git({"branch", "--list", "voro/merged"}).empty());
  EXPECT_TRUE(fs::exists(shop / "dirty" / "notes.txt"));

  // The second run still finds the worktree with the unsaved file. It leaves it in place and
  // reports nothing to clean instead of an error.
  auto again = rig.run(Rig::event(project, std::nullopt), Action::CleanWorktrees{});
  ASSERT_TRUE(again);
  EXPECT_EQ(std::vector<std::string>{"Cleanup: nothing to clean"}, again->notes);
}

}  // namespace
