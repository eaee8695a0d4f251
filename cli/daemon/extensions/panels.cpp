// Panels drawn and commands run for the apps, and the panels pushed again
// after a command or a delivered event.
#include "cli/daemon/extensions/panels.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/gateway/extensions.h"
#include "cli/daemon/plugins/table.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"
#include "core/procs.h"
#include "core/permission/scope.h"
#include "core/plugin/events.h"
#include "core/proto/server_msg.h"
#include "core/proto/session.h"

namespace plugins {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using i18n::tr;

// The limits go to the gateway with each host call. refresh_panels asks for its views one after
// another, so two inspector panels for three agents on screen are six calls of 5 seconds at most
// each, not one.
constexpr int kPanelSeconds = 5;
constexpr int kCommandSeconds = 15;

// Turned on where the user acts: for a project, as the permission rules
// match folders; without one, only the switch counts.
bool allowed_here(const InstalledPlugin& entry, const ActingContext& where) {
  if (!where.folder) return entry.record.enabled;
  return permission::path_allowed(server_record(entry), text::lossy_utf8(where.folder->string()), std::nullopt);
}

// The context in its JSON form, for the host.
Json context_json(const plugin::Context& context) {
  Json out;
  // A context that cannot be encoded goes out as an empty object, replacing whatever was written
  // to `out` so far, so the host finds an object under "context" either way.
  if (!proto::to_json(context, out)) out = Json::object();
  return out;
}

Result<Json> ask_host(const vorod::StateHandle& state, const std::string& id, const std::string& method,
                      Json params, int seconds) {
  return gateway::call_extension(state, id, method, params, seconds);
}

}  // namespace

plugin::Agent agent_of(const proto::SessionInfo& session) {
  plugin::Agent agent;
  // The fields are read from the session's JSON record, which must hold text under these four
  // keys: value() falls back to "" when a key is missing, but throws when the key holds another
  // type.
  const Json record = agent_record(session);
  agent.id = record.value("id", "");
  agent.name = record.value("name", "");
  agent.cli = record.value("cli", "");
  agent.status = record.value("status", "");
  agent.project = text::lossy_utf8(session.project.string());
  // contains() has to come first, since operator[] on a const JSON value must not be used with a
  // missing key. A missing or null branch leaves the field unset instead of making it an empty
  // string.
  if (record.contains("branch") && record["branch"].is_string()) agent.branch = record["branch"].get<std::string>();
  return agent;
}

ActingContext context_for(vorod::DaemonState& state, const std::optional<proto::SessionId>& agent,
                          const std::optional<fs::path>& project) {
  ActingContext out;
  vorod::SessionHandle session = agent ? vorod::session(state, *agent) : nullptr;
  if (session) {
    // One copy of the session's info serves both the agent record and the folder, so the two
    // describe the same moment even if the session changes meanwhile.
    const proto::SessionInfo info = session->info();
    out.context.agent = agent_of(info);
    out.folder = info.project;
  } else {
    out.folder = project;
  }
  // Folder and context.project are the same place in two forms: the path for the permission check,
  // the text for the host. Either both are set here or neither is.
  if (out.folder) out.context.project = text::lossy_utf8(out.folder->string());
  return out;
}

// Installed, panel declared, turned on here: the checks run in this order and each returns before
// the host is asked, so a refused request never reaches the extension. Failures of the host or of
// its answer come back the same way, as translated errors the callers can send on.
Result<plugin::View> render_extension_panel(const vorod::StateHandle& state, const std::string& id,
                                            const std::string& panel, const std::optional<proto::SessionId>& agent,
                                            const std::optional<fs::path>& project) {
  std::optional<InstalledPlugin> entry = find(id);
  if (!entry) return Error(tr("That extension is not installed."));
  const std::string& name = entry->manifest.name;
  const bool known = std::any_of(entry->manifest.panels.begin(), entry->manifest.panels.end(),
                                 [&](const plugin::PanelDef& p) { return p.id == panel; });
  if (!known) return Error(tr("%{name} has no panel %{panel}.", {{"name", name}, {"panel", panel}}));
  // The same context feeds the permission check and the request, so the folder that was allowed is
  // the one the extension is told about.
  const ActingContext where = context_for(*state, agent, project);
  if (!allowed_here(*entry, where)) return Error(tr("%{name} is not turned on in this project.", {{"name", name}}));
  Result<Json> answer =
      ask_host(state, id, "voro/panel", Json{{"panel", panel}, {"context", context_json(where.context)}}, kPanelSeconds);
  if (!answer) return std::move(answer).error();
  // The gateway masked the answer already; the reader sees no stored secret.
  Result<plugin::View> view = proto::from_json<plugin::View>(*answer);
  if (!view) {
    return Error(tr("%{name} answered with a panel Voro does not understand: %{e}",
                    {{"name", name}, {"e", view.error().text()}}));
  }
  // The limits are applied last, to the parsed view, so both a requested panel and a pushed one
  // leave here already cut.
  return plugin::View::clamp(std::move(*view));
}

