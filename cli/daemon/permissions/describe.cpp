/*
 * Turns a screen prompt or a shell command into a permission request for a session. Both entry
 * points build the session's workspace with workspace_of(), let the permission code describe the
 * request against it, and pass the result through counts(). Git is asked about ignored files only
 * when the workspace's test is called.
 */
#include "cli/daemon/permissions/describe.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "cli/daemon/permissions/permissions.h"
#include "core/paths.h"
#include "core/permission/screen.h"
#include "core/permission/tool.h"
#include "core/runner.h"

namespace vorod::permissions {
namespace {

namespace fs = std::filesystem;

// A test that git does not answer within this long says "not ignored".
constexpr std::chrono::seconds kGitLimit{10};

std::optional<std::string> repository_root(const fs::path& cwd) {
  fs::path root = paths::project_root(cwd);
  std::error_code ec;
  // symlink_status() does not follow links, so a `.git` that is a file, a folder or a dangling
  // link counts; a failed look counts as absent.
  if (!fs::exists(fs::symlink_status(root / ".git", ec))) return std::nullopt;
  return root.string();
}

bool git_ignores(const std::string& root, const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  // The "--" keeps a path that starts with a dash from being read as an option.
  runner::Command command{.program = "git", .args = {"-C", root, "check-ignore", "--"}, .timeout = kGitLimit};
  command.args.insert(command.args.end(), paths.begin(), paths.end());
  Result<runner::Finished> done = runner::run(command);
  return done && !done->timed_out && done->code == 0;
}

}  // namespace

permission::Workspace workspace_of(const proto::SessionInfo& info) {
  permission::Workspace ws;
  ws.cwd = info.cwd.string();
  ws.root = repository_root(info.cwd);
  ws.in_worktree = info.worktree.has_value();
  // Holds its own copy of the root, so the test stays usable after this function has returned.
  ws.ignored = [root = ws.root](const std::vector<std::string>& paths) {
    return root && git_ignores(*root, paths);
  };
  return ws;
}

std::optional<permission::Request> screen_request(const proto::SessionInfo& info, std::string_view screen) {
  std::optional<permission::Request> request = permission::read_screen_prompt(screen, workspace_of(info));
  if (request) counts(info, *request);
  return request;
}

permission::Request workspace_request(const proto::SessionInfo& info, std::string_view command) {
  permission::Request request = permission::command_request(command, workspace_of(info));
  counts(info, request);
  return request;
}

}  // namespace vorod::permissions
