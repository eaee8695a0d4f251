/*
 * Sets up throwaway repositories by running the real git, with every command passing through
 * run_git. A failed command marks the test as failed but does not stop it, so later steps still
 * run.
 */
#include "tests/support/git_repo.h"

#include <gtest/gtest.h>

#include "core/runner.h"

namespace test_support {

std::string run_git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  // These settings hold for this one call and override the user's configuration, such as commit
  // signing.
  runner::Command c{"git", {"-C", folder.string(), "-c", "user.name=Test", "-c", "user.email=test@example.com",
                            "-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main"}};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto done = runner::run(c);
  if (!done || done->code != 0) {
    ADD_FAILURE() << "git " << (args.empty() ? "" : args[0]) << " failed in " << folder;
    return "";
  }
  return done->out;
}

GitRepo::GitRepo(std::string_view branch) {
  git({"init", "-q", "-b", std::string(branch)});
  write("README", "hello\n");
  commit("first");
}

void GitRepo::commit(std::string_view message) const {
  git({"add", "-A"});
  git({"commit", "-q", "-m", std::string(message)});
}

std::filesystem::path GitRepo::add_worktree(std::string_view branch) const {
  // A branch such as "a/b" gives a nested folder.
  std::filesystem::path where = worktrees_.path() / std::string(branch);
  git({"worktree", "add", "-q", "-b", std::string(branch), where.string()});
  return where;
}

}  // namespace test_support
