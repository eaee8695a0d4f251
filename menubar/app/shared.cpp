/*
 * Folds daemon events into the app's shared state and queues commands for the events that call for
 * an action. An event that replaces or edits a published list raises `changes` and stamps
 * `changed_at`; the others leave both alone, whether or not they queue a command. apply and
 * disconnected rely on the caller holding `mu`, while send_request takes it itself, so calling
 * send_request with the lock held would deadlock.
 */
#include "menubar/app/shared.h"

#include <algorithm>

#include "core/frame.h"
#include "core/proto/server_msg.h"
#include "core/proto/client_msg.h"

namespace mac {

bool apply(Shared& shared, const proto::ServerMsg& msg, platform::Time now, CmdChannel& commands) {
  using M = proto::ServerMsg;
  bool changed = true;
  if (const auto* m = msg.get_if<M::Sessions>()) {
    shared.sessions = m->sessions;
  } else if (const auto* m = msg.get_if<M::Changed>()) {
    // Keeps one entry per id: a known session is replaced where it stands, so the order holds, and
    // a new one goes to the end.
    auto same = std::find_if(shared.sessions.begin(), shared.sessions.end(),
                             [&](const proto::SessionInfo& s) { return s.id == m->session.id; });
    if (same == shared.sessions.end()) shared.sessions.push_back(m->session);
    else *same = m->session;
  } else if (const auto* m = msg.get_if<M::Removed>()) {
    std::erase_if(shared.sessions, [&](const proto::SessionInfo& s) { return s.id == m->id; });
  } else if (const auto* m = msg.get_if<M::Schedules>()) {
    shared.schedules = m->schedules;
  } else if (const auto* m = msg.get_if<M::Limits>()) {
    shared.limits = m->limits;
    ++shared.limits_version;
  } else if (const auto* m = msg.get_if<M::Awake>()) {
    shared.awake = m->state;
  } else {
    // Questions are stored below and still do not count as a change, so `changes` and `changed_at`
    // stay as they were.
    changed = false;
    if (const auto* m = msg.get_if<M::AwakeNotice>()) {
      commands.send(cmd::AwakeNotice{m->title, m->body});
    } else if (const auto* m = msg.get_if<M::Questions>()) {
      shared.questions = m->questions;
      // The command gets its own immutable copy, which stays valid after `msg` is gone and
      // `shared.questions` is replaced.
      commands.send(cmd::Questions{std::make_shared<const std::vector<ask::Question>>(m->questions)});
    } else if (const auto* m = msg.get_if<M::PostQuestion>()) {
      commands.send(cmd::Question{std::make_shared<const ask::Question>(m->question)});
    } else if (const auto* m = msg.get_if<M::Firing>()) {
      commands.send(cmd::Firing{m->id, m->title, m->body, m->asks});
    }
  }
  if (changed) {
    ++shared.changes;
    shared.changed_at = now;
  }
  return changed;
}

bool for_presence(const proto::ServerMsg& msg) {
  using M = proto::ServerMsg;
  // Sessions, Changed, Removed and Questions also alter the state in apply; the other four pass
  // through apply without effect.
  return msg.get_if<M::Sessions>() || msg.get_if<M::Changed>() || msg.get_if<M::Removed>() ||
         msg.get_if<M::Activity>() || msg.get_if<M::Post>() || msg.get_if<M::WorkMerged>() ||
         msg.get_if<M::Questions>() || msg.get_if<M::Orchestrator>();
}

void disconnected(Shared& shared, platform::Time now) {
  shared.connected = false;
  shared.request_fd.reset();
  shared.sessions.clear();
  shared.awake.reset();
  shared.limits.clear();
  // Goes up even if the limits were already empty.
  ++shared.limits_version;
  ++shared.changes;
  shared.changed_at = now;
}

void send_request(Shared& shared, const proto::ClientMsg& msg) {
  std::lock_guard<std::mutex> lock(shared.mu);
  if (shared.request_fd.get() < 0) return;
  // A failed or timed-out write (SO_SNDTIMEO on the descriptor) is dropped:
  // a broken connection shows up as a read failure on the event thread.
  (void)frame::write_message(shared.request_fd.get(), msg);
}

}  // namespace mac
