// Finding a session's transcript: Claude Code's from the hook's report or the
// session id, Codex's by id or by folder and time in its dated folders.
#include "cli/daemon/chat/locate.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/daemon/session/session.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using vorod::chat::codex_by_folder;
using vorod::chat::codex_by_id;

// 2025-06-01T10:00:00Z
constexpr std::uint64_t kCreated = 1748772000000;

// Builds the opening line of a rollout file: one JSON object closed by a line feed, with the id,
// folder and time that the search by folder reads. The values are pasted in unescaped, so a quote
// or backslash in one of them would make the line invalid JSON.
std::string rollout_head(const std::string& id, const fs::path& cwd, const std::string& timestamp) {
  return R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" + cwd.string() + R"(","timestamp":")" +
         timestamp + "\"}}\n";
}

// Slashes and the underscore both turn into hyphens, so /Users/x/dev/my_app becomes
// -Users-x-dev-my-app. The result is a computed path: nothing exists under /h.
TEST(ChatLocate, ClaudeFolderNameReplacesEveryOtherCharacter) {
  EXPECT_EQ(fs::path("/h/.claude/projects/-Users-x-dev-my-app/abc.jsonl"),
            vorod::chat::claude_transcript("/h", "/Users/x/dev/my_app", "abc"));
  // The replacement goes by character, not by byte: é takes two bytes in UTF-8 but gives one
  // hyphen, and the space gives the second, hence caf--x and not caf---x.
  EXPECT_EQ(fs::path("/h/.claude/projects/-home-ana-caf--x/abc.jsonl"),
            vorod::chat::claude_transcript("/h", "/home/ana/caf\u00e9 x", "abc"));
}

// The id is matched against the end of the file name before .jsonl, so "abc" finds a name that
// also carries a date and time.
TEST(ChatLocate, CodexByIdComparesOnlyTheEndAndLooksInTwoYears) {
  TempDir codex;
  codex.write("2025/06/01/rollout-2025-06-01T10-00-00-abc.jsonl", "{}\n");
  codex.write("2023/01/01/rollout-2023-01-01T10-00-00-old.jsonl", "{}\n");
  // This file matches no id asked for. It is here to make 2024 the second newest year, which
  // pushes 2023 out of the two years searched.
  codex.write("2024/01/01/other.jsonl", "{}\n");
  EXPECT_EQ(codex.path() / "2025/06/01/rollout-2025-06-01T10-00-00-abc.jsonl", codex_by_id(codex.path(), "abc"));
  EXPECT_EQ(std::nullopt, codex_by_id(codex.path(), "old"));  // third newest year
  EXPECT_EQ(std::nullopt, codex_by_id(codex.path(), "missing"));
}

// The files are written out of time order, and the expected picks follow the timestamps inside
// them. Measured from kCreated, a is at -9 s, b at +3 s and c at +9 s. Rollout y at -20 s is too
// early to belong to the session, and z has the right time but another folder. The file that is
// not JSON must be passed over without ending the search.
TEST(ChatLocate, CodexByFolderTakesTheEarliestUnclaimedRolloutOfTheFolder) {
  TempDir codex, work, elsewhere;
  const fs::path day = "2025/06/01";
  codex.write(day / "rollout-c.jsonl", rollout_head("c", work.path(), "2025-06-01T10:00:09Z"));
  codex.write(day / "rollout-b.jsonl", rollout_head("b", work.path(), "2025-06-01T10:00:03Z"));
  codex.write(day / "rollout-a.jsonl", rollout_head("a", work.path(), "2025-06-01T09:59:51Z"));  // 9 s early
  codex.write(day / "rollout-z.jsonl", rollout_head("z", elsewhere.path(), "2025-06-01T10:00:00Z"));
  codex.write(day / "rollout-y.jsonl", rollout_head("y", work.path(), "2025-06-01T09:59:40Z"));  // 20 s early
  codex.write(day / "broken.jsonl", "not json\n");
  EXPECT_EQ(codex.path() / day / "rollout-a.jsonl", codex_by_folder(codex.path(), work.path(), kCreated, {}));
  // The last argument holds ids already claimed by other sessions. With a taken, b at +3 s comes
  // before c at +9 s.
  EXPECT_EQ(codex.path() / day / "rollout-b.jsonl", codex_by_folder(codex.path(), work.path(), kCreated, {"a"}));
  // With a, b and c claimed, only y and z are left, and neither may serve as a fallback.
  EXPECT_EQ(std::nullopt, codex_by_folder(codex.path(), work.path(), kCreated, {"a", "b", "c"}));
}

// Days count as the newest that exist, even across a month's end: 06/01 and 05/31. Of those two,
// prev at +1 s beats new at +5 s. The third day and the folder "notes" both hold a rollout stamped
// exactly at kCreated, which would win if either place were searched.
TEST(ChatLocate, CodexByFolderSearchesTheTwoNewestDaysAcrossMonths) {
  TempDir codex, work;
  codex.write("2025/06/01/r-new.jsonl", rollout_head("new", work.path(), "2025-06-01T10:00:05Z"));
  codex.write("2025/05/31/r-prev.jsonl", rollout_head("prev", work.path(), "2025-06-01T10:00:01Z"));
  codex.write("2025/05/30/r-third.jsonl", rollout_head("third", work.path(), "2025-06-01T10:00:00Z"));
  codex.write("2025/notes/x.jsonl", rollout_head("x", work.path(), "2025-06-01T10:00:00Z"));
  EXPECT_EQ(codex.path() / "2025/05/31/r-prev.jsonl", codex_by_folder(codex.path(), work.path(), kCreated, {}));
}

