// cli/daemon/central/mod.h: the settings catalogue service. One daemon
// thread, `central`, owns the whole catalogue and takes its work from one
// unbounded channel: the apps' catalogue requests (forwarded by the
// dispatcher with the connection's reply queue), the end of a connection and
// the installed CLI versions. Nothing else touches the catalogue, so it needs
// no lock. While some connection watches, the thread also looks at the
// metadata of every path the last scan read, at most every 2 seconds, and
// scans again when it moved; the kernel's file events let it skip that look
// while nothing happened to those paths.
//
// The channel's sender lives in a process-wide slot filled once; before it is
// filled, requests are dropped unanswered.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/central/messages.h"
#include "cli/daemon/runtime/state.h"
#include "core/central/roots.h"
#include "core/proto/messages_fwd.h"

namespace central {

// "claude=2.1.277,agy=1.3.9" (pairs split by commas or spaces; a tool by
// its name in any case, or Antigravity as "agy") as a version map; none
// when a pair is not of that form or names no tool.
std::optional<std::map<Tool, std::string>> parse_cli_versions(std::string_view text);

// The roots of this daemon: the home folder, the Voro home, the two fixed
// administrator folders and the PATH of the captured login environment.
Roots roots_of(const vorod::DaemonState& state);

// Memory, which builds on the Central: a promoted memory becomes Promoted
// once the user applied the plan of that id. Set once as the daemon starts
// (wire_features, cli/daemon/features.h); until then an applied plan tells
// nobody.
struct Points {
  std::function<void(vorod::DaemonState& state, std::uint64_t plan)> plan_applied;
};
Points& points();

// Starts the `central` thread with `roots` once per process; a later call
// starts nothing.
void start(const vorod::StateHandle& state, Roots roots);
// The sender of the running service; null before start().
std::shared_ptr<CentralChannel> sender();
// Makes `channel` the service's sender when none is set, so that a test can
// answer for the Central; false when one is.
bool serve_from(std::shared_ptr<CentralChannel> channel);

// Hands a catalogue request to the service; dropped when it does not run.
void submit(vorod::ConnectionId conn, vorod::FrameSender reply, std::shared_ptr<const proto::ClientMsg> msg);
// Has the running Central plan and apply `job` and waits for the answer, at
// most `wait`. The caller must hold no lock the Central takes (the state
// lock, the memory lock) while it waits.
ApplyAnswer apply_now(ApplyNow job, std::chrono::milliseconds wait = std::chrono::seconds(60));

// Tells the service that a connection ended, when it runs.
void connection_closed(vorod::ConnectionId conn);

// The thread body: serves `channel` until it is closed.
void run(Roots roots, std::shared_ptr<CentralChannel> channel, OpenAgents open_agents, PlanApplied plan_applied);
// The same for a service made beforehand.
class Service;
void serve(Service& service, const std::shared_ptr<CentralChannel>& channel);

}  // namespace central
