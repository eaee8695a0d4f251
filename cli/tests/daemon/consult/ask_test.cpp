// The pieces of a question between agents: who is meant, what may be typed,
// how a model's reply reads, and the record of the asked agent's work.
#include <gtest/gtest.h>

#include "cli/daemon/consult/ask.h"
#include "cli/daemon/consult/record.h"
#include "core/ask/answer.h"
#include "core/chat/lines.h"
#include "core/proto/text.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

using proto::Status;

// The id is dereferenced without a check, so callers must pass text that SessionId::parse accepts.
// Sessions are Idle unless told otherwise, so an ended agent has to be asked for with
// Status::Exited.
proto::SessionInfo agent(const std::string& id, const std::string& name, Status status = Status::Idle) {
  proto::SessionInfo info;
  info.id = *proto::SessionId::parse(id);
  info.name = name;
  info.status = status;
  info.agent.kind = proto::AgentKind::Amp;
  return info;
}

// The table covers the order in which resolve_target decides. "api" is an exact name and so beats
// the partial match "api-tests"; "API-T" matches only as a part, whatever its case. Of the two
// workers, the Exited one gives way to dddd. Both builders are live, so nothing separates them and
// the result is an error.
TEST(AskTarget, IdsThenExactNamesThenPartsOfNamesWithTheLiveOnePreferred) {
  const std::vector<proto::SessionInfo> sessions = {
      agent("aaaa1111-0000-4000-8000-000000000001", "api"),
      agent("bbbb2222-0000-4000-8000-000000000002", "api-tests"),
      agent("cccc3333-0000-4000-8000-000000000003", "worker", Status::Exited),
      agent("dddd4444-0000-4000-8000-000000000004", "worker"),
      agent("eeee5555-0000-4000-8000-000000000005", "builder"),
      agent("eeee5556-0000-4000-8000-000000000006", "builder")};
  struct Case {
    std::string query;
    std::string want;  // the id's first 4 digits, or "!" + error
  };
  // The first two rows are id prefixes: upper case is accepted, and "bbbb22220000" reaches past
  // the first dash of the id without having one itself.
  for (const Case& c : std::vector<Case>{
           {"AAAA1111", "aaaa"},
           {"bbbb22220000", "bbbb"},
           {"  api ", "aaaa"},
           {"API-T", "bbbb"},
           {"worker", "dddd"},
           {"builder", "!More than one agent answers to \"builder\"; use the id (voro_list_agents shows it)."},
           {"nobody", "!No agent answers to \"nobody\"; voro_list_agents shows the ids and names."}}) {
    // The trimming is done here, so resolve_target gets "api" for the query "  api " and its own
    // treatment of outer spaces is not tested.
    std::string trimmed(proto::trim(c.query));
    Result<proto::SessionInfo> got = consult::resolve_target(sessions, trimmed);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got) << c.query;
      EXPECT_EQ(got.error().text(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got) << c.query << ": " << got.error().text();
      // Four digits are enough to tell the agents apart, except for the two builders, which share
      // "eeee" and are expected to give an error anyway.
      EXPECT_EQ(got->id.text().substr(0, 4), c.want) << c.query;
    }
  }
}

// An id prefix normally settles the matter, but not when the same text is the exact name of a
// different agent. Picking either one could send the question to the wrong agent, so the caller
// gets an error.
TEST(AskTarget, AnIdPrefixThatIsAnotherAgentsNameNamesNeither) {
  const std::string several = "More than one agent answers to \"3a\"; use the id (voro_list_agents shows it).";
  struct Case {
    const char* name;
    std::vector<proto::SessionInfo> sessions;
    std::string want;  // the id's first 4 digits, or "!" + error
  };
  // In the second case the Exited status of the id's agent does not lift the clash, unlike the two
  // workers in the test above, where the live one wins. In the third, one session matches by both
  // id and name and counts once. In the last, "3abc" only contains "3a", so the id prefix wins.
  const Case cases[] = {
      {"the clash",
       {agent("3a000000-0000-4000-8000-000000000001", "first"), agent("b7000000-0000-4000-8000-000000000002", "3a")},
       "!" + several},
      {"the clash, the id's agent ended",
       {agent("3a000000-0000-4000-8000-000000000001", "first", Status::Exited),
        agent("b7000000-0000-4000-8000-000000000002", "3a")},
       "!" + several},
      {"one agent named after its own id",
       {agent("3a000000-0000-4000-8000-000000000001", "3a"), agent("b7000000-0000-4000-8000-000000000002", "web")},
       "3a00"},
      {"part of a name does not clash",
       {agent("3a000000-0000-4000-8000-000000000001", "first"), agent("b7000000-0000-4000-8000-000000000002", "3abc")},
       "3a00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<proto::SessionInfo> got = consult::resolve_target(c.sessions, "3a");
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->id.text().substr(0, 4), c.want);
    }
  }
}

