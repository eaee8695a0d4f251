/*
 * Carries out the fleet commands over one connection to this computer's daemon and words the state
 * of each machine's link. Actions that name a machine first turn the id or name into an id against
 * the daemon's current list, then send their request with that id. Installing also follows
 * progress, by reading the list again and again and comparing link states. The lookup, connection
 * and wording functions outside the unnamed namespace can be used by other commands as well.
 */
#include "cli/machines.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "cli/cli.h"
#include "cli/exchange.h"
#include "cli/grammar/commands.h"
#include "cli/output.h"
#include "core/i18n.h"
#include "core/machines/list.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/utf8.h"

namespace cli {
namespace {

using machines::Link;
using machines::MachineView;
using proto::ClientMsg;
using proto::ServerMsg;

// Text wider than the column is kept whole and pushes the rest of the line to the right, so an id
// is never cut short.
std::string padded(std::string text, std::size_t width) {
  const std::size_t count = utf8::count(text);
  if (count < width) text.append(width - count, ' ');
  return text;
}

// Serves both listing and adding, since a Machines message answers either one. Returning nothing
// from the callback marks a reply as not the one wanted.
Result<std::vector<MachineView>> read_list(client::Connection& connection, const ClientMsg& request) {
  return connection.request<std::vector<MachineView>>(
      request, [](ServerMsg& reply) -> std::optional<std::vector<MachineView>> {
        if (auto* m = reply.get_if<ServerMsg::Machines>()) return std::move(m->machines);
        return std::nullopt;
      });
}

// Returns the first entry whose id or name matches, in list order, so an earlier machine's name
// wins over a later machine's equal id. The pointer is into `list` and is null when nothing
// matches.
const MachineView* find_view(const std::vector<MachineView>& list, std::string_view text) {
  for (const MachineView& v : list) {
    if (v.machine.id == text || v.machine.name == text) return &v;
  }
  return nullptr;
}

Status list(client::Connection& connection) {
  Result<std::vector<MachineView>> got = fetch_machines(connection);
  if (!got) return std::move(got).error();
  if (got->empty()) return output::write("no machines in the fleet; `voro machines add user@address` adds one\n");
  std::string out;
  const std::uint64_t now = times::now_ms();
  for (const MachineView& v : *got) out += machine_line(v, now) + "\n";
  return output::write(out);
}

Status add(client::Connection& connection, const std::optional<std::string>& target,
           const std::optional<std::string>& name) {
  if (!target) {
    return Error("missing the SSH target (a ~/.ssh/config name or user@address) or an voro://par?… invite");
  }
  // Read before the request so that the two lengths can be compared afterwards.
  Result<std::vector<MachineView>> before = fetch_machines(connection);
  if (!before) return std::move(before).error();
  Result<std::vector<MachineView>> after = read_list(connection, ClientMsg::AddMachine{*target, name});
  if (!after) return std::move(after).error();
  // The last entry is named only when the list has grown: two before and three after means that
  // the third is new. When the length is unchanged, the last entry may be some other machine, so a
  // plain "added" is printed.
  if (!after->empty() && after->size() > before->size()) {
    return output::write(after->back().machine.name + " added; `voro machines` shows the connection\n");
  }
  return output::write("added\n");
}

Status remove(client::Connection& connection, const std::optional<std::string>& target) {
  if (!target) return Error("missing the machine id");
  Result<std::string> id = resolve_machine_id(connection, *target);
  if (!id) return std::move(id).error();
  // The request is sent without waiting for a reply, so the line below confirms the sending. An
  // unknown machine has already failed in the lookup above.
  VORO_TRY_STATUS(connection.send(ClientMsg::RemoveMachine{*id}));
  return output::write(*id + " left the fleet; Voro stays installed there\n");
}

Status install(client::Connection& connection, const std::optional<std::string>& target) {
  if (!target) return Error("missing the machine id");
  Result<std::string> id = resolve_machine_id(connection, *target);
  if (!id) return std::move(id).error();
  VORO_TRY_STATUS(connection.send(ClientMsg::InstallMachine{*id}));
  // Wall-clock time, because it is compared with the `since` of an offline link; the deadline uses
  // the steady clock, so changing the system time does not move it.
  const std::uint64_t started = times::now_ms();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(900);
  std::string last;
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) return Error("the install did not finish in 15 minutes");
    // The steps are read from the machine list: a step shorter than this
    // wait goes unseen (installing the service, when the machine refuses
    // at once), so the wait is short; one list is a small request.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Result<std::vector<MachineView>> got = fetch_machines(connection);
    if (!got) return std::move(got).error();
    const MachineView* view = nullptr;
    for (const MachineView& v : *got) {
      if (v.machine.id == *id) {
        view = &v;
        break;
      }
    }
    // Someone may remove the machine while the install runs; without this the loop would have no
    // link to read.
    if (view == nullptr) return Error("the machine left the fleet");
    const auto* offline = view->link.get_if<Link::Offline>();
    // Offline gets wording of its own here because `link_text` includes the time spent offline.
    // That text changes as time passes, and each change would print another line.
    const std::string text = offline ? "no answer: " + offline->reason : link_text(view->link, *id, times::now_ms());
    // Only a changed state is printed, so a step that lasts many rounds gives one line.
    if (text != last) {
      VORO_TRY_STATUS(output::write(text + "\n"));
      last = text;
    }
    if (view->link.is<Link::Online>()) return {};
    // An offline state older than this command is not a failure: a machine offline since yesterday
    // prints its reason once and the wait goes on. Only going offline at or after `started` ends
    // the install with an error.
    if (offline && offline->since >= started) return Error(offline->reason);
  }
}

}  // namespace

