// cli/daemon/hooks/events.h: what the agent CLIs' hooks report about their
// sessions. The hook-event arm reads the event's JSON once and hands it to
// each feature's handler in turn (handlers.cpp keeps their order).
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/runtime/state.h"
#include "core/proto/messages_fwd.h"

namespace vorod::hooks {

// One event as its handlers see it. `session` is the session the hook ran
// in (the caller check, or the spool's holder test, made sure of it);
// `body` is the event's JSON object, stored secrets masked; `from_spool`
// for an event stored while no daemon ran, which changes no answer.
struct Event {
  DaemonState& state;
  SessionHandle session;
  proto::AgentKind agent_kind;
  std::string_view name;  // "hook_event_name", e.g. "PermissionRequest"
  const nlohmann::ordered_json& body;
  bool from_spool = false;
};

// Holds one session's hook intake while it lives: that session's events,
// live or stored, are applied one at a time, and a replay of its spool
// together with the live event behind it. Connection threads otherwise run
// side by side, and a late thread would apply its event after the events
// the agent sent after it. The thread that holds it may take it again: a
// connection that answers a hook's Ping before applying its event holds the
// intake from that answer until the event is applied.
class IntakeLock {
 public:
  explicit IntakeLock(const proto::SessionId& session);

 private:
  std::shared_ptr<std::recursive_mutex> mu_;
  std::unique_lock<std::recursive_mutex> held_;
};

// Runs every feature's handler on `event`, in their order.
void handle(const Event& event);

// Applies a Claude-style event to its session: status, counters, tool and
// permission activity, subagent runs, the transcript, the audit log and the
// notices; "Stop" and "StopFailure" end the turn.
void handle_hook_event(const Event& event);

// The single entry of every hook event, live or stored: masks stored
// secrets, parses the text (an invalid one is logged), refuses stored
// events that need the live hook, and routes by the agent kind. True when a
// live prompt ("UserPromptSubmit") began a turn.
bool receive(DaemonState& state, const SessionHandle& session, proto::AgentKind source, std::string_view payload,
             bool from_spool);

// Applies the session's spool file (events its hook stored while no daemon
// answered): only records of this session and of its agent's terminal
// holder, in file order; then removes the file and logs the counts.
void replay_spool(DaemonState& state, const SessionHandle& session);
// replay_spool for every session that still runs; the spool files of ended
// sessions are removed unread.
void drain_spool(DaemonState& state);

}  // namespace vorod::hooks