TEST(AskText, WhatReachesATerminalCarriesNoKeystrokesOfItsOwn) {
  // Only the control characters go: ESC is dropped while its "[2J" stays as plain text, and CR,
  // DEL, 0x03 and the two-byte U+009B vanish. Tab, newline and accented letters remain. The
  // literal is split before "f" because "\x03f" would be read as a single hex escape.
  EXPECT_EQ(consult::clean_keystrokes("a\x1b[2Jb\tc\nd\re\x7f\x03" "f\xc2\x9b" "g ção"), "a[2Jb\tc\ndefg ção");
  // Each run of spaces, tabs and line ends becomes one space and both ends are trimmed, so prompts
  // that differ only in layout compare equal.
  EXPECT_EQ(consult::normalized_prompt("  The agent\n asks:\t\tx  \r\n y "), "The agent asks: x y");
}

TEST(AskText, AModelReplyWithSemRespostaDoesNotAnswer) {
  const std::string long_tail(70, 'x');
  struct Case {
    std::string reply;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{{"  `port 4317`  ", "port 4317"},
                                         {"SEM_RESPOSTA.", std::nullopt},
                                         {"``SEM_RESPOSTA``", std::nullopt},
                                         {"I think SEM_RESPOSTA", std::nullopt},
                                         {"   ", std::nullopt},
                                         {"Not in the record: SEM_RESPOSTA " + long_tail,
                                          "Not in the record: SEM_RESPOSTA " + long_tail}}) {
    EXPECT_EQ(ask::parse_agent_answer(c.reply), c.want) << c.reply;
  }
}

TEST(AskRecord, TheActivityAndTerminalKeepTheirEndWithinTheBudget) {
  // The expected text shows what is left out: the tool entry keeps just the first line of its
  // detail, and the TurnDone without a text adds no line.
  std::vector<proto::ActivityEntry> activity;
  activity.push_back({1, proto::ActivityKind::Prompt{"build the api", std::nullopt}});
  activity.push_back({2, proto::ActivityKind::Tool{"Bash", "npm start\nsecond line"}});
  activity.push_back({3, proto::ActivityKind::TurnDone{std::nullopt}});
  activity.push_back({4, proto::ActivityKind::TurnDone{"done: port 4317"}});
  std::string terminal;
  for (int i = 0; i < 200; ++i) terminal += "line " + std::to_string(i) + "\n";
  std::string text = consult::activity_conversation(activity, terminal);
  EXPECT_TRUE(text.starts_with("[user] build the api\n[tool] Bash: npm start\n[agent] done: port 4317\n\nEnd of its "
                               "terminal:\nline 50\n"))
      << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with("line 199"));

  // A single line without breaks cannot be shortened by counting lines, so here the character
  // budget has to do the cutting, and the whole result comes out at exactly that size.
  std::string big(50'000, 'z');
  std::string cut = consult::activity_conversation({{1, proto::ActivityKind::Prompt{"start", std::nullopt}}}, big);
  EXPECT_EQ(cut.size(), consult::kConversationBudget);
  EXPECT_TRUE(cut.ends_with("zzz"));
}

chat::ChatItem user_item(std::string key, std::string text) {
  return {std::move(key), 0, chat::ChatKind::User{std::move(text)}};
}

TEST(AskRecord, AnExcerptKeepsTheFirstRequestAndTheNewestLines) {
  std::vector<chat::ChatItem> items = {user_item("u1", "the task"), user_item("u2", std::string(30, 'a')),
                                       user_item("u3", "newest")};
  EXPECT_EQ(chat::excerpt(items, 1000), "[user] the task\n[user] " + std::string(30, 'a') + "\n[user] newest");
  // The middle item alone takes 37 characters and cannot fit in 30. The first and last take 15 and
  // 13, or 29 with a line break between them. The gap mark comes on top: the result has 33
  // characters, so the limit is not a hard bound on its length.
  EXPECT_EQ(chat::excerpt(items, 30), "[user] the task\n[…]\n[user] newest");
  EXPECT_EQ(chat::excerpt({}, 100), "");
}

TEST(AskRecord, ChangesShowTheDiffAndNewFilesOrSayThereAreNone) {
  test_support::GitRepo repo;
  repo.write("app.txt", "one\n");
  repo.commit("first");
  proto::SessionInfo info = agent("aaaa1111-0000-4000-8000-000000000001", "api");
  info.cwd = repo.path();
  repo.write("b.txt", "new");
  repo.write("a.txt", "new");
  // Untracked files do not count as changes in the diff, so "(no changes)" and the list appear
  // together. The names come out sorted although b.txt was written first.
  EXPECT_EQ(consult::changes_of(info), "(no changes)\nNew files: a.txt, b.txt");
  repo.write("app.txt", "two\n");
  std::string changed = consult::changes_of(info);
  EXPECT_NE(changed.find("+two"), std::string::npos) << changed;
  // A worktree session whose base branch is gone falls back to HEAD.
  info.worktree = proto::Worktree{repo.path(), repo.path(), "feature", "gone"};
  // The missing base is put in both places that can name one, so neither the worktree nor the git
  // info offers a branch that exists. The text must then equal the one found without any base.
  info.git = proto::GitInfo{};
  info.git->base = "gone";
  EXPECT_EQ(consult::changes_of(info), changed);
  test_support::TempDir plain("not-git");
  // The worktree still names the repository, but cwd decides where to look, so the plain directory
  // gives the fixed message even with a file in it.
  info.cwd = plain.path();
  plain.write("x.txt", "x");
  EXPECT_EQ(consult::changes_of(info), "(not a git repository)");
}

}  // namespace
