/*
 * Carries three commands from parsed arguments to printed text: opening a fleet machine's port
 * locally, listing the figures of the machines, and moving a session between machines. The command
 * wrappers at the end unpack the parsed record and call the function that does the work. Each of
 * those functions connects to the daemon, fetches the machine list from it, and returns at once if
 * either step fails. Requests pass a lambda that picks out the reply it accepts and gives nullopt
 * for others. The port and continue paths refuse to run while VORO_MACHINE is set, and test this
 * before connecting.
 */
#include "cli/fleet.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "cli/cli.h"
#include "cli/exchange.h"
#include "cli/grammar/commands.h"
#include "cli/grammar/values.h"
#include "cli/machines.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/utf8.h"

namespace cli {
namespace {

using machines::MachineStats;
using machines::MachineView;
using proto::ClientMsg;
using proto::ServerMsg;

// An empty VORO_MACHINE counts as unset, so a blank value does not block the commands that test
// this.
bool rerouted() {
  const char* routed = std::getenv("VORO_MACHINE");
  return routed != nullptr && *routed != '\0';
}

// The width is compared with utf8::count, not with the byte size, so multi-byte text does not end
// up short of its column. Text already at or past the width comes back whole, never cut; the test
// also keeps the unsigned subtraction from wrapping.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t count = utf8::count(out);
  if (count < width) out.append(width - count, ' ');
  return out;
}

// Divides by 1e9, so these are decimal gigabytes: 17179869184 bytes (16 GiB) prints as "17.2 GB".
std::string gigabytes(std::uint64_t bytes) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

// Works on whichever connection it is given, so the local daemon and the fleet machines are asked
// the same way. The figures are moved out of the reply, which is spent once it matches.
Result<MachineStats> ask_stats(client::Connection& connection) {
  return connection.request<MachineStats>(ClientMsg::GetStats{}, [](ServerMsg& reply) -> std::optional<MachineStats> {
    if (auto* s = reply.get_if<ServerMsg::Stats>()) return std::move(s->stats);
    return std::nullopt;
  });
}

// A fleet machine's figures through its forwarded socket; none when it
// cannot be asked, which only leaves its row without them.
std::optional<MachineStats> stats_of(std::string_view id) {
  // The connection is local to this call, so the fleet listing asks its machines one after
  // another.
  Result<client::Connection> there =
      client::Connection::open_at(paths::remote_machine(id), proto::ClientKind::Cli, std::chrono::seconds(10));
  if (!there) return std::nullopt;
  Result<MachineStats> got = ask_stats(*there);
  if (!got) return std::nullopt;
  return std::move(*got);
}

constexpr std::string_view kToOrFrom =
    "give --to <machine> (take it from here) or --from <machine> (bring it from there)";

}  // namespace

Result<std::pair<std::uint16_t, std::string>> port_target(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return Error(i18n::tr("use port@machine, like 3000@vps"));
  const std::string_view digits = text.substr(0, at);
  Result<std::uint64_t> number = grammar::parse_u64(digits);
  // The reader yields 64 bits, so the 16-bit range is checked here. Overwriting the result with an
  // error lets a parse failure and an oversized number share the message below: 70000@vps parses,
  // exceeds 65535 and ends as an invalid port, while 65535@vps passes.
  if (number && *number > std::numeric_limits<std::uint16_t>::max()) {
    number = Error(i18n::tr("number too large to fit in target type"));
  }
  if (!number) return std::move(number).error().context(i18n::tr("invalid port: %{port}", {{"port", digits}}));
  return std::make_pair(static_cast<std::uint16_t>(*number), std::string(text.substr(at + 1)));
}

Status port(const std::filesystem::path& program, std::string_view text) {
  Result<std::pair<std::uint16_t, std::string>> target = port_target(text);
  if (!target) return std::move(target).error();
  const std::uint16_t remote = target->first;
  const std::string machine_text = target->second;
  if (rerouted()) return Error(i18n::tr("run without --machine: the machine goes after the @"));
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<MachineView>> list = fetch_machines(*connection);
  if (!list) return std::move(list).error();
  // Points into the fetched list, so the list must stay alive and unchanged while this is used.
  // The first exact match on id or name wins.
  const MachineView* found = nullptr;
  for (const MachineView& v : *list) {
    if (v.machine.id == machine_text || v.machine.name == machine_text) {
      found = &v;
      break;
    }
  }
  if (found == nullptr) return Error(i18n::tr("no machine %{machine}", {{"machine", machine_text}}));
  // The user may have typed the name, but the request and the reply check below both work with the
  // id.
  const std::string id = found->machine.id;
  using Local = proto::Outcome<std::uint16_t>;
  Result<Local> answer = connection->request<Local>(
      ClientMsg::OpenPort{id, remote}, [&](ServerMsg& reply) -> std::optional<Local> {
        // A reply about another machine or another port is not the answer to this request, so both
        // must match.
        const auto* p = reply.get_if<ServerMsg::MachinePort>();
        if (p == nullptr || p->id != id || p->port != remote) return std::nullopt;
        return p->result;
      });
  // Two failures are told apart: the request itself failing, and a reply that arrived but carries
  // an error as its result.
  if (!answer) return std::move(answer).error();
  if (!answer->ok()) return Error(answer->error());
  return output::write(i18n::tr("http://localhost:%{local} → %{machine}:%{port} (stays open while Voro runs on "
                                "this computer)",
                                {{"local", answer->value()}, {"machine", machine_text}, {"port", remote}}) +
                       "\n");
}

