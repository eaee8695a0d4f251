// `voro pick`, `voro merge` and `voro ship` through the real program and its
// daemon: two agents in worktrees of a repository `shop` with a bare origin,
// a fake `gh` on the login PATH that remembers what it was given.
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
using test_support::run_git;

constexpr const char* kUrl = "https://github.com/acme/shop/pull/7";

// An agent that only answers what it reads, and on "work" prints without end,
// which keeps its session Working.
constexpr const char* kAgent =
    "#!/bin/sh\n"
    "echo ready\n"
    "while IFS= read -r line; do\n"
    "  echo \"got: $line\"\n"
    "  if [ \"$line\" = work ]; then while :; do echo working; sleep 0.1; done; fi\n"
    "done\n";

// `gh pr create` opens one pull request per branch (a second one fails as the
// real one does) and keeps its arguments and standard input; `gh pr view`
// gives the open one's address.
std::string fake_gh(const fs::path& state) {
  const std::string s = state.string();
  return "#!/bin/sh\n"
         "if [ \"$1 $2\" = \"pr create\" ]; then\n"
         "  echo \"$@\" > '" + s + "/args'\n"
         "  cat > '" + s + "/body'\n"
         "  if [ -e '" + s + "/opened' ]; then echo 'a pull request already exists' >&2; exit 1; fi\n"
         "  touch '" + s + "/opened'\n"
         "  echo 'Creating pull request'\n"
         "  echo '" + kUrl + "'\n"
         "  exit 0\n"
         "fi\n"
         "if [ \"$1 $2\" = \"pr view\" ] && [ -e '" + s + "/opened' ]; then echo '" + kUrl + "'; exit 0; fi\n"
         "exit 1\n";
}

