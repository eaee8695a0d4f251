// cli/daemon/browser/periodic.h: what the daemon's ticker does for the
// agents' browsers, every 200 ms.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/daemon/browser/live.h"
#include "cli/daemon/runtime/state.h"

namespace browser {

// The browser tick, every round of the daemon's ticker (200 ms): the live
// views paced (screencast.h; a sharp still due is captured on a
// "browser-tick" worker), a page that loaded shows no progress 2 s later,
// and every changed agent's live state goes out. Once
// a second the DevTools ports are looked at again; every 25th round the
// parking policy runs. Every 2 s the live statuses get frames of the pages.
void browser_tick(vorod::DaemonState& state, std::uint64_t now_ms, std::uint64_t round);

// The agents' part of a round, registry lock held: the views tended and the
// pages' progress at `now_ms`; the sharp stills that became due.
std::vector<live::SharpStill> upkeep_agents(Registry& reg, std::uint64_t now_ms);

// Forgets the live viewers of a client connection that ended.
void connection_closed(vorod::ConnectionId client);

}  // namespace browser
