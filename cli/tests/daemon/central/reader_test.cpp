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
