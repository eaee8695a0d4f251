// cli/daemon/services/overview.h: the services overview, one PortalInfo per
// portal, which the main desktop app is sent whenever it changes, and the
// following of the services: who follows, each followed server's new lines,
// and the CPU and memory figures, measured only while someone follows.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cli/daemon/portals/infos.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/proto/services.h"

namespace services {

// The overview, ordered by project (component by component), then by slug.
std::vector<proto::PortalInfo> overview(vorod::DaemonState& state);
// Sends the overview to the main desktop apps when it differs from the one
// sent last.
void publish(vorod::DaemonState& state);
// Whether two overviews count as the same (CPU, memory and container
// status included).
bool same_overview(const std::vector<proto::PortalInfo>& a, const std::vector<proto::PortalInfo>& b);
// Orders an overview as `overview` does.
void sort_overview(std::vector<proto::PortalInfo>& list);

// The daemon whose clients `publish()` tells; kept weakly.
void set_daemon(const vorod::StateHandle& state);
vorod::StateHandle daemon();

// The engine's last view of each folder's containers.
portals::DockerScan docker_scan();
void set_docker_entry(const std::filesystem::path& folder, portals::DockerEntry entry);

// A connection starts following the services (with `on`, and one server's
// output with `id`) or stops.
void follow(vorod::DaemonState& state, vorod::ConnectionId connection, const vorod::FrameSender& to, bool on,
            std::optional<proto::SessionId> id);
// A connection ended: it follows nothing any more.
void connection_closed(vorod::ConnectionId connection);
bool followed();
// CPU and memory of every service with a process, while someone follows.
void sample_usage();
// The daemon's 200 ms tick: new lines to followers; figures every 10th
// tick while followed; a publish when needed every 5th.
void tick(vorod::DaemonState& state, std::uint64_t count);

// Forgets the last sent overview and the followers, for tests.
void reset_overview();

}  // namespace services
