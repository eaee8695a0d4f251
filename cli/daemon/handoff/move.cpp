// A move between this daemon and another machine's, over that machine's
// forwarded socket as an ordinary client. The side that has the session
// packs it; the other side unpacks; the old session is stopped and renamed,
// never removed.
#include <chrono>

#include "cli/daemon/handoff/handoff.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_ops.h"
#include "cli/daemon/session/session_run.h"
#include "core/client.h"
#include "core/i18n.h"
#include "core/machines/list.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod::handoff {
namespace {

namespace fs = std::filesystem;
using i18n::tr;
using Landed = std::pair<proto::SessionId, fs::path>;

constexpr auto kConnectWait = std::chrono::seconds(20);

// Waits for `Unpacked`: the new session and its folder, or the other side's sentence.
Result<Landed> send_package(client::Connection& other, ::handoff::Package package,
                            const std::optional<fs::path>& path) {
  Result<proto::Outcome<Landed>> reply = other.request<proto::Outcome<Landed>>(
      proto::ClientMsg::UnpackSession{std::move(package), path},
      [](proto::ServerMsg& msg) -> std::optional<proto::Outcome<Landed>> {
        if (auto* u = msg.get_if<proto::ServerMsg::Unpacked>()) return std::move(u->result);
        return std::nullopt;
      });
  if (!reply) return std::move(reply).error();
  if (!reply->ok()) return Error(reply->error());
  return reply->value();
}

Result<::handoff::Package> fetch_package(client::Connection& other, const proto::SessionId& id) {
  Result<proto::Outcome<::handoff::Package>> reply = other.request<proto::Outcome<::handoff::Package>>(
      proto::ClientMsg::PackSession{id}, [&](proto::ServerMsg& msg) -> std::optional<proto::Outcome<::handoff::Package>> {
        if (auto* p = msg.get_if<proto::ServerMsg::Packed>(); p && p->id == id) return std::move(p->result);
        return std::nullopt;
      });
  if (!reply) return std::move(reply).error();
  if (!reply->ok()) return Error(reply->error());
  return std::move(reply->value());
}

// The local session went on elsewhere: its agent stops, its name says where.
void retire_local(const StateHandle& state, const proto::SessionId& id, const std::string& name) {
  SessionHandle s = session(*state, id);
  if (!s) return;
  if (s->info().pid) begin_stop(s);
  rename(s, *state, name);
}

}  // namespace

Result<std::string> continue_on_machine(const StateHandle& state, const proto::SessionId& id,
                                        std::string_view machine, const std::optional<fs::path>& path, bool back) {
  const std::vector<machines::Machine> fleet = machines::load_machines();
  const machines::Machine* known = machines::find(fleet, machine);
  if (known == nullptr) return Error(tr("no machine %{machine}", {{"machine", machine}}));
  const std::string name = known->name;
  // The link keeper keeps the machine's socket under its id; its name is
  // for the user's texts.
  Result<client::Connection> other =
      client::Connection::open_at(paths::remote_machine(known->id), proto::ClientKind::Cli, kConnectWait);
  if (!other) {
    return std::move(other).error().context(tr("the machine %{machine} is not connected", {{"machine", name}}));
  }

  if (!back) {
    Result<::handoff::Package> package = pack(state, id);
    if (!package) return std::move(package).error();
    const std::string carried = package->name;
    const std::size_t kb = package->bundle.size() / 1024;
    Result<Landed> landed = send_package(*other, std::move(*package), path);
    if (!landed) return std::move(landed).error();
    retire_local(state, id, tr("%{name} → continued on %{machine}", {{"name", carried}, {"machine", name}}));
    log(carried + " went to " + name + " (" + std::to_string(kb) + " KB of git)");
    return tr("%{name} continues on %{machine}, in %{path} (session %{session})",
              {{"name", carried},
               {"machine", name},
               {"path", paths::tildify(landed->second)},
               {"session", landed->first.short_id()}});
  }

  Result<::handoff::Package> package = fetch_package(*other, id);
  if (!package) return std::move(package).error();
  Result<Landed> landed = unpack(state, *package, path);
  if (!landed) return std::move(landed).error();
  // Fire and forget: the move has succeeded whatever the other side does now.
  (void)other->send(proto::ClientMsg::Kill{id});
  (void)other->send(proto::ClientMsg::Rename{id, tr("%{name} → back on the Mac", {{"name", package->name}})});
  log(package->name + " came back from " + name);
  return tr("%{name} continues here in %{path} (session %{session})",
            {{"name", package->name}, {"path", paths::tildify(landed->second)}, {"session", landed->first.short_id()}});
}

}  // namespace vorod::handoff
