// cli/daemon/hooks/events.h: what the agent CLIs' hooks report about their
// sessions. The hook-event arm reads the event's JSON once and hands it to
// each feature's handler in turn (handlers.cpp keeps their order).
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/dispatch.h"
#include "core/proto/messages_fwd.h"

namespace vorod::hooks {

// One event as its handlers see it. `session` is the session the hook ran
// in (the caller check made sure of it); `body` is the event's JSON object.
struct Event {
  const RequestContext& request;
  SessionHandle session;
  proto::AgentKind agent_kind;
  std::string_view name;  // "hook_event_name", e.g. "PermissionRequest"
  const nlohmann::ordered_json& body;
};

// Runs every feature's handler on `event`, in their order.
void handle(const Event& event);

}  // namespace vorod::hooks