void write_script(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class FinishLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    run_git(dir_.path(), {"init", "-q", "--bare", origin_.string()});
    fs::create_directories(repo_);
    run_git(repo_, {"init", "-q", "-b", "main"});
    run_git(repo_, {"config", "user.name", "Test"});
    run_git(repo_, {"config", "user.email", "test@example.com"});
    run_git(repo_, {"config", "commit.gpgsign", "false"});
    std::ofstream(repo_ / "README") << "hello\n";
    run_git(repo_, {"add", "-A"});
    run_git(repo_, {"commit", "-q", "-m", "first"});
    run_git(repo_, {"remote", "add", "origin", origin_.string()});
    run_git(repo_, {"push", "-q", "origin", "main"});
    write_script(paths::clis_dir() / "bin" / "gh", fake_gh(gh_state_.path()));
    write_script(dir_.path() / "agent.sh", kAgent);
    daemon_.emplace(VORO_BINARY);
    voro_run::Ran made =
        voro_run::run({"new", "-a", "cmd:" + (dir_.path() / "agent.sh").string(), "--copies", "2", "-C",
                       repo_.string(), "task"});
    ASSERT_EQ(0, made.code) << made.out << made.err;
    for (const proto::SessionInfo& info : daemon_->list()) {
      if (info.name == "task · #1") a_ = info;
      if (info.name == "task · #2") b_ = info;
    }
    ASSERT_TRUE(a_ && b_ && a_->worktree && b_->worktree);
    ASSERT_TRUE(a_->group && b_->group && a_->group->id == b_->group->id);
  }
  void TearDown() override {
    daemon_.reset();
    holder::end_orphans();
  }

  bool has_branch(const std::string& name) { return !run_git(repo_, {"branch", "--list", name}).empty(); }
  bool origin_has(const std::string& branch) {
    return !run_git(origin_, {"branch", "--list", branch}).empty();
  }
  const fs::path& a_path() const { return a_->worktree->path; }
  const fs::path& b_path() const { return b_->worktree->path; }
  void commit_in(const fs::path& folder, const std::string& file, const std::string& text) {
    std::ofstream(folder / file) << text;
    run_git(folder, {"add", "-f", file});
    run_git(folder, {"commit", "-q", "-m", "agent: " + file});
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-finish-home"};
  test_support::TempDir dir_{"voro-finish"};
  test_support::TempDir gh_state_{"voro-finish-gh"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  fs::path repo_ = dir_.path() / "shop";
  fs::path origin_ = dir_.path() / "origin.git";
  std::optional<test_support::LiveDaemon> daemon_;
  std::optional<proto::SessionInfo> a_, b_;
};

TEST_F(FinishLive, PickMergesTheWinnerAndDiscardsTheOther) {
  std::ofstream(a_path() / "login.txt") << "fixed by a\n";
  commit_in(b_path(), "other.txt", "b's try\n");
  const std::string b_tip = run_git(b_path(), {"rev-parse", "HEAD"}).substr(0, 40);

  voro_run::Ran ran = voro_run::run({"pick", "task · #1", "task · #2"});
  ASSERT_EQ(0, ran.code) << ran.err;
  EXPECT_EQ(ran.out, a_->worktree->branch + " merged into main; the other worktrees were discarded.\n");
  EXPECT_EQ(read(repo_ / "login.txt"), "fixed by a\n");
  EXPECT_EQ(run_git(repo_, {"log", "-1", "--format=%s"}), "voro: pick " + a_->worktree->branch + " (Command)\n");
  EXPECT_FALSE(fs::exists(b_path()));
  EXPECT_FALSE(has_branch(b_->worktree->branch));
  EXPECT_TRUE(has_branch(a_->worktree->branch));
  EXPECT_NE(daemon_->launcher().log().find(b_->worktree->branch + " of " + b_->id.short_id() + " at " + b_tip),
            std::string::npos)
      << daemon_->launcher().log();
}

TEST_F(FinishLive, PickAndMergeLeaveUncommittedChangesInTheMainFolderAlone) {
  std::ofstream(a_path() / "login.txt") << "fixed by a\n";
  std::ofstream(repo_ / "README") << "the user's own edit\n";
  const std::string expected = "voro: " + paths::tildify(repo_) +
                               " has uncommitted changes on main; commit or stash them before merging\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"pick", "task · #1", "task · #2"},
                                               std::vector<std::string>{"merge", "task · #1", "task · #2"}}) {
    voro_run::Ran ran = voro_run::run(args);
    EXPECT_EQ(1, ran.code) << args[0];
    EXPECT_EQ(ran.err, expected) << args[0];
    EXPECT_EQ(ran.out, "") << args[0];
  }
  EXPECT_EQ(read(repo_ / "README"), "the user's own edit\n");
  EXPECT_TRUE(fs::exists(a_path()));
  EXPECT_TRUE(fs::exists(b_path()));
  EXPECT_TRUE(has_branch(a_->worktree->branch));
  EXPECT_TRUE(has_branch(b_->worktree->branch));
  EXPECT_EQ(daemon_->list().size(), 2u);
}