// Takes the same path as render_extension_panel, with the manifest's commands in place of its
// panels and the longer limit. It only runs the command; drawing the panels again is left to
// answer_command_request.
Result<plugin::Outcome> run_extension_command(const vorod::StateHandle& state, const std::string& id,
                                              const std::string& command,
                                              const std::optional<proto::SessionId>& agent,
                                              const std::optional<fs::path>& project) {
  std::optional<InstalledPlugin> entry = find(id);
  if (!entry) return Error(tr("That extension is not installed."));
  const std::string& name = entry->manifest.name;
  const bool known = std::any_of(entry->manifest.commands.begin(), entry->manifest.commands.end(),
                                 [&](const plugin::Command& c) { return c.id == command; });
  if (!known) return Error(tr("%{name} has no command %{command}.", {{"name", name}, {"command", command}}));
  const ActingContext where = context_for(*state, agent, project);
  if (!allowed_here(*entry, where)) return Error(tr("%{name} is not turned on in this project.", {{"name", name}}));
  Result<Json> answer = ask_host(state, id, "voro/command",
                                 Json{{"command", command}, {"context", context_json(where.context)}}, kCommandSeconds);
  if (!answer) return std::move(answer).error();
  Result<plugin::Outcome> outcome = proto::from_json<plugin::Outcome>(*answer);
  if (!outcome) {
    return Error(tr("%{name} answered something Voro does not understand: %{e}",
                    {{"name", name}, {"e", outcome.error().text()}}));
  }
  return plugin::Outcome::clamp(std::move(*outcome));
}

// Draws the views one by one on the calling thread. An extension that is no longer installed ends
// the call silently, with nothing pushed.
void refresh_panels(const vorod::StateHandle& state, const std::string& id, unsigned char kind,
                    const std::vector<proto::SessionId>& agents, const std::optional<fs::path>& project) {
  std::optional<InstalledPlugin> entry = find(id);
  if (!entry) return;
  for (const plugin::PanelDef& panel : entry->manifest.panels) {
    // The marker is tested before the cast because 255 stands for no topic and must not be looked
    // up as one. For a real kind, a panel is drawn only if its refresh_on list holds that topic's
    // name.
    if (kind != kAllPanels) {
      const std::string_view topic = plugin::topic_name(static_cast<plugin::Topic>(kind));
      if (std::find(panel.refresh_on.begin(), panel.refresh_on.end(), topic) == panel.refresh_on.end()) continue;
    }
    // One target per place: the fleet view of the project, or the
    // inspector of each agent a client shows now.
    std::vector<std::pair<std::optional<proto::SessionId>, std::optional<fs::path>>> targets;
    // With agents a and b, only b on screen, and project /p, a fleet panel gets the single target
    // (none, /p) and any other panel the target (b, none). The agent's folder stays empty because
    // context_for takes it from the session.
    if (panel.place == plugin::Place::Fleet) {
      if (project) targets.emplace_back(std::nullopt, project);
    } else {
      for (const proto::SessionId& agent : agents) {
        if (asks::on_screen(*state, agent)) targets.emplace_back(agent, std::nullopt);
      }
    }
    for (const auto& [agent, folder] : targets) {
      // A failed draw is pushed too, as a failure with its text. The permission check runs again
      // for each target, so a panel can succeed for one agent and be refused for another in a
      // different project.
      Result<plugin::View> view = render_extension_panel(state, id, panel.id, agent, folder);
      vorod::broadcast_to_kind0(
          *state, proto::ServerMsg::PluginPanel{0, id, panel.id, agent, folder,
                                                view ? proto::Outcome<plugin::View>::success(std::move(*view))
                                                     : proto::Outcome<plugin::View>::failure(view.error().text())});
    }
  }
}

void answer_panel_request(const vorod::StateHandle& state, const vorod::FrameSender& to, std::uint64_t req,
                          const std::string& id, const std::string& panel,
                          const std::optional<proto::SessionId>& agent, const std::optional<fs::path>& project) {
  Result<plugin::View> view = render_extension_panel(state, id, panel, agent, project);
  vorod::reply(to, proto::ServerMsg::PluginPanel{req, id, panel, agent, project,
                                                 view ? proto::Outcome<plugin::View>::success(std::move(*view))
                                                      : proto::Outcome<plugin::View>::failure(view.error().text())});
}

void answer_command_request(const vorod::StateHandle& state, const vorod::FrameSender& to, std::uint64_t req,
                            const std::string& id, const std::string& command,
                            const std::optional<proto::SessionId>& agent, const std::optional<fs::path>& project) {
  Result<plugin::Outcome> outcome = run_extension_command(state, id, command, agent, project);
  // Noted before the outcome's value is moved into the reply, because the decision to refresh
  // comes after it. The reply is sent first so that the asker does not wait for the panels to be
  // drawn.
  const bool ran = static_cast<bool>(outcome);
  vorod::reply(to, proto::ServerMsg::PluginOutcome{
                       req, ran ? proto::Outcome<plugin::Outcome>::success(std::move(*outcome))
                                : proto::Outcome<plugin::Outcome>::failure(outcome.error().text())});
  if (!ran) return;
  // The command may have changed what every panel shows, where it acted.
  const ActingContext where = context_for(*state, agent, project);
  std::vector<proto::SessionId> agents;
  // The context is looked up again after the run. If the session has gone meanwhile, no agent is
  // left and the project asked for is used, so only fleet panels can be drawn. Otherwise the
  // folder is the agent's own project, and that project's fleet panels are refreshed along with
  // the agent's inspector.
  if (where.context.agent) {
    if (std::optional<proto::SessionId> sid = proto::SessionId::parse(where.context.agent->id)) agents.push_back(*sid);
  }
  refresh_panels(state, id, kAllPanels, agents, where.folder);
}

}  // namespace plugins
