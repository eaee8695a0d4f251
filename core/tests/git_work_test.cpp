// The git steps that take an agent's work, against real repositories: the
// merge into the main folder never leaves a half-done merge or swallows the
// user's changes, commits leave environment files out, and a merge into a
// worktree leaves its conflicts for the agent.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/git.h"
#include "core/git_work.h"
#include "core/paths.h"
#include "tests/support/git_repo.h"

namespace {

namespace fs = std::filesystem;
using test_support::GitRepo;

// A repository whose commits need no identity of the machine's user.
class GitWork : public ::testing::Test {
 protected:
  void SetUp() override {
    // These go into the repository's own config, which linked worktrees share, so they also hold
    // for the commits that commit_all and merge_in make there. Signing is turned off because a
    // global setting could otherwise ask for a key.
    repo_.git({"config", "user.name", "Test"});
    repo_.git({"config", "user.email", "test@example.com"});
    repo_.git({"config", "commit.gpgsign", "false"});
  }
  // Git keeps MERGE_HEAD from the moment a merge stops until it is committed or aborted, so the
  // file tells whether a merge is open.
  bool merging(const fs::path& folder) const { return fs::exists(git_dir(folder) / "MERGE_HEAD"); }
  fs::path git_dir(const fs::path& folder) const {
    // Git has to be asked for the path: in a linked worktree `.git` is a file that points to the
    // real directory. The folder must lie in a repository, as the result is dereferenced
    // unchecked.
    return fs::path(*git::output(folder, {"rev-parse", "--absolute-git-dir"}));
  }
  std::string head_subject(const fs::path& folder) const { return *git::output(folder, {"log", "-1", "--format=%s"}); }
  // A branch `name` whose one commit writes `text` into README.
  void branch_changing_readme(const std::string& name, const std::string& text) {
    repo_.git({"checkout", "-q", "-b", name});
    repo_.write("README", text);
    repo_.commit("change " + name);
    // Leaves main checked out without the new commit, since merge_branch merges into the branch
    // that is checked out.
    repo_.git({"checkout", "-q", "main"});
  }

  GitRepo repo_;
};

TEST_F(GitWork, MergeBranchMakesAMergeCommitAndNamesTheBranch) {
  branch_changing_readme("voro/a", "from a\n");
  repo_.write("scratch.txt", "untracked files do not stop a merge\n");
  Result<std::string> into = git::merge_branch(repo_.path(), "voro/a", "voro: pick voro/a (Codex)");
  ASSERT_TRUE(into) << into.error().text();
  EXPECT_EQ(*into, "main");
  EXPECT_EQ(head_subject(repo_.path()), "voro: pick voro/a (Codex)");
  // Main has not moved since the branch was made, so git could simply have fast-forwarded. The
  // count of 1 shows that a real merge commit was made.
  EXPECT_EQ(*git::output(repo_.path(), {"rev-list", "--count", "--merges", "HEAD"}), "1");

  // Already contained: git says so and nothing new is made.
  Result<std::string> again = git::merge_branch(repo_.path(), "voro/a", "voro: again");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*git::output(repo_.path(), {"rev-list", "--count", "--merges", "HEAD"}), "1");
}

TEST_F(GitWork, MergeBranchRefusesWhatWouldLoseTheUsersWork) {
  branch_changing_readme("voro/a", "from a\n");
  const std::string before = *git::output(repo_.path(), {"rev-parse", "HEAD"});

  // The edit touches the very file that the branch changes, and it is staged, so a merge would
  // have to overwrite it or mix with it.
  repo_.write("README", "the user's edit\n");
  repo_.git({"add", "README"});
  Result<std::string> staged = git::merge_branch(repo_.path(), "voro/a", "m");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text(), paths::tildify(repo_.path()) +
                                       " has uncommitted changes on main; commit or stash them before merging");
  EXPECT_EQ(*git::output(repo_.path(), {"rev-parse", "HEAD"}), before);
  // The file is read back because an unmoved HEAD alone would not show that the working copy
  // survived.
  std::ifstream readme(repo_.path() / "README");
  std::string line;
  std::getline(readme, line);
  EXPECT_EQ(line, "the user's edit");

  // Git would take the first two as options and the third as a range of commits. README is still
  // staged here, yet the error is about the name, so names are checked before uncommitted changes.
  for (const char* name : {"-f", "--abort", "voro/a..main"}) {
    Result<std::string> odd = git::merge_branch(repo_.path(), name, "m");
    ASSERT_FALSE(odd) << name;
    EXPECT_EQ(odd.error().text(), std::string(name) + " is not a valid branch name");
  }

  // HEAD stays on the same commit, so the staged README survives the checkout. The answer
  // therefore also shows that a missing branch is reported before uncommitted changes, whose
  // message needs the branch name.
  repo_.git({"checkout", "-q", "--detach"});
  Result<std::string> detached = git::merge_branch(repo_.path(), "voro/a", "m");
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().text(), "the main repository has no branch (detached HEAD)");
}

TEST_F(GitWork, AConflictingMergeIsUndone) {
  branch_changing_readme("voro/a", "from a\n");
  // Main and voro/a now give README different text, which git cannot merge by itself.
  repo_.write("README", "from main\n");
  repo_.commit("main moves on");
  const std::string before = *git::output(repo_.path(), {"rev-parse", "HEAD"});
  Result<std::string> merged = git::merge_branch(repo_.path(), "voro/a", "m");
  ASSERT_FALSE(merged);
  EXPECT_TRUE(merged.error().text().starts_with("merging voro/a into main had conflicts and was undone: "))
      << merged.error().text();
  // Git prints its CONFLICT lines on standard output, not on standard error, so the message has to
  // carry that output as well.
  EXPECT_NE(merged.error().text().find("CONFLICT"), std::string::npos) << merged.error().text();
  // Undone means three things: no merge is open, HEAD has not moved, and no file is left changed
  // or untracked.
  EXPECT_FALSE(merging(repo_.path()));
  EXPECT_EQ(*git::output(repo_.path(), {"rev-parse", "HEAD"}), before);
  EXPECT_EQ(*git::output(repo_.path(), {"status", "--porcelain"}), "");
}

