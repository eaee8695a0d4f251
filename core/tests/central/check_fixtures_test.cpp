// voro-dev check on hand-written agent files (core/central/tests/fixtures/
// check): what a user would see in a plan for each kind of broken file, as
// printed lines "line column severity message".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runner.h"

namespace {

namespace fs = std::filesystem;

// Runs the voro-dev program itself and returns what it prints. The arguments are format, tool,
// kind and fixture path, then any options. Findings are output and not a failure, so the exit code
// must be 0 even for a file with errors.
std::string check(std::vector<std::string> args) {
  args.insert(args.begin(), "check");
  // With "check" put in front, index 4 is the fixture path, so a caller must give at least four
  // arguments with the path as the fourth.
  args[4] = (fs::path(CHECK_FIXTURES) / args[4]).string();
  auto done = runner::run({VORO_DEV, args});
  EXPECT_TRUE(done) << done.error().text();
  // EXPECT_TRUE records the failure but goes on, so this return has to come before done is read as
  // a result.
  if (!done) return "";
  EXPECT_EQ(0, done->code) << done->err;
  return done->out;
}

TEST(check_fixtures, ExtraCommaIsOneJsonErrorUnlessJsonc) {
  EXPECT_EQ("2 35 Error Invalid JSON: extra comma\n", check({"json", "claude", "configfile", "comma/settings.json"}));
  // The same fault with comments around it reads as JSONC, and a later key is
  // placed where the file as written has it.
  EXPECT_EQ("5 2 Warning Claude does not know \"hook\". Did you mean \"hooks\"?\n",
            check({"jsonc", "claude", "configfile", "jsonc/settings.json"}));
}

TEST(check_fixtures, ClaudeSettingsKeysHooksAndRules) {
  EXPECT_EQ(
      "1 39 Warning Claude does not know \"hook\". Did you mean \"hooks\"?\n"  // bytes: "á" and "ñ" take two
      "2 2 Warning Claude does not know \"Model\". Did you mean \"model\"?\n"
      "5 4 Error A group of \"PreToolUse\" needs \"hooks\": [{\"type\": \"command\", \"command\": …}]\n"
      "6 4 Error A group of \"Stop\" needs \"hooks\": [{\"type\": \"command\", \"command\": …}]\n"
      "7 4 Error \"SessionStart\" must be a list of groups\n"
      "11 14 Warning Rule \"Bash(\" is not in the Tool(pattern) format\n"
      "11 23 Warning Rule \"(x)\" is not in the Tool(pattern) format\n"
      "11 30 Warning Rule \"a b\" is not in the Tool(pattern) format\n",
      check({"json", "claude", "configfile", "keys/settings.json"}));
}

TEST(check_fixtures, CodexConfigAndSubagents) {
  EXPECT_EQ("6 0 Error The MCP server \"x\" needs command or url\n",
            check({"toml", "codex", "configfile", "servers/config.toml"}));
  const std::string broken = check({"toml", "codex", "configfile", "broken/config.toml"});
  // Just the place and the start of the message are fixed, which leaves the parser's wording open;
  // the count of line breaks then shows that one fault gives one finding.
  EXPECT_TRUE(broken.starts_with("1 24 Error Invalid TOML: ")) << broken;
  EXPECT_EQ(1u, std::count(broken.begin(), broken.end(), '\n')) << broken;
  // A missing key has no place of its own in the file and is reported at 0 0.
  EXPECT_EQ("0 0 Error The Codex subagent needs \"developer_instructions\"\n",
            check({"toml", "codex", "subagent", "codex/reviewer.toml"}));
  // The same file read for claude gives nothing, so the demand for developer_instructions hangs on
  // the tool and not on the format.
  EXPECT_EQ("", check({"toml", "claude", "subagent", "codex/reviewer.toml"}));
}

TEST(check_fixtures, SkillsAndMemories) {
  EXPECT_EQ("1 0 Error name only accepts lowercase letters, numbers and hyphens (e.g. review-pr)\n",
            check({"skill", "claude", "skill", "skills/review-pr/SKILL.md", "--folder", "review-pr"}));
  // 1025 is one past the limit, the smallest length that must be refused.
  EXPECT_EQ("2 0 Error description has 1025 characters; the limit is 1024\n",
            check({"skill", "codex", "skill", "long_description/over/SKILL.md", "--folder", "over"}));
  EXPECT_EQ("", check({"skill", "codex", "skill", "long_description/ok/SKILL.md", "--folder", "ok"}));
  EXPECT_EQ("0 0 Error The frontmatter (--- name, description ---) is missing at the top\n",
            check({"markdown", "claude", "memory", "memory/deploy_notes.md"}));
  // The index must give no finding under the same kind, memory, that asks deploy_notes.md for
  // frontmatter.
  EXPECT_EQ("", check({"markdown", "claude", "memory", "memory/MEMORY.md"}));
  // Types are compared with their case, so Project is refused although project is in the list.
  EXPECT_EQ("4 0 Error Type \"Project\" does not exist: use user, feedback, project or reference\n",
            check({"markdown", "claude", "memory", "memory/project_type.md"}));
}

TEST(check_fixtures, MarkersAndBudget) {
  const std::string marker =
      " 0 Error Merge conflict marker: choose the text to keep and delete the <<<<<<<, ======= and >>>>>>> lines\n";
  EXPECT_EQ("1" + marker + "3" + marker + "5" + marker, check({"markdown", "claude", "rule", "markers/conflict.md"}));
  EXPECT_EQ("", check({"markdown", "claude", "rule", "markers/separator.md"}));
  EXPECT_EQ("200 0 Warning Budget of 200 lines: nothing below this point is read\n",
            check({"markdown", "claude", "instructions", "budget/CLAUDE.md", "--budget", "200", "lines"}));
  EXPECT_EQ("", check({"markdown", "claude", "instructions", "budget/AGENTS.md", "--budget", "200", "lines"}));
}

}  // namespace
