// cli/daemon/cloud/clients/table.h: the requests of other devices to join
// the cloud account, as this machine knows them, and the work that moves
// them on (requests.cpp): the refill from the cloud, the fetch of one
// request, the user's claim and answer.
//
// The table maps a request id to the request as the cloud last gave it,
// this machine's claim nonce and an error to show; it lives in memory only
// and is ordered by id. One mutex guards it, held only while entries are
// read or changed: cloud calls, the network key, peer changes and broadcasts
// run without it. Clients see it as ClientApprovals, broadcast to those that
// follow events after every change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/cloud/records.h"
#include "core/proto/approvals.h"

namespace clients {

struct PendingApproval {
  cloud::ClientRequest request;
  std::optional<std::string> nonce;  // this machine's, once its claim was taken
  std::optional<std::string> error;
};

// Routes one version of a request: this machine's own join request goes to
// the join; a final state removes the entry; any other version replaces the
// entry's request (keeping its nonce and error) or makes a new entry.
// Does not announce.
void accept_request(const vorod::StateHandle& daemon, const cloud::ClientRequest& request);
// What the apps see of one entry, given this machine's key (none when it
// cannot be read) and the time.
proto::ClientApproval approval_view(const PendingApproval& entry, const std::optional<std::string>& here,
                                    std::int64_t now_ms);
// Every entry's view, in id order: the ClientApprovals list.
std::vector<proto::ClientApproval> approvals_message();
// Broadcasts ClientApprovals to the followers.
void announce(const vorod::StateHandle& daemon);

// The entry of `id`, copied.
std::optional<PendingApproval> find(const std::string& id);
// Sets the entry's error; nothing when there is no entry.
void set_error(const std::string& id, std::string text);
// The claim taken: the entry keeps `nonce` and loses its error.
void set_claimed(const std::string& id, std::string nonce);
std::optional<PendingApproval> remove_request(const std::string& id);
// Removes every entry whose id is not in `ids`.
void keep_only(const std::vector<std::string>& ids);
void reset_for_tests();

// Whether `id` is a UUID: only such ids are put in a request path.
bool is_request_id(const std::string& id);

// GET /v1/clients/requests/<id>, routed; on failure logged and the entry
// dropped; announced either way. An id that is no UUID does nothing.
void refresh_request(const vorod::StateHandle& daemon, const std::string& id);
// The cloud reports `endpoint` revoked: a paired phone of that endpoint (64
// lower-case hexadecimal digits, nothing else) is forgotten.
void forget_revoked_phone(const vorod::StateHandle& daemon, const std::string& endpoint);

// requests.cpp, each on a "client-approvals" thread:
// the table rebuilt from GET /v1/clients/requests (signed in only);
void refresh_requests(const vorod::StateHandle& daemon);
// the user starts checking `id`: POST .../claim with this machine's nonce;
void claim_request(const vorod::StateHandle& daemon, const std::string& id);
// the user's answer: a yes with a valid code lets the device in as a full
// peer, then POST .../finish; a yes without one goes out as a refusal.
void answer_request(const vorod::StateHandle& daemon, const std::string& id, bool yes);

}  // namespace clients
