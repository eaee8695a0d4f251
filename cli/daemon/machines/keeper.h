// cli/daemon/machines/keeper.h: the link keeper of one machine, the thread
// "machine-<id>". It keeps the machine's forwarded socket
// (paths::remote_machine) reaching that machine's daemon: an `ssh -L`
// tunnel for a machine known by SSH only, the network node's listener for
// one with an endpoint; and it checks the link and keeps the machine's link
// state current. It ends when the machine leaves the table, or when ssh
// cannot be started at all.
#pragma once

#include <functional>
#include <string>

#include "cli/daemon/machines/machines.h"

namespace machines {

// The keeper's retry wait between failed cycles; tests count the delays on
// their own clock.
struct KeeperClock {
  std::function<bool(double seconds, const Watch& watch)> retry_wait;
  static KeeperClock real();
};

// The next retry delay after `delay` seconds: min(delay, 30) × 2.
double next_delay(double delay);

void link_keeper(const StateHandle& state, const std::string& id, const WakeCounter& counter,
                 const KeeperClock& clock);

// How many keepers run now.
std::size_t running_keepers();

// Called with a machine's id each time its network link is found online;
// the phones' registry fills it in.
void set_online_hook(std::function<void(DaemonState&, const std::string&)> hook);

// `<home>/machines/<id>.pid`: the tunnel's ssh, for a later daemon.
std::filesystem::path tunnel_pid_file(std::string_view id);

}  // namespace machines
