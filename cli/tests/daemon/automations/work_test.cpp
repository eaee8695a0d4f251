// The hand-off's prompt, and a hand-off and a sync of real sessions on a real
// daemon: the new agent's prompt and the old agent's note, the commits a
// worktree takes in, a conflict told to the agent, a busy agent refused.
#include "cli/daemon/automations/work.h"

#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/session.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace automations {
namespace {

// The first test calls handoff_prompt directly with a table of inputs and checks which sections
// appear. The live tests use WorkRig, which starts a real daemon on a temporary repository and
// opens shell sessions in it, so no AI agent is needed. A hand-off goes through the voro command
// and a sync through the daemon connection; the results are then read from the reply, the session
// list, the screen and the session's log. This constant is the sentence every prompt must end
// with.
constexpr std::string_view kLast = "\nCheck the current state of the files before changing anything and carry on from here.";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HandoffPrompt, Sections) {
  proto::SessionInfo info;
  info.agent.kind = proto::AgentKind::Claude;
  const std::vector<std::string> seven = {"p1", "p2", "p3", "p4", "p5", "p6", "p7"};
  struct Case {
    const char* what;
    // With seven prompts the first becomes the original task and the last five, p3 to p7, follow
    // as next requests, so only p2 is dropped.
    std::vector<std::string> prompts;
    std::optional<std::string> name;
    std::optional<std::string> answer;
    std::string status;
    std::optional<std::string> note;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"no prompts and no name", {}, std::nullopt, std::nullopt, "", std::nullopt, {"\nTask: \n"}, {"Original task"}},
      {"one prompt", {"fix it"}, std::nullopt, std::nullopt, "", std::nullopt, {"\nOriginal task: fix it\n"},
       {"Next request"}},
      {"seven prompts keep the first and the last five", seven, std::nullopt, std::nullopt, "", std::nullopt,
       {"\nOriginal task: p1\nNext request: p3\nNext request: p4\nNext request: p5\nNext request: p6\nNext request: "
        "p7\n"},
       {"Next request: p2"}},
      {"an answer, a status and a note", {"fix it"}, std::nullopt, "done", " M f\n", "  finish the tests ",
       {"\nIts last answer:\ndone\n", "\nFiles changed so far (git status):\n M f\n",
        "\nWhat the user wants now: finish the tests\n"},
       {"git diff"}},
      {"a blank note is left out", {"x"}, std::nullopt, std::nullopt, "", "   ", {}, {"What the user wants now"}},
  };
  // Each case checks the fixed opening and ending as well as its own sections, so an empty input
  // must not disturb the frame around them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    info.name = c.name;
    // The fifth argument is empty in every case; the case with a status expects that no "git diff"
    // text appears for it.
    const std::string prompt = handoff_prompt(info, c.prompts, c.answer, c.status, "", c.note);
    EXPECT_EQ(0u, prompt.rfind("You will continue work that another agent (Claude Code) started in this folder.\n", 0))
        << prompt;
    // This must stop the test when it fails: with a shorter prompt the unsigned subtraction below
    // would wrap and substr would throw.
    ASSERT_GE(prompt.size(), kLast.size());
    EXPECT_EQ(kLast, prompt.substr(prompt.size() - kLast.size()));
    for (const std::string& p : c.present) EXPECT_TRUE(has(prompt, p)) << p << "\n" << prompt;
    for (const std::string& a : c.absent) EXPECT_FALSE(has(prompt, a)) << a << "\n" << prompt;
  }
}

struct EndAgents {
  ~EndAgents() { holder::end_orphans(); }
};

// Handing off and syncing are the user's: the test speaks from a terminal of its own.
struct UserTerminal {
  UserTerminal() { test_support::become_terminal_user(); }
};

// Members are made in the order written, so the terminal, the home and SHELL are ready before the
// daemon starts. They are destroyed in reverse, so the agents' holders are ended first, while the
// daemon and the home still exist.
struct WorkRig {
  UserTerminal user;
  test_support::TempHome home;
  test_support::ScopedEnv shell{"SHELL", std::string("/bin/sh")};
  test_support::GitRepo repo;
  test_support::LiveDaemon daemon{VORO_BINARY};
  EndAgents end_agents;

  // Returns only once the session has left Starting, so callers get settled details such as its
  // worktree. The checks use EXPECT because ASSERT returns without a value and does not compile in
  // a function that returns one.
  proto::SessionInfo start(bool worktree) {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Shell;
    request.cwd = repo.path();
    request.name = "api";
    request.cols = 100;
    request.rows = 30;
    if (worktree) request.worktree = proto::WorktreeRequest{};
    Result<proto::SessionId> id = daemon.create(request);
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    std::optional<proto::SessionInfo> info;
    EXPECT_TRUE(test_support::wait_until([&] {
      info = daemon.info(*id);
      return info && info->status != proto::Status::Starting;
    }));
    return *info;
  }

