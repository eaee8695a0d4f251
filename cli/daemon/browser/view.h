// cli/daemon/browser/view.h: what the clients see of an agent's browser: its
// live state (phase, tabs, the active tab, size, who drives it, emulation),
// sent to the desktop app and the phone whenever it changed.
#pragma once

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/messages_fwd.h"

namespace browser {

// The agent's live state.
proto::LiveState agent_view(const AgentEntry& agent);

// Whether `view` differs from the last view sent for the agent; when it
// does, it becomes the last one sent. Lock held.
bool view_changed(AgentEntry& agent, const proto::LiveState& view);

// Queues on `out` (a client that just connected, the user's own) the live
// state of every agent whose browser ever showed anything; the last states
// sent are left as they were. Takes the registry's lock.
void send_views(const vorod::FrameSender& out);

// Queues `msg` on every following client of kind 0 or 4 (the desktop app
// and the phone).
void broadcast_live(vorod::DaemonState& state, const proto::ServerMsg& msg);

// Builds the agent's live state and sends it when it differs from the last
// one sent. Takes the registry's lock; sends after letting it go.
void publish_agent(vorod::DaemonState& state, const proto::SessionId& id);
// The same for every agent whose entry changed.
void publish_changed(vorod::DaemonState& state);

// The daemon that page events publish to; set once at start-up. Until then
// (and in tests without a daemon) changes are kept and sent at the next
// publish.
void set_daemon(const vorod::StateHandle& state);
// That daemon; none until set.
vorod::StateHandle current_daemon();
// publish_changed to that daemon, when there is one.
void publish_changed();

}  // namespace browser
