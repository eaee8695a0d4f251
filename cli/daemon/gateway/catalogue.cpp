#include "cli/daemon/gateway/catalogue.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/browser/mcp/tool_call.h"
#include "cli/daemon/window/tools.h"
#include "cli/daemon/consult/ask.h"
#include "cli/daemon/debug/handler.h"
#include "cli/daemon/devices/tools/call.h"
#include "cli/daemon/devices/tools/offer.h"
#include "cli/daemon/gateway/connection.h"
#include "cli/daemon/gateway/extensions.h"
#include "cli/daemon/gateway/project_runner.h"
#include "cli/daemon/gateway/secret_tools.h"
#include "cli/daemon/gateway/tool_run.h"
#include "cli/daemon/http/tool_call.h"
#include "cli/daemon/image/image.h"
#include "cli/daemon/memory/tool.h"
#include "cli/daemon/artifacts/tools.h"
#include "core/artifact/artifact.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/show/show.h"
#include "core/flow/catalogue.h"
#include "core/check/trust.h"
#include "core/debug/tool.h"
#include "core/http/collections.h"
#include "core/http/tool.h"
#include "core/image/request.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/mcp/result.h"
#include "core/mcp/servers.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/tools/project.h"
#include "core/vault/index.h"

namespace gateway {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kCallLimit = 600;
constexpr int kExtensionCallLimit = 65;
// How long the asking thread waits for a running server's answer before a
// worker takes the wait over. A quick extension answers well within it.
constexpr auto kQuickAnswer = std::chrono::milliseconds(5);

// The project's tools split by the user's approval.
struct ProjectTools {
  std::vector<tools::ProjectTool> approved;
  std::vector<tools::ProjectTool> waiting;
};

// Logs once per daemon the key that would approve a waiting script, so that
// a user without the app can add it to settings.json.
void tell_waiting(const std::string& key, const tools::ProjectTool& tool) {
  static std::mutex mu;
  static std::set<std::string> told;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!told.insert(key).second) return;
  }
  vorod::log("project tool " + tool.path.string() + " awaits approval; its trusted_scripts key: " + key);
}

ProjectTools project_tools_of(const std::filesystem::path& root) {
  ProjectTools split;
  std::vector<tools::ProjectTool> all = tools::list_project_tools(root);
  if (all.empty()) return split;
  const std::vector<std::string> keys = check::approved_keys();
  const std::filesystem::path repo = check::main_repo(root);
  for (tools::ProjectTool& tool : all) {
    const std::string key = check::key_in_repo(repo, tool.path);
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) != keys.end()) {
      split.approved.push_back(std::move(tool));
    } else {
      if (!key.empty()) tell_waiting(key, tool);
      split.waiting.push_back(std::move(tool));
    }
  }
  return split;
}

Json project_definition(const tools::ProjectTool& tool) {
  return Json{{"name", mcp::tool_name("project", tool.name)},
              {"description",
               "This project's tool (.voro/tools/" + tools::script_name(tool) + "): " + tool.description},
              {"inputSchema", tools::arguments_schema(tool)}};
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto strip = [](const std::filesystem::path& p) {
    std::filesystem::path out;
    for (const auto& part : p) {
      if (!part.empty()) out /= part;
    }
    return out;
  };
  if (strip(a) == strip(b)) return true;
  std::error_code ea, eb;
  const auto ra = std::filesystem::canonical(a, ea);
  const auto rb = std::filesystem::canonical(b, eb);
  return !ea && !eb && ra == rb;
}

// The server's own name of `tool` when the server offers it: a listed tool
// with a name the user did not turn off. None otherwise.
const std::string* offered_name(const Json& tool, const proto::McpServer& record) {
  if (!tool.is_object()) return nullptr;
  auto name = tool.find("name");
  if (name == tool.end() || !name->is_string()) return nullptr;
  const std::string& own = name->get_ref<const std::string&>();
  if (std::find(record.disabled_tools.begin(), record.disabled_tools.end(), own) != record.disabled_tools.end()) {
    return nullptr;
  }
  return &own;
}

