// Questions about the agents: the record the model reads, and the answer of
// a stand-in `claude` on the login PATH when no quick model is set up.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/daemon/session/session.h"
#include "cli/daemon/team/fleet.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using proto::ActivityKind;
using proto::Status;

// Builds a working Codex session. `since` becomes status_since, which decides the order in the
// record, and the folder is a subfolder of the project so that the two can be told apart in the
// text.
team::SessionSnapshot record_of(const std::string& name, const fs::path& project, std::uint64_t since,
                                std::vector<proto::ActivityEntry> entries) {
  team::SessionSnapshot s;
  s.info.id = proto::SessionId::random();
  s.info.name = name;
  s.info.agent.kind = proto::AgentKind::Codex;
  s.info.project = project;
  s.info.cwd = project / "src";
  s.info.status = Status::Working;
  s.info.status_since = since;
  s.entries = std::move(entries);
  return s;
}

// A board reader for the tests that want no posts: the record gets its boards through a callback,
// not from disk.
std::vector<proto::BoardPost> no_board(const fs::path&) { return {}; }

// Compares the whole text, so any change of wording, order or limits in the record shows up here.
// The sessions are handed over oldest first, and `api`, with the later status_since (20 against
// 10), must still come out on top.
TEST(FleetRecord, SessionsNewestFirstWithTheirPlanTheirLinesAndTheBoards) {
  const std::uint64_t at = 1'700'000'000'000;
  // The expected time goes through the same function as the record, so the result does not depend
  // on the time zone of the machine.
  const std::string hhmm = times::clock(at);
  team::SessionSnapshot old = record_of("old", "/p/one", 10, {{at, ActivityKind::Note{"kept"}}});
  // Four of these entries must leave no line: the turn without an answer, the second Changes (the
  // one whose last field is true), Started and Subagent. The 200 letters of the tool call are cut
  // to 160 plus an ellipsis.
  team::SessionSnapshot api = record_of(
      "api", "/p/two", 20,
      {{at, ActivityKind::Prompt{"build the api", std::nullopt}},
       {at, ActivityKind::Tool{"Bash", std::string(200, 'd')}},
       {at, ActivityKind::TurnDone{std::nullopt}},
       {at, ActivityKind::TurnDone{"port 4317"}},
       {at, ActivityKind::Error{"boom"}},
       {at, ActivityKind::Changes{"a", "b", 2, 10, 3, false}},
       {at, ActivityKind::Changes{"b", "a", 2, 3, 10, true}},
       {at, ActivityKind::Overlap{proto::SessionId::random(), {"a.ts", "b.ts"}}},
       {at, ActivityKind::Started{"codex"}},
       {at, ActivityKind::Subagent{true, std::nullopt}}});
  // Only this session gets git details; the heading of `old` must therefore end without a branch.
  api.info.git = proto::GitInfo{};
  api.info.git->branch = "feat";
  api.info.plan = {{"schema", proto::StepState::Done, std::nullopt}, {"routes", proto::StepState::Doing, std::nullopt}};
  std::vector<proto::BoardPost> posts;
  // More posts than the record takes: the newest 20 of 25 remain, so posts 0 to 4 are dropped. The
  // last one is then made 500 letters long to show the cut at 400.
  for (int i = 0; i < 25; ++i) posts.push_back({at, std::nullopt, "api", "post " + std::to_string(i)});
  posts.back().text = std::string(500, 'b');

  // The reader is asked by project folder, not by the session's own folder. The empty board of
  // /p/one must not even get a heading.
  ask::FleetRecord got = ask::fleet_record({old, api}, [&](const fs::path& project) {
    return project == "/p/two" ? posts : std::vector<proto::BoardPost>{};
  });
  const std::string want_api = "\n## api (Codex, project two, folder /p/two/src, working now, branch feat)\n"
                               "- plan: [done] schema\n"
                               "- plan: [doing] routes\n"
                               "[" + hhmm + "] request: build the api\n"
                               "[" + hhmm + "] Bash: " + std::string(160, 'd') + "…\n"
                               "[" + hhmm + "] answer: port 4317\n"
                               "[" + hhmm + "] error: boom\n"
                               "[" + hhmm + "] changed 2 file(s), +10 −3\n"
                               "[" + hhmm + "] touched the same files as another agent: a.ts, b.ts\n";
  const std::string want_old = "\n## old (Codex, project one, folder /p/one/src, working now)\n[" + hhmm + "] note: kept\n";
  std::string want_board = "\n## Board of /p/two\n";
  // Posts 5 to 23 make 19 lines; the long post added after the loop is the 20th.
  for (int i = 5; i < 24; ++i) want_board += "[" + hhmm + "] api: post " + std::to_string(i) + "\n";
  want_board += "[" + hhmm + "] api: " + std::string(400, 'b') + "…\n";
  EXPECT_EQ(got.text, want_api + want_old + want_board);
  // The projects in the order of the sessions in the text, newest first, and not the `src` folders
  // the sessions work in.
  EXPECT_EQ(got.folders, (std::vector<fs::path>{"/p/two", "/p/one"}));
}

