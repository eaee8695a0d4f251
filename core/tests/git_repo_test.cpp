// The repository queries of core/git against real repositories: the main
// repository of a linked worktree, worktree listings, branch names a request
// may bring, removing worktrees and ignored paths.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/git.h"
#include "core/proto/text.h"
#include "core/runner.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::GitRepo;

TEST(GitMainRepo, ALinkedWorktreeBelongsToItsMainRepository) {
  GitRepo repo;
  const fs::path wt = repo.add_worktree("feature");
  const fs::path main = fs::canonical(repo.path());
  EXPECT_EQ(fs::canonical(git::common_root(wt)), main);
  EXPECT_EQ(git::main_repo(wt), main);
  EXPECT_EQ(fs::canonical(git::common_root(repo.path())), main);
  EXPECT_EQ(git::main_repo(repo.path()), main);

  test_support::TempDir plain;
  EXPECT_EQ(git::common_root(plain.path()), plain.path());
  EXPECT_EQ(git::main_repo(plain.path()), fs::canonical(plain.path()));
}

// Counts the programs asked for and starts none.
class NoPrograms : public runner::Runner {
 public:
  Result<runner::Finished> run(const runner::Command&) override {
    ++asked;
    return Error("no programs in this test");
  }
  int asked = 0;
};

