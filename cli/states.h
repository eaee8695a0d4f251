// cli/states.h: a session's status as the command line names and shows it:
// the translated label people read ("Needs you"), the names typed after
// `voro wait --until` ("needs-input", "done"), and which states are alive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/proto/session_parts.h"
#include "core/result.h"

namespace states {

// The label in the current language: Starting "Starting", Working "Working",
// NeedsInput "Needs you", Idle "Waiting", Exited "Ended", Lost "Interrupted".
std::string label(proto::Status status);

// The state a name stands for, matched exactly (lower case only):
// "starting", "working", "needs-input" / "waiting" / "input", "idle" /
// "done", "exited" / "exit", "lost". Anything else fails with
// "unknown state: <name>".
Result<proto::Status> parse_name(std::string_view name);

// Every name mapped in order; the first unknown name's error.
Result<std::vector<proto::Status>> parse_states(const std::vector<std::string>& names);

// Neither Exited nor Lost.
bool is_live(proto::Status status);
// Exited or Lost.
bool is_end(proto::Status status);

}  // namespace states
