#include "cli/daemon/launch/launch_inject.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/browser/tool_list.h"
#include "core/device/tools/catalogue.h"
#include "core/digest.h"
#include "core/openrouter/agents.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/versioned.h"

namespace launch {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPlan =
    "The user follows your work in Voro through your checklist, the voro_plan_set tool, pinned under your "
    "latest message. For every request that takes three or more steps, your first tool call is voro_plan_set "
    "with the whole plan, the step you start doing and the rest todo; as each step finishes, send the complete "
    "list again with it done and the next one doing; mark every step done before your final answer. Skip it "
    "only for a single quick action or a plain question.";

constexpr const char* kHookEvents[] = {"SessionStart", "UserPromptSubmit", "PermissionRequest", "Notification",
                                       "Stop",         "StopFailure",      "SubagentStart",     "SubagentStop",
                                       "PreCompact",   "SessionEnd"};
// Tool events take a matcher, or Claude would not send them.
constexpr const char* kToolEvents[] = {"PreToolUse", "PostToolUse", "PostToolUseFailure"};

constexpr const char* kOwnTools[] = {"voro_show",          "voro_ask",        "voro_secret_list", "voro_run_with_secrets",
                                     "voro_remember",      "voro_recall",     "voro_image",       "voro_http",
                                     "voro_flow_run",      "voro_plan_set",   "voro_artifact_read", "voro_artifact_list"};
// The Codex hooks that follow a turn while it runs: its start (the
// conversation's id), the prompt, every tool call and the turn's end.
// Approvals are read from Codex's screen.
struct CodexHook {
  const char* event;  // as the settings name it
  const char* snake;  // as Codex's trust keys name it
  std::optional<std::string_view> matcher;
};
constexpr CodexHook kCodexHooks[] = {{"SessionStart", "session_start", std::nullopt},
                                     {"UserPromptSubmit", "user_prompt_submit", std::nullopt},
                                     {"PreToolUse", "pre_tool_use", "*"},
                                     {"PostToolUse", "post_tool_use", "*"},
                                     {"Stop", "stop", std::nullopt}};
constexpr int kCodexHookTimeout = 10;
// Where Codex says the hooks of its command line's settings come from.
constexpr std::string_view kCodexFlagsSource = "/<session-flags>/config.toml";

// Installing an app on a device is asked about every time.
constexpr std::string_view kUnlistedDeviceTool = "voro_device_run";

std::string path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

Json hook_group(std::string_view program, bool with_matcher) {
  Json hook = Json::object();
  hook["type"] = "command";
  hook["command"] = shell_quote(program) + " hook claude";
  hook["timeout"] = 10;
  Json group = Json::object();
  if (with_matcher) group["matcher"] = "*";
  group["hooks"] = Json::array({hook});
  return Json::array({group});
}

Json allowed_tools(const ToolNames& tools) {
  Json allow = Json::array();
  auto add = [&](std::string_view name) { allow.push_back("mcp__voro__" + std::string(name)); };
  for (const char* name : kOwnTools) add(name);
  for (const std::string& name : tools.device) {
    if (name != kUnlistedDeviceTool) add(name);
  }
  for (const std::string& name : tools.browser) add(name);
  return allow;
}

std::string codex_array(std::initializer_list<std::string_view> items) {
  std::string out = "[";
  for (std::string_view item : items) {
    if (out.size() > 1) out += ',';
    out += toml_string(item);
  }
  return out + "]";
}

// Plain reads: a stream would throw on a folder in the file's place.
std::optional<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[8192];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) bytes.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (got < 0) return std::nullopt;
  return bytes;
}

bool plain_shell_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_./:=@%+,").find(c) != std::string_view::npos;
}

}  // namespace

ToolNames offered_tool_names() {
  ToolNames names;
  for (const Json& tool : device::device_tool_definitions()) names.device.push_back(tool["name"].get<std::string>());
  for (const Json& tool : browser::browser_tool_list({})) {
    if (tool.contains("name") && tool["name"].is_string()) names.browser.push_back(tool["name"].get<std::string>());
  }
  return names;
}

Json claude_settings(std::string_view program, const ToolNames& tools) {
  Json hooks = Json::object();
  for (const char* event : kHookEvents) hooks[event] = hook_group(program, false);
  for (const char* event : kToolEvents) hooks[event] = hook_group(program, true);
  Json permissions = Json::object();
  permissions["additionalDirectories"] = Json::array({path_text(paths::captures_dir())});
  permissions["allow"] = allowed_tools(tools);
  Json doc = Json::object();
  doc["hooks"] = std::move(hooks);
  doc["permissions"] = std::move(permissions);
  return doc;
}

