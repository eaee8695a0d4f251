// An agent's worktree: its name and branch, the names a request may not
// bring, and the environment files copied in without following anything the
// checked-out branch planted.
#include "cli/daemon/session/worktree.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/git.h"
#include "core/paths.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_git;

// A repository in a folder named Shop, with one commit.
class WorktreeCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo_);
    git({"init", "-q", "-b", "main"});
    write("README", "hello\n");
    commit("first");
  }
  std::string git(const std::vector<std::string>& args) { return run_git(repo_, args); }
  void write(const fs::path& relative, const std::string& text) {
    // The parent folders are made first, so a nested name such as a/b/c/.env needs no preparation.
    // For README the parent is the repository itself.
    fs::create_directories((repo_ / relative).parent_path());
    std::ofstream(repo_ / relative, std::ios::binary) << text;
  }
  void commit(const std::string& message) {
    // This repository has no .gitignore, so a commit takes in whatever was written before it.
    // Files that are to stay unknown to git have to be written after the last commit.
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }
  // The repository's folder is Shop with a capital, while its worktrees are kept under the name in
  // lower case.
  fs::path shop() const { return paths::worktrees_dir() / "shop"; }

  test_support::TempHome home_;
  test_support::TempDir dir_{"voro-wt-test"};
  fs::path repo_ = dir_.path() / "Shop";
};

TEST_F(WorktreeCreate, NamesTheFolderAndBranchAfterTheLabelAndCountsUpWhenTaken) {
  // With no branch given, the label makes both names: lower case, hyphens for spaces, and voro/ in
  // front for the branch only.
  auto first = worktree::create(repo_, std::nullopt, "Fix Login Bug", std::nullopt);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->path, shop() / "fix-login-bug");
  EXPECT_EQ(first->branch, "voro/fix-login-bug");
  EXPECT_EQ(fs::canonical(first->repo), fs::canonical(repo_));
  EXPECT_TRUE(fs::is_regular_file(first->path / "README"));

  // Asked from inside the first worktree: the same repository, the next name.
  auto second = worktree::create(first->path, std::nullopt, "Fix Login Bug", std::nullopt);
  ASSERT_TRUE(second) << second.error().text();
  // The new folder lies beside the first one under shop/, not under a folder named after the
  // worktree the request came from.
  EXPECT_EQ(second->path, shop() / "fix-login-bug-2");

  // A branch of that name without a folder takes the name too.
  git({"branch", "voro/fix-login-bug-3"});
  // Number 3 is free as a folder but taken as a branch, so the count has to look at both and goes
  // on to 4.
  auto third = worktree::create(repo_, std::nullopt, "Fix Login Bug", std::nullopt);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(third->path, shop() / "fix-login-bug-4");

  // An empty label leaves nothing to build a name from, and the folder is called agent instead.
  auto unnamed = worktree::create(repo_, std::nullopt, "", std::nullopt);
  ASSERT_TRUE(unnamed) << unnamed.error().text();
  EXPECT_EQ(unnamed->path, shop() / "agent");
}

TEST_F(WorktreeCreate, AGivenBranchIsCheckedOutOrMadeFromTheBase) {
  // The branch is made but not checked out, since git refuses to check out one branch in two
  // worktrees.
  git({"branch", "feature/x"});
  auto existing = worktree::create(repo_, "feature/x", "ignored", std::nullopt);
  ASSERT_TRUE(existing) << existing.error().text();
  // The slash turns into a hyphen for the folder, which keeps it one level deep, while the branch
  // keeps its name. The label plays no part once a branch is given.
  EXPECT_EQ(existing->path, shop() / "feature-x");
  EXPECT_EQ(existing->branch, "feature/x");

  // Taken before the second commit, so it is the commit HEAD~1 means afterwards. A branch wrongly
  // started from HEAD would show the second commit instead.
  const std::string first = git({"rev-parse", "HEAD"});
  write("more", "x\n");
  commit("second");
  auto fresh = worktree::create(repo_, "feature/y", "ignored", "HEAD~1");
  ASSERT_TRUE(fresh) << fresh.error().text();
  // The base is handed back as it was given, not as the commit it stands for.
  EXPECT_EQ(fresh->base, "HEAD~1");
  EXPECT_EQ(run_git(fresh->path, {"rev-parse", "HEAD"}), first);
}

