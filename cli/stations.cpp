// `voro stations` and `voro rules`. The project's list of stations lives with
// the daemon where its Orchestrator runs (connection B); a station's rule
// lives with the daemon of the station's machine (connection C). Texts are
// English, like the daemon's own station texts.
#include "cli/stations.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "cli/exchange.h"
#include "cli/grammar/commands.h"
#include "cli/machines.h"
#include "cli/output.h"
#include "core/client.h"
#include "core/paths.h"
#include "core/postos/postos.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/stations.h"
#include "core/utf8.h"
#include "net/peers.h"

namespace cli {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

// Pads by utf8::count instead of bytes, so accented names still line up: "db" at width 12 gets ten
// spaces. Longer text is not cut and pushes the rest of its row to the right.
std::string column(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = utf8::count(text); n < width; ++n) out += ' ';
  return out;
}

// Sends `msg` and picks the reply of type T, giving nullopt for a message of another type. The
// callback takes the message as mutable so that the reply can be moved out instead of copied.
template <class T>
Result<T> await(client::Connection& connection, const ClientMsg& msg) {
  return connection.request<T>(msg, [](ServerMsg& m) -> std::optional<T> {
    if (auto* reply = m.get_if<T>()) return std::move(*reply);
    return std::nullopt;
  });
}

// Where the project's station list is kept, and the project folder there.
struct Keeper {
  client::Connection connection;
  std::filesystem::path project;
};

// With an Orchestrator option the project path is sent as typed, because it names a folder on that
// machine. Otherwise it is resolved here: a given path must exist, and without one the current
// directory is used.
Result<Keeper> keeper(const std::filesystem::path& program, const cmd::Stations& c,
                      const std::vector<machines::MachineView>& fleet) {
  if (c.orchestrator) {
    // The current directory here says nothing about the folder on the other machine, so there is
    // no default to fall back on.
    if (!c.project) return Error("with --orchestrator, give the project directory there with --project");
    Result<machines::Machine> o = find_machine(fleet, *c.orchestrator);
    if (!o) return std::move(o).error();
    Result<client::Connection> b = open_machine(o->id);
    if (!b) return std::move(b).error();
    return Keeper{std::move(*b), *c.project};
  }
  std::filesystem::path project;
  std::error_code ec;
  if (c.project) {
    project = std::filesystem::canonical(*c.project, ec);
    if (ec) return Error(ec.message()).context("invalid directory: " + *c.project);
  } else {
    project = std::filesystem::current_path(ec);
    if (ec) return Error(ec.message()).context("the current directory");
  }
  Result<client::Connection> b = connect(program);
  if (!b) return std::move(b).error();
  return Keeper{std::move(*b), std::move(project)};
}

Status list(const postos::ProjectPostos& entry, const std::filesystem::path& project) {
  if (entry.postos.empty()) {
    return output::write(paths::tildify(project) +
                         " has no stations; `voro stations add db --on ss-db --dir /srv/db` creates one\n");
  }
  std::string out;
  for (const postos::Posto& p : entry.postos) {
    // An unset `machine` means the station is on the machine that keeps the list, shown as "here";
    // place_rule returns none for that case.
    out += column(p.name, 12) + " " + column(p.machine.value_or("here"), 16) + " " +
           column(paths::tildify(p.path), 32) + " " + p.resident.value_or("voro_run only") + "\n";
  }
  return output::write(out);
}