TEST_F(FinishLive, MergeStopsAtTheConflictingPartAndKeepsTheFirst) {
  std::ofstream(a_path() / "README") << "a's readme\n";
  std::ofstream(b_path() / "README") << "b's readme\n";
  std::ofstream(repo_ / "notes.txt") << "the user's untracked notes\n";

  voro_run::Ran ran = voro_run::run({"merge", "task · #1", "task · #2"});
  EXPECT_EQ(1, ran.code);
  EXPECT_TRUE(ran.err.starts_with("voro: " + a_->worktree->branch + " already went in; I stopped at task · #2: merging " +
                                  b_->worktree->branch + " into main had conflicts and was undone: "))
      << ran.err;
  EXPECT_EQ(read(repo_ / "README"), "a's readme\n");
  EXPECT_EQ(run_git(repo_, {"log", "-1", "--format=%s"}),
            "voro: junta " + a_->worktree->branch + " (task · #1)\n");
  EXPECT_FALSE(fs::exists(repo_ / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(read(repo_ / "notes.txt"), "the user's untracked notes\n");
  EXPECT_EQ(run_git(repo_, {"status", "--porcelain"}), "?? notes.txt\n");
}

TEST_F(FinishLive, ShipCommitsPushesAndOpensOnePullRequest) {
  std::ofstream(a_path() / "login.txt") << "fixed by a\n";
  std::ofstream(a_path() / ".env") << "SECRET=kept-out\n";

  voro_run::Ran ran = voro_run::run({"ship", "task · #1", "--draft"});
  ASSERT_EQ(0, ran.code) << ran.err;
  EXPECT_EQ(ran.out, std::string(kUrl) + "\n");
  const std::string branch = a_->worktree->branch;
  EXPECT_EQ(run_git(a_path(), {"log", "-1", "--format=%s"}), "voro: task · #1\n");
  EXPECT_EQ(run_git(a_path(), {"show", "--name-only", "--format=", "HEAD"}), "login.txt\n");
  EXPECT_TRUE(origin_has(branch));
  EXPECT_EQ(read(gh_state_.path() / "args"),
            "pr create --head " + branch + " --base main --title task · #1 --body-file - --draft\n");
  const std::string body = read(gh_state_.path() / "body");
  EXPECT_NE(body.find("## Files"), std::string::npos) << body;
  EXPECT_NE(body.find("login.txt"), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with("---\nMade by Command in Voro\n")) << body;

  voro_run::Ran again = voro_run::run({"ship", "task · #1"});
  ASSERT_EQ(0, again.code) << again.err;
  EXPECT_EQ(again.out, std::string(kUrl) + "\n");
}

TEST_F(FinishLive, ShipRefusesSecretsAndPushesNothing) {
  commit_in(b_path(), ".env", "API=1\n");
  voro_run::Ran env = voro_run::run({"ship", "task · #2"});
  EXPECT_EQ(1, env.code);
  EXPECT_EQ(env.err, "voro: .env holds a secret or is an environment file; take it out of " + b_->worktree->branch +
                         " before shipping\n");

  commit_in(a_path(), "config.py", "GITHUB = 'ghp_Zq8xV3nR7tL2wP9kM4sB6yH1cJ5dF0gA3eXu'\n");
  voro_run::Ran key = voro_run::run({"ship", "task · #1"});
  EXPECT_EQ(1, key.code);
  EXPECT_EQ(key.err, "voro: config.py holds a secret or is an environment file; take it out of " +
                         a_->worktree->branch + " before shipping\n");
  EXPECT_FALSE(origin_has(a_->worktree->branch));
  EXPECT_FALSE(origin_has(b_->worktree->branch));
  EXPECT_FALSE(fs::exists(gh_state_.path() / "args"));
}

TEST_F(FinishLive, AWorkingAgentIsNeitherPickedMergedNorShipped) {
  std::ofstream(a_path() / "login.txt") << "fixed by a\n";
  daemon_->type(a_->id, "work");
  ASSERT_TRUE(test_support::wait_until([&] {
    std::optional<proto::SessionInfo> info = daemon_->info(a_->id);
    return info && info->status == proto::Status::Working;
  }, std::chrono::seconds(20))) << daemon_->capture(a_->id);
  const std::string refused = "voro: task · #1 is in the middle of a turn; wait for it to finish\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"pick", "task · #1", "task · #2"},
                                               std::vector<std::string>{"merge", "task · #1", "task · #2"},
                                               std::vector<std::string>{"ship", "task · #1"}}) {
    voro_run::Ran ran = voro_run::run(args);
    EXPECT_EQ(1, ran.code) << args[0];
    EXPECT_EQ(ran.err, refused) << args[0];
  }
  EXPECT_EQ(read(repo_ / "README"), "hello\n");
  EXPECT_TRUE(fs::exists(b_path()));
  EXPECT_FALSE(origin_has(a_->worktree->branch));
  EXPECT_FALSE(fs::exists(gh_state_.path() / "args"));
  EXPECT_EQ(run_git(a_path(), {"status", "--porcelain"}), "?? login.txt\n") << "nothing was committed";
}

}  // namespace
