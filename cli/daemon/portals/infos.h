// cli/daemon/portals/infos.h: the clients' view of each portal (PortalInfo):
// the app address, the start command or its candidates, the dev servers,
// the ports agents listen on inside the folder, the Compose containers and
// the phone link, built from copies the caller took under their locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/portals/portals.h"
#include "cli/daemon/services/service.h"
#include "core/proto/ids.h"
#include "core/proto/services.h"

namespace portals {

// An agent session that listens on ports: its resolved working folder.
struct SessionPorts {
  std::filesystem::path cwd;
  proto::SessionId id;
  std::vector<std::uint16_t> ports;
};

// What the engine showed of one folder's Compose project.
struct DockerEntry {
  proto::DockerState state = proto::DockerState::Absent;
  std::vector<proto::ContainerInfo> containers;
  bool operator==(const DockerEntry&) const = default;
};
using DockerScan = std::map<std::filesystem::path, DockerEntry>;

// One PortalInfo per entry of `portals`, in order. Sessions count for the
// portal among `among` with the longest key holding their folder.
std::vector<proto::PortalInfo> infos(const std::vector<Entry>& portals, const std::vector<SessionPorts>& sessions,
                                     const std::vector<Entry>& among, const DockerScan& scan,
                                     const std::vector<services::ServiceHandle>& services);

// The address of the folder's open phone link; none when closed.
std::optional<std::string> phone_url(const std::filesystem::path& folder);

}  // namespace portals
