#include "cli/net.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/grammar/commands.h"
#include "cli/words.h"
#include "core/i18n.h"
#include "net/identity.h"
#include "net/node/node.h"
#include "net/peers.h"

namespace cli {
namespace {

using i18n::tr;

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string_view shown_kind(::net::PeerKind kind) {
  switch (kind) {
    case ::net::PeerKind::device: return "computer";
    case ::net::PeerKind::machine: return "machine";
    case ::net::PeerKind::phone: return "phone";
  }
  return "";
}

Status show_id() {
  Result<std::string> id = ::net::machine_id();
  if (!id) return std::move(id).error();
  print(*id + "\n");
  return {};
}

Status show_peers() {
  const std::vector<::net::Peer> peers = ::net::read_peers();
  if (peers.empty()) {
    print(tr("nobody paired yet; `voro host invite` generates an invite") + "\n");
    return {};
  }
  std::string out;
  for (const ::net::Peer& p : peers) {
    out += words::pad_right(p.name, 24) + " " + words::pad_right(std::string(shown_kind(p.kind)), 10) + " " +
           words::pad_right(p.full ? "full" : "limited", 9) + " " + p.endpoint + "\n";
  }
  print(out);
  return {};
}

Status allow(const cmd::Net& c) {
  if (!c.target) return Error(tr("missing the key (the output of `voro net id` on the other end)"));
  const ::net::PeerKind kind = c.limited ? ::net::PeerKind::machine : ::net::PeerKind::device;
  VORO_TRY_STATUS(::net::add_peer(*c.target, c.name.value_or("unnamed"), kind, !c.limited));
  const std::string who = c.name.value_or(*c.target);
  print((c.limited ? tr("%{who} can connect, within the stations' policies", {{"who", who}})
                   : tr("%{who} can connect", {{"who", who}})) +
        "\n");
  return {};
}

Status remove(const cmd::Net& c) {
  if (!c.target) return Error(tr("missing the key or name"));
  Result<bool> removed = ::net::forget_peer(*c.target);
  if (!removed) return std::move(removed).error();
  print((*removed ? tr("%{who} can no longer connect here", {{"who", *c.target}})
                  : tr("%{who} was not on the list", {{"who", *c.target}})) +
        "\n");
  return {};
}

}  // namespace

Status net(const Context&, const cmd::Net& command) {
  const std::string action = command.action.value_or("id");
  if (action == "id") return show_id();
  if (action == "peers") return show_peers();
  if (action == "allow") return allow(command);
  if (action == "rm" || action == "remove") return remove(command);
  if (action == "serve") return ::net::run();
  return Error(tr("unknown action: %{action} (use id, peers, allow or remove)", {{"action", action}}));
}

}  // namespace cli
