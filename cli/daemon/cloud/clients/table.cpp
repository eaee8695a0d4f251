/*
 * Keeps the requests of other devices in one in-memory map and turns them into what the apps show.
 * Versions from the cloud enter through accept_request, which sends this machine's own request to
 * the join and merges the rest by state. approval_view then derives the step from the request's
 * state, its approver and the nonce this machine holds, and announce broadcasts the result. The
 * functions that change entries do not announce by themselves, except refresh_request, so callers
 * do it after their last change. Each table function takes the mutex itself, so none may be called
 * while it is held.
 */
#include "cli/daemon/cloud/clients/table.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/cloud/clients/approval.h"
#include "cli/daemon/cloud/join/join.h"
#include "cli/daemon/cloud/phones.h"
#include "cli/daemon/phones/message.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/proto/ids.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "net/identity.h"
#include "net/peers.h"

namespace clients {
namespace {

using cloud::ClientRequestState;

struct Table {
  std::mutex mu;
  std::map<std::string, PendingApproval> entries;  // guarded by mu
};

// Built on first use, which C++ makes thread-safe for a local static.
Table& table() {
  static Table t;
  return t;
}

// States after which there is nothing left to decide: accept_request erases the entry instead of
// storing them.
bool is_final(ClientRequestState s) {
  return s == ClientRequestState::Approved || s == ClientRequestState::Denied || s == ClientRequestState::Cancelled;
}

// None when the key cannot be read; approval_view then treats no request as claimed by this
// machine.
std::optional<std::string> here_key() {
  Result<std::string> id = net::machine_id();
  if (!id) return std::nullopt;
  return *id;
}

std::int64_t now_ms() { return static_cast<std::int64_t>(times::now_ms()); }

}  // namespace

void accept_request(const vorod::StateHandle& daemon, const cloud::ClientRequest& request) {
  // Settled before the lock is taken, so the key is read and the join runs without the table's
  // mutex.
  if (std::optional<std::string> here = here_key(); here && *here == request.endpoint) {
    join::on_request(daemon, request);
    return;
  }
  std::lock_guard<std::mutex> lock(table().mu);
  auto& entries = table().entries;
  // Comes before the rank comparison, so a final version removes the entry whatever state is
  // stored.
  if (is_final(request.state)) {
    entries.erase(request.id);
    return;
  }
  auto found = entries.find(request.id);
  if (found != entries.end()) {
    // A request only moves forward at the cloud: an older version that
    // arrives late (a claim's answer after the fetch of the reveal) is
    // not taken.
    if (join::rank(request.state) < join::rank(found->second.request.state)) return;
    // An equal rank passes the test above, so a refetch in the same state still updates the other
    // fields.
    found->second.request = request;
  } else {
    entries.emplace(request.id, PendingApproval{request, std::nullopt, std::nullopt});
  }
}

// Depends only on its arguments and code_for_request. For example, a Revealed request with our key
// as approver and our nonce kept gives Compare while its code is valid; the same entry past its
// expiry gives Verifying.
proto::ClientApproval approval_view(const PendingApproval& entry, const std::optional<std::string>& here,
                                    std::int64_t now_ms) {
  const cloud::ClientRequest& r = entry.request;
  proto::ClientApproval view;
  view.id = r.id;
  view.name = r.name;
  view.country = r.country;
  // The view's field is unsigned: without the test, -1 would become 18446744073709551615.
  view.created_at = r.created_at < 0 ? 0 : static_cast<std::uint64_t>(r.created_at);
  view.error = entry.error;
  view.mac = r.kind == cloud::ClientRequestKind::Mac;
  // Needs both keys present and equal; a request without an approver is not ours.
  const bool ours = r.approver && here && *r.approver == *here;
  if (!ours) {
    if (r.state == ClientRequestState::Waiting) {
      view.step = proto::ApprovalStep::Waiting{};
    } else {
      view.step = proto::ApprovalStep::Elsewhere{};
    }
  } else if (r.state == ClientRequestState::Waiting) {
    view.step = proto::ApprovalStep::Waiting{};
  } else if (!entry.nonce) {
    // The cloud names this machine, but the nonce is not here, as after a daemon restart, since
    // the table lives in memory only. Without it no code can be checked, so the request is shown
    // like one claimed by another device.
    view.step = proto::ApprovalStep::Elsewhere{};
  } else if (std::optional<std::string> code = r.state == ClientRequestState::Revealed
                                                   ? approval::code_for_request(entry, now_ms)
                                                   : std::nullopt) {
    view.step = proto::ApprovalStep::Compare{std::move(*code)};
  } else {
    // Either the request is not Revealed yet, or it is and the check gave no code.
    view.step = proto::ApprovalStep::Verifying{};
  }
  return view;
}

std::vector<proto::ClientApproval> approvals_message() {
  // Key and clock are read once, before the lock, so the views share the same moment.
  const std::optional<std::string> here = here_key();
  const std::int64_t now = now_ms();
  std::lock_guard<std::mutex> lock(table().mu);
  std::vector<proto::ClientApproval> out;
  out.reserve(table().entries.size());
  for (const auto& [id, entry] : table().entries) out.push_back(approval_view(entry, here, now));
  return out;
}

void announce(const vorod::StateHandle& daemon) {
  if (!daemon) return;
  // The list is built first and the mutex released with it; the broadcast runs unlocked.
  vorod::broadcast(*daemon, proto::ServerMsg::ClientApprovals{approvals_message()}, true);
}

std::optional<PendingApproval> find(const std::string& id) {
  std::lock_guard<std::mutex> lock(table().mu);
  auto found = table().entries.find(id);
  if (found == table().entries.end()) return std::nullopt;
  // A copy, because another thread may erase the entry as soon as the lock is gone.
  return found->second;
}

void set_error(const std::string& id, std::string text) {
  std::lock_guard<std::mutex> lock(table().mu);
  // An entry removed during a cloud call is not made again just to carry an error.
  if (auto found = table().entries.find(id); found != table().entries.end()) found->second.error = std::move(text);
}

void set_claimed(const std::string& id, std::string nonce) {
  std::lock_guard<std::mutex> lock(table().mu);
  if (auto found = table().entries.find(id); found != table().entries.end()) {
    found->second.nonce = std::move(nonce);
    found->second.error.reset();
  }
}

std::optional<PendingApproval> remove_request(const std::string& id) {
  std::lock_guard<std::mutex> lock(table().mu);
  auto found = table().entries.find(id);
  if (found == table().entries.end()) return std::nullopt;
  // Moved out before the erase, which destroys the stored entry.
  PendingApproval out = std::move(found->second);
  table().entries.erase(found);
  return out;
}

// An empty `ids` empties the table.
void keep_only(const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> lock(table().mu);
  std::erase_if(table().entries,
                [&](const auto& entry) { return std::find(ids.begin(), ids.end(), entry.first) == ids.end(); });
}

void reset_for_tests() {
  std::lock_guard<std::mutex> lock(table().mu);
  table().entries.clear();
}

// The length test admits only the form of 32 digits and 4 hyphens, whatever other spellings the
// parser may take.
bool is_request_id(const std::string& id) { return proto::Uuid::parse(id).has_value() && id.size() == 36; }

void refresh_request(const vorod::StateHandle& daemon, const std::string& id) {
  if (!is_request_id(id)) return;
  cloud::CloudResult<cloud::ClientRequest> got = cloud::call_as<cloud::ClientRequest>("GET", "/v1/clients/requests/" + id);
  if (auto* request = std::get_if<cloud::ClientRequest>(&got)) {
    accept_request(daemon, *request);
  } else {
    vorod::log("client approval " + id + ": " + std::get<cloud::CloudError>(got).debug());
    // Applies to any failure, not only to an unknown id; refresh_requests adds the entry again
    // when the cloud still lists it.
    remove_request(id);
  }
  announce(daemon);
}

void forget_revoked_phone(const vorod::StateHandle& daemon, const std::string& endpoint) {
  if (!approval::is_nonce(endpoint)) return;  // the same form: 64 lower-case hexadecimal digits
  const std::vector<net::Peer> peers = net::read_peers();
  // The kind must match too: a revoked endpoint paired as a computer is left alone here.
  const bool paired = std::any_of(peers.begin(), peers.end(), [&](const net::Peer& p) {
    return p.endpoint == endpoint && p.kind == net::PeerKind::phone;
  });
  if (!paired) return;
  std::optional<std::string> error;
  if (Result<bool> forgotten = vorod::forget_client(endpoint); !forgotten) {
    vorod::log("client " + endpoint + ": " + forgotten.error().text());
    error = forgotten.error().text();
  }
  // Sent after a failure as well, with its text, so the apps can show why the phone is still
  // there.
  if (daemon) vorod::broadcast(*daemon, vorod::phones_message(false, std::move(error)), true);
}

}  // namespace clients