// Every layout gives git's own answer; the usual ones are read from the files
// without starting git, the others go to git.
TEST(GitCommonRoot, GivesGitsAnswerAndStartsGitOnlyWhereTheFilesLeaveDoubt) {
  GitRepo repo;
  repo.write("src/deep/file.txt", "x\n");
  const fs::path wt = repo.add_worktree("feature");
  fs::create_directories(wt / "lib");
  GitRepo other;
  test_support::TempDir scratch;
  const fs::path& s = scratch.path();
  fs::create_directories(s / "plain" / "sub");
  fs::create_directory_symlink(repo.path() / "src", s / "linked-src");
  fs::create_directories(s / "borrowed");
  fs::create_directory_symlink(other.path() / ".git", s / "borrowed" / ".git");
  fs::create_directories(repo.path() / "empty-git" / ".git");
  fs::create_directories(repo.path() / "junk-file");
  std::ofstream(repo.path() / "junk-file" / ".git") << "this is not a git file\n";
  const fs::path nested = repo.path() / "vendor" / "inner";
  fs::create_directories(nested);
  test_support::run_git(nested, {"init", "-q"});
  test_support::run_git(s, {"init", "-q", "--bare", "bare.git"});
  test_support::run_git(repo.path(), {"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                                      other.path().string(), "modules/other"});

  struct Case {
    const char* name;
    fs::path folder;
    bool from_files;
  };
  const Case cases[] = {
      {"the main folder", repo.path(), true},
      {"a subfolder", repo.path() / "src" / "deep", true},
      {"a linked worktree", wt, true},
      {"a linked worktree's subfolder", wt / "lib", true},
      {"a plain folder", s / "plain" / "sub", true},
      {"a path through a link", s / "linked-src", true},
      {"a .git that links to another repository", s / "borrowed", true},
      {"a repository inside a repository", nested, true},
      {"inside the .git folder", repo.path() / ".git" / "refs", false},
      {"a bare repository", s / "bare.git", false},
      {"a submodule", repo.path() / "modules" / "other", false},
      {"a .git folder that is no repository", repo.path() / "empty-git", false},
      {"a .git file git cannot read", repo.path() / "junk-file", false},
      {"a folder that does not exist", s / "missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path by_git = git::common_root_by_git(c.folder);
    EXPECT_EQ(git::common_root(c.folder), by_git);
    NoPrograms none;
    runner::ScopedRunner use(none);
    const fs::path without_git = git::common_root(c.folder);
    EXPECT_EQ(none.asked > 0, !c.from_files);
    if (c.from_files) {
      EXPECT_EQ(without_git, by_git);
    }
  }
  EXPECT_EQ(git::common_root(wt), fs::canonical(repo.path()));
  EXPECT_EQ(git::common_root(s / "plain" / "sub"), s / "plain" / "sub");
  EXPECT_EQ(git::common_root(s / "borrowed"), fs::canonical(other.path()));
  EXPECT_EQ(git::common_root(nested), fs::canonical(nested));
}

TEST(GitCommonRoot, LeavesItToGitWhenTheEnvironmentSteersIt) {
  GitRepo repo;
  GitRepo other;
  test_support::ScopedEnv steer("GIT_DIR", (other.path() / ".git").string());
  const fs::path by_git = git::common_root_by_git(repo.path());
  EXPECT_EQ(by_git, fs::canonical(other.path()));
  NoPrograms none;
  runner::ScopedRunner use(none);
  (void)git::common_root(repo.path());
  EXPECT_GT(none.asked, 0);
}

TEST(GitMainRepo, AGitFileWhoseBackLinkPointsElsewhereIsNotTrusted) {
  GitRepo repo;
  const fs::path wt = repo.add_worktree("feature");
  const fs::path other = repo.add_worktree("other");
  // Make `other` claim the private folder of `wt`.
  fs::copy_file(wt / ".git", other / ".git", fs::copy_options::overwrite_existing);
  EXPECT_EQ(git::main_repo(other), fs::canonical(other));
}

TEST(GitWorktrees, ReadsRecordsInOrderAndSkipsMarkers) {
  const char* porcelain =
      "worktree /repo\nHEAD aaa\nbranch refs/heads/main\n\n"
      "worktree /wt/detached\nHEAD bbb\ndetached\n\n"
      "HEAD ignored\nbranch refs/heads/ignored\nworktree /wt/locked\r\nHEAD ccc\r\nbranch refs/heads/voro/x\r\nlocked\n\n"
      "bare\n\n"
      "worktree /first\nHEAD ddd\nworktree /again\nbranch feature\n";
  std::vector<git::WorktreeListing> expected = {
      {"/repo", "aaa", "main"},
      {"/wt/detached", "bbb", std::nullopt},
      {"/wt/locked", "ccc", "voro/x"},
      {"/again", std::nullopt, "feature"},
  };
  EXPECT_EQ(git::parse_worktrees(porcelain), expected);

  GitRepo repo;
  const fs::path wt = repo.add_worktree("feature");
  auto listed = git::worktrees(repo.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->at(0).branch, "main");
  EXPECT_EQ(fs::canonical(listed->at(1).path), fs::canonical(wt));
  EXPECT_EQ(listed->at(1).branch, "feature");
  test_support::TempDir plain;
  EXPECT_FALSE(git::worktrees(plain.path()));
}

TEST(GitNames, RefusesWhatGitWouldReadAsAnOption) {
  GitRepo repo;
  struct Case {
    const char* name;
    bool branch;
    bool base;
  };
  const Case cases[] = {
      {"main", true, true},        {"feature/x", true, false},  {"-f", false, false},
      {"--no-checkout", false, false}, {"a..b", false, false}, {"HEAD~0", false, true},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(git::valid_branch_name(repo.path(), c.name), c.branch);
    EXPECT_EQ(git::resolves_to_commit(repo.path(), c.name), c.base);
  }
}

TEST(GitBranches, ExistsAndIsDeletedEvenWhenUnmerged) {
  GitRepo repo;
  EXPECT_TRUE(git::branch_exists(repo.path(), "main"));
  EXPECT_FALSE(git::branch_exists(repo.path(), "nope"));
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("side.txt", "x\n");
  repo.commit("side");
  repo.git({"checkout", "-q", "main"});
  git::delete_branch(repo.path(), "side");
  EXPECT_FALSE(git::branch_exists(repo.path(), "side"));
}

TEST(GitWorktreeRemove, RefusesUnsavedChangesWithGitsWordsUnlessForced) {
  GitRepo repo;
  const fs::path wt = repo.add_worktree("feature");
  std::ofstream(wt / "x") << "new\n";
  proto::Worktree w{repo.path(), wt, "feature", std::nullopt};
  Status refused = git::worktree_remove(w, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("contains modified or untracked files"), std::string::npos)
      << refused.error().text();
  EXPECT_EQ(refused.error().text(), std::string(proto::trim(refused.error().text())));
  EXPECT_TRUE(fs::exists(wt / "x"));
  EXPECT_TRUE(git::worktree_remove(w, true));
  EXPECT_FALSE(fs::exists(wt));
}

TEST(GitIgnored, TrueWhenAnyPathIsIgnored) {
  GitRepo repo;
  repo.write(".gitignore", "*.log\n");
  repo.commit("ignore");
  EXPECT_TRUE(git::any_ignored(repo.path(), {"a.txt", "build.log"}));
  EXPECT_FALSE(git::any_ignored(repo.path(), {"a.txt", "b.txt"}));
  EXPECT_FALSE(git::any_ignored(repo.path(), {}));
  test_support::TempDir plain;
  EXPECT_FALSE(git::any_ignored(plain.path(), {"x.log"}));
}

}  // namespace