// Runs locate against a daemon state held in memory, with HOME pointing at an empty temporary
// folder so that the real home's transcripts play no part.
class ChatLocateSession : public ::testing::Test {
 protected:
  // Registers a session in the state, since locate is given only an id and looks the session up
  // there. The folder /work/my_app is what makes the Claude project folder -work-my-app in the
  // tests below.
  vorod::SessionHandle add(proto::AgentKind kind, std::optional<std::string> agent_session) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = kind;
    info.cwd = "/work/my_app";
    info.agent_session = std::move(agent_session);
    info.created_at = kCreated;
    auto s = std::make_shared<vorod::Session>(info);
    vorod::insert_session(*state_, s);
    return s;
  }

  test_support::TempHome voro_home_;
  TempDir home_;
  // Must stay below home_: members are built in the order they are declared, and this one reads
  // its path.
  ScopedEnv home_env_{"HOME", home_.path().string()};
  vorod::StateHandle state_ = std::make_shared<vorod::DaemonState>();
};

// No transcript file is written here, so both answers are paths that locate gives without needing
// the file to exist.
TEST_F(ChatLocateSession, TheHookPathWinsOverTheSessionId) {
  vorod::SessionHandle s = add(proto::AgentKind::Claude, "abc");
  auto built = vorod::chat::locate(*state_, s->id());
  ASSERT_TRUE(built);
  EXPECT_EQ(home_.path() / ".claude/projects/-work-my-app/abc.jsonl", built->path);
  EXPECT_TRUE(built->exact);
  // The lock is a temporary that ends with this statement, so it is no longer held when locate
  // looks at the session.
  s->lock()->transcript_path = "/elsewhere/t.jsonl";
  auto reported = vorod::chat::locate(*state_, s->id());
  ASSERT_TRUE(reported);
  EXPECT_EQ(fs::path("/elsewhere/t.jsonl"), reported->path);
}

// No hook has named the transcript since the daemon started: an existing
// file of the conversation is found wherever Claude Code put it in its
// projects folder, and kept on the session.
TEST_F(ChatLocateSession, AClaudeTranscriptIsFoundFromTheRecord) {
  // In the first case the folder has an extra ending, so the path computed from the working folder
  // misses and the file must be found by its name. In the second no agent id is known, and the
  // session's own id names the file.
  struct Case {
    const char* name;
    std::optional<std::string> agent_session;
    std::string file;  // under the projects folder; "{id}" is the session's own id
  };
  const Case cases[] = {
      {"a folder named otherwise", "abc", "-work-my-app-3f9a2c/abc.jsonl"},
      {"the id it was started with", std::nullopt, "-work-my-app/{id}.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorod::SessionHandle s = add(proto::AgentKind::Claude, c.agent_session);
    std::string file = c.file;
    // The session id is random and known only after add, so the placeholder is filled in here; 4
    // is the length of "{id}".
    if (std::size_t at = file.find("{id}"); at != std::string::npos) file.replace(at, 4, s->id().text());
    const fs::path written = home_.write(fs::path(".claude/projects") / file, "{}\n");
    auto found = vorod::chat::locate(*state_, s->id());
    ASSERT_TRUE(found);
    EXPECT_EQ(written, found->path);
    EXPECT_TRUE(found->exact);
    EXPECT_EQ(written, s->lock()->transcript_path);
    // Leaves the projects folder without transcripts, so that the next case can only find its own.
    fs::remove(written);
  }
}

// Three ways to get no answer: a Claude session with no agent id and no file named after its own
// id, an agent kind without transcripts even though it has an id, and an id that was not added to
// the state.
TEST_F(ChatLocateSession, NothingWithoutAnAnswerOrForOtherAgents) {
  EXPECT_EQ(std::nullopt, vorod::chat::locate(*state_, add(proto::AgentKind::Claude, std::nullopt)->id()));
  EXPECT_EQ(std::nullopt, vorod::chat::locate(*state_, add(proto::AgentKind::Shell, "abc")->id()));
  EXPECT_EQ(std::nullopt, vorod::chat::locate(*state_, proto::SessionId::random()));
}

// HOME has no Codex files here, so the transcript can only be reached through CODEX_HOME, with the
// dated folders under its "sessions" folder.
TEST_F(ChatLocateSession, CodexUnderCodexHome) {
  TempDir codex;
  ScopedEnv codex_home("CODEX_HOME", codex.path().string());
  codex.write("sessions/2025/06/01/rollout-x-abc.jsonl", "{}\n");
  auto found = vorod::chat::locate(*state_, add(proto::AgentKind::Codex, "abc")->id());
  ASSERT_TRUE(found);
  EXPECT_EQ(codex.path() / "sessions/2025/06/01/rollout-x-abc.jsonl", found->path);
  EXPECT_TRUE(found->exact);
}

}  // namespace