// The rule on the station's machine M, the Orchestrator's key admitted there
// first when it runs elsewhere; gives the station's `machine`.
Result<std::optional<std::string>> place_rule(client::Connection& b, const cmd::Stations& c, postos::RunMode mode,
                                              const std::vector<machines::MachineView>& fleet) {
  // `on` and `dir` are dereferenced here without a test, so the caller must have checked both, as
  // add does.
  Result<machines::Machine> m = find_machine(fleet, *c.on);
  if (!m) return std::move(m).error();
  // Tested before anything is sent, since the endpoint is needed further down to register the
  // station's machine with the Orchestrator's daemon and to find it in the reply.
  if (!m->endpoint) return Error(m->name + " is not on the fleet network yet: `voro machines install " + m->id + "`");
  std::optional<machines::Machine> o;
  if (c.orchestrator) {
    Result<machines::Machine> found = find_machine(fleet, *c.orchestrator);
    if (!found) return std::move(found).error();
    o = std::move(*found);
  }
  std::optional<std::string> key;
  // A key is needed only when the Orchestrator runs on another machine than the station; on the
  // same one there is nobody to admit.
  if (o && o->id != m->id) {
    if (!o->endpoint) return Error(o->name + " is not on the fleet network yet");
    key = o->endpoint;
  }
  Result<client::Connection> there = open_machine(m->id);
  if (!there) return std::move(there).error();
  // An approval time of 0 is raised to 1 minute. The peers start empty and gain at most the
  // Orchestrator's key.
  postos::PostoRule rule{*c.dir, {}, mode, !c.no_agents, std::max<std::uint32_t>(c.approval_min, 1)};
  if (key) {
    // Sent ahead of the rule that lists the key, over the same connection. Only a failed send is
    // noticed here, as no reply is awaited.
    if (Status sent = there->send(ClientMsg::AddPeer{*key, o->name, "machine", false}); !sent) return sent.error();
    rule.peers.push_back(*key);
  }
  Result<ServerMsg::PostoRules> set = await<ServerMsg::PostoRules>(*there, ClientMsg::AddStationRule{rule});
  if (!set) return std::move(set).error();
  // Without an Orchestrator option the list is kept by the daemon connected to from here, so the
  // id from `fleet` is used as it is.
  if (!c.orchestrator) return std::optional<std::string>(m->id);
  if (o->id == m->id) return std::optional<std::string>();
  // The list lives with another daemon here, so the id must come from that daemon's own machines.
  // The reply is searched by endpoint, and the id found there is returned instead of m->id.
  Result<ServerMsg::Machines> known = await<ServerMsg::Machines>(b, ClientMsg::FleetOp139{m->name, *m->endpoint});
  if (!known) return std::move(known).error();
  for (const machines::MachineView& v : known->machines) {
    if (v.machine.endpoint == m->endpoint) return std::optional<std::string>(v.machine.id);
  }
  return Error("the Orchestrator's machine did not register the station");
}

// Places the rule on the station's machine before saving the list, so a failure there does not
// leave a listed station without its rule.
Status add(Keeper& k, const cmd::Stations& c, std::vector<postos::Posto> stations,
           const std::vector<machines::MachineView>& fleet) {
  if (!c.name) return Error("missing the station name (app, db…)");
  std::optional<postos::RunMode> mode = postos::parse_run_mode(c.run);
  if (!mode) return Error("invalid --run: " + c.run + " (free, read, approval, closed)");
  if (!c.dir) return Error("missing --dir (the station directory on that machine)");
  std::optional<std::string> machine;
  std::string where = "this machine";
  if (c.on) {
    Result<std::optional<std::string>> placed = place_rule(k.connection, c, *mode, fleet);
    if (!placed) return std::move(placed).error();
    machine = std::move(*placed);
    where = find_machine(fleet, *c.on)->name;
  }
  // Adding a name that exists replaces that station, and the new entry goes to the end of the
  // list.
  std::erase_if(stations, [&](const postos::Posto& p) { return p.name == *c.name; });
  stations.push_back(postos::Posto{*c.name, machine, *c.dir, c.resident});
  // SetStations carries the whole list, not a change, so `stations` has to start from the one just
  // fetched or the other stations would be lost.
  Result<ServerMsg::Postos> set =
      await<ServerMsg::Postos>(k.connection, ClientMsg::SetStations{k.project, std::move(stations)});
  if (!set) return std::move(set).error();
  return output::write("station " + *c.name + ": " + paths::tildify(*c.dir) + " on " + where + " · voro_run " +
                       postos::label(*mode) + " · " + (c.no_agents ? "no agents" : "agents may work there") + "\n");
}

