/*
 * Checks how agent_name::parse turns a typed agent name into a kind with an optional command, and
 * that a name it does not know comes back in the error as it was typed.
 */
#include "cli/agent_name.h"

#include <gtest/gtest.h>

namespace {

using proto::AgentKind;

TEST(AgentName, ReadsEveryFormInAnyCase) {
  struct Case {
    const char* name;
    AgentKind kind;
  };
  const Case cases[] = {
      {"Claude", AgentKind::Claude},       {"claude-code", AgentKind::Claude}, {"CC", AgentKind::Claude},
      {"CODEX", AgentKind::Codex},         {"agy", AgentKind::Antigravity},    {"gemini", AgentKind::Antigravity},
      {"Antigravity", AgentKind::Antigravity}, {"opencode", AgentKind::OpenCode}, {"amp", AgentKind::Amp},
      {"sh", AgentKind::Shell},            {"Terminal", AgentKind::Shell},     {"cursor-agent", AgentKind::Cursor},
      {"Grok-Build", AgentKind::Grok},     {"muse-code", AgentKind::Muse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = agent_name::parse(c.name);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(c.kind, got->kind);
    // Only the cmd: form carries a command, so a known name must leave it unset rather than empty.
    EXPECT_FALSE(got->command);
    EXPECT_TRUE(got->args.empty());
  }
}

TEST(AgentName, CmdRunsTheRestAsTyped) {
  auto aider = agent_name::parse("cmd:aider --yes");
  ASSERT_TRUE(aider);
  EXPECT_EQ(AgentKind::Custom, aider->kind);
  EXPECT_EQ("aider --yes", aider->command);
  auto empty = agent_name::parse("cmd:");
  ASSERT_TRUE(empty);
  EXPECT_EQ(AgentKind::Custom, empty->kind);
  // An empty command is still a set one: nothing after the colon gives "", and parse does not
  // refuse it.
  EXPECT_EQ("", empty->command);
}

TEST(AgentName, RefusesAnythingElseWithTheNameAsGiven) {
  // The prefix cmd: must be lower case, although the names are read in any case. Spaces are not
  // trimmed and a longer word such as claudex is no match.
  for (const char* name : {"CMD:aider", "Cmd:aider", " claude", "Foo", "", "claudex"}) {
    auto got = agent_name::parse(name);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(std::string("unknown agent: ") + name, got.error().text());
  }
}

}  // namespace
