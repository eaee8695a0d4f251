// Alternative timelines without a running agent: a restore point's files
// written into a fresh worktree, the history a point stands for, the first
// prompt of a new line, and the refusals that come before anything is made.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/checkpoint/store.h"
#include "cli/daemon/fork/fork.h"
#include "core/proto/session.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace cp = vorod::checkpoint;
using proto::ActivityEntry;
using proto::ActivityKind;

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// without an exception. It cannot tell a missing file from an empty one; absence is checked with
// fs::exists.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Adds each prefix match to n as 0 or 1. The iterator is not recursive, so index files in
// subdirectories of the store are not counted.
std::size_t index_files(const fs::path& store) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(store)) n += entry.path().filename().string().starts_with("index-");
  return n;
}

TEST(ForkFiles, TheNewWorktreeHoldsExactlyThePointsFiles) {
  test_support::TempHome home;
  test_support::GitRepo repo;
  repo.write("a.txt", "a at base\n");
  repo.write("deep/er/b.txt", "b\n");
  repo.commit("base");
  // rev-parse ends its output with a newline; the first 40 characters are the bare commit id.
  const std::string base = repo.git({"rev-parse", "HEAD"}).substr(0, 40);
  // The agent's turn: one change, one new file, one deletion.
  repo.write("a.txt", "a at the point\n");
  // None of the changes made after the base commit is committed, so the point has to pick them up
  // from the working files.
  repo.write("c.txt", "new\n");
  fs::remove(repo.path() / "deep" / "er" / "b.txt");
  test_support::TempDir store_dir("voro-fork-store");
  Result<cp::RepoPaths> store = cp::open_repo(repo.path(), store_dir.path() / "objects");
  ASSERT_TRUE(store) << store.error().text();
  Result<cp::RestorePoint> point = cp::write_restore_point(*store, std::nullopt);
  ASSERT_TRUE(point) << point.error().text();

  const fs::path wt = repo.add_worktree("voro/alt");
  Status wrote = timeline::write_point_files(store->store, store->objects, point->commit, base, wt);
  ASSERT_TRUE(wrote) << wrote.error().text();
  EXPECT_EQ(read(wt / "a.txt"), "a at the point\n");
  EXPECT_EQ(read(wt / "c.txt"), "new\n");
  // b.txt was the one file below deep, so its removal must take the emptied directories deep/er
  // and deep with it.
  EXPECT_FALSE(fs::exists(wt / "deep"));
  // README is neither written nor changed by this test, so it shows that an untouched file is
  // there as well.
  EXPECT_TRUE(fs::exists(wt / "README"));

  // Failing restores leave no private index behind either.
  for (int i = 0; i < 100; ++i) {
    // Odd rounds restore the real point and even rounds an id that is not found, 50 of each. An
    // index left by either path would add up and show in the count below.
    const std::string target = i % 2 ? point->commit : std::string(40, '0');
    (void)timeline::write_point_files(store->store, store->objects, target, base, wt);
  }
  EXPECT_EQ(index_files(store->store), 0u);
  Status missing = timeline::write_point_files(store->store, store->objects, std::string(40, '0'), base, wt);
  ASSERT_FALSE(missing);
  // Only the start of the text is fixed; what follows the colon is left open.
  EXPECT_TRUE(missing.error().text().starts_with("restore point not found: ")) << missing.error().text();
}

// Takes the kind by value, so each call can pass a Prompt, TurnDone or Changes directly and have
// it moved into the entry.
ActivityEntry at(std::uint64_t t, ActivityKind kind) { return {t, std::move(kind)}; }

TEST(ForkHistory, APointStandsForTheHistoryUpToItsTurn) {
  const std::vector<ActivityEntry> entries = {
      at(100, ActivityKind::Prompt{"fix the login form", std::nullopt}),
      at(200, ActivityKind::TurnDone{"done with the form"}),
      at(210, ActivityKind::Changes{"p0", "p1", 1, 1, 0, false}),
      at(300, ActivityKind::Prompt{"now the tests", std::nullopt}),
      at(400, ActivityKind::Changes{"p1", "p2", 1, 1, 0, false}),
  };
  // p1 occurs twice, as the second id of the change at 210 and as the first id of the one at 400.
  // The change that produced it decides, so the time is 210 and not 400.
  EXPECT_EQ(timeline::point_time(entries, "p1"), 210u);  // the end of the first turn
  // p0 is only the starting side of the change at 210. The prompt of that turn came at 100, so the
  // time is 100 - 1 = 99, which keeps that prompt out of the history.
  EXPECT_EQ(timeline::point_time(entries, "p0"), 99u);   // just before the prompt that started it
  EXPECT_EQ(timeline::point_time(entries, "p2"), 400u);
  EXPECT_FALSE(timeline::point_time(entries, "elsewhere"));
}

