/*
 * Checks three decisions against tables of cases: whether a server entry may be used for a folder
 * and an agent, whether a text fits a wildcard pattern, and which short label an agent gets. Each
 * test loops over its own rows with one call, so a new rule is covered by adding a row. The loops
 * use EXPECT and go on after a mismatch. Only the folder test needs real directories, because
 * links have to be resolved on disk.
 */
#include "core/permission/scope.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/proto/mcp.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using proto::AgentKind;

// Id and name stay fixed, so only the switch and the two lists can change an outcome.
proto::McpServer server(bool enabled, std::vector<fs::path> projects, std::vector<AgentKind> agents) {
  proto::McpServer s;
  s.id = "s";
  s.name = "s";
  s.enabled = enabled;
  s.projects = std::move(projects);
  s.agents = std::move(agents);
  return s;
}

TEST(PathAllowed, ServerSwitchFoldersAndAgents) {
  test_support::TempDir dir("scope");
  fs::create_directories(dir.path() / "real" / "inner");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const std::string real = (dir.path() / "real").string();
  // Never created, so its rows show that a missing folder can still match by its text.
  const std::string gone = (dir.path() / "gone").string();
  struct Case {
    const char* name;
    proto::McpServer server;
    std::optional<std::string> folder;
    std::optional<AgentKind> agent;
    bool allowed;
  };
  // An empty list restricts nothing, but a filled one needs a matching value: with Codex listed,
  // giving no agent is refused just like giving Claude. A folder covers itself and not its
  // children, so real/inner is refused under real.
  const Case cases[] = {
      {"off", server(false, {}, {}), real, AgentKind::Claude, false},
      {"off whatever it lists", server(false, {real}, {AgentKind::Claude}), real, AgentKind::Claude, false},
      {"open to all, nothing given", server(true, {}, {}), std::nullopt, std::nullopt, true},
      {"agents listed, none given", server(true, {}, {AgentKind::Codex}), real, std::nullopt, false},
      {"agent listed", server(true, {}, {AgentKind::Codex}), std::nullopt, AgentKind::Codex, true},
      {"other agent", server(true, {}, {AgentKind::Codex}), std::nullopt, AgentKind::Claude, false},
      {"folders listed, none given", server(true, {real}, {}), std::nullopt, std::nullopt, false},
      {"trailing slash", server(true, {real + "/"}, {}), real, std::nullopt, true},
      {"link listed", server(true, {dir.path() / "link"}, {}), real, std::nullopt, true},
      {"inner folder", server(true, {real}, {}), real + "/inner", std::nullopt, false},
      {"gone but same text", server(true, {gone}, {}), gone, std::nullopt, true},
      {"gone, other text", server(true, {gone}, {}), real, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(permission::path_allowed(c.server, c.folder, c.agent), c.allowed) << c.name;
  }
}

TEST(PatternMatches, Wildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // The whole text has to fit, so abc refuses abcd. A star may stand for nothing, yet fixed parts
  // cannot share a character: a*a needs two letters and refuses a single one.
  const Case cases[] = {
      {"a*b*b", "abb", true},      {"a*", "", false},         {"", "", true},
      {"abc", "abcd", false},      {"abc", "abc", true},      {"src/**", "src/", true},
      {"src/**", "src", false},     {"src/**", "src/a/b.rs", true}, {"src/**", "lib/a", false},
      {"*.rs", "main.rs", true},   {"*.rs", "main.rsx", false}, {"a*a", "a", false},
      {"*mid*", "a mid b", true},  {"*", "", true},           {"A*", "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(permission::pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

TEST(ShortLabel, CustomCommandsAreCleanedOthersUseTheirKind) {
  struct Case {
    AgentKind kind;
    std::string text;
    std::string label;
  };
  // Sixty letters are cut to 39 plus the ellipsis, 40 characters in all. Text with nothing left
  // after cleaning falls back to Agent.
  const Case cases[] = {
      {AgentKind::Custom, "  fix \u2022 the\u00b7tests   now ", "fix the tests now"},
      {AgentKind::Custom, "", "Agent"},
      {AgentKind::Custom, " \u2022 \u00b7 ", "Agent"},
      {AgentKind::Custom, "Command", "Agent"},
      {AgentKind::Custom, std::string(60, 'x'), std::string(39, 'x') + "\u2026"},
      {AgentKind::Shell, "anything", "Terminal"},
      {AgentKind::Claude, "", "Claude Code"},
  };
  for (const Case& c : cases) {
    auto [label, kind] = short_label(c.kind, c.text);
    EXPECT_EQ(label, c.label) << c.text;
    EXPECT_EQ(kind, c.kind);
  }
}

}  // namespace