  // The reader returns nothing for any reply other than Synced. A refusal by the daemon comes back
  // as the error of the Result, whose text the tests compare.
  Result<proto::ServerMsg::Synced> sync(const proto::SessionId& id) {
    return daemon.connection().request<proto::ServerMsg::Synced>(
        proto::ClientMsg::SyncSession{id}, [](proto::ServerMsg& m) -> std::optional<proto::ServerMsg::Synced> {
          if (auto* s = m.get_if<proto::ServerMsg::Synced>()) return *s;
          return std::nullopt;
        });
  }
};

TEST(WorkLive, HandOffStartsTheOtherAgentWithTheNote) {
  WorkRig rig;
  const proto::SessionInfo old = rig.start(false);
  // The words after the target are separate arguments; they reach the new agent joined as one
  // note, "finish the tests".
  voro_run::Ran ran = voro_run::run({"handoff", old.id.short_id(), "--to", "shell", "finish", "the", "tests"});
  ASSERT_EQ(0, ran.code) << ran.err;
  std::vector<proto::SessionInfo> all = rig.daemon.list();
  ASSERT_EQ(2u, all.size());
  // The order of the list is not relied on: with two sessions, the new one is whichever does not
  // have the old id.
  const proto::SessionInfo& made = all[0].id == old.id ? all[1] : all[0];
  EXPECT_EQ("Terminal took over the task of api (" + made.id.short_id() + ").\n", ran.out);
  EXPECT_EQ(old.cwd, made.cwd);
  // The terminal shows the prompt as it was typed in.
  EXPECT_TRUE(rig.daemon.screen_shows(made.id, "What the user wants now: finish the tests")) << rig.daemon.capture(made.id);
  // This is the end of the prompt's last sentence, so seeing it too shows that the text arrived to
  // its end.
  EXPECT_TRUE(rig.daemon.screen_shows(made.id, "carry on from here.")) << rig.daemon.capture(made.id);
  voro_run::Ran log = voro_run::run({"log", old.id.short_id()});
  EXPECT_TRUE(has(log.out, "Handed over to ")) << log.out;
}

TEST(WorkLive, SyncBringsTheBaseBranchIn) {
  WorkRig rig;
  const proto::SessionInfo agent = rig.start(true);
  ASSERT_TRUE(agent.worktree);
  Result<proto::ServerMsg::Synced> level = rig.sync(agent.id);
  ASSERT_TRUE(level) << level.error().text();
  // A worktree that has just been made is level with its base, and syncing it then is a success
  // with zero commits.
  EXPECT_EQ(0u, level->commits);

  // These commits land on main in the repository's own folder, so the agent's worktree falls
  // exactly two behind.
  rig.repo.write("a", "1\n");
  rig.repo.commit("one");
  rig.repo.write("b", "1\n");
  rig.repo.commit("two");
  Result<proto::ServerMsg::Synced> synced = rig.sync(agent.id);
  ASSERT_TRUE(synced) << synced.error().text();
  EXPECT_EQ("main", synced->base);
  EXPECT_EQ(2u, synced->commits);
  EXPECT_TRUE(synced->conflicts.empty());
  voro_run::Ran log = voro_run::run({"log", agent.id.short_id()});
  EXPECT_TRUE(has(log.out, "Brought 2 commits from main")) << log.out;

  // The same file changed on both sides.
  rig.repo.write("f", "main\n");
  rig.repo.commit("f on main");
  // The agent's version of the file is left uncommitted in its worktree, so the sync has to deal
  // with unsaved work as well.
  std::ofstream(agent.worktree->path / "f") << "agent\n";
  Result<proto::ServerMsg::Synced> conflicted = rig.sync(agent.id);
  // A conflict is not an error: the sync still answers, and names the files in conflict.
  ASSERT_TRUE(conflicted) << conflicted.error().text();
  EXPECT_EQ(std::vector<std::string>{"f"}, conflicted->conflicts);
  log = voro_run::run({"log", agent.id.short_id()});
  EXPECT_TRUE(has(log.out, "with a conflict in f")) << log.out;
}

TEST(WorkLive, SyncRefusesAnAgentInTheMainFolder) {
  WorkRig rig;
  // Without a worktree request the session runs in the repository folder itself, so there is no
  // separate branch to bring up to date.
  const proto::SessionInfo agent = rig.start(false);
  Result<proto::ServerMsg::Synced> refused = rig.sync(agent.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ("This agent works in the main folder, not in its own worktree", refused.error().text());
}

}  // namespace
}  // namespace automations
