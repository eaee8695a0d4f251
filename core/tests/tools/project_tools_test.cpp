// A project's .voro/tools scripts: header parsing, discovery and naming, and
// the approval key of a script.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/check/trust.h"
#include "core/tools/project.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

using tools::ArgKind;
using tools::ToolArg;

// One header text with the result expected from it. The label becomes part of the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct HeaderCase {
  const char* label;
  const char* text;
  const char* description;
  std::vector<ToolArg> args;
};

class Header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Header, ReadsDescriptionAndArguments) {
  const HeaderCase& c = GetParam();
  // The tools qualifier is needed, since plain Header is the fixture class in this file.
  tools::Header header = tools::parse_tool_header(c.text);
  EXPECT_EQ(header.description, c.description);
  // A differing count ends the test here, so the loop cannot index past the end of header.args.
  ASSERT_EQ(header.args.size(), c.args.size());
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    EXPECT_EQ(header.args[i].name, c.args[i].name) << i;
    EXPECT_EQ(header.args[i].description, c.args[i].description) << i;
    EXPECT_EQ(header.args[i].required, c.args[i].required) << i;
    EXPECT_EQ(header.args[i].kind, c.args[i].kind) << i;
  }
}

// An argument is required unless its name ends in a question mark or its text carries (optional)
// or (opcional), which is then removed. The words str, int and bool set the kind; any other word
// stays in the description and the kind is String. Neighbouring comment lines join with a space, a
// bare comment mark starts a new line, and a blank or code line after the text ends the header.
INSTANTIATE_TEST_SUITE_P(
    Cases, Header,
    ::testing::Values(
        HeaderCase{"deploy", "#!/bin/sh\n# Deploys the app to staging.\n# @arg env? str Target environment\necho\n",
                   "Deploys the app to staging.", {{"env", "Target environment", false, ArgKind::String}}},
        HeaderCase{"param_optional", "// @param $count int: how many (optional)\n", "",
                   {{"count", "how many", false, ArgKind::Number}}},
        HeaderCase{"opcional", "# @arg path (opcional) the file\n# @arg other Path to the file\n", "",
                   {{"path", "the file", false, ArgKind::String}, {"other", "Path to the file", true, ArgKind::String}}},
        HeaderCase{"paragraphs", "# First line\n# second line\n#\n# New paragraph\n",
                   "First line second line\nNew paragraph", {}},
        HeaderCase{"blank_line_ends", "# One\n\n# Two\n", "One", {}},
        HeaderCase{"code_line_ends", "\n\n# One\nset -e\n# Two\n", "One", {}},
        HeaderCase{"skipped_comments", "#!/usr/bin/env bash\n# shellcheck disable=SC2086\n# -*- mode: sh -*-\n# Real\n",
                   "Real", {}},
        HeaderCase{"crlf_bom_and_dashes", "\xEF\xBB\xBF-- Lua tool\r\n-- @arg flag? bool On or off\r\n", "Lua tool",
                   {{"flag", "On or off", false, ArgKind::Boolean}}},
        HeaderCase{"unknown_type_is_description", "# @arg who? someone to greet\n", "",
                   {{"who", "someone to greet", false, ArgKind::String}}},
        HeaderCase{"no_name_declares_nothing", "# @arg ???\n# @arg\n# Text\n", "Text", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HeaderLimit, CutsTheDescriptionTo1000Characters) {
  // The 1200 letters are cut to 999 plus the ellipsis, which makes 1000 characters. The ellipsis
  // is three bytes in UTF-8, so the limit counts characters, not bytes.
  const std::string text = "# " + std::string(1200, 'a') + "\n";
  const tools::Header header = tools::parse_tool_header(text);
  EXPECT_EQ(header.description, std::string(999, 'a') + "…");
}

class ToolsFolder : public ::testing::Test {
 protected:
  // Writes a script into the tools folder and sets its mode outright, so the executable bit does
  // not depend on the umask. Calling it again with the same name replaces the text.
  std::filesystem::path script(const std::string& name, const std::string& text, bool executable = true) {
    std::filesystem::path p = dir.write(".voro/tools/" + name, text);
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }
  // GoogleTest builds a new fixture for each test, so every test starts with its own folder.
  test_support::TempDir dir;
};

TEST_F(ToolsFolder, ListsExecutableScriptsSortedWithUniqueNames) {
  script("deploy.sh", "#!/bin/sh\n# Shell deploy\n");
  script("deploy.py", "#!/usr/bin/env python3\n# Python deploy\n");
  script("zeta", "#!/bin/sh\n");
  script("notes.sh", "# Not executable\n", false);
  script("README", "#!/bin/sh\n");
  script("guide.md", "#!/bin/sh\n");
  script(".hidden", "#!/bin/sh\n");
  // The explicit length carries the text past the embedded zero byte, where a plain literal would
  // end: 10 bytes of first line, 3 of comment, the zero, the y and the literal's own terminator
  // make 16. The tool is still listed, but with the fallback description.
  script("bin.sh", std::string("#!/bin/sh\n# x\0y", 16));
  // A directory usually has its executable bits set, so the mode alone would not keep this one out
  // of the list.
  std::filesystem::create_directories(dir.path() / ".voro/tools/folder.sh");

  std::vector<tools::ProjectTool> found = tools::list_project_tools(dir.path());
  std::vector<std::string> names;
  for (const auto& t : found) names.push_back(t.name);
  // The extension is dropped when the stem is unique, as for bin. The two deploy scripts share a
  // stem, so each takes its extension as a suffix. README, guide.md and .hidden are executable too
  // but are left out by their names.
  EXPECT_EQ(names, (std::vector<std::string>{"bin", "deploy_py", "deploy_sh", "zeta"}));
  EXPECT_EQ(found[0].description, "Runs .voro/tools/bin.sh (no description in its header).");
  EXPECT_EQ(found[1].description, "Python deploy");
  EXPECT_EQ(found[3].description, "Runs .voro/tools/zeta (no description in its header).");
}

TEST_F(ToolsFolder, KeepsFortyToolsAndMissingFolderGivesNone) {
  EXPECT_TRUE(tools::list_project_tools(dir.path()).empty());
  // Counting from 100 gives every name three digits, so sorting by text matches the numbers. Of
  // t100 to t144 the first forty are kept, which ends at t139.
  for (int i = 0; i < 45; ++i) script("t" + std::to_string(100 + i), "#!/bin/sh\n");
  std::vector<tools::ProjectTool> found = tools::list_project_tools(dir.path());
  ASSERT_EQ(found.size(), 40u);
  EXPECT_EQ(found.front().name, "t100");
  EXPECT_EQ(found.back().name, "t139");
}

TEST_F(ToolsFolder, ApprovalHoldsForTheExactBytesInTheMainRepository) {
  test_support::TempHome home;
  test_support::run_git(dir.path(), {"init", "-q"});
  const std::filesystem::path greet = script("greet.sh", "#!/bin/sh\necho hi\n");
  // The key holds the resolved path, while the temporary folder may be reached through a symlink.
  const std::filesystem::path repo = std::filesystem::canonical(dir.path());
  const std::string key = check::trust_key(dir.path(), "#!/bin/sh\necho hi\n");
  // The digest is written out so that a change to the key's form fails here; keys already stored
  // in settings would no longer match.
  EXPECT_EQ(key, repo.string() + " sha256:" + "299001868fb8c02fd431c336c6d058f5558c5dff5b5af5e6fe04b870a6a9cbba");
  EXPECT_FALSE(check::is_trusted_in(dir.path(), greet));

  // The number 7 in the list shows that an entry which is not a string is passed over without
  // hiding the valid key after it.
  home.write("settings.json", "{\"trusted_scripts\":[7,\"" + key + "\"]}");
  EXPECT_TRUE(check::is_trusted_in(dir.path(), greet));
  // The path and the stored key stay the same and only the bytes change, so the approval no longer
  // applies.
  script("greet.sh", "#!/bin/sh\necho changed\n");
  EXPECT_FALSE(check::is_trusted_in(dir.path(), greet));
}

TEST(MainRepo, ALinkedWorktreeNamesItsMainRepository) {
  test_support::TempDir dir;
  const std::filesystem::path main = dir.path() / "main";
  std::filesystem::create_directories(main);
  test_support::run_git(main, {"init", "-q"});
  // A linked worktree as git lays it out: a .git file pointing into the main
  // repository's worktrees folder, whose commondir leads back to its .git.
  dir.write("main/.git/worktrees/wt/commondir", "../..\n");
  // The path ../.. is taken from main/.git/worktrees/wt and so leads to main/.git, whose parent is
  // the main repository.
  dir.write("wt/.git", "gitdir: " + (main / ".git/worktrees/wt").string() + "\n");
  const std::filesystem::path canonical = std::filesystem::canonical(main);
  EXPECT_EQ(check::main_repo(dir.path() / "wt"), canonical);
  EXPECT_EQ(check::main_repo(main), canonical);
  // Both folders give one key for the same text, so approving a script in the main repository also
  // covers it in the worktree.
  EXPECT_EQ(check::trust_key(dir.path() / "wt", "x"), check::trust_key(main, "x"));
}

}  // namespace