TEST(FleetRecord, WholeSessionsUntilItIsFull) {
  std::vector<team::SessionSnapshot> records;
  for (int i = 0; i < 5; ++i) {
    std::vector<proto::ActivityEntry> entries;
    // 60 prompts of 600 letters are 36,000 bytes before the time and label of each line. Two
    // sessions stay below the mark at about 74 KB, and the third brings the text to about 111 KB.
    for (int n = 0; n < 60; ++n) entries.push_back({0, ActivityKind::Prompt{std::string(600, 'a'), std::nullopt}});
    // Falling times keep s0 the newest, so the order given is also the order of the record.
    records.push_back(record_of("s" + std::to_string(i), "/p/" + std::to_string(i), 100 - i, std::move(entries)));
  }
  ask::FleetRecord got = ask::fleet_record(records, &no_board);
  // Each session adds some 37 KB: the third passes 90,001 bytes and is the last.
  EXPECT_EQ(got.folders.size(), 3u);
  // The limit is tested between sessions, so the text may run past it: the session that crosses it
  // is kept whole instead of being cut.
  EXPECT_GE(got.text.size(), 90'001u);
  EXPECT_EQ(ask::fleet_record({}, &no_board).text, "");
}

// Runs the question against a daemon state held in the test, with a shell script in place of
// `claude`.
class AskFleet : public ::testing::Test {
 protected:
  // The script's folder comes first, so it wins over an installed `claude`. The system folders
  // stay for `cat` and other tools the scripts call; the test without a script counts on neither
  // of them holding a `claude`.
  AskFleet() { state_.login_env["PATH"] = bin_.path().string() + ":/usr/bin:/bin"; }

  // Writes the script and makes it executable, without which it could not be run as a program.
  // `body` is plain sh and follows the shebang line.
  void install_claude(const std::string& body) {
    fs::path p = bin_.write("claude", "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0700);
  }
  vorod::SessionHandle add(const std::string& name, const fs::path& project) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = name;
    info.agent.kind = proto::AgentKind::Claude;
    info.cwd = project;
    info.project = project;
    // One prompt is enough to give the session a line in the record, which the test then looks for
    // in what the script read.
    auto s = std::make_shared<vorod::Session>(
        info, "", std::vector<proto::ActivityEntry>{{1, ActivityKind::Prompt{"fix the login page", std::nullopt}}});
    vorod::insert_session(state_, s);
    return s;
  }

  // Members are built in this order and destroyed in reverse, so the temporary folders exist
  // before the state and outlast it.
  test_support::TempHome home_;
  test_support::TempDir bin_{"bin"};
  test_support::TempDir project_{"project"};
  vorod::DaemonState state_;
};

TEST_F(AskFleet, ClaudeReadsTheRecordOnStandardInputInTheFirstProject) {
  add("web", project_.path());
  // `$0` is the script's own path, so its standard input lands in claude.prompt next to it. The
  // answer has blanks on both sides to show that they are trimmed, and names the folder the script
  // was started in.
  install_claude("cat > \"$0.prompt\"\nprintf '  web changed it, in %s  \\n' \"$PWD\"\n");
  Result<std::string> answer = ask::fleet(state_, "Who changed the login page?");
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, "web changed it, in " + project_.path().string());
  const std::string prompt = bin_.read("claude.prompt");
  EXPECT_TRUE(prompt.starts_with("You answer the user's questions about the coding agents running in Voro")) << prompt;
  EXPECT_NE(prompt.find("but change nothing. Answer in English, direct and short"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("\n## web (Claude Code, project "), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("request: fix the login page\n"), std::string::npos) << prompt;
  // The question closes the prompt, after the instructions and the record.
  EXPECT_TRUE(prompt.ends_with("\n\nQuestion: Who changed the login page?")) << prompt;
}

TEST_F(AskFleet, TheErrorsOfTheAnswer) {
  // Reads its input to the end, then prints nothing but white space: a successful run whose
  // trimmed answer is empty must be an error, not an empty answer.
  install_claude("cat > /dev/null\nprintf ' \\n\\t\\n'\n");
  Result<std::string> blank = ask::fleet(state_, "why?");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "Claude did not answer");

  // The same state is asked again, so the program has to be looked up anew and its absence gets a
  // message of its own.
  fs::remove(bin_.path() / "claude");
  Result<std::string> missing = ask::fleet(state_, "why?");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Claude Code is not installed; it answers the questions");
}

}  // namespace