Result<fs::path> write_claude_settings(std::string_view program, const ToolNames& tools,
                                       const ClaudeProvider* provider, const proto::SessionId& id) {
  Json doc = claude_settings(program, tools);
  fs::path file = paths::voro_home() / "claude-settings.json";
  if (provider) {
    doc["apiKeyHelper"] = provider->key_command;
    Json env = Json::object();
    for (const auto& [name, value] : provider->env) env[name] = value;
    doc["env"] = std::move(env);
    file = paths::session_dir(session_uuid(id)) / "claude-settings.json";
  }
  VORO_TRY_STATUS(write_json_if_changed(file, doc));
  return file;
}

Result<fs::path> write_mcp_config(std::string_view program) {
  Json voro = Json::object();
  voro["command"] = program;
  voro["args"] = Json::array({"mcp"});
  Json servers = Json::object();
  servers["voro"] = std::move(voro);
  Json doc = Json::object();
  doc["mcpServers"] = std::move(servers);
  fs::path file = paths::voro_home() / "mcp.json";
  VORO_TRY_STATUS(write_json_if_changed(file, doc));
  return file;
}

Status write_json_if_changed(const fs::path& path, const Json& value) {
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  if (read_file(path) == text) return {};
  return versioned::write_atomic(path, text);
}

std::vector<std::string> codex_settings(std::string_view program, const runner::Env& server_env) {
  std::vector<std::string> out = {"-c", "notify=" + codex_array({program, "hook", "codex"}),
                                  "-c", "tui.notifications=true",
                                  "-c", "mcp_servers.voro.command=" + toml_string(program),
                                  "-c", "mcp_servers.voro.args=" + codex_array({"mcp"}),
                                  "-c", "mcp_servers.voro.tool_timeout_sec=86400"};
  if (!server_env.empty()) {
    std::string table = "{";
    for (const auto& [name, value] : server_env) {
      if (table.size() > 1) table += ',';
      table += toml_string(name) + "=" + toml_string(value);
    }
    out.insert(out.end(), {"-c", "mcp_servers.voro.env=" + table + "}"});
  }
  // Each event gets one group of one hook, so Codex's trust key for it is
  // the event's first group and first hook among the command line's settings.
  const std::string command = shell_quote(program) + " hook codex";
  std::string trust = "{";
  for (const CodexHook& hook : kCodexHooks) {
    std::string group = "{";
    if (hook.matcher) group += "matcher=" + toml_string(*hook.matcher) + ",";
    group += "hooks=[{type=\"command\",command=" + toml_string(command) +
             ",timeout=" + std::to_string(kCodexHookTimeout) + "}]}";
    out.insert(out.end(), {"-c", "hooks." + std::string(hook.event) + "=[" + group + "]"});
    if (trust.size() > 1) trust += ',';
    trust += toml_string(std::string(kCodexFlagsSource) + ":" + std::string(hook.snake) + ":0:0") +
             "={trusted_hash=" + toml_string(codex_hook_hash(hook.snake, hook.matcher, command, kCodexHookTimeout)) +
             "}";
  }
  out.insert(out.end(), {"-c", "hooks.state=" + trust + "}"});
  return out;
}

std::string codex_hook_hash(std::string_view event, std::optional<std::string_view> matcher,
                            std::string_view command, int timeout_seconds) {
  // nlohmann::json (not the ordered one) sorts its keys as Codex's canonical
  // form does; a group without a matcher has no "matcher" key at all.
  nlohmann::json hook = {{"async", false}, {"command", command}, {"timeout", timeout_seconds}, {"type", "command"}};
  nlohmann::json group = {{"event_name", event}, {"hooks", nlohmann::json::array({hook})}};
  if (matcher) group["matcher"] = *matcher;
  return "sha256:" + digest::sha256_hex(group.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string opencode_config(std::string_view program, std::optional<std::string_view> provider_config) {
  Json voro = Json::object();
  voro["type"] = "local";
  voro["command"] = Json::array({program, "mcp"});
  voro["enabled"] = true;
  Json mcp = Json::object();
  mcp["voro"] = std::move(voro);
  Json doc = Json::object();
  doc["mcp"] = std::move(mcp);
  if (provider_config) {
    Json given = Json::parse(*provider_config, nullptr, /*allow_exceptions=*/false);
    bool has = given.is_object() && given.contains("provider");
    doc["provider"] = has ? given["provider"] : Json(nullptr);
  }
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string api_key_helper(std::string_view program) {
  return shell_quote(program) + " secret print openrouter-coding";
}

std::string shell_quote(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) plain = plain && plain_shell_char(c);
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string toml_string(std::string_view text) { return openrouter::toml_escape(text); }

std::string_view plan_instruction() { return kPlan; }

std::vector<std::string> add_plan_prompt(std::vector<std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--append-system-prompt") continue;
    if (i + 1 == args.size()) break;
    args[i + 1] += "\n\n" + std::string(kPlan);
    return args;
  }
  args.emplace_back("--append-system-prompt");
  args.emplace_back(kPlan);
  return args;
}

std::string session_uuid(const proto::SessionId& id) { return id.text(); }

}  // namespace launch
