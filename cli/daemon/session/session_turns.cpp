// The status changes of a session and the turns they mark.
#include <algorithm>

#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/life.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_files.h"
#include "cli/daemon/session/watch.h"
#include "core/times.h"

namespace vorod {
namespace {

using SessionStatus = proto::Status;

// Statuses that an open question or ask does not hold back.
bool sticky(SessionStatus s) {
  return s == SessionStatus::NeedsInput || s == SessionStatus::Exited || s == SessionStatus::Lost;
}

}  // namespace

void SessionCore::set_status(SessionStatus status, std::uint64_t now, bool live) {
  // A turn that begins has taken up every text typed before it; after an end
  // no turn follows them.
  const bool begins = status == SessionStatus::Working && !in_turn(info.status);
  if (begins || status == SessionStatus::Exited || status == SessionStatus::Lost) info.sends_taken = info.sends;
  if (open_question && !sticky(status)) {
    open_question->returns_to = status;
    info.attention = open_question->text;
    status = SessionStatus::NeedsInput;
  }
  if (status_before_ask && !sticky(status)) {
    status_before_ask = status;
    status = SessionStatus::NeedsInput;
  }
  const SessionStatus current = info.status;
  if (current == status) return;
  const proto::AgentKind kind = info.agent.kind;
  if (kind != proto::AgentKind::Shell && kind != proto::AgentKind::Custom) {
    if (in_turn(current) && !in_turn(status)) {
      turn_started_at.reset();
      // The turn has ended (`live` false: replayed from the hook's spool).
      if (const auto& over = life::points().turn_over) over(info, status == SessionStatus::Idle, live, now);
    } else if (status == SessionStatus::Working && !in_turn(current)) {
      turn_started_at = now;
      // An agent that has begun a turn is past its start: a prompt that
      // leaves the screen later never returns it to Starting.
      fresh_start = false;
      if (const auto& began = life::points().turn_began) began(info);
      // A check that passed before this turn says nothing about its work.
      if (info.check != proto::CheckState::Running) info.check.reset();
    }
  }
  if (current == SessionStatus::Working && now > info.status_since) info.working_ms += now - info.status_since;
  if (status != SessionStatus::Idle) last_keystroke.reset();
  info.status = status;
  info.status_since = now;
  // What waits in the queue for an idle agent follows however the agent got
  // there: the end of its start-up or of a question on screen ends no turn.
  if (status == SessionStatus::Idle && live && !info.queue.empty() && !pending_delivery) {
    pending_delivery = now + watch::kDeliveryDelay;
  }
  if (status != SessionStatus::NeedsInput) {
    info.attention.reset();
    info.permission.reset();
    // The question on screen was answered, however the agent said so: the
    // next one drawn in its place (a menu right after the turn's end) is
    // read as new, even when no tick saw the screen without a question.
    screen_prompt = false;
  }
  status_history.emplace_back(now, status);
  while (status_history.size() > kStatusHistoryLimit) status_history.pop_front();
  Status appended = session_files::append_status(info.id, now, status);
  if (!appended) log("status of " + info.id.short_id() + ": " + appended.error().text());
}

bool SessionCore::send_or_queue(const std::string& text) {
  if (send_input(text)) return true;
  info.queue.push_back(text);
  if (info.status == proto::Status::Idle && !pending_delivery) {
    pending_delivery = times::now_ms() + watch::kDeliveryDelay;
  }
  return false;
}

void SessionCore::turn_done(DaemonState& state, std::optional<std::string> message, bool live, std::uint64_t now) {
  retry = Retry{};
  // A turn replayed from the hook's spool has no true timeline to measure.
  const life::Points& at = life::points();
  if (live && at.turn_timeline) at.turn_timeline(info, status_history);
  push_activity(*this, state, proto::ActivityKind::TurnDone{std::move(message)});
  if (live) pending_delivery = now + watch::kDeliveryDelay;
  if (live && at.turn_recorded) at.turn_recorded(state, info);
  // Questions between agents follow the turn end too (consult::on_turn_end),
  // called by each turn end once the session's lock is released.
}

}  // namespace vorod
