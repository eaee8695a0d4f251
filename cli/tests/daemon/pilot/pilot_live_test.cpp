// The pilot through a real daemon: a task queued in a project whose pilot is
// on runs as the "piloto" pipeline (Claude Code implements, Codex reviews,
// the approved project check passes), and once its proofs passed and the
// trial merge is clean the task is ready for the user. The stand-ins for
// Claude Code and Codex end their turns through `voro hook` when the test
// lets them.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "core/check/trust.h"
#include "core/proto/client_msg.h"
#include "core/proto/pilot.h"
#include "core/proto/pipeline.h"
#include "core/proto/queue.h"
#include "core/proto/server_msg.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pipeline::RunState;

using test_support::kPatience;

// Notes its arguments, says it is ready, and once the file go-<its id>
// appears ends one turn (its prompt, then its answer) through `voro hook
// claude`; then keeps reading what is typed.
std::string claude_script(const fs::path& control) {
  // Single quotes keep a path with spaces as one word in the script, so neither path may contain a
  // single quote itself.
  const std::string ctl = "'" + control.string() + "'";
  const std::string voro = "'" + std::string(VORO_BINARY) + "'";
  // The file waited for carries the session's own id, so each agent can be released on its own.
  // The prompt event is sent before the stop event, so the hook sees a whole turn. The endless
  // loop at the end keeps the process alive, so the session does not end merely because its script
  // ran out.
  return "#!/bin/sh\n"
         "id=\"$VORO_SESSION_ID\"\n"
         "printf '%s\\n' \"$*\" >> " + ctl + "/claude-args\n"
         "printf 'fake claude ready\\n'\n"
         "while [ ! -e " + ctl + "/go-$id ]; do sleep 0.05; done\n"
         "printf '%s' '{\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"add a line\"}' | " + voro + " hook claude\n"
         "printf '%s' '{\"hook_event_name\":\"Stop\",\"last_assistant_message\":\"Added the line.\"}' | " + voro + " hook claude\n"
         "printf 'turn over\\n'\n"
         "while :; do sleep 1; done\n";
}

// Says it is ready and, once go-<its id> appears, ends its one turn with an
// approval through `voro hook codex`.
std::string codex_script(const fs::path& control) {
  const std::string ctl = "'" + control.string() + "'";
  const std::string voro = "'" + std::string(VORO_BINARY) + "'";
  // Unlike the Claude script, this one hands the hook its event as an argument rather than on
  // standard input. Before that it shows a working line, whose octal bytes are the UTF-8 bullet,
  // and then clears the screen and moves the cursor home, so the line is gone by the time the turn
  // ends. The backslashes are doubled so that the shell's printf, not the C++ compiler, turns the
  // escapes into bytes.
  return "#!/bin/sh\n"
         "id=\"$VORO_SESSION_ID\"\n"
         "printf 'fake codex ready\\n'\n"
         "while [ ! -e " + ctl + "/go-$id ]; do sleep 0.05; done\n"
         "printf '\\342\\200\\242 Working (2s \\342\\200\\242 esc to interrupt)\\n'\n"
         "printf '\\033[2J\\033[H'\n" +
         voro + " hook codex '{\"type\":\"agent-turn-complete\",\"thread-id\":\"t-1\","
                "\"input-messages\":[\"Review it\"],\"last-assistant-message\":\"Approved, no remarks.\"}'\n"
         "printf 'turn over\\n'\n"
         "while :; do sleep 1; done\n";
}

template <class T, class Pick>
std::optional<T> ask(test_support::LiveDaemon& daemon, const proto::ClientMsg& msg, Pick pick) {
  // A failed request becomes nullopt and its error text is dropped, which suits callers that poll
  // and simply ask again.
  Result<T> got = daemon.connection().request<T>(msg, pick);
  return got ? std::optional<T>(std::move(got).value()) : std::nullopt;
}

std::vector<pipeline::Run> runs(test_support::LiveDaemon& daemon) {
  // A request that failed gives the same empty list as a daemon without runs, so the wait loops
  // below take both as "not yet".
  return ask<std::vector<pipeline::Run>>(daemon, proto::ClientMsg::ListPipelineRuns{},
                                         [](proto::ServerMsg& m) -> std::optional<std::vector<pipeline::Run>> {
                                           if (auto* r = m.get_if<proto::ServerMsg::PipelineRuns>()) return r->runs;
                                           return std::nullopt;
                                         })
      .value_or(std::vector<pipeline::Run>{});
}

