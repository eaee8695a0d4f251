// cli/daemon/cloud/join/join.h: this machine asking to be let into the cloud
// account's fleet. There is at most one attempt, in memory only: the latest
// version of its request, this machine's nonce, the step shown to the apps
// and an error. The step follows the request's state by rank (waiting,
// claimed, revealed, then approved, denied or cancelled) and never goes
// back; a claim makes this machine reveal its nonce once, and the approval
// adds the account's other machines to the fleet by key.
//
// The attempt has its own mutex, never held during a cloud call, a broadcast
// or a call into another module; on_request may run on many threads at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/cloud/phones.h"
#include "cli/daemon/runtime/state.h"
#include "core/cloud/records.h"
#include "core/proto/approvals.h"
#include "core/result.h"

namespace join {

// Asks the account to let this machine in (POST /v1/clients/requests with
// its key and the commitment to a fresh nonce); replaces an older attempt.
// Failures are broadcast as an Error event and leave no attempt.
void start(const vorod::StateHandle& daemon);
// Drops the attempt; a request still open at the cloud is deleted there.
void cancel(const vorod::StateHandle& daemon);
// Drops the attempt without a word to the cloud (the session ended).
void clear(const vorod::StateHandle& daemon);
// Applies a new version of this machine's own request.
void on_request(const vorod::StateHandle& daemon, const cloud::ClientRequest& request);
// The attempt's request id while it is waiting, claimed or revealed.
std::optional<std::string> active_request_id();
// Sets the attempt's error (when there is one) and announces.
void set_error(const vorod::StateHandle& daemon, std::string text);
// The view the apps get; none without an attempt.
std::optional<proto::FleetJoinView> view_message();
// Broadcasts FleetJoin to the followers.
void announce(const vorod::StateHandle& daemon);

// The rank of a request state: 0 waiting, 1 claimed, 2 revealed, 3 final.
int rank(cloud::ClientRequestState state);

// Seams for tests: the cloud call (cloud::call unless set) and the adding of
// a machine by key (machines::add_by_key with the daemon unless set); none
// puts the default back. The nonce of the attempt, for a test that plays the
// approver.
void set_call(cloud::DirectoryCall call);
void set_machine_adder(std::function<Status(const std::string& name, const std::string& key)> add);
std::optional<std::string> nonce_for_tests();

}  // namespace join
