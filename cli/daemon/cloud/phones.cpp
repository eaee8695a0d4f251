/*
 * Removes a paired client from this machine, either directly through forget_client or because
 * registering the phone showed that the account no longer has it. sync_phones reaches
 * forget_client only on a NotFound answer; other errors leave the pairing alone. The forget hook
 * is the one piece of shared state here and is copied under its mutex, then run without it.
 */
#include "cli/daemon/cloud/phones.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/phones/registry.h"
#include "cli/daemon/push/store.h"
#include "cli/daemon/runtime/log.h"
#include "core/cloud/entry.h"
#include "net/peers.h"

namespace vorod {
namespace {

struct Hook {
  std::mutex mu;
  std::function<void(const std::string&)> forget;
};

Hook& hook() {
  static Hook h;
  return h;
}

void default_forget(const std::string& endpoint) { push::forget_peer(endpoint); }

}  // namespace

void set_forget_client_hook(std::function<void(const std::string& endpoint)> forget) {
  std::lock_guard<std::mutex> lock(hook().mu);
  hook().forget = std::move(forget);
}

Result<bool> forget_client(const std::string& endpoint) {
  // Looked up before the entry is removed, for the log line; without a matching peer the endpoint
  // itself serves as the name.
  std::string name = endpoint;
  for (const net::Peer& peer : net::read_peers()) {
    if (peer.endpoint == endpoint) name = peer.name;
  }
  Result<bool> removed = net::forget_peer(endpoint);
  if (!removed) return removed.error();
  // No peer removed means no hook, no log line and no sync, so a repeated call does nothing more.
  if (!*removed) return false;
  std::function<void(const std::string&)> forget;
  {
    std::lock_guard<std::mutex> lock(hook().mu);
    forget = hook().forget;
  }
  if (forget) {
    forget(endpoint);
  } else {
    default_forget(endpoint);
  }
  log("client " + name + " removed");
  phones::start_sync();
  return true;
}

}  // namespace vorod

namespace cloud {

void sync_phones(const DirectoryCall& call, const std::string& endpoint, const std::string& name) {
  nlohmann::ordered_json body = machine_entry(endpoint, name);
  body["platform"] = "phone";
  CloudResult<std::string> sent = call("POST", "/v1/machines", &body);
  const auto* e = std::get_if<CloudError>(&sent);
  if (e == nullptr) return;
  if (!e->is(ErrorCode::NotFound)) {
    vorod::log("phone " + name + " in the directory: " + e->fmt());
    return;
  }
  vorod::log("phone " + name + " was removed from the account; removing it here");
  if (Result<bool> forgotten = vorod::forget_client(endpoint); !forgotten) {
    vorod::log("phone " + name + ": " + forgotten.error().text());
  }
}

}  // namespace cloud
