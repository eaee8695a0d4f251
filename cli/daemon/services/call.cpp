/*
 * Carries out one service request and turns the outcome into a wire answer or an error. call()
 * tests the request's kind and either hands it to a helper or handles it in place; a failed lookup
 * of a portal or service ends the request early. Listing takes the portals from overview(), lets
 * caller_first() move the caller's own app to the front and renders them with list_text().
 * Stopping one service, setting a command and sharing also call publish() once their change is
 * made.
 */
#include "cli/daemon/services/call.h"

#include <algorithm>
#include <chrono>

#include "cli/daemon/docker/docker.h"
#include "cli/daemon/portals/portals.h"
#include "cli/daemon/proxy/phone.h"
#include "cli/daemon/proxy/proxy.h"
#include "cli/daemon/services/log_view.h"
#include "cli/daemon/services/overview.h"
#include "cli/daemon/services/registry.h"
#include "cli/daemon/services/web.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"

namespace services {
namespace {

namespace fs = std::filesystem;
using Out = proto::ServiceOutput;
using C = proto::ServiceCall;

ServiceRef from_wire(const proto::ServiceRef& ref) {
  if (const auto* id = ref.get_if<proto::ServiceRef::Id>()) return ServiceId{id->id};
  const auto* named = ref.get_if<proto::ServiceRef::Named>();
  return ServiceNamed{named->project, named->name};
}

Error no_portal() { return Error(i18n::tr("Could not reserve ports for this app")); }

Result<Out> list(vorod::DaemonState& state, std::optional<proto::SessionId> caller) {
  std::vector<proto::PortalInfo> infos = overview(state);
  // Without a caller, a live session or a portal for the session's folder, the order stays as
  // overview() gave it.
  if (caller) {
    if (vorod::SessionHandle s = vorod::session(state, *caller)) {
      if (std::optional<portals::Entry> portal = portals::find(s->info().cwd)) caller_first(infos, portal->first);
    }
  }
  return Out{Out::Text{list_text(infos)}};
}

Result<Out> open(vorod::DaemonState& state, std::optional<proto::SessionId> caller, const C::Open& m) {
  std::optional<portals::Entry> portal = portals::open(m.project);
  if (!portal) return no_portal();
  (void)proxy::start();
  // The port decides whether the proxy can be used, which is why the result of the start above is
  // ignored.
  std::optional<std::uint16_t> port = proxy::current_port();
  if (!port) return Error(i18n::tr("The app address is not available (no free port for the proxy)"));
  const std::string url = portals::app_address(portal->second.slug, *port);
  if (!m.start) return Out{Out::Url{url}};
  // Nothing is started when connect_web() gives a valid result or no "web" command is known; the
  // address alone is the answer. Otherwise a start is tried, and its failure is returned in place
  // of the address.
  if (connect_web(state, portal->first, portal->second).valid()) return Out{Out::Url{url}};
  if (!command_for(portal->first, portal->second, "web")) return Out{Out::Url{url}};
  Result<std::pair<proto::SessionId, bool>> started = services::start(state, portal->first, std::nullopt, caller);
  if (!started) return std::move(started).error();
  return Out{Out::Url{url}};
}

Result<Out> start(vorod::DaemonState& state, std::optional<proto::SessionId> caller, const C::Start& m) {
  // The qualified name matters: unqualified, it would find only this three-parameter helper, which
  // hides the function of the enclosing namespace.
  Result<std::pair<proto::SessionId, bool>> started = services::start(state, m.project, m.name, caller);
  if (!started) return std::move(started).error();
  Result<ServiceHandle> service = resolve(ServiceId{started->first});
  if (!service) return std::move(service).error();
  std::string suffix;
  // The address is an extra here: unlike in open(), a missing port or portal leaves the suffix
  // empty and is no error. It is built before s.mu is taken, so that lock is not held across the
  // portal and proxy calls.
  std::optional<std::uint16_t> port = proxy::current_port();
  if (std::optional<portals::Entry> portal = portals::find((*service)->cwd); portal && port) {
    suffix = " · " + portals::app_address(portal->second.slug, *port);
  }
  Service& s = **service;
  std::lock_guard<std::mutex> lock(s.mu);
  // The flag from services::start() is tested first; without it, the state under the lock tells a
  // running service from one still starting.
  if (started->second) return Out{Out::Text{s.name + " starting: " + s.command + suffix}};
  if (s.state == proto::ServiceState::Running) return Out{Out::Text{s.name + " is already running" + suffix}};
  return Out{Out::Text{s.name + " is already starting: " + s.command + suffix}};
}

Result<Out> stop(const C::Stop& m) {
  Result<ServiceHandle> service = resolve(from_wire(m.service));
  if (!service) return std::move(service).error();
  // Saving, publishing and scanning happen only when the stop reports true; the caller gets Done
  // either way.
  if (services::stop(**service)) {
    persist();
    publish();
    start_scan();
  }
  return Out{Out::Done{}};
}

Result<Out> container_logs(vorod::DaemonState& state, const C::ContainerLogs& m) {
  // Checked first because the container text goes unescaped into the request path below.
  if (!m.valid()) return Error(i18n::tr("invalid container"));
  std::optional<std::string> host;
  // DOCKER_HOST comes from the user's login environment, not from the daemon's own.
  if (auto it = state.login_env.find("DOCKER_HOST"); it != state.login_env.end()) host = it->second;
  docker::Probe probe = docker::socket(host);
  if (!probe.socket) return Error(i18n::tr("Docker is not running."));
  Result<docker::Answer> answer =
      docker::get(*probe.socket,
                  "/containers/" + m.container + "/logs?stdout=1&stderr=1&tail=" + std::to_string(m.lines()),
                  std::chrono::seconds(3));
  if (!answer) return std::move(answer).error();
  if (answer->status != 200) return Error(i18n::tr("Docker answered %{code}", {{"code", std::to_string(answer->status)}}));
  return Out{Out::Text{docker::decode_logs(answer->body)}};
}

Result<Out> set_command(const C::SetCommand& m) {
  std::optional<portals::Entry> portal = portals::open(m.project);
  if (!portal) return no_portal();
  std::string command = m.command;
  // Trims both ends, so "  npm run dev \n" becomes "npm run dev". A text of nothing but white
  // space ends up empty and is passed on as no command.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!command.empty() && space(command.back())) command.pop_back();
  command.erase(0, std::find_if_not(command.begin(), command.end(), space) - command.begin());
  // A portal gone meanwhile keeps nothing; that is no failure.
  (void)portals::set_command(portal->first, command.empty() ? std::nullopt : std::optional<std::string>(command));
  publish();
  return Out{Out::Done{}};
}

}  // namespace

// The partition is stable: with the caller in b, the order a, b, c becomes b, a, c. Equal native
// strings settle a match at once; the path comparison goes by elements, so "/x//b" still matches
// "/x/b".
void caller_first(std::vector<proto::PortalInfo>& infos, const fs::path& folder) {
  std::stable_partition(infos.begin(), infos.end(), [&](const proto::PortalInfo& p) {
    return p.cwd.native() == folder.native() || p.cwd == folder;
  });
}

std::string list_text(const std::vector<proto::PortalInfo>& infos) {
  std::vector<std::string> lines;
  for (const proto::PortalInfo& p : infos) {
    // The range includes both ends: base 4000 is shown as 4000–4008, nine ports. The slug stands
    // in when there is no address.
    lines.push_back((p.url.empty() ? p.slug : p.url) + " (ports " + std::to_string(p.base) + "–" +
                    std::to_string(p.base + 8) + ")");
    for (const proto::ServiceInfo& s : p.services) lines.push_back("  " + service_line(s));
    // The portal's command counts as a service named "web", listed ahead of the extras.
    std::vector<std::pair<std::string, std::string>> startable;
    if (p.command) startable.emplace_back("web", *p.command);
    startable.insert(startable.end(), p.extras.begin(), p.extras.end());
    for (const auto& [name, command] : startable) {
      // Matched by name alone, so a command whose service was already printed above is not
      // repeated as stopped.
      const bool runs = std::any_of(p.services.begin(), p.services.end(),
                                    [&](const proto::ServiceInfo& s) { return s.name == name; });
      if (!runs) lines.push_back("  " + name + " · " + command + " · stopped");
    }
    for (const auto& [session, port] : p.agent_ports) {
      lines.push_back("  :" + std::to_string(port) + " in an agent's terminal");
    }
    for (const proto::ContainerInfo& c : p.containers) lines.push_back("  " + c.service + " (docker) · " + c.status);
  }
  if (lines.empty()) return "no app with a portal yet";
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Each branch returns, so the order of the tests does not matter except for the end, which takes
// whatever is left.
Result<proto::ServiceOutput> call(vorod::DaemonState& state, std::optional<proto::SessionId> caller,
                                  const proto::ServiceCall& request) {
  if (request.is<C::List>()) return list(state, caller);
  if (const auto* m = request.get_if<C::Open>()) return open(state, caller, *m);
  if (const auto* m = request.get_if<C::Start>()) return start(state, caller, *m);
  if (const auto* m = request.get_if<C::Stop>()) return stop(*m);
  if (const auto* m = request.get_if<C::Restart>()) {
    if (Status done = restart(state, from_wire(m->service)); !done) return std::move(done).error();
    return Out{Out::Done{}};
  }
  if (const auto* m = request.get_if<C::Logs>()) {
    Result<std::string> text = log_view(LogQuery{from_wire(m->service), m->since, m->filter, m->errors, m->limit});
    if (!text) return std::move(text).error();
    return Out{Out::Text{std::move(*text)}};
  }
  if (const auto* m = request.get_if<C::ContainerLogs>()) return container_logs(state, *m);
  if (const auto* m = request.get_if<C::SetCommand>()) return set_command(*m);
  if (const auto* m = request.get_if<C::Share>()) {
    std::optional<portals::Entry> portal = portals::open(m->project);
    if (!portal) return no_portal();
    // publish() runs only after the change of access succeeded; a failure leaves before it.
    Result<std::optional<std::string>> shared = proxy::set_phone_access(portal->first, m->on);
    if (!shared) return std::move(shared).error();
    publish();
    return Out{Out::Shared{std::move(*shared)}};
  }
  // Reached by any kind not tested above, and it stops every service running() gives. A new kind
  // of request therefore needs its branch before this line.
  for (const ServiceHandle& s : running()) services::stop(*s);
  return Out{Out::Done{}};
}

}  // namespace services
