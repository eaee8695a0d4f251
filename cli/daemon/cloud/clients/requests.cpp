// The work that moves other devices' requests through the table: each piece
// runs on its own "client-approvals" thread and broadcasts the table when
// it is done; the table's lock is never held across a cloud call.
#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/cloud/clients/approval.h"
#include "cli/daemon/cloud/clients/table.h"
#include "cli/daemon/cloud/directory/directory.h"
#include "cli/daemon/cloud/join/join.h"
#include "cli/daemon/cloud/phones.h"
#include "cli/daemon/phones/registry.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/times.h"
#include "net/identity.h"
#include "net/peers.h"

namespace clients {
namespace {

// The name this machine sends with a claim: the one in the cached directory entry that has its
// key, else net::machine_name(). snapshot() hands out a copy, so the directory's lock is not held
// during the search. With nothing cached yet, the fallback is used.
std::string this_machine_name(const std::string& key) {
  if (std::optional<std::vector<account::Machine>> listed = directory::snapshot()) {
    for (const account::Machine& m : *listed) {
      if (m.endpoint == key) return m.name;
    }
  }
  return net::machine_name();
}

}  // namespace

// Brings the table in line with one answer of the cloud. Signed out or on a failed call it returns
// before anything is changed or announced, so the entries already shown stay.
void refresh_requests(const vorod::StateHandle& daemon) {
  if (!cloud::is_signed_in()) return;
  cloud::CloudResult<cloud::ClientRequestList> got =
      cloud::call_as<cloud::ClientRequestList>("GET", "/v1/clients/requests");
  if (auto* e = std::get_if<cloud::CloudError>(&got)) {
    vorod::log("client approvals: " + e->debug());
    return;
  }
  const std::vector<cloud::ClientRequest>& list = std::get<cloud::ClientRequestList>(got).requests;
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (const cloud::ClientRequest& r : list) ids.push_back(r.id);
  // Drops what the cloud no longer lists before the merge below. Entries that survive keep their
  // nonce and error, which a cleared and refilled table would lose.
  keep_only(ids);
  // This machine's own join request may be absent from the list, and then the loop below has no
  // version of it to hand to the join. It is fetched by its id instead, and accept_request routes
  // the answer there.
  if (std::optional<std::string> own = join::active_request_id();
      own && std::find(ids.begin(), ids.end(), *own) == ids.end()) {
    refresh_request(daemon, *own);
  }
  for (const cloud::ClientRequest& r : list) accept_request(daemon, r);
  announce(daemon);
}

// Sends the claim and, when the answer reads as a request, stores the nonce that was sent;
// code_for_request later needs that nonce. Each path ends in an announce, so the apps get the
// table again after a refusal too.
void claim_request(const vorod::StateHandle& daemon, const std::string& id) {
  if (!is_request_id(id)) {
    vorod::log("client approval: refused a request id that is no UUID");
    announce(daemon);
    return;
  }
  Result<std::string> key = net::machine_id();
  // The nonce is made only when the key was read; otherwise the key's error stands in for it, and
  // one test covers both failures.
  Result<std::string> nonce = key ? approval::new_nonce() : Result<std::string>(key.error());
  if (!key || !nonce) {
    set_error(id, i18n::tr("This computer doesn't have its network key yet."));
    announce(daemon);
    return;
  }
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["approver"] = *key;
  body["approver_name"] = this_machine_name(*key);
  body["nonce"] = *nonce;
  const std::string path = "/v1/clients/requests/" + id + "/claim";
  cloud::CloudResult<std::string> sent = cloud::call("POST", path, &body);
  std::optional<cloud::CloudError> failed;
  if (auto* e = std::get_if<cloud::CloudError>(&sent)) {
    failed = *e;
  } else {
    cloud::CloudResult<cloud::ClientRequest> read = cloud::parse_answer<cloud::ClientRequest>(std::get<std::string>(sent));
    if (auto* request = std::get_if<cloud::ClientRequest>(&read)) {
      // First the request, then the nonce: set_claimed changes only an entry that exists, and
      // accept_request makes the entry when the table has none.
      accept_request(daemon, *request);
      set_claimed(id, std::move(*nonce));
    } else {
      failed = std::get<cloud::CloudError>(read);
    }
  }
  // A refused call and an answer that does not parse end here alike: no nonce is kept, and the
  // user sees one sentence while the log has the detail.
  if (failed) {
    vorod::log("client approval " + id + ": " + failed->debug());
    set_error(id, i18n::tr("Another device is already checking this request, or it expired."));
  }
  announce(daemon);
}

void answer_request(const vorod::StateHandle& daemon, const std::string& id, bool yes) {
  // A copy of the entry, so the decision below rests on one version of the request even if another
  // thread changes or removes the entry during the calls.
  std::optional<PendingApproval> entry = is_request_id(id) ? find(id) : std::nullopt;
  if (!entry) {
    announce(daemon);
    return;
  }
  // Worked out anew with the present time: a code that was on screen does not count once the
  // request has expired.
  const std::optional<std::string> code =
      approval::code_for_request(*entry, static_cast<std::int64_t>(times::now_ms()));
  const cloud::ClientRequest& r = entry->request;
  const bool approve = yes && code.has_value();
  if (approve) {
    const bool mac = r.kind == cloud::ClientRequestKind::Mac;
    // The peer is added before the cloud hears the answer. If that fails, nothing is sent, and the
    // entry stays with its error so that the user can answer again.
    if (Result<void> added = net::add_peer(r.endpoint, r.name, mac ? net::PeerKind::device : net::PeerKind::phone, true);
        !added) {
      set_error(id, i18n::tr("Could not let it in: %{e}", {{"e", added.error().text()}}));
      announce(daemon);
      return;
    }
    if (mac) {
      vorod::log(r.name + " (" + r.endpoint + ") approved as a computer of the fleet");
    } else {
      vorod::log("browser " + r.name + " (" + r.endpoint + ") approved");
      cloud::sync_phones([](std::string_view method, std::string_view path,
                            const nlohmann::ordered_json* body) { return cloud::call(method, path, body); },
                         r.endpoint, r.name);
    }
    phones::start_sync();
  }
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // Carries `approve`, not `yes`: a yes whose code could not be confirmed goes out as false, and
  // no peer was added for it.
  body["approved"] = approve;
  cloud::CloudResult<std::string> sent = cloud::call("POST", "/v1/clients/requests/" + id + "/finish", &body);
  if (auto* e = std::get_if<cloud::CloudError>(&sent)) {
    vorod::log("client approval " + id + ": " + e->debug());
    // The entry is kept so that the answer can be repeated; a repeated yes goes through the code
    // check and add_peer again.
    set_error(id, i18n::tr("Voro Cloud did not confirm the answer. Try again."));
  } else {
    remove_request(id);
  }
  announce(daemon);
}

}  // namespace clients
