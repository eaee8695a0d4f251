// cli/daemon/services/web.h: a project's web app as the features that show
// it ask for it (browser tools, duels, mocked states, the local proxy):
// where it answers, whether the daemon started it or the user runs it by
// hand, and making sure it runs, started from the project's detected
// command (the service named "web") when it does not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/portals/portals.h"
#include "core/proto/ids.h"
#include "core/proto/services.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace vorod {
struct DaemonState;
}

namespace services {

struct WebState {
  std::optional<std::uint16_t> port;
  proto::ServiceState state = proto::ServiceState::Stopped;
  std::vector<std::string> tail;  // the last output lines, at most 8, oldest first
};
// The folder's "web" service as it is now; none when it never ran.
std::optional<WebState> web_state(const std::filesystem::path& folder);

// A connection to the project's web app: the web service's port, the ports
// of the project's agent sessions, and (only when the project has no web
// command) the portal's block. Invalid when nothing answers.
UniqueFd connect_web(vorod::DaemonState& state, const std::filesystem::path& folder, const portals::Portal& portal);

// The project's app address once its app answers (or once `wait_s` seconds
// passed after starting it); none when the project has no web command; an
// error when it could not be started or crashed while starting.
Result<std::optional<std::string>> ensure_web(vorod::DaemonState& state, const std::filesystem::path& folder,
                                              std::optional<proto::SessionId> started_by, int wait_s);

// What ensure_web asks in place of the dev services; an empty function
// puts the dev services back. For tests.
using WebStarter = std::function<Result<std::optional<std::string>>(const std::filesystem::path& folder)>;
void set_web_starter(WebStarter starter);

}  // namespace services