TEST(PilotLive, AQueuedTaskRunsAsThePilotsPipelineAndIsReadyOnceItsProofsPass) {
  test_support::become_terminal_user();
  test_support::TempHome home;
  test_support::TempDir user_home("voro-pilot-user");
  test_support::TempDir control("voro-pilot-agents");
  const fs::path bin = user_home.path() / ".local" / "bin";
  fs::create_directories(bin);
  fs::permissions(user_home.write(".local/bin/claude", claude_script(control.path())), fs::perms::owner_all);
  fs::permissions(user_home.write(".local/bin/codex", codex_script(control.path())), fs::perms::owner_all);
  // HOME, SHELL and PATH are set before the daemon is created, since a child process gets its
  // environment when it starts.
  test_support::ScopedEnv home_env("HOME", user_home.path().string());
  test_support::ScopedEnv shell_env("SHELL", std::string("/bin/sh"));
  test_support::ScopedEnv path_env("PATH", bin.string() + ":" +
                                               std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  test_support::GitRepo shop;
  const std::string check = "#!/bin/sh\nexit 0\n";
  shop.write(".voro/check", check);
  fs::permissions(shop.path() / ".voro" / "check", fs::perms::owner_all);
  // A new worktree holds only committed files, and the pilot works in worktrees, so the check has
  // to be in a commit.
  shop.commit("the project check");
  // The key is made from the main repository and the exact text of the check, so the text written
  // to the file and the text hashed into the settings must be the same string.
  home.write("settings.json",
             "{\"trusted_scripts\": [\"" + check::trust_key(check::main_repo(shop.path()), check) + "\"]}");
  {
    test_support::LiveDaemon daemon(VORO_BINARY, kPatience, 20s);
    // The pilot is turned on before the task is queued, so the task meets a project whose pilot is
    // already on.
    ASSERT_TRUE(daemon.connection().send(proto::ClientMsg::ToggleAutopilot{shop.path(), true}));
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Claude;
    request.cwd = shop.path();
    request.prompt = "add a line to README";
    request.cols = 100;
    request.rows = 30;
    ASSERT_TRUE(daemon.connection().send(proto::ClientMsg::QueueTask{request}));

    std::optional<pipeline::Run> run;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
          // The copy is refreshed on each poll, and the wait ends only once the first stage has a
          // session, not as soon as the run is listed.
          for (const pipeline::Run& r : runs(daemon))
            if (r.slug == "piloto") run = r;
          return run && !run->stages.empty() && !run->stages[0].sessions.empty();
        },
        kPatience))
        << daemon.launcher().log();
    EXPECT_EQ("add a line to README", run->task);
    ASSERT_EQ(3u, run->steps.size());
    EXPECT_EQ(pipeline::StepKind::Implement, run->steps[0].kind);
    EXPECT_EQ(pipeline::StepKind::Review, run->steps[1].kind);
    EXPECT_EQ(pipeline::StepKind::Check, run->steps[2].kind);
    // The task points to the run by id and stays in the queue as Proving while the agents work.
    std::vector<proto::QueuedTask> queued = daemon.tasks();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(std::optional<std::string>(run->id), queued[0].run);
    ASSERT_TRUE(queued[0].delivery);
    EXPECT_TRUE(queued[0].delivery->is<pilot::Delivery::Proving>());
    EXPECT_FALSE(queued[0].session) << "the pilot's task starts no session of its own";

    // The implementer, then the reviewer, each when it is on screen.
    for (std::size_t stage : {0u, 1u}) {
      std::optional<proto::SessionId> agent;
      ASSERT_TRUE(test_support::wait_until(
          [&] {
            for (const pipeline::Run& r : runs(daemon))
              if (r.id == run->id && r.stages[stage].sessions.size() == 1) agent = r.stages[stage].sessions[0];
            return agent.has_value();
          },
          kPatience))
          << daemon.launcher().log();
      // The agent is released only after its screen shows it is ready. The file name must match
      // the id the script reads from its environment, so releasing the implementer leaves the
      // reviewer waiting.
      ASSERT_TRUE(daemon.screen_shows(*agent, "ready", kPatience)) << daemon.capture(*agent);
      control.write("go-" + agent->text(), "");
    }

    ASSERT_TRUE(test_support::wait_until(
        [&] {
          for (const pipeline::Run& r : runs(daemon))
            if (r.id == run->id) run = r;
          // Any state but Running ends the wait, so a failed run is reported by the next
          // expectation instead of using up the whole patience.
          return run->state != RunState::Running;
        },
        kPatience))
        << daemon.launcher().log();
    EXPECT_EQ(RunState::Done, run->state) << daemon.launcher().log();
    EXPECT_EQ("Approved, no remarks", run->stages[1].note.value_or("")) << "Codex reviewed";
    EXPECT_EQ("Passed", run->stages[2].note.value_or("")) << "the check ran";
    // The run being done does not mean that the task has its verdict yet, so this waits again
    // until the delivery leaves Proving. A held task ends the wait too and then fails the
    // expectation below.
    ASSERT_TRUE(test_support::wait_until(
        [&] {
          queued = daemon.tasks();
          return queued.size() == 1 && queued[0].delivery && !queued[0].delivery->is<pilot::Delivery::Proving>();
        },
        kPatience))
        << daemon.launcher().log();
    EXPECT_TRUE(queued[0].delivery->is<pilot::Delivery::Ready>()) << daemon.launcher().log();
    // The task had no session while proving; with the verdict it gets the one that holds the run's
    // work.
    EXPECT_EQ(run->subject, queued[0].session);
  }
  // Called after the inner scope has closed, when the daemon object is already destroyed.
  holder::end_orphans();
}

}  // namespace
