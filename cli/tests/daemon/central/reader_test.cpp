// The Claude Code reader on a small tree in a temporary folder: which files
// of ~/.claude become items, and that a link back up a folder tree ends the
// walk. The builders and folder walks it uses are tested in core.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/central/claude.h"
#include "cli/daemon/central/claude_json.h"
#include "core/central/items.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

TEST(CentralReader, ClaudeFoldersWalkEachRealFolderOnce) {
  test_support::TempDir dir{"voro-reader"};
  central::Scan scan;
  scan.roots.home = dir.path() / "home";
  scan.roots.voro_home = dir.path() / "voro";
  scan.roots.claude_managed = dir.path() / "managed";
  const fs::path commands = scan.roots.home / ".claude/commands";
  dir.write("home/.claude/commands/deploy.md", "Ship it.\n");
  dir.write("home/.claude/commands/ops/deploy.md", "Ship ops.\n");
  dir.write("home/.claude/commands/.hidden/x.md", "no\n");
  dir.write("home/.claude/commands/notes.txt", "no\n");
  fs::create_directory_symlink(commands, commands / "ops/loop");
  dir.write("home/.claude/hooks/check", "#!/bin/sh\n");
  dir.write("home/.claude/hooks/sub/inner", "#!/bin/sh\n");
  central::claude::scan(scan, central::claude::ClaudeJson{});
  std::vector<std::string> ids;
  for (const auto& i : scan.items) ids.push_back(i.id.text + " " + i.title);
  EXPECT_EQ((std::vector<std::string>{"claude/hook/user/script:check check", "claude/command/user/deploy.md /deploy",
                                      "claude/command/user/ops/deploy.md /deploy"}),
            ids);
}

}  // namespace

namespace {

// The digest as one line per server, project and list entry.
std::string digest_text(const central::claude::ClaudeJson& d) {
  std::string out;
  for (const auto& [name, definition] : d.mcp_servers) out += "S " + name + "=" + definition.dump() + "\n";
  for (const central::claude::ClaudeJsonProject& p : d.projects) {
    out += "P " + p.path + "\n";
    for (const auto& [name, definition] : p.mcp_servers) out += " S " + name + "=" + definition.dump() + "\n";
    for (const std::string& e : p.enabled_mcpjson_servers) out += " E " + e + "\n";
    for (const std::string& e : p.disabled_mcpjson_servers) out += " D " + e + "\n";
  }
  return out;
}

TEST(CentralReader, ClaudeJsonDigestKeepsOnlyWhatTheScanUses) {
  test_support::TempDir dir{"voro-reader"};
  const struct {
    const char* json;
    const char* digest;
  } cases[] = {
      {R"({"mcpServers": {"docs": {"command": "npx", "args": ["-y", "d"]}}, "projects": {"/app": {}}})",
       "S docs={\"command\":\"npx\",\"args\":[\"-y\",\"d\"]}\nP /app\n"},
      // History and look-alike members deeper down are passed over.
      {R"({"history": [{"mcpServers": {"no": 1}}], "projects": {"/a": {"history": [{"mcpServers": {"no": 2}}],
          "mcpServers": {"s": {"env": {"mcpServers": 3}}}, "enabledMcpjsonServers": ["k", 2, "m"],
          "disabledMcpjsonServers": ["q"], "projects": {"/inner": {}}}}})",
       "P /a\n S s={\"env\":{\"mcpServers\":3}}\n E k\n E m\n D q\n"},
      // A repeated key keeps its first place and its last value.
      {R"({"projects": {"/a": {"mcpServers": {"x": 1}}, "/b": 3, "/a": {"enabledMcpjsonServers": ["k"]}}})",
       "P /a\n E k\nP /b\n"},
      {R"({"mcpServers": {"a": {"x": 1}, "b": null, "a": {"z": [1, {"y": 2}]}}, "mcpServers": {"c": {}}})",
       "S c={}\n"},
      {R"({"projects": {"/a": {}}, "projects": []})", ""},
      {R"({"projects": [], "projects": {"/z": {"disabledMcpjsonServers": ["q"]}}})", "P /z\n D q\n"},
      {R"({"projects": 5, "mcpServers": []})", ""},
      // Not JSON, or not an object: nothing.
      {R"({"mcpServers": {"docs": {}}, "projects": {"/a": {})", ""},
      {R"([{"mcpServers": {"docs": {}}}])", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    dir.write("home/.claude.json", c.json);
    EXPECT_EQ(c.digest, digest_text(central::claude::read_claude_json(dir.path() / "home"))) << c.json;
  }
  EXPECT_EQ("", digest_text(central::claude::read_claude_json(dir.path() / "missing")));
}

}  // namespace
