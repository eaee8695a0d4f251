#include "cli/daemon/noticed/noticed.h"

#include <mutex>

#include "cli/daemon/broadcast.h"
#include "cli/daemon/double/double.h"
#include "core/proto/server_msg.h"

namespace vorod::noticed {
namespace {

std::mutex feed_mu;
std::vector<intel::Suggestion> sent;  // guarded by feed_mu
bool sent_invite = false;             // guarded by feed_mu

}  // namespace

std::vector<intel::Suggestion> build_list() { return duplicates::suggestions(); }

void broadcast(DaemonState& state) {
  // Held across the send, so two rebuilds reach the app in the order they
  // compared their lists.
  std::lock_guard<std::mutex> lock(feed_mu);
  std::vector<intel::Suggestion> cards = build_list();
  if (cards == sent && !sent_invite) return;
  sent = cards;
  sent_invite = false;
  broadcast_to_kind0(state, proto::ServerMsg::Suggestions{std::move(cards), false});
}

}  // namespace vorod::noticed
