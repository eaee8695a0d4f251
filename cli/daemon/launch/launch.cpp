#include "cli/daemon/launch/launch.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/i18n.h"
#include "core/openrouter/agents.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/text.h"

namespace launch {
namespace {

namespace fs = std::filesystem;
using proto::AgentKind;

using i18n::tr;

std::string path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

bool blank(std::string_view text) { return proto::trim(text).empty(); }

// The vault's coding key: a non-empty regular file of that name in the
// secrets folder, its link not followed.
bool coding_key_stored() {
  fs::path key = paths::voro_home() / "secrets" / openrouter::kCodingKey;
  struct stat st {};
  return ::lstat(key.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool takes_openrouter(AgentKind kind) {
  return kind == AgentKind::Claude || kind == AgentKind::Codex || kind == AgentKind::OpenCode;
}

// The OpenRouter model the session runs, when it runs one; other kinds and a
// blank model run the agent's own provider.
Result<std::optional<std::string>> openrouter_model(const proto::AgentSpec& spec) {
  if (!spec.openrouter_model || blank(*spec.openrouter_model) || !takes_openrouter(spec.kind)) {
    return std::optional<std::string>();
  }
  if (!coding_key_stored()) {
    return Error(tr("Your OpenRouter key for coding is missing: paste it in Settings › Code with OpenRouter."));
  }
  // The id reaches the agent's command line and its TOML settings.
  VORO_TRY_STATUS(openrouter::check_model_id(*spec.openrouter_model));
  return spec.openrouter_model;
}

// What the steps of one launch share.
struct Build {
  const proto::AgentSpec& spec;
  const LaunchMode& mode;
  const proto::SessionId& id;
  const fs::path& folder;
  const env::LoginEnv& login;
  const Neighbours& neighbours;
  std::string uuid;    // session_uuid(id)
  std::string stable;  // the program that hooks, tool servers and key commands run
  std::optional<std::string> model;  // with OpenRouter
  Launch out;

  const New* fresh() const { return std::get_if<New>(&mode); }
  // The resumed conversation's id, when there is one.
  std::optional<std::string> resumed() const {
    const Resume* r = std::get_if<Resume>(&mode);
    return r ? r->agent_session : std::nullopt;
  }
  // The task of a new session, unchanged, when it is not blank.
  std::optional<std::string> prompt() const {
    const New* n = fresh();
    if (!n || !n->prompt || blank(*n->prompt)) return std::nullopt;
    return n->prompt;
  }

  void add(std::string arg) { out.args.push_back(std::move(arg)); }
  void add_all(const std::vector<std::string>& args) { out.args.insert(out.args.end(), args.begin(), args.end()); }
  void add_spec_args() { add_all(spec.args); }
  void add_prompt() {
    if (auto p = prompt()) add(*p);
  }
  void type_prompt() { out.typed_prompt = prompt(); }
};

void add_common_env(Build& b) {
  runner::Env& env = b.out.env;
  env.emplace_back("TERM", "xterm-256color");
  env.emplace_back("COLORTERM", "truecolor");
  env.emplace_back("TERM_PROGRAM", "Voro");
  env.emplace_back("TERM_PROGRAM_VERSION", "1.0.0");
  env.emplace_back("VORO_SESSION_ID", b.uuid);
  env.emplace_back("VORO_SOCKET", path_text(paths::socket_path()));
  env.emplace_back("VORO_BIN", b.stable);
  if (const char* home = std::getenv("VORO_HOME")) env.emplace_back("VORO_HOME", home);
  auto search = b.login.find("PATH");
  std::string bin_dir = path_text(paths::stable_bin().parent_path());
  bool no_search = search == b.login.end() || search->second.empty();
  env.emplace_back("PATH", no_search ? bin_dir : search->second + ":" + bin_dir);
}

Status claude(Build& b) {
  std::optional<ClaudeProvider> provider;
  if (b.model) {
    Result<runner::Env> env = b.neighbours.openrouter->claude_env(*b.model, b.uuid);
    if (!env) return std::move(env).error();
    provider = ClaudeProvider{api_key_helper(b.stable), std::move(env).value()};
  }
  Result<fs::path> settings = write_claude_settings(b.stable, b.neighbours.tools, provider ? &*provider : nullptr, b.id);
  if (!settings) return std::move(settings).error();
  Result<fs::path> servers = write_mcp_config(b.stable);
  if (!servers) return std::move(servers).error();
  b.add_all({"--settings", path_text(*settings), "--mcp-config", path_text(*servers)});
  if (const New* n = b.fresh()) {
    b.add_all({"--session-id", b.uuid});
    if (n->name && !blank(*n->name)) b.add_all({"--name", std::string(proto::trim(*n->name))});
  } else {
    // A Claude session started here was given the session's own id.
    b.add_all({"--resume", b.resumed().value_or(b.uuid)});
  }
  b.add_all(add_plan_prompt(b.spec.args));
  b.add_prompt();
  if (provider) b.out.env.insert(b.out.env.end(), provider->env.begin(), provider->env.end());
  return {};
}

Status codex(Build& b) {
  if (auto id = b.resumed()) b.add_all({"resume", *id});
  // What `voro mcp` needs to reach this daemon; Codex passes its tool
  // servers only the environment it is told to.
  runner::Env server_env;
  for (const auto& [name, value] : b.out.env) {
    if (name == "VORO_SESSION_ID" || name == "VORO_SOCKET" || name == "VORO_BIN" || name == "VORO_HOME") {
      server_env.emplace_back(name, value);
    }
  }
  b.add_all(codex_settings(b.stable, server_env));
  if (b.model) {
    Result<std::vector<std::string>> args = b.neighbours.openrouter->codex_args(b.stable, *b.model, b.uuid);
    if (!args) return std::move(args).error();
    b.add_all(*args);
  }
  b.add_spec_args();
  b.add_prompt();
  return {};
}

void antigravity(Build& b) {
  b.add_spec_args();
  if (auto p = b.prompt()) b.add_all({"-i", *p});
}

Status opencode(Build& b) {
  std::optional<std::string> provider;
  if (b.model) {
    Result<std::string> config = b.neighbours.openrouter->opencode_config(*b.model);
    if (!config) return std::move(config).error();
    b.add_all({"-m", "openrouter/" + *b.model});
    provider = std::move(config).value();
  }
  b.add_spec_args();
  b.type_prompt();
  b.out.env.emplace_back("OPENCODE_CONFIG_CONTENT", opencode_config(b.stable, provider));
  return {};
}

void cursor(Build& b) {
  std::optional<std::string> chat = b.fresh() ? cursor_chat_id(b.out.program, b.folder, b.login) : b.resumed();
  if (chat) b.add("--resume=" + *chat);
  if (b.fresh()) b.out.agent_session = chat;
  b.add_spec_args();
  b.add_prompt();
}

void grok(Build& b) {
  if (b.fresh()) {
    b.add_all({"--session-id", b.uuid});
    b.out.agent_session = b.uuid;
  } else if (auto id = b.resumed()) {
    b.add("--resume=" + *id);
  }
  b.add_spec_args();
  b.add_prompt();
}

// The arguments (and the kind's own environment) of every kind.
Status add_kind_args(Build& b) {
  switch (b.spec.kind) {
    case AgentKind::Claude: return claude(b);
    case AgentKind::Codex: return codex(b);
    case AgentKind::Antigravity: antigravity(b); break;
    case AgentKind::OpenCode: return opencode(b);
    case AgentKind::Amp: b.add_spec_args(); b.type_prompt(); break;
    case AgentKind::Shell: b.add("-l"); b.type_prompt(); break;
    case AgentKind::Custom: b.add_all({"-lc", *b.spec.command}); b.type_prompt(); break;
    case AgentKind::Cursor: cursor(b); break;
    case AgentKind::Grok: grok(b); break;
    case AgentKind::Muse: b.add_spec_args(); b.add_prompt(); break;
  }
  return {};
}

std::string program_name(std::string_view program) {
  std::string name = fs::path(program).filename().string();
  return name.empty() ? std::string(program) : name;
}

// OpenCode reads its OpenRouter key from the environment; a shell reads it
// from the vault at start, so it is never stored with the session.
void wrap_with_key(Build& b) {
  std::string script = "OPENROUTER_API_KEY=$(" + api_key_helper(b.stable) +
                       ") && export OPENROUTER_API_KEY && exec \"$0\" \"$@\"";
  std::vector<std::string> args{"-c", std::move(script), b.out.program};
  args.insert(args.end(), b.out.args.begin(), b.out.args.end());
  b.out.program = "/bin/sh";
  b.out.args = std::move(args);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether an argument carries injected configuration rather than the user's choice.
bool injected(std::string_view arg) {
  if (arg == "--settings" || arg == "--mcp-config" || arg == "tui.notifications=true") return true;
  if (arg.find("claude-settings.json") != std::string_view::npos || ends_with(arg, "mcp.json")) return true;
  for (std::string_view prefix : {"notify=", "mcp_servers.", "hooks.", "model_provider", "model_context_window="}) {
    if (starts_with(arg, prefix)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> find_program(std::string_view name, std::string_view label, std::string_view search_path) {
  if (std::optional<fs::path> found = find_on_path(name, search_path)) return path_text(*found);
  return Error(tr("`%{bin}` was not found in the PATH. Install %{agent} or adjust your shell's PATH.",
                  {{"bin", name}, {"agent", label}}));
}

std::string shown_command(std::string_view program, const std::vector<std::string>& args) {
  std::string out = program_name(program);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--append-system-prompt") {
      ++i;
      continue;
    }
    // A reasoning-effort choice is the user's and stays visible with its "-c".
    bool effort_follows = i + 1 < args.size() && starts_with(args[i + 1], "model_reasoning_effort=");
    if ((arg == "-c" && !effort_follows) || injected(arg)) continue;
    out += ' ' + shell_quote(arg);
  }
  return out;
}

Result<Launch> agent_command(const proto::AgentSpec& spec, const proto::SessionId& id, const LaunchMode& mode,
                             const fs::path& folder, const env::LoginEnv& login, const Neighbours& neighbours) {
  Build b{spec, mode, id, folder, login, neighbours, session_uuid(id), path_text(paths::stable_bin()), {}, {}};
  auto search = login.find("PATH");
  std::string_view search_path = search == login.end() ? std::string_view() : std::string_view(search->second);

  Result<std::optional<std::string>> model = openrouter_model(spec);
  if (!model) return std::move(model).error();
  b.model = std::move(model).value();

  const KindRow& row = kind_row(spec.kind);
  bool runs_shell = row.program.empty();
  if (spec.kind == AgentKind::Custom && (!spec.command || blank(*spec.command))) {
    return Error("informe o comando a executar");
  }
  if (runs_shell) {
    b.out.program = env::login_shell();
  } else {
    Result<std::string> found = find_program(row.program, proto::label(spec.kind), search_path);
    if (!found) return std::move(found).error();
    b.out.program = std::move(found).value();
  }

  add_common_env(b);
  VORO_TRY_STATUS(add_kind_args(b));
  if (spec.kind == AgentKind::Custom) {
    b.out.command = program_name(b.out.program) + " -lc " + shell_quote(*spec.command);
  } else {
    b.out.command = shown_command(b.out.program, b.out.args);
  }
  if (spec.kind == AgentKind::OpenCode && b.model) wrap_with_key(b);
  b.out.hooks = row.hooks;
  return std::move(b.out);
}

}  // namespace launch
