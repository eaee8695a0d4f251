/*
 * Registers this machine, then the fleet's machines, then the paired phones in the account's
 * directory, over and over on one thread. The directory is read between the first two steps
 * because its platform entries decide which fleet machines to leave alone.
 */
#include "cli/daemon/cloud/account/presence.h"

#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/cloud/directory/directory.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/cloud/phones.h"
#include "core/cloud/entry.h"
#include "core/machines/list.h"
#include "net/identity.h"
#include "net/peers.h"

namespace cloud {

nlohmann::ordered_json directory_entry(const std::string& endpoint, const std::string& name) {
  nlohmann::ordered_json entry = machine_entry(endpoint, name);
  // The fleet's machines are registered as Linux whatever runs here.
  entry["platform"] = "linux";
  return entry;
}

void sync_phone(const std::string& endpoint, const std::string& name) {
  sync_phones([](std::string_view method, std::string_view path,
                 const nlohmann::ordered_json* body) { return call(method, path, body); },
              endpoint, name);
}

void presence_pass(const vorod::StateHandle& daemon) {
  if (account_snapshot().state != CloudState::SignedIn) return;
  Result<net::MachineKey> key = net::machine_key();
  if (!key) return;
  Result<std::string> identity = net::public_id(*key);
  if (!identity) return;
  const nlohmann::ordered_json here = directory_entry(*identity, net::machine_name());
  CloudResult<std::string> registered = call("POST", "/v1/machines", &here);
  // A failed registration does not end the pass; the directory, fleet and phones are still tried.
  if (auto* e = std::get_if<CloudError>(&registered)) vorod::log("presence in Voro Cloud: " + e->fmt());
  // Without a listing there is no telling which machines are Macs, so the fleet step is skipped
  // and the phones still follow.
  if (std::optional<std::vector<account::Machine>> listed = directory::refresh(daemon)) {
    for (const machines::Machine& m : machines::load_machines()) {
      if (!m.endpoint) continue;
      bool mac = false;
      for (const account::Machine& entry : *listed) {
        // A machine missing from the listing counts as not a Mac, so it is registered below as
        // Linux.
        mac = mac || (entry.endpoint == *m.endpoint && entry.platform == account::MachinePlatform::Mac);
      }
      if (mac) continue;
      const nlohmann::ordered_json body = directory_entry(*m.endpoint, m.name);
      CloudResult<std::string> sent = call("POST", "/v1/machines", &body);
      if (auto* e = std::get_if<CloudError>(&sent)) vorod::log(m.name + " in the directory: " + e->fmt());
    }
  }
  for (const net::Peer& peer : net::read_peers()) {
    if (peer.kind == net::PeerKind::phone) sync_phone(peer.endpoint, peer.name);
  }
}

void presence_loop(const vorod::StateHandle& daemon, const std::function<bool(std::uint64_t seconds)>& wait) {
  // The first wait is separate, so a false answer here ends the loop before any pass has run.
  if (!wait(kPresenceFirstSeconds)) return;
  for (;;) {
    presence_pass(daemon);
    if (!wait(kPresencePeriodSeconds)) return;
  }
}

}  // namespace cloud
