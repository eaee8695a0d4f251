// The station requests: listing and editing the stations of a project and
// this machine's rules, a connection's label, a command run at a station
// (on a thread of its own, answered when it ends) and pairing fleet peers.
#include <mutex>
#include <utility>

#include "cli/daemon/posto/posto.h"
#include "cli/daemon/posto/run.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "core/postos/postos.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/stations.h"
#include "core/proto/text.h"
#include "net/peers.h"

namespace posto {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

constexpr std::size_t kLabelLimit = 80;

// Each edit reads, changes and rewrites its whole file; one at a time per
// file, so two edits at once both land.
std::mutex& stations_mu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
std::mutex& rules_mu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

// Same path: byte-equal or the same components ("/srv/db/" is "/srv/db").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a == b || (postos::holds(a, b) && postos::holds(b, a));
}

Status list_stations(const vorod::RequestContext& r, const ClientMsg::ListStations& m) {
  std::optional<postos::ProjectPostos> entry = postos::for_folder(m.project);
  reply(r.reply, ServerMsg::Postos{entry ? std::move(*entry) : postos::ProjectPostos{m.project, {}}});
  return {};
}

Status set_stations(const vorod::RequestContext& r, const ClientMsg::SetStations& m) {
  {
    std::lock_guard lock(stations_mu());
    std::vector<postos::ProjectPostos> entries = postos::load();
    std::erase_if(entries, [&](const postos::ProjectPostos& e) { return same_path(e.project, m.project); });
    if (!m.stations.empty()) entries.push_back(postos::ProjectPostos{m.project, m.stations});
    if (Status saved = postos::save(entries); !saved) return saved;
  }
  reply(r.reply, ServerMsg::Postos{postos::ProjectPostos{m.project, m.stations}});
  return {};
}

// Rewrites the rules with `change` applied, then tells the apps and the caller.
template <class Change>
Status edit_rules(const vorod::RequestContext& r, Change change) {
  std::vector<postos::PostoRule> rules;
  {
    std::lock_guard lock(rules_mu());
    rules = postos::load_rules();
    change(rules);
    if (Status saved = postos::save_rules(rules); !saved) return saved;
  }
  broadcast_to_kind0(*r.state, ServerMsg::PostoRules{rules});
  reply(r.reply, ServerMsg::PostoRules{std::move(rules)});
  return {};
}

Status add_rule(const vorod::RequestContext& r, const ClientMsg::AddStationRule& m) {
  return edit_rules(r, [&](std::vector<postos::PostoRule>& rules) {
    std::erase_if(rules, [&](const postos::PostoRule& x) { return same_path(x.path, m.rule.path); });
    rules.push_back(m.rule);
  });
}

Status remove_rule(const vorod::RequestContext& r, const ClientMsg::RemoveStationRule& m) {
  return edit_rules(r, [&](std::vector<postos::PostoRule>& rules) {
    std::erase_if(rules, [&](const postos::PostoRule& x) { return same_path(x.path, m.folder); });
  });
}

Status set_label(const vorod::RequestContext& r, const ClientMsg::SetCallerLabel& m) {
  set_connection_label(r.connection, proto::truncate(proto::trim(m.label), kLabelLimit));
  return {};
}

// The run's thread owns copies of everything it needs; the answer goes to
// the connection's queue, which drops it when the connection has gone.
Status run_on_station(const vorod::RequestContext& r, const ClientMsg::RunOnStation& m) {
  RunContext context;
  context.who = r.who;
  context.label = caller_label(r.who, r.connection);
  context.connection = r.connection;
  context.login_env = r.state->login_env;
  vorod::StateHandle state = r.state;
  context.ask_user = [state, connection = r.connection, label = context.label](
                         const postos::PostoRule& rule, const std::string& folder, const std::string& command) {
    return ask_daemon_user(*state, connection, label, rule, folder, command);
  };
  return vorod::start_detached("voro-run", [context = std::move(context), to = r.reply, req = m.request,
                                            folder = m.folder, command = m.command, seconds = m.timeout, state] {
    Result<postos::RunOutput> ran = run_command(context, folder, command, seconds);
    using Outcome = proto::Outcome<postos::RunOutput>;
    reply(to, ServerMsg::RunResult{req, ran ? Outcome::success(std::move(*ran)) : Outcome::failure(ran.error().text())});
  });
}

net::PeerKind peer_kind(std::string_view text) {
  if (text == "phone") return net::PeerKind::phone;
  if (text == "machine") return net::PeerKind::machine;
  return net::PeerKind::device;
}

Status add_peer(const ClientMsg::AddPeer& m) {
  Result<void> added = net::add_peer(m.key, m.name, peer_kind(m.kind), m.full);
  if (!added) return std::move(added).error();
  return {};
}

Status forget_peer(const ClientMsg::RemovePeer& m) {
  Result<bool> forgotten = net::forget_peer(m.peer);
  if (!forgotten) return std::move(forgotten).error();
  return {};
}

}  // namespace

std::optional<Status> handle_request(const vorod::RequestContext& r, const ClientMsg& msg) {
  if (auto* m = msg.get_if<ClientMsg::ListStations>()) return list_stations(r, *m);
  if (auto* m = msg.get_if<ClientMsg::SetStations>()) return set_stations(r, *m);
  if (msg.is<ClientMsg::ListStationRules>()) {
    reply(r.reply, ServerMsg::PostoRules{postos::load_rules()});
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::AddStationRule>()) return add_rule(r, *m);
  if (auto* m = msg.get_if<ClientMsg::RemoveStationRule>()) return remove_rule(r, *m);
  if (auto* m = msg.get_if<ClientMsg::SetCallerLabel>()) return set_label(r, *m);
  if (auto* m = msg.get_if<ClientMsg::RunOnStation>()) return run_on_station(r, *m);
  if (auto* m = msg.get_if<ClientMsg::AddPeer>()) return add_peer(*m);
  if (auto* m = msg.get_if<ClientMsg::RemovePeer>()) return forget_peer(*m);
  return std::nullopt;
}

}  // namespace posto