TEST(ForkPrompt, TellsTheTaskTheLastFiveRequestsAndTheLastAnswer) {
  std::vector<ActivityEntry> entries;
  // Prompts "ask 1" to "ask 7" get the times 10 to 70; the answer at 80 and the prompt at 90 then
  // lie on either side of the cut at 85.
  for (int i = 1; i <= 7; ++i) entries.push_back(at(i * 10, ActivityKind::Prompt{"ask " + std::to_string(i), std::nullopt}));
  entries.push_back(at(80, ActivityKind::TurnDone{"the answer"}));
  entries.push_back(at(90, ActivityKind::Prompt{"too late", std::nullopt}));
  // The last argument holds nothing but white space and must count as no instruction, so the text
  // ends with the default "continue the task from here".
  const std::string prompt = timeline::timeline_prompt(proto::AgentKind::Claude, entries, 85, std::string("  \n "));
  EXPECT_TRUE(prompt.starts_with("You will continue, in an alternative timeline, a job that another agent "
                                 "(Claude Code) started."))
      << prompt;
  // Seven prompts but a single TurnDone lie before 85, and the text speaks of turn 1: finished
  // turns count here, not prompts.
  EXPECT_NE(prompt.find(", after its turn 1; what it did after that is not here.\n"), std::string::npos) << prompt;
  // The first prompt is kept as the task. Of the six that follow, the last five remain, ask 3 to
  // ask 7, so ask 2 drops out.
  EXPECT_NE(prompt.find("\nOriginal task: ask 1\nFollowing request: ask 3\nFollowing request: ask 4\n"
                        "Following request: ask 5\nFollowing request: ask 6\nFollowing request: ask 7\n"),
            std::string::npos)
      << prompt;
  EXPECT_EQ(prompt.find("ask 2"), std::string::npos);
  EXPECT_EQ(prompt.find("too late"), std::string::npos);
  EXPECT_NE(prompt.find("\nIts last answer up to that point:\nthe answer\n"), std::string::npos) << prompt;
  EXPECT_TRUE(prompt.ends_with("\nWhat to do now: continue the task from here.\n\n"
                               "Check the state of the files before changing anything."))
      << prompt;
}

TEST(ForkRefusals, ComeBeforeAnythingIsMade) {
  test_support::TempHome home;
  vorod::StateHandle daemon = std::make_shared<vorod::DaemonState>();
  // The daemon state is new and holds no sessions, so this id cannot be found in it.
  const proto::SessionId gone{};
  struct Case {
    proto::AgentKind kind;
    std::optional<std::string> point;
    const char* error;
  };
  // The rows show the order of the checks. Shell and Custom are refused for their kind, even with
  // a 40-character point. "--help" and "HEAD~1" are refused as points although the session is
  // missing too. Only the last row gets as far as the session lookup.
  const Case cases[] = {
      {proto::AgentKind::Shell, std::nullopt, "an alternative timeline needs a coding agent"},
      {proto::AgentKind::Custom, std::string(40, 'a'), "an alternative timeline needs a coding agent"},
      {proto::AgentKind::Codex, std::string("--help"), "that restore point no longer exists"},
      {proto::AgentKind::Codex, std::string("HEAD~1"), "that restore point no longer exists"},
      {proto::AgentKind::Codex, std::nullopt, "the agent no longer exists"},
  };
  for (const Case& c : cases) {
    proto::AgentSpec agent;
    agent.kind = c.kind;
    Result<proto::SessionId> made = timeline::fork_session(daemon, gone, c.point, agent, std::nullopt, std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), c.error);
  }
  Result<std::pair<proto::SessionId, std::uint32_t>> kept = timeline::keep_line(daemon, gone);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text(), "that line no longer exists");
}

}  // namespace
