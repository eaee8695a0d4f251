// cli/daemon/services/web.h: a worktree's web app, as the features that show
// it (duels) ask for it. Starting a worktree's dev server from its .voro/dev
// belongs to the developer services, which are not built yet: until they are,
// no worktree has a known way to start its app. Tests put their own fixture
// servers in place with set_web_starter.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace services {

// The address of the worktree `folder`'s web app, started when it does not
// run, waiting up to `wait_s` seconds for it to listen (`restart`: start it
// again even when it runs). None when the worktree has no known start
// command; an error when it could not be started.
Result<std::optional<std::string>> ensure_web(vorod::DaemonState& state, const std::filesystem::path& folder,
                                              bool restart, int wait_s);

// What ensure_web asks, in place of the developer services; an empty
// function puts back "no known way to start". For tests.
using WebStarter = std::function<Result<std::optional<std::string>>(const std::filesystem::path& folder)>;
void set_web_starter(WebStarter starter);

}  // namespace services
