// Agents in their own worktrees through the real `voro` and its daemon: two
// sessions asked for with the same name, the environment files they got,
// names that must not reach git, and removing sessions with or without their
// worktree.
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
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::run_git;

// A repository `shop` on main whose ignored .env and config/.env.test a
// fresh checkout lacks, and the home's daemon.
class WorktreeLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    fs::create_directories(repo_ / "config");
    run_git(repo_, {"init", "-q", "-b", "main"});
    std::ofstream(repo_ / ".gitignore") << ".env\n.env.*\n";
    // Git records no empty folders, so this empty file is what gives a fresh checkout its config/,
    // the folder .env.test is later copied into.
    std::ofstream(repo_ / "config" / "keep") << "";
    run_git(repo_, {"add", "-A"});
    run_git(repo_, {"commit", "-q", "-m", "first"});
    // Both environment files come after the commit and match .gitignore, whose patterns hold no
    // slash and so reach into config/ too. Git never has them, and a new worktree can only get
    // them by copying.
    std::ofstream(repo_ / ".env") << "SECRET=1\n";
    std::ofstream(repo_ / "config" / ".env.test") << "TEST=1\n";
    daemon_.emplace(VORO_BINARY);
  }
  void TearDown() override {
    // The daemon goes first. home_ and the environment overrides are members, so they still stand
    // while end_orphans() runs.
    daemon_.reset();
    holder::end_orphans();
  }

  // The session whose worktree is `folder`.
  std::optional<proto::SessionInfo> session_in(const fs::path& folder) {
    // Paths are compared as written, and sessions without a worktree are passed over. The tests
    // also read an empty answer as proof that a session was removed.
    for (const proto::SessionInfo& info : daemon_->list()) {
      if (info.worktree && info.worktree->path == folder) return info;
    }
    return std::nullopt;
  }
  bool has_branch(const std::string& name) {
    // `git branch --list` succeeds even when nothing matches, so the printed text decides and not
    // the exit code.
    return !run_git(repo_, {"branch", "--list", name}).empty();
  }

  // Members are built from the top down: each folder has to exist before the override or path that
  // takes its name from it.
  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-wt-home"};
  test_support::TempDir dir_{"voro-wt-live"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  fs::path repo_ = dir_.path() / "shop";
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(WorktreeLive, TwoAgentsGetTheirOwnWorktreesAndRemovalKeepsUnsavedWork) {
  // The same request twice, one after the other: the first takes fix-login-bug, and the second
  // finds it taken and gets fix-login-bug-2.
  for (int i = 0; i < 2; ++i) {
    voro_run::Ran ran = voro_run::run({"new", "-a", "shell", "-w", "-n", "Fix Login Bug", "-C", repo_.string()});
    ASSERT_EQ(0, ran.code) << ran.out << ran.err;
  }
  const fs::path shop = paths::worktrees_dir() / "shop";
  const fs::path first = shop / "fix-login-bug", second = shop / "fix-login-bug-2";
  // Each line of the list holds a path, a commit and a branch in brackets. The space after the
  // path and the closing bracket keep fix-login-bug from being found inside fix-login-bug-2.
  const std::string listed = run_git(repo_, {"worktree", "list"});
  EXPECT_NE(listed.find(first.string() + " "), std::string::npos) << listed;
  EXPECT_NE(listed.find("[voro/fix-login-bug]"), std::string::npos) << listed;
  EXPECT_NE(listed.find(second.string() + " "), std::string::npos) << listed;
  EXPECT_NE(listed.find("[voro/fix-login-bug-2]"), std::string::npos) << listed;

  std::optional<proto::SessionInfo> one = session_in(first), two = session_in(second);
  ASSERT_TRUE(one && two);
  // The session's project is the repository it was asked from, not its worktree. Both sides are
  // made canonical so that a link in the temporary path makes no difference.
  EXPECT_EQ(fs::canonical(one->project), fs::canonical(repo_));
  EXPECT_EQ(fs::canonical(two->project), fs::canonical(repo_));
  voro_run::Ran log = voro_run::run({"log", one->id.text()});
  EXPECT_NE(log.out.find("Copied to the worktree: .env, config/.env.test"), std::string::npos) << log.out;
  EXPECT_TRUE(fs::is_regular_file(first / ".env"));

  // Unsaved work: refused, nothing touched.
  std::ofstream(first / "x") << "";
  // The new file x is untracked and not ignored, which is enough to count as unsaved. The refusal
  // has to come before the session is touched, as the checks below find both still there.
  voro_run::Ran refused = voro_run::run({"rm", one->id.text(), "--worktree"});
  EXPECT_EQ(1, refused.code);
  EXPECT_EQ(refused.err,
            "voro: The worktree of Fix Login Bug has unsaved changes; remove it through Cleanup to confirm\n");
  EXPECT_TRUE(session_in(first));
  EXPECT_TRUE(fs::exists(first / "x"));

  // An unmerged commit: the folder and the session go, the branch stays.
  std::ofstream(second / "work.txt") << "done\n";
  run_git(second, {"add", "work.txt"});
  run_git(second, {"commit", "-q", "-m", "work"});
  // After the commit the folder holds nothing unsaved. Its copied .env files are ignored by git
  // and do not stop the removal.
  voro_run::Ran removed = voro_run::run({"rm", two->id.text(), "--worktree"});
  EXPECT_EQ(0, removed.code) << removed.err;
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(session_in(second));
  EXPECT_TRUE(has_branch("voro/fix-login-bug-2"));

  // Plain rm keeps the worktree and its branch.
  voro_run::Ran plain = voro_run::run({"rm", one->id.text()});
  // The session refused above can still be removed this way, with x as unsaved as before, because
  // the folder is left alone.
  EXPECT_EQ(0, plain.code) << plain.err;
  EXPECT_FALSE(session_in(first));
  EXPECT_TRUE(fs::exists(first / "x"));
  EXPECT_TRUE(has_branch("voro/fix-login-bug"));
}

TEST_F(WorktreeLive, ABranchOrBaseThatReadsAsAnOptionIsRefusedAndMakesNothing) {
  const std::string branches = run_git(repo_, {"branch", "--list"});
  struct Case {
    std::optional<std::string> branch, base;
    const char* error;
  };
  const Case cases[] = {{"-f", std::nullopt, "-f is not a valid branch name"},
                        {std::nullopt, "--no-checkout", "--no-checkout is not a valid branch name"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The request goes straight to the daemon, without the `voro` command line in between, so it
    // is the daemon's own check that has to refuse.
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Shell;
    request.cwd = repo_;
    request.cols = 80;
    request.rows = 24;
    request.worktree = proto::WorktreeRequest{c.branch, c.base};
    Result<proto::SessionId> made = daemon_->create(request);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), c.error);
  }
  // Not even the parent folder of the worktrees was made, so the names are checked before anything
  // is written.
  EXPECT_FALSE(fs::exists(paths::worktrees_dir()));
  EXPECT_EQ(run_git(repo_, {"branch", "--list"}), branches);
  EXPECT_TRUE(daemon_->list().empty());
}

}  // namespace