// Without figures the second column is left unpadded, so the row has no trailing blanks. With
// them, a load of 0.5 on 8 cpus reads "load 0.50/8".
std::string fleet_row(std::string_view label, std::string_view second, const std::optional<MachineStats>& stats) {
  std::string line = padded(label, 22) + " ";
  if (!stats) return line + std::string(second);
  char load[32];
  std::snprintf(load, sizeof load, "%.2f", static_cast<double>(stats->load));
  return line + padded(second, 34) + " load " + load + "/" + std::to_string(stats->cpus) + " · memory " +
         gigabytes(stats->mem_used) + "/" + gigabytes(stats->mem_total) + " · disk free " +
         gigabytes(stats->disk_free) + " · " + std::to_string(stats->agents_running) + " agents · " +
         std::to_string(stats->approvals_open) + " approvals";
}

Status fleet(const std::filesystem::path& program) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  // This computer's own figures are required: if they fail, the whole command fails before any row
  // is built.
  Result<MachineStats> here = ask_stats(*connection);
  if (!here) return std::move(here).error();
  Result<std::vector<MachineView>> list = fetch_machines(*connection);
  if (!list) return std::move(list).error();
  std::string out = fleet_row(i18n::tr("%{name} (this one)", {{"name", here->name}}), i18n::tr("here"), *here) + "\n";
  // Read once before the loop, so the link texts of all rows are measured against the same
  // instant, however long the machines take to answer.
  const std::uint64_t now = times::now_ms();
  for (const MachineView& v : *list) {
    const std::string second = v.via + " · " + link_text(v.link, v.machine.id, now);
    out += fleet_row(v.machine.name, second, stats_of(v.machine.id)) + "\n";
  }
  return output::write(out);
}

Status continue_session(const std::filesystem::path& program, std::string_view session,
                        const std::optional<std::string>& to, const std::optional<std::string>& from,
                        const std::optional<std::string>& dir) {
  if (rerouted()) return Error(i18n::tr("run without --machine: use --to or --from"));
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<MachineView>> list = fetch_machines(*connection);
  if (!list) return std::move(list).error();
  // Equal presence means both or neither was given; exactly one direction is needed. Past this
  // line, a missing --to implies that --from is set.
  if (to.has_value() == from.has_value()) return Error(i18n::tr(kToOrFrom));

  Result<machines::Machine> machine = find_machine(*list, to ? *to : *from);
  if (!machine) return std::move(machine).error();
  // Starts as an error and is replaced by the lookup in whichever branch runs. The session is
  // looked up where it is now: here for --to, on the fleet machine for --from.
  Result<proto::SessionInfo> found = Error("");
  if (to) {
    found = resolve_session(*connection, session);
  } else {
    Result<client::Connection> there = open_machine(machine->id);
    if (!there) return std::move(there).error();
    found = resolve_session(*there, session);
  }  // the fleet machine's connection is closed here, before the move
  if (!found) return std::move(found).error();
  const std::string going = to ? i18n::tr("taking to %{machine}…", {{"machine", machine->name}})
                               : i18n::tr("bringing from %{machine}…", {{"machine", machine->name}});
  // Written before the request, so the user sees the direction and machine while the move is under
  // way.
  VORO_TRY_STATUS(output::write(going + "\n"));

  std::optional<std::filesystem::path> folder;
  if (dir) folder = std::filesystem::path(*dir);
  const proto::SessionId id = found->id;
  using Moved = proto::Outcome<std::string>;
  // The move is asked of this computer's daemon in both directions, even when the session was
  // found on the other machine. The last field of the message is true for --from, and an absent
  // --dir travels as an empty optional.
  Result<Moved> answer = connection->request<Moved>(
      ClientMsg::ContinueOnMachine{id, machine->id, folder, from.has_value()},
      [&](ServerMsg& reply) -> std::optional<Moved> {
        const auto* c = reply.get_if<ServerMsg::Continued>();
        if (c == nullptr || c->id != id) return std::nullopt;
        return c->result;
      });
  if (!answer) return std::move(answer).error();
  if (!answer->ok()) return Error(answer->error());
  return output::write(answer->value() + "\n");
}

Status port_command(const Context& context, const cmd::Port& command) { return port(context.program, command.target); }

Status fleet_command(const Context& context, const cmd::Fleet&) { return fleet(context.program); }

Status continue_command(const Context& context, const cmd::Continue& command) {
  return continue_session(context.program, command.session, command.to, command.from, command.dir);
}

}  // namespace cli
