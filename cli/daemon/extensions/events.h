// cli/daemon/extensions/events.h: project events on their way to the
// extensions that follow them. A publisher hands an event to emit(), which
// only puts it on an unbounded channel; the router thread "plugin-events"
// makes the host's record of it once and appends it to the queue of every
// running extension that asked for its topic (in its manifest and in what
// the user granted) and is turned on for its project; each extension's queue
// holds at most the newest 64, and a thread "plugin-<id>" sends them one by
// one as voro/event, then draws again the panels that follow the topic.
// A slow or stuck extension delays only its own events.
#pragma once

#include <cstddef>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/plugin/events.h"

namespace plugins {

// Events waiting for one extension at most; the oldest goes first.
inline constexpr std::size_t kEventQueueLimit = 64;

// Hands the event to the router and returns; never waits. An event whose
// project is empty takes the project of its first agent's session.
void emit(plugin::Event event);

// Starts the router on the events emitted so far and from now on, once per
// process; a later call only gives the router the state to serve (a test's
// fresh daemon state).
void start_event_router(const vorod::StateHandle& state);

// How many events wait for the extension (for tests and benches).
std::size_t queued_events(const std::string& id);
// Whether a delivery thread works on the extension's events now (for tests).
bool delivering(const std::string& id);

}  // namespace plugins
