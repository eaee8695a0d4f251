// cli/daemon/services/registry.h: every dev server of every project, in one
// list kept in services.json, so that a new daemon finds the servers the
// last one left running and takes them back. Starting and restarting by
// folder and name go through here (the proxy, ensure_web, the service tool).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/daemon/services/service.h"

namespace vorod {
struct DaemonState;
}

namespace services {

// One record of services.json.
struct Saved {
  proto::SessionId id;
  std::filesystem::path cwd;
  std::string name;
  std::string command;
  std::optional<proto::SessionId> started_by;
  std::uint64_t started_at = 0;
  proto::ServiceState state = proto::ServiceState::Stopped;
  std::uint64_t since = 0;
  std::optional<std::int32_t> exit_code;
  std::optional<std::uint16_t> port;
  bool operator==(const Saved&) const = default;
};

// services.json's text; fails on a folder that is not UTF-8.
Result<std::string> saved_json(const std::vector<Saved>& list);
// The records of `text`; any fault (a missing required key, a key twice, a
// value of the wrong kind, an id that is not a UUID) fails the whole file.
Result<std::vector<Saved>> parse_saved(std::string_view text);

struct ServiceId {
  proto::SessionId id;
};
struct ServiceNamed {
  std::filesystem::path cwd;
  std::string name;
};
using ServiceRef = std::variant<ServiceId, ServiceNamed>;

Result<ServiceHandle> resolve(const ServiceRef& target);
// The first service of `folder` (any state) named `name`.
ServiceHandle find_running(const std::filesystem::path& folder, std::string_view name);
std::vector<ServiceHandle> running();
// The command of the named service: for "web" the portal's saved command,
// else the detected one; for another name the Procfile line of that name.
std::optional<std::string> command_for(const std::filesystem::path& folder, const portals::Portal& portal,
                                       std::string_view name);
// Starts the folder's named service ("web" without a name): its id and
// whether a process was started (false: it was starting or running).
Result<std::pair<proto::SessionId, bool>> start(vorod::DaemonState& state, const std::filesystem::path& folder,
                                                std::optional<std::string> name,
                                                std::optional<proto::SessionId> started_by);
// Stops the service when it runs and starts it again (or starts it).
Status restart(vorod::DaemonState& state, const ServiceRef& target);
void persist();
// At daemon start: the saved services back in the list, the running ones
// taken back from their holders; the number taken back.
std::size_t restore();
// At a daemon exit that leaves them running: their output read to the end,
// services.json saved.
void detach_all();
// The services of `folder` and the folders inside it stopped (4 s), taken
// out of the list, their folders removed.
void stop_for(const std::filesystem::path& folder);
// `voro stop`: every service stopped, up to 4 s waited, services.json saved.
void shutdown_all();
// The short ids of the services whose holders the daemon owns.
std::set<std::string> known_short_ids();
// Sends the services overview to the main desktop apps of the daemon set
// with set_daemon (overview.h) when it changed.
void publish();

// Forgets the list, for tests that change homes.
void reset_registry();

}  // namespace services
