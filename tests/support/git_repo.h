// tests/support/git_repo.h: real git repositories for tests, in a temporary
// folder that goes with the object. Commits are made with a fixed author, so
// the tests need no git identity of the machine's user.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_home.h"

namespace test_support {

// Runs git in `folder` and returns its output; fails the running test (and
// returns "") when git does not exit with 0.
std::string run_git(const std::filesystem::path& folder, const std::vector<std::string>& args);

class GitRepo {
 public:
  // A new repository on branch `branch` with one commit of README.
  explicit GitRepo(std::string_view branch = "main");

  const std::filesystem::path& path() const { return dir_.path(); }
  std::string git(const std::vector<std::string>& args) const { return run_git(path(), args); }
  // Writes a file under the repository (parents made as needed).
  void write(const std::filesystem::path& relative, std::string_view text) const { dir_.write(relative, text); }
  // Stages everything and commits it with `message`.
  void commit(std::string_view message) const;
  // A linked worktree on a new branch `branch`, in a fresh folder next to nothing else.
  std::filesystem::path add_worktree(std::string_view branch) const;

 private:
  TempDir dir_{"voro-git"};
  TempDir worktrees_{"voro-wt"};
};

}  // namespace test_support
