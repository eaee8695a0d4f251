// The requests on the fleet's machines: the list, adding by SSH destination,
// invite or key, removing, installing, the SSH configuration's hosts, a
// machine's port opened here and this machine's figures.
#include "cli/daemon/machines/machines.h"
#include "cli/daemon/machines/port.h"
#include "cli/daemon/machines/stats.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

Status answer_list(const RequestContext& r, const Status& done) {
  if (!done) {
    reply(r.reply, ServerMsg::Error{done.error().text()});
    return {};
  }
  reply(r.reply, ServerMsg::Machines{machines::current()});
  return {};
}

}  // namespace

std::optional<Status> dispatch_machines(const RequestContext& r, const ClientMsg& msg) {
  if (msg.is<ClientMsg::ListMachines>()) return answer_list(r, {});
  if (const auto* m = msg.get_if<ClientMsg::AddMachine>()) {
    return answer_list(r, machines::add(*r.state, r.state, m->target, m->name));
  }
  if (const auto* m = msg.get_if<ClientMsg::FleetOp139>()) {
    return answer_list(r, machines::add_by_key(*r.state, r.state, m->name, m->key));
  }
  if (const auto* m = msg.get_if<ClientMsg::RemoveMachine>()) {
    machines::remove(*r.state, m->machine);
    return Status{};
  }
  if (const auto* m = msg.get_if<ClientMsg::InstallMachine>()) {
    if (Status started = machines::start_install(r.state, m->machine); !started) {
      reply(r.reply, ServerMsg::Error{started.error().text()});
    }
    return Status{};
  }
  if (msg.is<ClientMsg::ListSshHosts>()) {
    reply(r.reply, ServerMsg::SshHosts{machines::ssh_hosts()});
    return Status{};
  }
  if (const auto* m = msg.get_if<ClientMsg::OpenPort>()) {
    // Answered on this thread once the forward works or has failed.
    Result<std::uint16_t> local = machines::open_port(m->machine, m->port);
    auto result = local ? proto::Outcome<std::uint16_t>::success(*local)
                        : proto::Outcome<std::uint16_t>::failure(local.error().text());
    reply(r.reply, ServerMsg::MachinePort{m->machine, m->port, std::move(result)});
    return Status{};
  }
  if (msg.is<ClientMsg::GetStats>()) {
    reply(r.reply, ServerMsg::Stats{machines::stats(*r.state)});
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
