// cli/daemon/machines/install.h: installing Voro on a fleet machine, or
// bringing it up to date: over the network when the machine has an
// endpoint (the node uploads this computer's Linux build and the other node
// installs it), else, or when that fails, over SSH (probe, scp, `host up`,
// the key exchange). Each step shows as the machine's Installing state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/machines/machines.h"

namespace machines {

struct InstallJob {
  std::string id;
  Machine machine;  // as it was when the install was asked for
  StateHandle state;
};

Status install(DaemonState& state, const std::string& id, const Machine& machine);
// The install thread's body: the install, then Connecting (or Offline "The
// installation failed: …") and a wake of the machine's keeper.
void install_thread(const InstallJob& job);

// The build for a reported architecture ("x86_64"/"amd64", "aarch64"/"arm64"):
// <dir>/<arch>/voro in VORO_LINUX_DIR, ../Resources/linux and linux beside
// the running program, the first that is a file.
std::optional<std::filesystem::path> linux_build(std::string_view arch);

// The commands of an SSH install, as sent: the service command (with
// VORO_RELAY and VORO_RELAY_FALLBACK in front when this computer runs with
// a relay of its own, and --tz when the zone is known), the key exchange's
// destination and its command.
std::string service_command(bool root, const std::optional<std::string>& zone);
std::string key_destination(std::string_view ssh, bool root);
std::string key_exchange_command(std::string_view own_id, std::string_view own_name);

// After an SSH install: the endpoint, the probed arch, no remote socket, and
// as root `voro@<host>` as the destination; then machines.json.
void record_install(std::string_view id, const std::string& endpoint, bool root, const std::string& arch);
void set_arch(std::string_view id, const std::string& arch);

}  // namespace machines