Result<std::vector<MachineView>> fetch_machines(client::Connection& connection) {
  return read_list(connection, ClientMsg::ListMachines{});
}

Result<std::string> resolve_machine_id(client::Connection& connection, std::string_view text) {
  Result<std::vector<MachineView>> got = fetch_machines(connection);
  if (!got) return std::move(got).error();
  const MachineView* view = find_view(*got, text);
  if (view == nullptr) return Error("no machine " + std::string(text));
  return view->machine.id;
}

// Searches a list the caller already holds, without asking the daemon, and returns a copy that
// stays valid after the list is gone.
Result<machines::Machine> find_machine(const std::vector<MachineView>& list, std::string_view text) {
  const MachineView* view = find_view(list, text);
  if (view == nullptr) {
    return Error(i18n::translate_in(i18n::cli_table, "no machine %{machine} in the fleet (see `voro machines`)",
                                    {{"machine", text}}));
  }
  return view->machine;
}

// Connects straight to the socket kept for that machine, giving up after 20 seconds. It expects an
// id, not a name, since the socket's path is made from it.
Result<client::Connection> open_machine(std::string_view id) {
  Result<client::Connection> opened =
      client::Connection::open_at(paths::remote_machine(id), proto::ClientKind::Cli, std::chrono::seconds(20));
  if (!opened) return std::move(opened).error().context("machine " + std::string(id) + " is not connected");
  return opened;
}

std::string link_text(const Link& link, std::string_view id, std::uint64_t now_ms) {
  const std::string name(id);
  if (link.is<Link::Connecting>()) return "connecting…";
  if (const auto* o = link.get_if<Link::Online>()) return "connected · " + std::to_string(o->sessions) + " sessions";
  if (const auto* m = link.get_if<Link::Mismatch>()) {
    return "another Voro version (protocol " + std::to_string(m->remote) + "): `voro machines update " + name + "`";
  }
  if (link.is<Link::NotInstalled>()) return "Voro not installed: `voro machines install " + name + "`";
  if (const auto* i = link.get_if<Link::Installing>()) return i->step + "…";
  // Offline must be the one kind left here, since the pointer is used without a check; a new kind
  // of link needs a branch above.
  const auto* off = link.get_if<Link::Offline>();
  // A `since` later than `now_ms` counts as zero, because the unsigned subtraction would wrap to
  // an enormous age.
  const std::uint64_t age = off->since > now_ms ? 0 : now_ms - off->since;
  return "offline for " + times::duration_short(age) + ": " + off->reason;
}

// A machine without an SSH target shows "key only", so its column is never blank.
std::string machine_line(const MachineView& v, std::uint64_t now_ms) {
  return padded(v.machine.id, 16) + " " + padded(v.machine.ssh.empty() ? "key only" : v.machine.ssh, 24) + " " +
         padded(v.via, 11) + " " + link_text(v.link, v.machine.id, now_ms);
}

Status machines(const std::filesystem::path& program, const std::optional<std::string>& action,
                const std::optional<std::string>& target, const std::optional<std::string>& name) {
  // Checked before connecting, because with this variable set the connection would lead to another
  // machine's daemon and its fleet. An empty value counts as not set.
  if (const char* routed = std::getenv("VORO_MACHINE"); routed != nullptr && *routed != '\0') {
    return Error("machines belong to this computer's fleet: run without --machine");
  }
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  const std::string word = action.value_or("ls");
  if (word == "ls" || word == "list") return list(*connection);
  if (word == "add") return add(*connection, target, name);
  if (word == "rm" || word == "remove") return remove(*connection, target);
  // Both words run the same steps; the daemon gets the same request for a first install and for an
  // update.
  if (word == "install" || word == "update") return install(*connection, target);
  return Error("unknown action: " + word + " (use add, rm, install or update)");
}

Status machines_command(const Context& context, const cmd::Machines& command) {
  return machines(context.program, command.action, command.target, command.name);
}

}  // namespace cli