void append_server_tools(const EntryHandle& entry, const ToolContext& ctx, std::vector<CatalogueEntry>& out) {
  const proto::McpServer record = record_of(*entry);
  if (record.review || !path_allowed(record, ctx.project, ctx.agent)) return;
  std::lock_guard<std::mutex> lock(entry->tools_mu);
  for (const Json& tool : entry->tools) {
    const std::string* offered = offered_name(tool, record);
    if (offered == nullptr) continue;
    const std::string own = *offered;
    Json copy = tool;
    copy["name"] = mcp::tool_name(record.id, own);
    auto description = tool.find("description");
    const bool described = description != tool.end() && description->is_string();
    copy["description"] = record.name + ": " + (described ? description->get<std::string>() : "");
    if (!copy.contains("inputSchema")) copy["inputSchema"] = Json{{"type", "object"}, {"properties", Json::object()}};
    out.push_back({std::move(copy), ServerRoute{entry, own}});
  }
}

std::string with_hint(const std::string& text) {
  return text.find("access denied") != std::string::npos ? text + " The user adjusts this in Settings › Voro MCP."
                                                         : text;
}

// The result of a server tool's call from the server's answer.
Json server_result(const ServerRoute& route, const proto::McpServer& record,
                   const std::shared_ptr<ServerConnection>& connection, Answer answer) {
  if (!answer.error) {
    Json& value = *answer.result;
    if (value.is_object() && value.contains("content")) return std::move(value);
    return mcp::text_result(json::dump(value, json::Layout::Compact), false);
  }
  if (auto* r = std::get_if<Refused>(&*answer.error)) {
    return mcp::text_result(record.name + " answered with an error: " + with_hint(r->message), true);
  }
  if (auto* c = std::get_if<Closed>(&*answer.error)) {
    return mcp::text_result(record.name + " closed during the call" + (c->why.empty() ? "." : ": " + c->why), true);
  }
  if (route.entry->extension) {
    drop_stuck_extension(*route.entry, connection);
    return mcp::text_result(i18n::tr("%{name} did not answer in time and was restarted.", {{"name", record.name}}),
                            true);
  }
  return mcp::text_result(record.name + " did not answer within 10 minutes; the call was cancelled.", true);
}

ServerConnection::Asked ask_server(const ServerRoute& route, ServerConnection& connection, const Json& arguments) {
  route.entry->last_use = now_ms();
  const int limit = route.entry->extension ? kExtensionCallLimit : kCallLimit;
  // The params' text as their object would dump, without copying the arguments into one.
  std::string params = R"({"name":)";
  params += json::dump(Json(route.tool), json::Layout::Compact);
  params += R"(,"arguments":)";
  params += json::dump(arguments, json::Layout::Compact);
  params += '}';
  return connection.ask_dumped("tools/call", params, limit);
}

Json call_server(const vorod::StateHandle& state, const ServerRoute& route, const Json& arguments) {
  const proto::McpServer record = record_of(*route.entry);
  Result<std::shared_ptr<ServerConnection>> connection = connect(state, route.entry);
  if (!connection) {
    return mcp::text_result(record.name + " is not available: " + with_hint(connection.error().text()), true);
  }
  Answer answer = (*connection)->await(ask_server(route, **connection, arguments));
  route.entry->last_use = now_ms();
  return server_result(route, record, *connection, std::move(answer));
}

