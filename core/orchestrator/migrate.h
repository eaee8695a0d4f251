// core/orchestrator/migrate.h: the Orchestrator as it once was. Before each
// project had an Orchestrator of its own, one long-lived Claude Code session
// of the project played it: named "Orchestrator" (or "Capitão"), told its
// role with "--append-system-prompt", keeping its plan in the session's own
// plan. The daemon still finds such sessions among its saved ones and turns
// each into a plain session, handing its plan to the project's Orchestrator.
#pragma once

#include <optional>
#include <vector>

namespace proto {
struct PlanStep;
struct SessionInfo;
}  // namespace proto

namespace orchestrator {

// Whether `info` is such a session: named exactly "Orchestrator" or
// "Capitão", a Claude Code session, with "--append-system-prompt" among its
// arguments.
bool is_old_orchestrator(const proto::SessionInfo& info);

// For such a session: names it "Old orchestrator" (translated), drops every
// "--append-system-prompt" with the argument after it, empties its plan and
// gives the plan it had (possibly empty). Any other session is left as it
// is, and none is given.
std::optional<std::vector<proto::PlanStep>> migrate_old_session(proto::SessionInfo& info);

}  // namespace orchestrator