Status remove(Keeper& k, const cmd::Stations& c, std::vector<postos::Posto> stations) {
  if (!c.name) return Error("missing the station name");
  const std::size_t before = stations.size();
  std::erase_if(stations, [&](const postos::Posto& p) { return p.name == *c.name; });
  // erase_if does not fail on an unknown name; comparing the sizes catches a mistyped one before
  // anything is sent.
  if (stations.size() == before) return Error("no station " + *c.name);
  Result<ServerMsg::Postos> set =
      await<ServerMsg::Postos>(k.connection, ClientMsg::SetStations{k.project, std::move(stations)});
  if (!set) return std::move(set).error();
  return output::write("station " + *c.name +
                       " removed from the project (the rule on its machine stays until `voro -m <machine> rules`)\n");
}

// Joins the names of the peers that own `keys` with ", ". A key without a known peer shows as its
// first 8 characters, so it is still visible that someone is admitted.
std::string peer_names(const std::vector<std::string>& keys, const std::vector<net::Peer>& peers) {
  std::string out;
  for (const std::string& key : keys) {
    if (!out.empty()) out += ", ";
    auto found = std::find_if(peers.begin(), peers.end(), [&](const net::Peer& p) { return p.endpoint == key; });
    out += found != peers.end() ? found->name : key.substr(0, 8);
  }
  return out;
}

}  // namespace

Status stations_command(const Context& context, const cmd::Stations& c) {
  // A non-empty VORO_MACHINE is refused because this command chooses its machines itself, one for
  // the list and one for the station.
  if (const char* m = std::getenv("VORO_MACHINE"); m != nullptr && *m != '\0') {
    return Error("run without --machine: use --orchestrator and --on");
  }
  Result<client::Connection> a = connect(context.program);
  if (!a) return std::move(a).error();
  // Fetched first, since keeper and place_rule look up the machine names from the command line in
  // this list.
  Result<std::vector<machines::MachineView>> fleet = fetch_machines(*a);
  if (!fleet) return std::move(fleet).error();
  Result<Keeper> k = keeper(context.program, c, *fleet);
  if (!k) return std::move(k).error();
  // Read before the action is examined, because ls prints this list, while add and rm edit it and
  // send it back.
  Result<ServerMsg::Postos> listed = await<ServerMsg::Postos>(k->connection, ClientMsg::ListStations{k->project});
  if (!listed) return std::move(listed).error();
  const std::string action = c.action.value_or("ls");
  if (action == "ls" || action == "list") return list(listed->stations, k->project);
  if (action == "add") return add(*k, c, std::move(listed->stations.postos), *fleet);
  if (action == "rm" || action == "remove") return remove(*k, c, std::move(listed->stations.postos));
  return Error("unknown action: " + action + " (use add, rm or ls)");
}

Status rules_command(const Context& context, const cmd::Rules&) {
  Result<client::Connection> connection = connect(context.program);
  if (!connection) return std::move(connection).error();
  Result<ServerMsg::PostoRules> listed = await<ServerMsg::PostoRules>(*connection, ClientMsg::ListStationRules{});
  if (!listed) return std::move(listed).error();
  if (listed->rules.empty()) return output::write("no other machine gets in here\n");
  // Rules hold only keys; the names to print for them come from this machine's own peers.
  const std::vector<net::Peer> peers = net::read_peers();
  std::string out;
  for (const postos::PostoRule& r : listed->rules) {
    out += column(paths::tildify(r.path), 32) + " " + peer_names(r.peers, peers) + " · voro_run " +
           postos::label(r.run) + " · " + (r.agents ? "agents yes" : "no agents") + " · approval lasts " +
           std::to_string(r.approval_minutes) + " min\n";
  }
  return output::write(out);
}

}  // namespace cli