TEST_F(GitWork, CommitAllTakesNewFilesButNotEnvironmentFiles) {
  const fs::path wt = repo_.add_worktree("voro/b");
  Result<bool> nothing = git::commit_all(wt, "voro: nothing");
  ASSERT_TRUE(nothing) << nothing.error().text();
  // Having nothing to commit is a success that holds false, so callers must tell it apart from an
  // error.
  EXPECT_FALSE(*nothing);

  std::ofstream(wt / "new.txt") << "new\n";
  fs::create_directories(wt / "api");
  // The environment file lies in a subfolder, so the rule has to look at the file's own name and
  // not at the whole path. The example file next to it in this test is a template and is
  // committed.
  std::ofstream(wt / "api" / ".env.local") << "TOKEN=abc\n";
  std::ofstream(wt / ".env.example") << "TOKEN=\n";
  Result<bool> made = git::commit_all(wt, "voro: add new.txt");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(*made);
  EXPECT_EQ(head_subject(wt), "voro: add new.txt");
  EXPECT_EQ(*git::output(wt, {"show", "--name-only", "--format=", "HEAD"}), ".env.example\nnew.txt");
  // Git shows a folder without tracked files as one entry. The environment file is thus still on
  // disk and was not even staged.
  EXPECT_EQ(*git::output(wt, {"status", "--porcelain"}), "?? api/");

  // Only an environment file left: nothing to commit.
  Result<bool> env_only = git::commit_all(wt, "voro: env");
  ASSERT_TRUE(env_only);
  EXPECT_FALSE(*env_only);
}

TEST_F(GitWork, MergeInLeavesConflictsForTheAgentAndCommitAllRefusesThem) {
  const fs::path wt = repo_.add_worktree("voro/c");
  // Both sides add the same two files with different text, which gives two conflicts and so also
  // tests the order of the list and the way the error joins the names.
  for (const char* file : {"a.txt", "b.txt"}) {
    std::ofstream(wt / file) << "agent\n";
  }
  ASSERT_TRUE(git::commit_all(wt, "voro: agent work"));
  for (const char* file : {"a.txt", "b.txt"}) repo_.write(file, "main\n");
  repo_.commit("main adds the same files");

  Result<std::vector<std::string>> conflicts = git::merge_in(wt, "main", "voro: bring in main");
  // Conflicts are not an error here: the call succeeds and its value lists the files. Unlike
  // merge_branch, it leaves the merge open in the worktree.
  ASSERT_TRUE(conflicts) << conflicts.error().text();
  EXPECT_EQ(*conflicts, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(merging(wt));

  Result<std::vector<std::string>> again = git::merge_in(wt, "main", "voro: bring in main");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "a previous merge is not finished yet; the agent must finish it");
  // Staging a conflicted file marks it as resolved for git. commit_all must therefore look for
  // unmerged files before it stages anything, or the conflict markers would end up in a commit.
  Result<bool> commit = git::commit_all(wt, "voro: half done");
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().text(), "there are unresolved merge conflicts in a.txt, b.txt; resolve them first");
}

TEST_F(GitWork, MergeInOfAMissingBranchFailsWithGitsWords) {
  const fs::path wt = repo_.add_worktree("voro/d");
  // A merge that cannot start is an error with git's own message, not an empty list of conflicts,
  // and leaves no merge open.
  Result<std::vector<std::string>> merged = git::merge_in(wt, "no-such-branch", "m");
  ASSERT_FALSE(merged);
  EXPECT_TRUE(merged.error().text().starts_with("git merge failed: ")) << merged.error().text();
  EXPECT_FALSE(merging(wt));
}

TEST_F(GitWork, StatusWithBaseCountsWhatTheBaseGained) {
  // Branches off before main gains its commit, so the worktree is exactly one commit behind.
  const fs::path wt = repo_.add_worktree("voro/e");
  repo_.write("more.txt", "x\n");
  repo_.commit("main gains one");
  const proto::Worktree worktree{repo_.path(), wt, "voro/e", std::nullopt};
  std::optional<proto::GitInfo> info = git::status_with_base(wt, worktree);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->base, "main");
  EXPECT_EQ(info->base_behind, 1u);

  // Detaching the main folder, not the worktree, takes the base away: the base is the branch
  // checked out there. The status itself is still given, with base_behind back at 0.
  repo_.git({"checkout", "-q", "--detach"});
  info = git::status_with_base(wt, worktree);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->base);
  EXPECT_EQ(info->base_behind, 0u);
  EXPECT_FALSE(git::status_with_base(repo_.path() / "missing", std::nullopt));
}

TEST(GitEnvName, FollowsTheCopyRule) {
  // A name counts when it is `.env` or starts with `.env.`, except for the endings example,
  // sample, dist and template. `.envrc` fails for want of the second dot, `my.env` because it does
  // not start with `.env`.
  const std::pair<const char*, bool> cases[] = {
      {".env", true},          {".env.local", true},   {".env.production", true}, {".env.example", false},
      {".env.sample", false},  {".env.dist", false},   {".envrc", false},         {"env", false},
      {"my.env", false},       {".env.template", false},
  };
  for (const auto& [name, env] : cases) EXPECT_EQ(git::is_env_name(name), env) << name;
}

}  // namespace
