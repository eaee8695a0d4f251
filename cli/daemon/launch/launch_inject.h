// cli/daemon/launch/launch_inject.h: the configuration the launch hands to agent CLIs
// so that they report what they do to `voro hook` and reach the daemon's tools
// through `voro mcp`, without any change to the user's own configuration of
// those CLIs:
//   Claude    a settings file ("--settings") registering `voro hook claude`
//             for every hook event and pre-allowing voro's tools, and a
//             tool-server file ("--mcp-config") naming `voro mcp`;
//   Codex     five "-c" settings: notify through `voro hook codex`, `voro mcp`
//             as the tool server "voro";
//   OpenCode  a configuration text (OPENCODE_CONFIG_CONTENT) declaring
//             `voro mcp` as a local tool server.
// Every command points at the stable link to the program (paths::stable_bin),
// passed here as `program`, so that agents outlive an update of voro. The
// daemon never reads these files back.
//
// Keys never appear in these files or on a command line: the OpenRouter forms
// name a key command that prints the vault's "openrouter-coding" secret when
// the agent asks for it.
//
// Nothing here locks. The shared files of the home folder have the same
// content for every session of one daemon and are replaced whole, so racing
// launches leave a complete file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/ids.h"
#include "core/result.h"
#include "core/runner.h"

namespace launch {

using Json = nlohmann::ordered_json;

// The names of the tools that the device and browser features offer agents
// (the "name" of each of their definitions; definitions without one are left
// out by the caller). Claude's settings pre-allow them after voro's own.
struct ToolNames {
  std::vector<std::string> device;   // "voro_device_run" is never pre-allowed
  std::vector<std::string> browser;  // built for no project flows
};

// The names every launch pre-allows: the browser tools' sixteen, listed for
// no saved logins (the names do not depend on them).
ToolNames offered_tool_names();

// The OpenRouter part of a session's Claude settings.
struct ClaudeProvider {
  std::string key_command;  // api_key_helper(program)
  runner::Env env;          // the provider variables, in order
};

// Claude's settings document: "hooks" for the thirteen hook events, each
// running shell_quote(program) + " hook claude" with a 10 s limit, and
// "permissions" with the captures folder and the pre-allowed tools.
Json claude_settings(std::string_view program, const ToolNames& tools);

// Writes Claude's settings and gives the file's path: without a provider the
// shared claude-settings.json of the home folder; with one, claude-settings.json
// in the session's folder, with "apiKeyHelper" and "env" added. Fails with the
// writer's error.
Result<std::filesystem::path> write_claude_settings(std::string_view program, const ToolNames& tools,
                                                    const ClaudeProvider* provider, const proto::SessionId& id);

// Writes {"mcpServers":{"voro":{"command":program,"args":["mcp"]}}} to
// mcp.json in the home folder and gives its path, or the writer's error.
Result<std::filesystem::path> write_mcp_config(std::string_view program);

// Writes `value` as two-space indented JSON without a final line break, unless
// the file already holds exactly that text (its time stamp then stays). The
// write replaces the file whole, creating missing folders. Fails with
// "could not write <path>" and the cause; an unreadable file is rewritten.
Status write_json_if_changed(const std::filesystem::path& path, const Json& value);

// Codex's "-c" pairs: notify through `voro hook codex`, terminal
// notifications on, `voro mcp` as the tool server "voro" with a one-day tool
// time limit and `server_env` as its environment (Codex starts tool servers
// with a cleaned environment, so without it `voro mcp` would not find this
// daemon), and Codex's lifecycle hooks running `voro hook codex` with the
// event on standard input, together with the trust Codex asks of them (a
// hook it does not trust would not run, and its terminal would ask the
// user to review it first).
std::vector<std::string> codex_settings(std::string_view program, const runner::Env& server_env);

// The hash under which Codex records its trust of one command hook: SHA-256
// of the hook's canonical JSON (sorted keys, no white space) as Codex 0.177
// computes it, written "sha256:<hex>". `event` is the event's snake-case
// name ("pre_tool_use"), `matcher` the group's tool matcher, if any.
std::string codex_hook_hash(std::string_view event, std::optional<std::string_view> matcher,
                            std::string_view command, int timeout_seconds);

// The compact JSON text of OPENCODE_CONFIG_CONTENT. With `provider_config`
// (an OpenCode configuration text of the OpenRouter provider), its "provider"
// member follows "mcp", or null when the text is not JSON or has none.
std::string opencode_config(std::string_view program, std::optional<std::string_view> provider_config);

// The command that prints the OpenRouter coding key:
// shell_quote(program) + " secret print openrouter-coding".
std::string api_key_helper(std::string_view program);

// `text` as one word for a POSIX shell: unchanged when it is not empty and
// only has ASCII letters, digits and "-_./:=@%+,"; else in single quotes, each
// "'" written as "'\''".
std::string shell_quote(std::string_view text);

// `text` as a Codex (TOML) string: backslashes doubled, double quotes and
// control characters escaped, the whole in double quotes (openrouter::toml_escape).
std::string toml_string(std::string_view text);

// The instruction that asks Claude to keep its checklist up to date with
// voro_plan_set (one line, 465 characters).
std::string_view plan_instruction();

// `args` with the plan instruction merged in: appended after two line breaks
// to the value of the first "--append-system-prompt" that has one, else added
// at the end as "--append-system-prompt" and the instruction.
std::vector<std::string> add_plan_prompt(std::vector<std::string> args);

// The session id as agents see it: the 36-character lower-case hyphenated text.
std::string session_uuid(const proto::SessionId& id);

}  // namespace launch