TEST_F(WorktreeCreate, RefusesNamesGitWouldReadAsOptionsAndMakesNothing) {
  struct Case {
    std::optional<std::string> branch;
    std::optional<std::string> base;
    const char* error;
  };
  // The first two begin with a dash, a..b is git's notation for a range and no legal branch name,
  // and the last is well formed but names no commit. A bad base gets the same wording as a bad
  // branch, even beside the good branch ok.
  const Case cases[] = {
      {"-f", std::nullopt, "-f is not a valid branch name"},
      {std::nullopt, "--no-checkout", "--no-checkout is not a valid branch name"},
      {"a..b", std::nullopt, "a..b is not a valid branch name"},
      {"ok", "no-such-commit", "no-such-commit is not a valid branch name"},
  };
  const std::string branches_before = git({"branch", "--list"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto made = worktree::create(repo_, c.branch, "Fix", c.base);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), c.error);
  }
  EXPECT_FALSE(fs::exists(paths::worktrees_dir()));
  EXPECT_EQ(git({"branch", "--list"}), branches_before);

  test_support::TempDir plain;
  // A folder outside any repository gets an error of its own that names the folder.
  auto outside = worktree::create(plain.path(), std::nullopt, "x", std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(), plain.path().string() + " is not a git repository");
}

TEST_F(WorktreeCreate, FindsTheEnvironmentFilesAFreshCheckoutLacks) {
  // Only the first four are wanted. The rest fail by name (.env.example, .env.sample,
  // .env.template, .env.dist, .envrc), by folder (node_modules, .hidden, build) or by depth:
  // a/b/c/.env lies three folders down and is found, a/b/c/d/.env lies four down and is not.
  for (const char* name : {".env", ".env.local", "config/.env.test", "a/b/c/.env", ".env.example", ".env.sample",
                           ".env.template", ".env.dist", ".envrc", "node_modules/.env", ".hidden/.env",
                           "a/b/c/d/.env", "build/.env"}) {
    write(name, "KEY=1\n");
  }
  // The name is right but the file is 300 KiB, and its size alone keeps it out.
  write("big/.env", std::string(300 * 1024, 'x'));
  fs::create_directories(repo_ / "links");
  // The link leads to a file that is itself on the list, so it is left out for being a link and
  // not for what it points to.
  fs::create_symlink(repo_ / ".env", repo_ / "links" / ".env");
  EXPECT_EQ(worktree::env_files(repo_),
            (std::vector<fs::path>{".env", ".env.local", "a/b/c/.env", "config/.env.test"}));
  // A folder that does not exist gives an empty list and no exception.
  EXPECT_TRUE(worktree::env_files(repo_ / "missing").empty());
}

TEST_F(WorktreeCreate, CopiesOnlyWhereTheBranchLeftRoomInsideTheWorktree) {
  // The branch brings its own .env.committed, a dangling .env link, a
  // `planted` link to a folder outside, and config/ but not apps/web/.
  test_support::TempDir outside{"voro-wt-outside"};
  git({"checkout", "-q", "-b", "planted"});
  write(".env.committed", "FROM_BRANCH=1\n");
  write("config/keep", "");
  // The link's target does not exist, so a check that follows links would call .env absent, and
  // writing to it would then create gone.env outside the worktree.
  fs::create_symlink(outside.path() / "gone.env", repo_ / ".env");
  fs::create_symlink(outside.path(), repo_ / "planted");
  commit("plant");
  // Going back to main takes the branch's files and both links out of the folder. Without this
  // step the writes below would go through the links.
  git({"checkout", "-q", "main"});
  write(".env", "SECRET=1\n");
  write(".env.committed", "FROM_MAIN=1\n");
  write("config/.env.test", "TEST=1\n");
  write("apps/web/.env", "WEB=1\n");
  write("planted/.env", "ESCAPED=1\n");  // a plain folder in main
  // Sets the mode to 0700, which a newly created file would not get by itself, so finding it on
  // the copy shows that it came from the source.
  fs::permissions(repo_ / "config/.env.test", fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

  auto wt = worktree::create(repo_, "planted", "x", std::nullopt);
  ASSERT_TRUE(wt) << wt.error().text();
  auto copied = worktree::copy_env_files(*wt, worktree::env_files(repo_));
  // Of the five files written in main one is copied. .env meets the link, .env.committed the
  // branch's own file, planted/.env a folder that is a link, and apps/web/.env a folder the
  // worktree lacks.
  EXPECT_EQ(copied, (std::vector<fs::path>{"config/.env.test"}));
  EXPECT_FALSE(fs::exists(outside.path() / "gone.env"));
  // This is where planted/.env would land if the copy went through the planted link.
  EXPECT_FALSE(fs::exists(outside.path() / ".env"));
  EXPECT_TRUE(fs::is_symlink(wt->path / ".env"));
  // A missing folder is not created just to hold an environment file.
  EXPECT_FALSE(fs::exists(wt->path / "apps"));
  std::ifstream committed(wt->path / ".env.committed");
  std::string line;
  std::getline(committed, line);
  EXPECT_EQ(line, "FROM_BRANCH=1");
  struct stat st{};
  ASSERT_EQ(::stat((wt->path / "config/.env.test").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
