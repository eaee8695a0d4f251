// core/companion/views.h: the JSON views the companion link builds for the
// phone app beside the plain records: the session list, the orchestrator's
// recent conversation and plan, and the catalogue of agent CLIs with the
// models and efforts the phone may offer. Built fresh for each message.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/orchestrator.h"
#include "core/proto/session.h"
#include "core/proto/session_parts.h"

namespace models {
struct ModelCache;
}

namespace companion {

// What the phone sees of one session; none when the record cannot be made.
using SessionView = std::function<std::optional<nlohmann::ordered_json>(const proto::SessionInfo&)>;

// One view per session in the list's order, null where `view` gives none.
nlohmann::ordered_json session_list(const std::vector<proto::SessionInfo>& sessions, const SessionView& view);

inline constexpr std::size_t kConversationShown = 100;

// The last 100 messages, oldest first: {"at", "from" ("user" or
// "orchestrator"), "text"}.
nlohmann::ordered_json conversation_view(const std::vector<proto::ChatMessage>& messages);

// {"title", "state" (lower case), "agent" (the session id's text or null)} per step.
nlohmann::ordered_json plan_view(const std::vector<proto::PlanStep>& steps);

// {"kind", "label", "models"} per kind, Shell and Custom left out; each model
// {"value", "label", "detail", "efforts"}, each effort {"value", "label",
// "detail"}, a null value for the entry that leaves the CLI its default.
nlohmann::ordered_json cli_catalogue(const std::vector<proto::AgentKind>& kinds, const models::ModelCache& cache);

}  // namespace companion
