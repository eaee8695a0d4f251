// cli/daemon/hooks/tools.h: how a tool call that an agent's hook reported is
// named and summed up in one line, and the two fields of a hook event that
// need checking before the daemon trusts them: the subagent's id and the
// transcript file the agent says it writes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vorod::hooks {

// "mcp__server__tool" as "server · tool"; every other name unchanged.
std::string tool_label(std::string_view name);

// One line (at most 200 characters) saying what the call does: the command,
// the file (relative to `folder` when inside it, else with "~"), the pattern,
// the subagent's task, the address or query, or the input's first text.
std::string tool_summary(std::string_view name, const nlohmann::ordered_json& input,
                         const std::filesystem::path& folder);

// Tools whose own code writes their activity entry and audit record.
bool records_itself(std::string_view name);

// `agent_id` of the event when it is 1 to 80 ASCII letters, digits, "-" or "_".
std::optional<std::string> agent_id(const nlohmann::ordered_json& event);

// Whether `path` may be read as a Claude Code transcript: a ".jsonl" file
// directly inside one project folder of the agent's "projects" folder
// (CLAUDE_CONFIG_DIR, else HOME/.claude, taken from `environment`), without
// ".." and, once resolved, still inside it.
bool transcript_path(const std::map<std::string, std::string>& environment, std::string_view path);

}  // namespace vorod::hooks
