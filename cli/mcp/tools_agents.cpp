// The tools that start, list and stop agents.
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/agent_name.h"
#include "cli/case_map.h"
#include "cli/exchange.h"
#include "cli/mcp/tools_frame.h"
#include "cli/session_target.h"
#include "core/launch/model_args.h"
#include "core/paths.h"
#include "core/proto/stations.h"
#include "core/times.h"

namespace mcp {
namespace {

using nlohmann::ordered_json;
using proto::ClientMsg;
using proto::ServerMsg;
using proto::SessionInfo;

// Every session an agent starts has this terminal, whoever watches it later.
constexpr std::uint16_t kCols = 120;
constexpr std::uint16_t kRows = 40;

// An agent may start the agent CLIs and a shell, never a command of its own
// choosing: that would run anything at all under the user's name.
Result<proto::AgentSpec> agent_for_agent(std::string_view text) {
  if (text.starts_with("cmd:")) {
    return Error("agents cannot start a command (" + std::string(text) +
                 "); use claude, codex, agy, opencode, amp, cursor, grok, muse or shell");
  }
  return agent_name::parse(text);
}

Result<proto::SessionId> create(client::Connection& connection, proto::CreateRequest request) {
  request.cols = kCols;
  request.rows = kRows;
  Result<ServerMsg::Created> created =
      ask<ServerMsg::Created>(connection, ClientMsg::CreateSession{std::move(request)});
  if (!created) return std::move(created).error();
  return created->id;
}

Result<std::filesystem::path> spawn_folder(const ordered_json& args) {
  std::optional<std::string> cwd = str_arg(args, "cwd");
  if (!cwd) return current_folder();
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::canonical(*cwd, ec);
  if (ec) return Error(ec.message()).context("invalid folder: " + *cwd);
  return folder;
}

Result<std::string> spawn_at_station(Call& call, const std::string& posto) {
  std::optional<std::string> prompt = str_arg(call.arguments, "prompt");
  if (!prompt) return required("prompt");
  Result<postos::Posto> station = find_station(call.connection, posto);
  if (!station) return std::move(station).error();
  // The station's own agent was set by the user, so it may be anything.
  std::optional<std::string> asked = str_arg(call.arguments, "agent");
  const std::string agent_text = asked ? *asked : station->resident.value_or("claude");
  Result<proto::AgentSpec> spec = asked ? agent_for_agent(agent_text) : agent_name::parse(agent_text);
  if (!spec) return std::move(spec).error();

  std::optional<proto::SessionId> parent;
  if (station->machine) {
    Result<client::Connection> there = connect_machine(call.connection, *station->machine);
    if (!there) return std::move(there).error();
    call.connection = std::move(*there);
  } else {
    parent = cli::session_from_env();
  }
  proto::CreateRequest request;
  request.agent = std::move(*spec);
  request.cwd = station->path;
  request.prompt = std::move(prompt);
  request.name = str_arg(call.arguments, "name").value_or(station->name + " · " + agent_text);
  request.parent = parent;
  Result<proto::SessionId> id = create(call.connection, std::move(request));
  if (!id) return std::move(id).error();
  const std::string short_id = id->short_id();
  return "Agent " + short_id + " started at station " + station->name + " (" + paths::tildify(station->path) +
         "). Use voro_wait with session=\"" + short_id +
         "\" to wait for the result; it works there, with that machine's tools and secrets.";
}

ordered_json text_or_null(const std::optional<std::string>& text) { return text ? ordered_json(*text) : ordered_json(); }

Result<ordered_json> agent_entry(client::Connection& connection, const SessionInfo& s,
                                 const std::optional<proto::SessionId>& caller, std::uint64_t now) {
  Result<std::optional<std::string>> last = last_turn_message(connection, s.id);
  if (!last) return std::move(last).error();
  ordered_json e = ordered_json::object();
  e["id"] = s.id.short_id();
  e["name"] = s.display_name();
  e["agent"] = proto::label(s.agent.kind);
  e["task"] = text_or_null(s.prompt);
  e["status"] = status_word(s.status);
  e["since"] = times::ago(s.status_since, now);
  e["project"] = s.project_name();
  e["cwd"] = paths::tildify(s.cwd);
  e["branch"] = text_or_null(s.git ? s.git->branch : std::nullopt);
  e["own_worktree"] = s.worktree.has_value();
  e["queue"] = s.queue.size();
  e["check"] = s.check ? ordered_json(case_map::lower(proto::enum_name(*s.check))) : ordered_json();
  e["needs"] = text_or_null(s.attention);
  e["last_message"] = text_or_null(*last);
  e["parent"] = s.parent ? ordered_json(s.parent->short_id()) : ordered_json();
  e["panel_terminal"] = s.agent.kind == proto::AgentKind::Shell && caller && s.parent == caller;
  return e;
}

}  // namespace

Result<std::string> spawn_agent(Call& call) {
  const ordered_json& args = call.arguments;
  if (std::optional<std::string> posto = str_arg(args, "posto")) return spawn_at_station(call, *posto);
  std::optional<std::string> prompt = str_arg(args, "prompt");
  if (!prompt) return required("prompt");
  Result<proto::AgentSpec> spec = agent_for_agent(str_arg(args, "agent").value_or("claude"));
  if (!spec) return std::move(spec).error();
  std::vector<std::string> flags = launch::model_args(spec->kind, str_arg(args, "model"), str_arg(args, "effort"));
  spec->args.insert(spec->args.end(), flags.begin(), flags.end());
  Result<std::filesystem::path> folder = spawn_folder(args);
  if (!folder) return std::move(folder).error();

  proto::CreateRequest request;
  request.agent = std::move(*spec);
  request.cwd = *folder;
  request.prompt = std::move(prompt);
  request.name = str_arg(args, "name");
  std::optional<std::string> branch = str_arg(args, "branch");
  // A branch alone asks for a worktree too: it can only be a worktree's.
  if (flag_arg(args, "worktree", false) || branch) request.worktree = proto::WorktreeRequest{branch, std::nullopt};
  request.parent = cli::session_from_env();
  Result<proto::SessionId> id = create(call.connection, std::move(request));
  if (!id) return std::move(id).error();

  Result<std::vector<SessionInfo>> sessions = cli::fetch_sessions(call.connection);
  if (!sessions) return std::move(sessions).error();
  std::string where;
  for (const SessionInfo& s : *sessions) {
    if (s.id == *id) where = paths::tildify(s.cwd);
  }
  const std::string short_id = id->short_id();
  if (orchestrator_mark()) {
    return "Session " + short_id + " started in " + where + ". You will be told when it finishes or needs something.";
  }
  return "Agent " + short_id + " started in " + where + ". Use voro_wait with session=\"" + short_id +
         "\" to wait for the result.";
}

Result<std::string> list_agents(Call& call) {
  Result<std::vector<SessionInfo>> sessions = cli::fetch_sessions(call.connection);
  if (!sessions) return std::move(sessions).error();
  const std::optional<proto::SessionId> caller = cli::session_from_env();
  std::optional<std::filesystem::path> project;
  for (const SessionInfo& s : *sessions) {
    if (caller && s.id == *caller) project = s.project;
  }
  if (!project) {
    if (std::optional<std::string> mark = orchestrator_mark()) project = *mark;
  }
  const bool all = flag_arg(call.arguments, "all", false);
  const std::uint64_t now = times::now_ms();
  ordered_json entries = ordered_json::array();
  for (const SessionInfo& s : *sessions) {
    if (caller && s.id == *caller) continue;
    if (!all && project && !same_folder(s.project, *project)) continue;
    Result<ordered_json> entry = agent_entry(call.connection, s, caller, now);
    if (!entry) return std::move(entry).error();
    entries.push_back(std::move(*entry));
  }
  return pretty(entries);
}

Result<std::string> stop_agent(Call& call) {
  std::optional<std::string> session = str_arg(call.arguments, "session");
  if (!session) return required("session");
  Result<SessionInfo> target = resolve_target(call, *session);
  if (!target) return std::move(target).error();
  // Confirmed, so that a refusal reaches the agent instead of "stopped.".
  VORO_TRY_STATUS(cli::confirmed(call.connection, ClientMsg::Kill{target->id}));
  return target->display_name() + " stopped.";
}

}  // namespace mcp
