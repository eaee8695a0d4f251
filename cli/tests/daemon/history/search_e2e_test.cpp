// `voro search` and `voro log --md` against a real daemon: a fake `claude`
// on the login PATH that reports its transcript through its SessionStart
// hook, a fake `codex` whose rollout lies in Codex's dated folders, and a
// plain command session whose activity log becomes the Markdown.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;

using test_support::kPatience;

// A question, a reply with text and a tool call, and the tool's result. The line breaks stand in
// ordinary literals because a raw string would keep "\n" as two characters, and each line needs a
// real one to count as complete.
const std::string kClaudeTranscript =
    R"({"type":"user","uuid":"u1","timestamp":"2026-12-17T10:00:00Z","message":{"role":"user","content":"Please deploy the staging server"}})"
    "\n"
    R"({"type":"assistant","uuid":"a1","timestamp":"2026-12-17T10:00:05Z","message":{"role":"assistant","content":[{"type":"text","text":"Running the **deploy** script now."},{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"./deploy.sh staging","description":"Deploy to staging"}}]}})"
    "\n"
    R"({"type":"user","uuid":"u2","timestamp":"2026-12-17T10:00:09Z","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"done","is_error":false}]}})"
    "\n";

// The text goes into the JSON unescaped, so it must hold no quotes, backslashes or line breaks.
std::string codex_line(const std::string& role, const std::string& kind, const std::string& text) {
  return R"({"timestamp":"2026-12-17T10:00:01Z","type":"response_item","payload":{"type":"message","role":")" + role +
         R"(","content":[{"type":")" + kind + R"(","text":")" + text + "\"}]}}\n";
}

// Each test puts its agent program in place, starts the daemon, creates a session and then repeats
// a command until the output shows what the agent wrote. The daemon starts late because it takes
// over the environment as it stands then, including variables that one test sets for itself.
class SearchLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    fs::create_directories(bin_);
  }
  void TearDown() override {
    // What the daemon made of the agent's hooks tells why a wait ran out.
    if (HasFailure() && daemon_) std::cerr << "The daemon's log:\n" << daemon_->launcher().log();
    // The daemon ends before the orphaned holders are ended, and both while the temporary folders
    // still exist, since those go only with the fixture's members.
    daemon_.reset();
    holder::end_orphans();
  }

  // An agent program that runs `start`, then waits to be ended.
  void install(const std::string& name, const std::string& start) {
    // exec puts sleep in the shell's place, so ending the session's process leaves no child
    // behind. The start text must end with a line break, or exec would become part of its last
    // command.
    std::ofstream(bin_ / name, std::ios::binary) << "#!/bin/sh\n" << start << "exec sleep 600\n";
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }

  proto::SessionId create(proto::CreateRequest request) {
    Result<proto::SessionId> id = daemon_->create(request);
    // A failed create marks the test as failed but returns an empty id, because an ASSERT cannot
    // leave a function that returns a value.
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id ? *id : proto::SessionId{};
  }
  proto::SessionId create(proto::AgentKind kind) {
    proto::CreateRequest request;
    request.agent.kind = kind;
    request.cwd = work_.path();
    request.cols = 100;
    request.rows = 30;
    return create(request);
  }

  // `voro search <query>` once its output holds `part`.
  voro_run::Ran search_until(const std::string& query, const std::string& part) {
    // Declared outside the lambda so that the last run is returned even when the wait runs out;
    // the caller's checks then print what the command really said.
    voro_run::Ran ran;
    wait_until(
        [&] {
          ran = voro_run::run({"search", query});
          return ran.out.find(part) != std::string::npos;
        },
        kPatience);
    return ran;
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-search-home"};
  test_support::TempDir work_{"voro-search-work"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  // A fixed shell keeps the result from depending on the login shell of whoever runs the tests.
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  fs::path bin_ = user_home_.path() / ".local" / "bin";
  // Declared last, so it would be destroyed first, before the folders and variables the daemon
  // uses.
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(SearchLive, FindsWhatAClaudeCodeSessionWasAskedAndDid) {
  // The conversation is prepared in a separate file. The agent first reports the transcript's path
  // and only then copies these lines into it, as a running agent's transcript fills up after its
  // start.
  const fs::path fixture = work_.path() / "claude.jsonl";
  std::ofstream(fixture, std::ios::binary) << kClaudeTranscript;
  const std::string transcript = (work_.path() / "transcript.jsonl").string();
  // The JSON stands in single quotes for the shell and reaches the hook command on its standard
  // input. The hook's output is thrown away, so it does not mix with the session's. The paths are
  // quoted the same way and must hold no single quote.
  install("claude", "printf '%s' '{\"hook_event_name\":\"SessionStart\",\"session_id\":\"abc\",\"transcript_path\":\"" +
                        transcript + "\"}' | '" + std::string(VORO_BINARY) + "' hook claude >/dev/null 2>&1\ncat '" +
                        fixture.string() + "' >> '" + transcript + "'\n");
  daemon_.emplace(VORO_BINARY);
  const proto::SessionId id = create(proto::AgentKind::Claude);

  // Prompt, reply and command all contain "deploy", so this one run serves the three snippet
  // checks that follow.
  voro_run::Ran ran = search_until("deploy", "Please deploy the staging server");
  EXPECT_EQ(0, ran.code) << ran.err;
  // The escape sequence turns on dim text, so the session's short id opens a dimmed heading above
  // its hits.
  EXPECT_NE(std::string::npos, ran.out.find("\x1b[2m" + id.short_id() + " · ")) << ran.out;
  EXPECT_NE(std::string::npos, ran.out.find("\n  Please deploy the staging server\n")) << ran.out;
  // The reply's bold marks are gone from its snippet; the command is found too.
  EXPECT_NE(std::string::npos, ran.out.find("\n  Running the deploy script now.\n")) << ran.out;
  // The tool's command and its description are joined by a blank into one searchable text.
  EXPECT_NE(std::string::npos, ran.out.find("\n  ./deploy.sh staging Deploy to staging\n")) << ran.out;

  // A single character is too short to search for, yet the command still succeeds and says that
  // nothing was found.
  ran = voro_run::run({"search", "x"});
  EXPECT_EQ(0, ran.code) << ran.err;
  EXPECT_EQ("Nothing found for \"x\".\n", ran.out);
  // Separate arguments are joined with blanks into one query, as the message shows.
  ran = voro_run::run({"search", "no", "such", "words"});
  EXPECT_EQ(0, ran.code) << ran.err;
  EXPECT_EQ("Nothing found for \"no such words\".\n", ran.out);
}

TEST_F(SearchLive, FindsWhatACodexSessionWasAsked) {
  test_support::TempDir codex_home{"voro-search-codex"};
  // Set before the daemon starts, so that the daemon and the agent it runs see the same folder.
  test_support::ScopedEnv codex_env("CODEX_HOME", codex_home.path().string());
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  ::gmtime_r(&now, &day);
  // The ten characters of year, month and day and the closing zero fit in 16. The slashes turn the
  // date into three nested folders. The day is taken in UTC, as the script's own stamps are.
  char folder[16];
  std::strftime(folder, sizeof folder, "%Y/%m/%d", &day);
  const fs::path sessions = codex_home.path() / "sessions" / folder;
  fs::create_directories(sessions);
  const fs::path rollout = sessions / "rollout-2026-12-17T10-00-00-abc.jsonl";
  const fs::path fixture = work_.path() / "codex.jsonl";
  std::ofstream(fixture, std::ios::binary) << codex_line("user", "input_text", "Roll back the payments migration")
                                           << codex_line("assistant", "output_text", "Rolled back migration 42.");
  const std::string stamp = "$(date -u +%Y-%m-%dT%H:%M:%S.000Z)";
  // The first line is written by the agent when it starts, so its time falls after the session was
  // created. It stands in double quotes, which lets the shell fill in the date. The first
  // redirection creates the file and the second adds the conversation to it.
  install("codex", "printf '%s\\n' \"{\\\"timestamp\\\":\\\"" + stamp +
                       "\\\",\\\"type\\\":\\\"session_meta\\\",\\\"payload\\\":{\\\"id\\\":\\\"abc\\\",\\\"cwd\\\":\\\"" +
                       fs::canonical(work_.path()).string() + "\\\",\\\"timestamp\\\":\\\"" + stamp + "\\\"}}\" > '" +
                       rollout.string() + "'\ncat '" + fixture.string() + "' >> '" + rollout.string() + "'\n");
  daemon_.emplace(VORO_BINARY);
  const proto::SessionId id = create(proto::AgentKind::Codex);

  voro_run::Ran ran = search_until("payments migration", "Roll back the payments migration");
  EXPECT_EQ(0, ran.code) << ran.err;
  EXPECT_NE(std::string::npos, ran.out.find(id.short_id() + " · ")) << ran.out;
  // The reply does not contain "payments", and every word of a query must match, so it needs a
  // query of its own.
  ran = voro_run::run({"search", "migration"});
  EXPECT_NE(std::string::npos, ran.out.find("\n  Rolled back migration 42.\n")) << ran.out;
  ran = voro_run::run({"search", "x"});
  EXPECT_EQ(0, ran.code);
  EXPECT_EQ("Nothing found for \"x\".\n", ran.out);
}

TEST_F(SearchLive, LogAsMarkdownShowsTheConversation) {
  const fs::path script = test_support::write_fake_agent(work_.path());
  proto::CreateRequest request = test_support::fake_agent_request(script, work_.path());
  // This text must come back under "## You", from the session's activity log.
  request.prompt = "Write the release notes";
  daemon_.emplace(VORO_BINARY);
  const proto::SessionId id = create(request);
  voro_run::Ran ran;
  // The prompt may reach the log only after create has returned, so the command is repeated until
  // the heading appears.
  ASSERT_TRUE(wait_until(
      [&] {
        ran = voro_run::run({"log", id.text(), "--md"});
        return ran.out.find("## You") != std::string::npos;
      },
      kPatience))
      << ran.out << ran.err;
  EXPECT_EQ(0, ran.code) << ran.err;
  // Position 0 means that the title is the very first thing printed, with nothing before it.
  EXPECT_EQ(0u, ran.out.find("# ")) << ran.out;
  EXPECT_NE(std::string::npos, ran.out.find("\n\n_")) << ran.out;  // the summary line, in italics
  // The summary line names the work folder by its last part only, between two separators.
  EXPECT_NE(std::string::npos, ran.out.find(" · " + work_.path().filename().string() + " · ")) << ran.out;
  EXPECT_NE(std::string::npos, ran.out.find("## You\n\nWrite the release notes\n")) << ran.out;
}

}  // namespace
