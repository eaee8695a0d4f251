// cli/daemon/launch/launch.h: an agent session's command line. Turns what the daemon
// knows of a session into the exact invocation of its agent CLI: the program,
// its arguments in order, the environment added for it, the short command
// line shown to the user, a prompt to type later for CLIs that take none as
// an argument, an agent-side conversation id known in advance, and where the
// session's status comes from. Every agent start (create, resume, restart)
// calls agent_command first and hands its Launch to the session start.
//
// On the way it writes the configuration that points the agent back at
// `voro hook` and `voro mcp` (launch_inject.h). A failed launch leaves nothing
// behind but those files, which are shared or belong to the session's folder.
//
// Runs on the thread of the request that starts the session and takes no lock
// of the daemon; only Cursor's chat probe blocks (at most 10 s).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/daemon/launch/env.h"
#include "cli/daemon/launch/launch_inject.h"
#include "cli/daemon/launch/launch_kinds.h"
#include "core/proto/create_request.h"
#include "core/result.h"
#include "core/runner.h"

namespace launch {

// A new conversation: the task (none or blank: no prompt) and the session's name.
struct New {
  std::optional<std::string> prompt;
  std::optional<std::string> name;
};
// Continuing the agent's own conversation `agent_session`; without one, kinds
// that can resume start afresh with no prompt.
struct Resume {
  std::optional<std::string> agent_session;
};
using LaunchMode = std::variant<New, Resume>;

struct Launch {
  std::string program;  // the path found on the search path, or the login shell
  std::vector<std::string> args;
  runner::Env env;  // added to the session's environment; a later pair wins
  std::string command;  // shown in the activity log's "Started" entry
  std::optional<std::string> typed_prompt;   // typed once the agent is ready
  std::optional<std::string> agent_session;  // the agent's conversation id, known in advance
  HookStyle hooks = HookStyle::None;
};

// The OpenRouter pieces of the sessions whose agent runs an OpenRouter model.
// They read the OpenRouter settings of settings.json themselves, at each
// call, and never put the key in what they return; settings that cannot be
// read fail the launch (openrouter.h).
class OpenRouter {
 public:
  virtual ~OpenRouter() = default;
  // The variables that point Claude Code at OpenRouter for `model`.
  virtual Result<runner::Env> claude_env(std::string_view model, std::string_view session_uuid) const = 0;
  // Codex's "-c" pairs (and model choice) for `model`; the key command they
  // name runs `program`.
  virtual Result<std::vector<std::string>> codex_args(std::string_view program, std::string_view model,
                                                      std::string_view session_uuid) const = 0;
  // An OpenCode configuration text whose "provider" member declares OpenRouter.
  virtual Result<std::string> opencode_config(std::string_view model) const = 0;
};

// The OpenRouter pieces every daemon start uses: the settings of
// settings.json, read at each call (openrouter.h).
const OpenRouter& settings_openrouter();

// What the launch takes from features around it.
struct Neighbours {
  ToolNames tools = offered_tool_names();  // pre-allowed in Claude's settings
  const OpenRouter* openrouter = &settings_openrouter();  // never null; tests stand in
};

// The invocation of `spec`'s agent for the session `id` in `folder`. `login`
// is the login environment (empty when nothing was captured); its PATH is the
// search path. Fails with "`<bin>` was not found in the PATH. Install <label>
// or adjust your shell's PATH.", with the missing OpenRouter key text, with
// the refusal of an OpenRouter model id that starts with "-" or holds a
// control character, with the OpenRouter pieces' error, with
// "informe o comando a executar" for a Custom agent without a command, or with
// the error of writing Claude's settings or tool-server file.
Result<Launch> agent_command(const proto::AgentSpec& spec, const proto::SessionId& id, const LaunchMode& mode,
                             const std::filesystem::path& folder, const env::LoginEnv& login,
                             const Neighbours& neighbours = {});

// `name` on `search_path`, as text; fails with the not-found text above.
Result<std::string> find_program(std::string_view name, std::string_view label, std::string_view search_path);

// The command line shown to the user: the program's file name and the
// arguments the user would recognise, each shell_quote'd, joined by spaces.
// The arguments that carry injected configuration are left out.
std::string shown_command(std::string_view program, const std::vector<std::string>& args);

// Asks Cursor's CLI for a new chat id ("create-chat", in `folder`, with exactly
// the login environment, through runner::run) and gives it in lower case; none
// when the program does not start, runs past 10 s (it is then killed) or
// prints no id. Each of those is logged; none fails the launch.
std::optional<std::string> cursor_chat_id(const std::string& program, const std::filesystem::path& folder,
                                          const env::LoginEnv& login);

// The first run of exactly 36 hexadecimal digits and hyphens in `output`,
// bounded by its ends or other characters, that reads as a UUID; lower case.
std::optional<std::string> first_uuid(std::string_view output);

}  // namespace launch
