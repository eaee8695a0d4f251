/*
 * Encodes a message once, then queues the shared bytes on one connection or on the table entries a
 * predicate selects. Encoding comes before the client table's lock is taken; selecting and
 * queueing share one pass under it. A queue that refuses the frame marks its writer as gone, and
 * of the functions here only `broadcast` then erases such entries.
 */
#include "cli/daemon/runtime/broadcast.h"

#include <algorithm>
#include <vector>

#include "cli/daemon/runtime/log.h"
#include "core/frame.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

// Queues `frame` on the entries `take` selects, under the client table's
// lock; gives the connections whose writer was gone.
template <class Take>
std::vector<ConnectionId> queue_on(DaemonState& state, const SharedFrame& frame, Take take, bool* taken = nullptr) {
  std::vector<ConnectionId> gone;
  std::lock_guard<std::mutex> lock(state.clients_mu);
  for (const auto& [id, entry] : state.clients) {
    if (!take(entry)) continue;
    if (entry.queue.send(frame)) {
      // Only ever set to true, so the caller must start it at false.
      if (taken) *taken = true;
    } else {
      // Collected rather than erased here, since erasing would invalidate the loop's iterator.
      gone.push_back(id);
    }
  }
  return gone;
}

}  // namespace

std::optional<SharedFrame> encode_shared(const proto::ServerMsg& msg) {
  Result<wire::Bytes> bytes = frame::encode_frame(msg);
  if (!bytes) {
    // Only a path that is not valid UTF-8 gets here; the daemon keeps running
    // and the message is simply not sent.
    log("could not encode " + proto::debug_text(msg) + ": " + bytes.error().text());
    return std::nullopt;
  }
  return std::make_shared<const wire::Bytes>(std::move(*bytes));
}

bool reply(const FrameSender& to, const proto::ServerMsg& msg) {
  std::optional<SharedFrame> frame = encode_shared(msg);
  // An empty frame ends the test before it is dereferenced.
  return frame && to.send(std::move(*frame));
}

void broadcast(DaemonState& state, const proto::ServerMsg& msg, bool followers_only) {
  std::optional<SharedFrame> frame = encode_shared(msg);
  if (!frame) return;
  // With `followers_only` false, a kind 0 client that does not follow still gets the message; with
  // true it is skipped. Kind 2 is skipped both ways.
  std::vector<ConnectionId> gone = queue_on(state, *frame, [&](const ClientEntry& e) {
    return e.kind != kHookClient && (!followers_only || e.follows);
  });
  if (gone.empty()) return;
  // `queue_on` has released the lock by now, so an id may already be erased; erasing it again does
  // nothing.
  std::lock_guard<std::mutex> lock(state.clients_mu);
  for (ConnectionId id : gone) state.clients.erase(id);
}

void broadcast_to_kind0(DaemonState& state, const proto::ServerMsg& msg) {
  std::optional<SharedFrame> frame = encode_shared(msg);
  if (!frame) return;
  (void)queue_on(state, *frame, [](const ClientEntry& e) { return e.kind == 0 && e.follows; });
}

void broadcast_frame_to_kind0(DaemonState& state, const SharedFrame& frame) {
  (void)queue_on(state, frame, [](const ClientEntry& e) { return e.kind == 0 && e.follows; });
}

bool broadcast_to_kinds(DaemonState& state, std::initializer_list<std::uint8_t> kinds, const proto::ServerMsg& msg) {
  std::optional<SharedFrame> frame = encode_shared(msg);
  if (!frame) return false;
  bool taken = false;
  (void)queue_on(
      state, *frame,
      [&](const ClientEntry& e) {
        // The hook test holds even when `kinds` lists kind 2.
        return e.kind != kHookClient && e.follows && std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end();
      },
      &taken);
  return taken;
}

// The answer can be outdated once the lock is released, so it serves only as a hint.
bool has_kind0_follower(DaemonState& state) {
  std::lock_guard<std::mutex> lock(state.clients_mu);
  return std::any_of(state.clients.begin(), state.clients.end(),
                     [](const auto& client) { return client.second.kind == 0 && client.second.follows; });
}

}  // namespace vorod
