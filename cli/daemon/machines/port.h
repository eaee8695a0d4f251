// cli/daemon/machines/port.h: a fleet machine's TCP port made reachable on
// 127.0.0.1 here. A machine with a network endpoint gets it from the network
// node, told through the port dial list (written into dials.json); one known
// by SSH only gets an `ssh -N -L` run by the daemon, kept in the SSH forward
// table. Each of the two has its own lock, never held with the other or with
// the machine table's. A forward counts as open once /proc/net/tcp lists
// 127.0.0.1 at its local port as listening: a bind probe could take the port
// just as ssh or the node binds it, and a connect would reach the remote
// service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/records.h"

namespace machines {

// What the forwards wait with; tests drive their own.
struct PortClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static PortClock real();
};

// Opens (or finds open) the forward to `remote` on machine `id` and gives
// the local port, or one error text for the user. Runs on the requesting
// thread: up to 15 s over SSH (one SSH forward opened at a time), 10 s over
// the network.
Result<std::uint16_t> open_port(std::string_view id, std::uint16_t remote, const PortClock& clock = PortClock::real());

// The port dial list as dials.json holds it, copied under its lock.
std::vector<net::DialPort> port_dials();

// For a machine that leaves the fleet: drops its port dial entries, then
// ends its SSH forwards (killed and reaped). The caller rewrites dials.json.
void end_forwards(std::string_view id);

// 127.0.0.1 at `wanted` when it can be bound now, else a port the system
// picks; the operating system's text when neither can be had.
Result<std::uint16_t> choose_local_port(std::uint16_t wanted);

// `<home>/machines/<id>-port-<remote>.pid`: the forward's ssh, for a later daemon.
std::filesystem::path forward_pid_file(std::string_view id, std::uint16_t remote);

}  // namespace machines
