/*
 * Carries this machine's single request to join an account from the first POST to the final
 * answer. start sends a commitment and stores the attempt; on_request then takes each newer
 * version of the request, moves the shown step, reveals the nonce after a claim and adds the
 * account's machines on approval. What the functions share sits in one Record behind a mutex that
 * is not recursive, so they copy what they need under the lock and release it before calling the
 * cloud or announce, which locks it again through view_message.
 */
#include "cli/daemon/cloud/join/join.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/cloud/clients/approval.h"
#include "cli/daemon/cloud/clients/table.h"
#include "cli/daemon/cloud/directory/directory.h"
#include "cli/daemon/machines/machines.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/proto/server_msg.h"
#include "net/identity.h"

namespace join {
namespace {

using cloud::ClientRequestState;

struct JoinAttempt {
  cloud::ClientRequest request;
  std::string nonce;
  std::optional<std::string> error;
  proto::JoinStep step;
  bool revealing = false;  // a reveal is in flight or done
};

struct Record {
  std::mutex mu;
  std::optional<JoinAttempt> attempt;  // guarded by mu
  cloud::DirectoryCall call;           // guarded by mu
  std::function<Status(const std::string&, const std::string&)> add;  // guarded by mu
};

Record& record() {
  static Record r;
  return r;
}

cloud::CloudResult<std::string> call(std::string_view method, std::string_view path,
                                     const nlohmann::ordered_json* body = nullptr) {
  cloud::DirectoryCall seam;
  {
    std::lock_guard<std::mutex> lock(record().mu);
    // The seam is copied out and run after the lock is released: a seam that calls back into this
    // namespace would otherwise wait on a mutex its own thread holds.
    seam = record().call;
  }
  if (seam) return seam(method, path, body);
  return cloud::call(method, path, body);
}

Status add_machine(const vorod::StateHandle& daemon, const std::string& name, const std::string& key) {
  std::function<Status(const std::string&, const std::string&)> seam;
  {
    std::lock_guard<std::mutex> lock(record().mu);
    seam = record().add;
  }
  if (seam) return seam(name, key);
  if (!daemon) return Error("no daemon");
  return machines::add_by_key(*daemon, daemon, name, key);
}

bool is_open(ClientRequestState s) {
  return s == ClientRequestState::Waiting || s == ClientRequestState::Claimed || s == ClientRequestState::Revealed;
}

void broadcast_error(const vorod::StateHandle& daemon, std::string text) {
  if (daemon) vorod::broadcast(*daemon, proto::ServerMsg::Error{std::move(text)}, true);
}

// The fleet's new machines once the account let this one in.
void add_account_machines(const vorod::StateHandle& daemon) {
  Result<std::string> here = net::machine_id();
  std::optional<std::vector<account::Machine>> listed = directory::refresh(daemon);
  if (!listed) {
    set_error(daemon, i18n::tr("Approved, but Voro Cloud's list of machines could not be read. Open Machines again "
                               "in a moment."));
    return;
  }
  for (const account::Machine& m : *listed) {
    if (m.platform == account::MachinePlatform::Phone || (here && m.endpoint == *here)) continue;
    // A machine that cannot be added is logged and the loop goes on, so it does not cost the
    // others.
    if (Status added = add_machine(daemon, m.name, m.endpoint); !added) {
      vorod::log("fleet join: " + m.name + " (" + m.endpoint + "): " + added.error().text());
    }
  }
  vorod::log("let into the account's fleet; its machines were added");
}

}  // namespace

// Lets on_request tell an outdated version from a new one. The final states share rank 3, and
// equal ranks do not count as older.
int rank(ClientRequestState state) {
  switch (state) {
    case ClientRequestState::Waiting: return 0;
    case ClientRequestState::Claimed: return 1;
    case ClientRequestState::Revealed: return 2;
    default: return 3;
  }
}

void start(const vorod::StateHandle& daemon) {
  Result<std::string> key = net::machine_id();
  // Without a key no nonce is made; the key's error takes its place, so one test below covers both
  // failures.
  Result<std::string> nonce = key ? approval::new_nonce() : Result<std::string>(key.error());
  if (!key || !nonce) {
    {
      std::lock_guard<std::mutex> lock(record().mu);
      record().attempt.reset();
    }
    broadcast_error(daemon, i18n::tr("This computer doesn't have its network key yet."));
    return;
  }
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["endpoint"] = *key;
  // Only the commitment leaves now. It ties the key to the nonce before the nonce is disclosed,
  // which happens in on_request after a claim.
  body["commit"] = approval::commitment(*key, *nonce);
  cloud::CloudResult<std::string> sent = call("POST", "/v1/clients/requests", &body);
  std::optional<cloud::CloudError> failed;
  if (auto* e = std::get_if<cloud::CloudError>(&sent)) {
    failed = *e;
  } else {
    cloud::CloudResult<cloud::ClientRequest> read = cloud::parse_answer<cloud::ClientRequest>(std::get<std::string>(sent));
    auto* request = std::get_if<cloud::ClientRequest>(&read);
    // The id goes into later request paths: only a UUID is taken.
    if (request != nullptr && !clients::is_request_id(request->id)) {
      read = cloud::CloudError::transport(cloud::unexpected_answer("the request id is not a UUID"));
      // Assigning to read destroyed the ClientRequest this pointed at, so the pointer must be
      // cleared before the next test.
      request = nullptr;
    }
    if (request != nullptr) {
      vorod::log("asked the account to reach its machines (" + request->id + ")");
      {
        std::lock_guard<std::mutex> lock(record().mu);
        // A whole new attempt replaces the old one, so its error and its revealing flag do not
        // carry over. The log line above reads the id before the request is moved away.
        record().attempt = JoinAttempt{std::move(*request), std::move(*nonce), std::nullopt,
                                       proto::JoinStep::Waiting{}, false};
      }
      announce(daemon);
      return;
    }
    failed = std::get<cloud::CloudError>(read);
  }
  {
    std::lock_guard<std::mutex> lock(record().mu);
    record().attempt.reset();
  }
  broadcast_error(daemon, failed->fmt());
  announce(daemon);
}

void cancel(const vorod::StateHandle& daemon) {
  std::optional<JoinAttempt> taken;
  {
    std::lock_guard<std::mutex> lock(record().mu);
    taken = std::move(record().attempt);
    // Moving from an optional leaves it engaged with a moved-from value; the reset is what makes
    // the attempt disappear.
    record().attempt.reset();
  }
  // A request in a final state has nothing left to withdraw. A failed DELETE is only logged, as
  // the attempt is already gone here.
  if (taken && is_open(taken->request.state)) {
    const std::string& id = taken->request.id;
    cloud::CloudResult<std::string> deleted = call("DELETE", "/v1/clients/requests/" + id);
    if (auto* e = std::get_if<cloud::CloudError>(&deleted)) vorod::log("fleet join " + id + ": " + e->debug());
  }
  announce(daemon);
}

void clear(const vorod::StateHandle& daemon) {
  bool had = false;
  {
    std::lock_guard<std::mutex> lock(record().mu);
    had = record().attempt.has_value();
    record().attempt.reset();
  }
  if (had) announce(daemon);
}

void on_request(const vorod::StateHandle& daemon, const cloud::ClientRequest& request) {
  std::optional<std::pair<std::string, std::string>> reveal;  // (id, nonce)
  bool approved_now = false;
  {
    std::lock_guard<std::mutex> lock(record().mu);
    std::optional<JoinAttempt>& a = record().attempt;
    // Guards against versions that arrive out of order: with Revealed (2) stored, a late Claimed
    // (1) is dropped, while another Revealed passes and may bring the approver's nonce that the
    // first one lacked.
    if (!a || a->request.id != request.id || rank(request.state) < rank(a->request.state)) return;
    switch (request.state) {
      case ClientRequestState::Waiting: a->step = proto::JoinStep::Waiting{}; break;
      case ClientRequestState::Claimed:
        a->step = proto::JoinStep::Verifying{};
        if (!a->revealing) {
          // Set under the lock, so of several threads handling the same claim only one sends the
          // nonce. A failed reveal clears it again, and a later Claimed version can retry.
          a->revealing = true;
          reveal.emplace(request.id, a->nonce);
        }
        break;
      case ClientRequestState::Revealed:
        // The code to compare needs the approver and a well-formed nonce from it; a Revealed
        // version without them leaves the step at Verifying.
        if (request.approver && request.approver_nonce && approval::is_nonce(*request.approver_nonce)) {
          a->step = proto::JoinStep::Compare{
              approval::short_code(request.endpoint, *request.approver, a->nonce, *request.approver_nonce),
              request.approver_name.value_or("")};
        } else {
          a->step = proto::JoinStep::Verifying{};
        }
        break;
      case ClientRequestState::Approved: a->step = proto::JoinStep::Approved{}; break;
      case ClientRequestState::Denied: a->step = proto::JoinStep::Denied{}; break;
      case ClientRequestState::Cancelled: a->step = proto::JoinStep::Expired{}; break;
    }
    // Compared before the stored request is overwritten: Revealed to Approved gives true, a
    // repeated Approved gives false, so the machines are added on the change and not on each
    // repeat.
    approved_now = request.state == ClientRequestState::Approved && a->request.state != ClientRequestState::Approved;
    a->request = request;
  }
  announce(daemon);
  if (reveal) {
    const auto& [id, nonce] = *reveal;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["nonce"] = nonce;
    cloud::CloudResult<std::string> sent = call("POST", "/v1/clients/requests/" + id + "/reveal", &body);
    std::optional<cloud::CloudError> failed;
    if (auto* e = std::get_if<cloud::CloudError>(&sent)) {
      failed = *e;
    } else {
      cloud::CloudResult<cloud::ClientRequest> read =
          cloud::parse_answer<cloud::ClientRequest>(std::get<std::string>(sent));
      if (auto* revealed = std::get_if<cloud::ClientRequest>(&read)) {
        // The answer is applied like any other version, by a nested call that takes the lock anew.
        // It does not send the nonce again, because revealing is still set.
        on_request(daemon, *revealed);
      } else {
        failed = std::get<cloud::CloudError>(read);
      }
    }
    if (failed) {
      vorod::log("fleet join " + id + ": " + failed->debug());
      {
        std::lock_guard<std::mutex> lock(record().mu);
        if (record().attempt) record().attempt->revealing = false;
      }
      set_error(daemon, i18n::tr("Voro Cloud did not take this computer's part of the code. Try again."));
    }
  }
  // Done last and outside the lock, because add_machine and set_error each take the mutex.
  if (approved_now) add_account_machines(daemon);
}

std::optional<std::string> active_request_id() {
  std::lock_guard<std::mutex> lock(record().mu);
  if (!record().attempt || !is_open(record().attempt->request.state)) return std::nullopt;
  return record().attempt->request.id;
}

void set_error(const vorod::StateHandle& daemon, std::string text) {
  {
    std::lock_guard<std::mutex> lock(record().mu);
    // Without an attempt the text is dropped, though the announcement still goes out.
    if (record().attempt) record().attempt->error = std::move(text);
  }
  announce(daemon);
}

std::optional<proto::FleetJoinView> view_message() {
  std::lock_guard<std::mutex> lock(record().mu);
  if (!record().attempt) return std::nullopt;
  return proto::FleetJoinView{record().attempt->step, record().attempt->error};
}

void announce(const vorod::StateHandle& daemon) {
  if (daemon) vorod::broadcast(*daemon, proto::ServerMsg::FleetJoin{view_message()}, true);
}

void set_call(cloud::DirectoryCall seam) {
  std::lock_guard<std::mutex> lock(record().mu);
  record().call = std::move(seam);
}

void set_machine_adder(std::function<Status(const std::string& name, const std::string& key)> add) {
  std::lock_guard<std::mutex> lock(record().mu);
  record().add = std::move(add);
}

std::optional<std::string> nonce_for_tests() {
  std::lock_guard<std::mutex> lock(record().mu);
  if (!record().attempt) return std::nullopt;
  return record().attempt->nonce;
}

}  // namespace join
