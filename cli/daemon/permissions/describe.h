// cli/daemon/permissions/describe.h: the requests the daemon describes for a
// session, each with the counts of its rule: a prompt the agent drew on its
// screen, and a shell command a daemon tool is about to run for it. Both see
// the session's workspace, built the same way for every describer.
#pragma once

#include <optional>
#include <string_view>

#include "core/permission/workspace.h"
#include "core/proto/session.h"

namespace vorod::permissions {

// The session's workspace: its cwd; the repository root when the project
// folder of cwd holds a ".git"; whether it runs in a worktree of its own;
// and the ignored-files test, `git -C <root> check-ignore -- <paths>` (true
// when git exits 0; false without a root or when git cannot start).
permission::Workspace workspace_of(const proto::SessionInfo& info);

// The request of a permission prompt on `screen` (the screen's text), with
// its counts; none when the screen shows no prompt.
std::optional<permission::Request> screen_request(const proto::SessionInfo& info, std::string_view screen);

// The request for running `command` in the session's workspace, with its counts.
permission::Request workspace_request(const proto::SessionInfo& info, std::string_view command);

}  // namespace vorod::permissions
