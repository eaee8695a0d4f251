// cli/daemon/consult/ask.h: one agent asking another through voro_ask_agent.
// A model first answers from the record of the other agent's work; only
// when the record does not answer does the question reach the other agent,
// typed into its terminal when it is idle or put at the front of its queue,
// and remembered (store.h) so that the reply of the turn it starts comes
// back to the asking agent as a new message (on_turn_end).
//
// The asking session is always the caller the gateway's peer check found:
// never a session named in the request or in the arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/consult/record.h"
#include "core/proto/ids.h"
#include "core/proto/session.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
class Session;
}  // namespace vorod

namespace consult {

inline constexpr std::string_view kInstructions =
    "You answer a coding agent's question about another agent's work, using only the record below: the other "
    "agent's conversation and the changes in its files. Answer in English, direct and complete enough for the agent "
    "to go on, with exact names, formats and paths when they exist. Do not invent or infer what the record does not "
    "show: if it cannot answer with confidence, reply only SEM_RESPOSTA.";

// `text` without ESC, C0 controls other than line feed and tab, DEL and C1
// controls: what may be typed into a terminal.
std::string clean_keystrokes(std::string_view text);

// The message typed into, or queued for, the asked agent.
std::string request_text(std::string_view asker, std::string_view question);

// The prompt for Claude Code: the instructions, then the record, whose
// conversation loses its beginning until the prompt fits one argument.
std::string claude_prompt(Record record);

// Target predicates; `query` is lower-cased.
bool matches_id(const proto::SessionInfo& candidate, std::string_view query);
bool matches_name(const proto::SessionInfo& candidate, std::string_view query);
bool name_contains(const proto::SessionInfo& candidate, std::string_view query);
std::vector<proto::SessionInfo> live_candidates(std::vector<proto::SessionInfo> candidates);

// The session that `session` (trimmed) names among `candidates`.
Result<proto::SessionInfo> resolve_target(const std::vector<proto::SessionInfo>& candidates, std::string_view session);

// The answer, or the note that the question was passed on.
Result<std::string> ask_agent(vorod::DaemonState& state, const std::optional<proto::SessionId>& caller,
                              const nlohmann::ordered_json& arguments);

// ask_agent as a tool result.
nlohmann::ordered_json tool_ask_agent(vorod::DaemonState& state, const std::optional<proto::SessionId>& caller,
                                      const nlohmann::ordered_json& arguments);

// Appends an Asked entry to the caller's activity when it is a session.
void note_asked(vorod::DaemonState& state, const std::optional<proto::SessionId>& caller, const proto::SessionId& to,
                const std::string& question, const std::string& answer, std::uint64_t started);

// The words of `text` joined with single spaces.
std::string normalized_prompt(std::string_view text);

// A turn of `session` ended: the reply of the question its turn answered,
// if any, goes to the asking agent. Call with no session lock held.
void on_turn_end(vorod::DaemonState& state, vorod::Session& session, const std::optional<std::string>& final_text);

}  // namespace consult
