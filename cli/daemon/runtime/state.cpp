/*
 * Queues frames for a connection's writer and reads shared daemon state under its locks. Copies of
 * a FrameSender share one Link, whose destructor closes the queue when the last copy goes. The
 * session functions copy handles out under sessions_mu, so callers use them after the lock is
 * released.
 */
#include "cli/daemon/runtime/state.h"

#include "core/i18n.h"

namespace vorod {

struct FrameSender::Link {
  std::shared_ptr<FrameQueue> queue;
  std::function<void()> wake;
  Link(std::shared_ptr<FrameQueue> q, std::function<void()> w) : queue(std::move(q)), wake(std::move(w)) {}
  // The last sender gone: the writer drains what is queued and ends.
  ~Link() {
    // Closing comes before the wake, so the woken side already finds the queue closed.
    queue->close();
    if (wake) wake();
  }
};

FrameSender::FrameSender(std::shared_ptr<FrameQueue> queue, std::function<void()> wake)
    : link_(std::make_shared<Link>(std::move(queue), std::move(wake))) {}

bool FrameSender::send(SharedFrame frame) const {
  // An empty sender or a refused frame gives false without a wake.
  if (link_ == nullptr || !link_->queue->send(std::move(frame))) return false;
  if (link_->wake) link_->wake();
  return true;
}

std::vector<SessionHandle> sessions(DaemonState& state) {
  std::lock_guard<std::mutex> lock(state.sessions_mu);
  std::vector<SessionHandle> out;
  out.reserve(state.sessions.size());
  for (const auto& [id, handle] : state.sessions) out.push_back(handle);
  return out;
}

SessionHandle session(DaemonState& state, const proto::SessionId& id) {
  std::lock_guard<std::mutex> lock(state.sessions_mu);
  auto it = state.sessions.find(id);
  return it == state.sessions.end() ? nullptr : it->second;
}

// Turns the null handle that session() gives for an unknown id into an error.
Result<SessionHandle> require_session(SessionHandle found, const proto::SessionId& id) {
  if (found) return found;
  return Error(i18n::translate_in(i18n::cli_table, "Session %{id} does not exist", {{"id", id.short_id()}}));
}

std::size_t session_count(DaemonState& state) {
  std::lock_guard<std::mutex> lock(state.sessions_mu);
  return state.sessions.size();
}

void save_soon(DaemonState& state) {
  std::lock_guard<std::mutex> lock(state.save_mu);
  // Before the channel exists the request is simply dropped.
  if (state.save) (void)state.save->send(SaveRequest{});
}

}  // namespace vorod
