// `voro cleanup` through the real `voro` and its daemon: the worktrees an
// agent no longer needs go, what an agent uses or holds unsaved work stays,
// and without a terminal nothing is removed without --yes.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_git;

// A repository `shop` with four agent worktrees: one merged, one with an
// unmerged commit, one with an untracked file (none of them has a session),
// and one a running agent works in.
class CleanupLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    fs::create_directories(repo_);
    run_git(repo_, {"init", "-q", "-b", "main"});
    std::ofstream(repo_ / "README") << "hello\n";
    run_git(repo_, {"add", "-A"});
    // The worktrees need this commit, as each new branch starts from it.
    run_git(repo_, {"commit", "-q", "-m", "first"});
    for (const char* name : {"merged", "unmerged", "dirty"}) {
      // Each branch starts at main's only commit. The one called merged gets no commit of its own,
      // so its tip is already contained in main.
      run_git(repo_, {"worktree", "add", "-q", "-b", std::string("voro/") + name, (shop_ / name).string()});
    }
    std::ofstream(shop_ / "unmerged" / "work.txt") << "done\n";
    run_git(shop_ / "unmerged", {"add", "work.txt"});
    // Committed, so the worktree itself is clean, but main does not contain the commit.
    run_git(shop_ / "unmerged", {"commit", "-q", "-m", "work"});
    // Never added to git: an untracked file is enough to count as unsaved work.
    std::ofstream(shop_ / "dirty" / "notes.txt") << "keep me\n";
    // Started after the three worktrees were made with plain git, so none of them belongs to a
    // session; only the one made by the next command does.
    daemon_.emplace(VORO_BINARY);
    voro_run::Ran busy = voro_run::run({"new", "-a", "shell", "-w", "-n", "Busy", "-C", repo_.string()});
    ASSERT_EQ(0, busy.code) << busy.err;
  }
  void TearDown() override {
    // The daemon stops first, then whatever it left running is ended. Both happen before the
    // members are destroyed, so the temporary folders still exist.
    daemon_.reset();
    holder::end_orphans();
  }
  // Git prints nothing and still succeeds when no branch matches, so empty output means the branch
  // is gone.
  bool has_branch(const std::string& name) { return !run_git(repo_, {"branch", "--list", name}).empty(); }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-clean-home"};
  test_support::TempDir dir_{"voro-clean-live"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  // Members are initialised in the order of their declaration, so dir_ has to stand above this
  // one, and the home and environment members above shop_.
  fs::path repo_ = dir_.path() / "shop";
  fs::path shop_ = paths::worktrees_dir() / "shop";
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(CleanupLive, ListsTheWorktreesWithTheirStates) {
  voro_run::Ran ran = voro_run::run({"cleanup"});
  ASSERT_EQ(0, ran.code) << ran.err;
  // The canonical path is expected, as the temporary folder may be reached through a symbolic
  // link.
  EXPECT_NE(ran.out.find("\x1b[1m" + paths::tildify(fs::canonical(repo_)) + "\x1b[0m\n"), std::string::npos) << ran.out;
  // One label for each worktree: busy is active, dirty has changes, merged is merged and unmerged
  // is an orphan. Each is padded to 13 characters inside its colour codes, which keeps the columns
  // aligned.
  for (const char* line : {"\x1b[32mactive       \x1b[0m", "\x1b[33mwith changes \x1b[0m", "\x1b[36mmerged       \x1b[0m",
                           "\x1b[2morphan       \x1b[0m"}) {
    EXPECT_NE(ran.out.find(line), std::string::npos) << line << "\n" << ran.out;
  }
  EXPECT_NE(ran.out.find(" in 4 worktree(s)\n"), std::string::npos) << ran.out;
  // Merged and orphan can go; of the four, the active one and the one with changes stay.
  EXPECT_NE(ran.out.find("2 can go ("), std::string::npos) << ran.out;
}

TEST_F(CleanupLive, PipedWithoutYesRemovesNothing) {
  // The piped "y" must not count as consent, because the input is not a terminal. The list is
  // still printed before the command gives up with code 1.
  voro_run::Ran ran = voro_run::run_with_input({"cleanup", "--clean"}, std::string("y\n"));
  EXPECT_EQ(1, ran.code);
  EXPECT_EQ(ran.err, "voro: confirm with --yes (-y) outside a terminal\n");
  EXPECT_NE(ran.out.find("voro/unmerged"), std::string::npos) << ran.out;
  for (const char* name : {"merged", "unmerged", "dirty", "busy"}) EXPECT_TRUE(fs::exists(shop_ / name)) << name;
}

TEST_F(CleanupLive, CleanRemovesMergedAndOrphanWorktreesAndKeepsUnsavedWork) {
  voro_run::Ran ran = voro_run::run({"cleanup", "--clean", "--yes"});
  ASSERT_EQ(0, ran.code) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("2 worktrees removed · "), std::string::npos) << ran.out;
  // The orphan's folder goes but its branch stays, so the commit with work.txt can still be
  // reached. The merged branch can be deleted without losing a commit.
  EXPECT_NE(ran.out.find("Branches kept because they are not merged: voro/unmerged (git branch -D deletes)\n"),
            std::string::npos)
      << ran.out;
  EXPECT_TRUE(ran.out.ends_with("Left out, with unsaved changes: 1. --force includes them (the changes are lost).\n"))
      << ran.out;
  EXPECT_FALSE(fs::exists(shop_ / "merged"));
  EXPECT_FALSE(fs::exists(shop_ / "unmerged"));
  EXPECT_FALSE(has_branch("voro/merged"));
  EXPECT_TRUE(has_branch("voro/unmerged"));
  // Checks the content and not just that the file exists, since this text is in no commit.
  std::ifstream notes(shop_ / "dirty" / "notes.txt");
  std::string line;
  std::getline(notes, line);
  EXPECT_EQ(line, "keep me");
  EXPECT_TRUE(fs::exists(shop_ / "busy"));
}

}  // namespace
