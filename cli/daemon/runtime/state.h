// cli/daemon/runtime/state.h: DaemonState, the one record that every daemon thread
// shares through a std::shared_ptr: the live sessions, the connected clients,
// the save channel and a few small per-connection registers, each behind its
// own lock. Start-up (daemon.h) makes it once; nothing else does.
//
// Lock order: the state lock (sessions_mu) is held only to find or copy
// session handles and is released before a session's own lock is taken;
// nothing takes it while holding a session's lock; the locks of this record
// are never held two at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/channel.h"
#include "core/proto/ids.h"
#include "core/proto/requests.h"
#include "core/proto/session.h"
#include "core/result.h"
#include "core/wire.h"

namespace vorod {

// The number of a connection, unique for the daemon's life.
using ConnectionId = std::uint64_t;

// One complete encoded frame (length and ServerMsg), shared by every queue
// that carries it and freed when the last writer has sent it.
using SharedFrame = std::shared_ptr<const wire::Bytes>;
using FrameQueue = Channel<SharedFrame>;

// The sending side of one connection's frame queue. Copies share one link;
// when the last copy goes the queue closes, and the connection's writer ends
// once it has written what was queued. So a worker that still holds a copy
// keeps the connection's writer alive until its answer is out. `wake`, when
// given, runs after every frame queued and once the queue has closed: it
// tells the connection that there is something to write or to finish.
class FrameSender {
 public:
  FrameSender() = default;
  explicit FrameSender(std::shared_ptr<FrameQueue> queue, std::function<void()> wake = {});

  // Queues a frame; false when the writer is gone (or this sender is empty).
  bool send(SharedFrame frame) const;
  bool valid() const { return link_ != nullptr; }

 private:
  struct Link;
  std::shared_ptr<Link> link_;
};

// One connection that completed the handshake.
struct ClientEntry {
  FrameSender queue;
  bool follows = false;    // the caller counts as the user: it receives follower-only events
  std::uint8_t kind = 0;   // the ClientKind of its Hello
};

// One live session (session.h). Handles keep it alive after it leaves the
// session map.
class Session;
using SessionHandle = std::shared_ptr<Session>;

// A save request for the persist thread; it carries nothing.
struct SaveRequest {};
using SaveChannel = Channel<SaveRequest>;

struct DaemonState {
  // Written once at start-up, read freely afterwards.
  std::uint64_t started_at = 0;
  std::filesystem::path socket;            // the listening socket's path
  std::map<std::string, std::string> login_env;  // the user's login environment

  std::mutex sessions_mu;
  std::map<proto::SessionId, SessionHandle> sessions;  // guarded by sessions_mu; ascending id bytes

  std::atomic<ConnectionId> next_connection{0};

  std::mutex clients_mu;
  std::unordered_map<ConnectionId, ClientEntry> clients;  // guarded by clients_mu

  std::mutex save_mu;
  std::shared_ptr<SaveChannel> save;  // guarded by save_mu; none before start-up makes it

  // A focus request that waits for the main desktop app: the outer optional
  // says whether one is pending, the inner one the session it names.
  std::mutex focus_mu;
  std::optional<std::optional<proto::SessionId>> pending_focus;  // guarded by focus_mu

  std::atomic<std::uint64_t> phone_seen_ms{0};  // last message of a client of kind 4

  std::mutex on_screen_mu;
  std::unordered_map<ConnectionId, proto::SessionId> on_screen;  // guarded by on_screen_mu

  // Set once by the first stop; every reading thread leaves after the request in hand.
  std::atomic<bool> stopping{false};

  // The running network node's pid, 0 while none runs (net/supervisor.h).
  std::atomic<std::int32_t> node_pid{0};

  // The last theme a user sent; not saved.
  std::shared_mutex theme_mu;
  std::optional<proto::ColorTheme> theme;  // guarded by theme_mu
};

using StateHandle = std::shared_ptr<DaemonState>;

// Every session handle, in ascending id order, copied under the state lock.
std::vector<SessionHandle> sessions(DaemonState& state);
// The handle of one session, or none; the state lock is held only for the lookup.
SessionHandle session(DaemonState& state, const proto::SessionId& id);
// `found`, or the translated error "Session %{id} does not exist" (the id's short form).
Result<SessionHandle> require_session(SessionHandle found, const proto::SessionId& id);
// Adds or replaces a session in the map.
void insert_session(DaemonState& state, SessionHandle session);
// How many sessions the map holds.
std::size_t session_count(DaemonState& state);

// Asks the persist thread for a save of state.json; a closed channel is ignored.
void save_soon(DaemonState& state);

}  // namespace vorod