// The question id of a call that takes back a question put to the user.
std::optional<std::string> withdrawal_of(const std::string& name, const Json& arguments) {
  if ((name != "voro_ask" && name != "voro_image") || !arguments.is_object()) return std::nullopt;
  auto flag = arguments.find("_withdraw");
  auto id = arguments.find("_id");
  if (flag == arguments.end() || !flag->is_boolean() || !flag->get<bool>()) return std::nullopt;
  if (id == arguments.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The error result for a name the catalogue does not hold.
Json missing_tool(const ToolContext& ctx, const std::string& name) {
  for (const tools::ProjectTool& tool : project_tools_of(ctx.root).waiting) {
    if (mcp::tool_name("project", tool.name) == name) {
      return mcp::text_result(
          i18n::tr("%{tool} is new or changed and awaits the user's approval. The user approves it in the app, or "
                   "adds its key (written in the daemon log) to trusted_scripts in settings.json.",
                   {{"tool", name}}),
          true);
    }
  }
  return mcp::text_result(
      "The tool " + name + " no longer exists or is not allowed for this project and agent. List the tools again.",
      true);
}

// A call of a project or server tool, its result masked and its run kept in
// the caller's session.
Json call_catalogue_tool(const vorod::StateHandle& state, const ToolContext& ctx, const std::string& name,
                         const Json& arguments) {
  std::vector<CatalogueEntry> entries = catalogue_entries(ctx);
  auto found = std::find_if(entries.begin(), entries.end(), [&](const CatalogueEntry& e) {
    auto n = e.definition.find("name");
    return n != e.definition.end() && n->is_string() && n->get_ref<const std::string&>() == name;
  });
  if (found == entries.end()) return missing_tool(ctx, name);
  std::shared_ptr<const vault::SecretIndex> secrets = vault::current_index();
  const auto start = std::chrono::steady_clock::now();
  std::string label;
  Json result;
  if (auto* tool = std::get_if<tools::ProjectTool>(&found->route)) {
    label = tools::script_name(*tool);
    project_tools::RunContext run{state->login_env, ctx.root, ctx.session, secrets.get()};
    result = project_tools::run_project_tool(run, *tool, arguments);
  } else {
    const ServerRoute& route = std::get<ServerRoute>(found->route);
    label = record_of(*route.entry).name + " · " + route.tool;
    result = call_server(state, route, arguments);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  vault::mask_json(*secrets, result);
  if (ctx.session) record_tool_run(*state, *ctx.session, label, result, static_cast<std::uint64_t>(ms.count()));
  return result;
}

// Every project tool's name begins so (mcp::tool_name("project", …)).
constexpr std::string_view kProjectPrefix = "project__";

// An outside server's tool a call names, with what its call keeps.
struct FoundRoute {
  ServerRoute route;
  proto::McpServer record;
  std::optional<proto::SessionId> session;  // the caller's, as tool_context gives it
};

// The server tool `name` routes to, found as in catalogue_entries (the first
// of the allowed servers' listed tools, in table order, of that name) for a
// name no project tool can have, without copying the tools' definitions.
// The project's folder is looked up only for a server kept to some
// projects: walking up the folders costs a look-up at every level.
std::optional<FoundRoute> server_route(vorod::DaemonState& state, const std::optional<proto::SessionId>& session,
                                       const std::filesystem::path& folder, const std::string& name) {
  std::optional<proto::SessionId> known;
  std::optional<std::filesystem::path> project;
  std::optional<proto::AgentKind> agent;
  if (session) {
    if (vorod::SessionHandle s = vorod::session(state, *session)) {
      proto::SessionInfo info = s->info();
      known = *session;
      project = std::move(info.project);
      agent = info.agent.kind;
    }
  }
  for (const EntryHandle& entry : all_entries()) {
    proto::McpServer record = record_of(*entry);
    if (record.review || !record.enabled) continue;
    if (!record.projects.empty() && !project) project = paths::project_root(folder);
    if (!path_allowed(record, project ? *project : std::filesystem::path(), agent)) continue;
    std::optional<std::string> own;
    {
      std::lock_guard<std::mutex> lock(entry->tools_mu);
      for (const Json& tool : entry->tools) {
        const std::string* offered = offered_name(tool, record);
        if (offered != nullptr && mcp::tool_name(record.id, *offered) == name) {
          own = *offered;
          break;
        }
      }
    }
    if (own) return FoundRoute{ServerRoute{entry, std::move(*own)}, std::move(record), std::move(known)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<proto::SessionId> caller_session(const caller::Caller& who,
                                               const std::optional<proto::SessionId>& named) {
  if (who.kind == caller::Kind::Agent) return who.session;
  if (who.counts_as_user()) return named;
  return std::nullopt;
}

ToolContext tool_context(vorod::DaemonState& state, const std::optional<proto::SessionId>& session,
                         const std::filesystem::path& folder) {
  ToolContext ctx;
  if (session) {
    if (vorod::SessionHandle s = vorod::session(state, *session)) {
      proto::SessionInfo info = s->info();
      ctx.project = info.project;
      ctx.root = paths::project_root(info.cwd);
      ctx.session = *session;
      ctx.agent = info.agent.kind;
      return ctx;
    }
  }
  ctx.project = paths::project_root(folder);
  ctx.root = ctx.project;
  return ctx;
}

bool path_allowed(const proto::McpServer& server, const std::filesystem::path& project,
                  const std::optional<proto::AgentKind>& agent) {
  if (!server.enabled) return false;
  if (!server.projects.empty() &&
      std::none_of(server.projects.begin(), server.projects.end(),
                   [&](const std::filesystem::path& p) { return same_folder(p, project); })) {
    return false;
  }
  if (!server.agents.empty() &&
      (!agent || std::find(server.agents.begin(), server.agents.end(), *agent) == server.agents.end())) {
    return false;
  }
  return true;
}

std::vector<CatalogueEntry> catalogue_entries(const ToolContext& ctx) {
  std::vector<CatalogueEntry> entries;
  for (tools::ProjectTool& tool : project_tools_of(ctx.root).approved) {
    Json definition = project_definition(tool);
    entries.push_back({std::move(definition), std::move(tool)});
  }
  for (const EntryHandle& entry : all_entries()) append_server_tools(entry, ctx, entries);
  return entries;
}

std::string catalogue(const vorod::StateHandle& state, const ToolContext& ctx) {
  std::vector<EntryHandle> to_start;
  {
    GatewayTable& t = table();
    std::lock_guard<std::mutex> lock(t.servers_mu);
    for (const EntryHandle& entry : t.servers) {
      if (!path_allowed(record_of(*entry), ctx.project, ctx.agent)) continue;
      if (!tools_of(*entry).empty() || !state_of(*entry).is<proto::McpState::Off>()) continue;
      to_start.push_back(entry);
    }
  }
  for (const EntryHandle& entry : to_start) connect_in_background(state, entry);
  Json list = Json::array();
  for (CatalogueEntry& entry : catalogue_entries(ctx)) list.push_back(std::move(entry.definition));
  secret_tools::append_definitions(ctx.project, list);
  // The browser tools are an agent's: a listing for no session has none.
  if (ctx.session) {
    // The HTTP tool, naming the project's saved requests.
    std::vector<std::string> saved;
    for (const http::SavedRequest& request : http::load_saved_requests(ctx.project)) saved.push_back(request.name);
    list.push_back(http::tool_definition(saved));
    for (Json& definition : browser::browser_tools(ctx.project)) list.push_back(std::move(definition));
    // The project's recorded flows, as one tool after the browser's.
    if (std::optional<Json> flows = flows::flow_tool(ctx.root, ctx.project)) list.push_back(std::move(*flows));
  }
  if (settings::flag("memory", true)) {
    for (Json& definition : memory::tool_definitions()) list.push_back(std::move(definition));
  }
  for (Json& definition : artifact::tool_definitions()) list.push_back(std::move(definition));
  list.push_back(debug::tool_definition());
  // The image tool, while some provider can generate.
  if (ctx.session && image::listing_available()) list.push_back(image::tool_definition());
  for (Json& definition : windows::window_tools_for(ctx.session)) list.push_back(std::move(definition));
  // The device tools, for a session in a mobile app project.
  if (ctx.session) {
    for (Json& definition : devices::device_tools_for(state->login_env, ctx.root)) list.push_back(std::move(definition));
  }
  return json::dump(list, json::Layout::Compact);
}

std::string call_tool(const vorod::StateHandle& state, const caller::Caller& who,
                      const std::optional<proto::SessionId>& named, const std::filesystem::path& folder,
                      const std::string& name, const std::string& arguments_text, vorod::ConnectionId connection) {
  Result<Json> parsed = json::parse(arguments_text);
  const Json arguments = parsed ? std::move(*parsed) : Json::object();
  Json result;
  if (name == "voro_ask") {
    result = asks::handle_ask_tool(*state, connection, who, arguments);
  } else if (std::optional<std::string> id = withdrawal_of(name, arguments)) {
    result = asks::withdraw(*state, who, *id);
  } else if (name == "voro_image") {
    result = image::route_image_call(*state, connection, who.kind == caller::Kind::Agent, who.session, arguments);
  } else if (name == "voro_show") {
    const show::ShowAnswer shown = show::handle_show_tool(*state, caller_session(who, named), arguments);
    result = mcp::text_result(shown.text, shown.is_error);
  } else if (secret_tools::is_secret_tool(name)) {
    result = secret_tools::handle(*state, caller_session(who, named), name, arguments);
  } else if (memory::is_memory_tool(name)) {
    result = memory::handle_memory_tool(*state, caller_session(who, named), folder, name, arguments);
  } else if (name == "voro_ask_agent") {
    // Only the peer check names the asking session; a session named in the request is never taken for it.
    result = consult::tool_ask_agent(*state, who.kind == caller::Kind::Agent ? who.session : std::nullopt, arguments);
  } else if (name.starts_with("voro_browser_") || name == "voro_flow_run") {
    // Before any check of the agent's allowed tools: the browser checks its caller itself.
    result = browser::browser_tool_call(state, connection, who, name, arguments);
  } else if (name.starts_with("voro_window_")) {
    result = windows::handle_window_tool(*state, who, name, arguments);
  } else if (name == "voro_debug") {
    result = debug::handle_debug_tool(state, who, arguments);
  } else if (name.starts_with("voro_device_")) {
    // The device checks its caller itself, before it reads the arguments.
    result = device::call_tool(state, who, name, arguments, connection);
  } else if (artifacts::is_artifact_tool(name)) {
    result = artifacts::handle_artifact_tool(state, caller_session(who, named), folder, name, arguments);
  } else if (name == "voro_http") {
    result = http::handle_tool(*state, who.kind == caller::Kind::Agent ? who.session : std::nullopt, arguments);
  } else if (mcp::is_gateway_tool(name)) {
    // The daemon's fixed tools: their subsystems answer them once they land.
    result = mcp::text_result(i18n::tr("%{tool} is not available yet", {{"tool", name}}), true);
  } else {
    result = call_catalogue_tool(state, tool_context(*state, caller_session(who, named), folder), name, arguments);
  }
  return json::dump(result, json::Layout::Compact);
}

ToolCall begin_call(const vorod::StateHandle& state, const caller::Caller& who,
                    const std::optional<proto::SessionId>& named, const std::filesystem::path& folder,
                    const std::string& name, const std::string& arguments_text, vorod::ConnectionId connection) {
  ToolCall whole;
  whole.finish = [state, who, named, folder, name, arguments_text, connection] {
    return call_tool(state, who, named, folder, name, arguments_text, connection);
  };
  // The daemon's own tools all begin so, and go their own ways; a project
  // tool's name begins with its prefix, and runs as a script.
  if (name.starts_with("voro_") || name.starts_with(kProjectPrefix)) return whole;
  std::optional<FoundRoute> found = server_route(*state, caller_session(who, named), folder, name);
  if (!found) return whole;
  // Only a server with nothing outstanding: one that is slow to read its
  // input would otherwise hold up the asking thread on the write.
  std::shared_ptr<ServerConnection> live = live_connection(*found->route.entry);
  if (!live || !live->idle_requests()) return whole;
  Result<Json> parsed = json::parse(arguments_text);
  const Json arguments = parsed ? std::move(*parsed) : Json::object();

  // What the two ways of finishing share.
  struct Sent {
    vorod::StateHandle state;
    std::optional<proto::SessionId> session;
    ServerRoute route;
    proto::McpServer record;
    std::shared_ptr<ServerConnection> live;
    std::shared_ptr<const vault::SecretIndex> secrets;
    std::chrono::steady_clock::time_point start;
    ServerConnection::Asked asked;
  };
  auto sent = std::make_shared<Sent>(Sent{state, std::move(found->session), std::move(found->route),
                                          std::move(found->record), live, vault::current_index(),
                                          std::chrono::steady_clock::now(), {}});
  sent->asked = ask_server(sent->route, *live, arguments);
  auto result_of = [](Sent& s, Answer answer) {
    s.route.entry->last_use = now_ms();
    Json result = server_result(s.route, s.record, s.live, std::move(answer));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s.start);
    vault::mask_json(*s.secrets, result);
    if (s.session) {
      record_tool_run(*s.state, *s.session, s.record.name + " · " + s.route.tool, result,
                      static_cast<std::uint64_t>(ms.count()));
    }
    return json::dump(result, json::Layout::Compact);
  };
  ToolCall call;
  call.quick = [sent, result_of](int socket) -> std::optional<std::string> {
    std::optional<Answer> answer = sent->live->await_briefly(sent->asked, socket, kQuickAnswer);
    if (!answer) return std::nullopt;
    return result_of(*sent, std::move(*answer));
  };
  call.finish = [sent, result_of] { return result_of(*sent, sent->live->await(std::move(sent->asked))); };
  return call;
}

}  // namespace gateway
