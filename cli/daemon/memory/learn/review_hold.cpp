#include "cli/daemon/memory/learn/review_hold.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cli/daemon/learn/learn.h"
#include "cli/daemon/memory/learn/review_queries.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "core/memory/text.h"
#include "core/times.h"

namespace vorod::learn {
namespace {

using proto::SessionId;

std::atomic<std::int64_t> hold_ms{kHold.count()};
std::atomic<std::int64_t> reuse_ms{kReuse.count()};

// The last review outcome of a session's turn. `handled`: that turn's notice
// went out or was dropped, so no stop hook of the turn may send another.
struct Outcome {
  std::uint64_t at = 0;
  std::uint32_t turn = 0;
  bool sent = false;
  bool handled = false;
};

struct Held {
  std::optional<PendingNotice> pending;
  std::optional<Outcome> last;
};

struct Tables {
  std::mutex held_mu;
  std::map<SessionId, Held> held;  // guarded by held_mu
  std::uint64_t next_stamp = 0;    // guarded by held_mu
  // Timers that took a session's notice and are sending it; forgetting the
  // session waits for them, so none reaches a session (or a daemon) that is gone.
  std::map<SessionId, int> delivering;  // guarded by held_mu
  std::condition_variable delivered;
  std::mutex sent_mu;
  std::set<SessionId> sent;  // guarded by sent_mu
  std::mutex prompt_mu;
  std::map<SessionId, std::string> prompts;  // guarded by prompt_mu
  std::mutex parked_mu;
  std::map<SessionId, ParkedReview> parked;  // guarded by parked_mu
  // A check that reported before its turn's review was parked.
  std::map<SessionId, std::pair<std::uint32_t, bool>> early;  // guarded by parked_mu
  std::mutex cards_mu;
  std::uint64_t card_day = 0;                                     // guarded by cards_mu
  std::set<std::pair<std::string, SessionId>> cards_shown;        // guarded by cards_mu
};

Tables& tables() {
  static Tables* one = new Tables;  // lives as long as the timers that use it
  return *one;
}

void move_follow_up(DaemonState& state, const SessionId& id, std::uint64_t by) {
  SessionHandle s = session(state, id);
  if (!s) return;
  Session::Guard core = s->lock();
  if (core->pending_delivery) core->pending_delivery = times::now_ms() + by;
}

// Sleeps out the hold, then delivers the notice when it is still this hold's.
void hold_timer(DaemonState* state, SessionId id, std::uint64_t stamp, std::chrono::milliseconds hold) {
  std::this_thread::sleep_for(hold);
  std::optional<PendingNotice> taken;
  {
    Tables& t = tables();
    std::lock_guard lock(t.held_mu);
    auto it = t.held.find(id);
    if (it == t.held.end() || !it->second.pending || it->second.pending->stamp != stamp) return;
    taken = std::move(it->second.pending);
    it->second.pending.reset();
    it->second.last = Outcome{times::now_ms(), taken->turn, false, true};
    ++t.delivering[id];
  }
  deliver_held_notice(*state, id, *taken);
  Tables& t = tables();
  std::lock_guard lock(t.held_mu);
  if (--t.delivering[id] <= 0) t.delivering.erase(id);
  t.delivered.notify_all();
}

}  // namespace

void set_review_times(std::chrono::milliseconds hold, std::chrono::milliseconds reuse) {
  hold_ms = hold.count();
  reuse_ms = reuse.count();
}

bool spawn_review(DaemonState& state, const SessionId& id, std::uint32_t turn, std::string title, std::string body) {
  if (!settings::flag("memory", true) || !settings::flag("memory_reviewer", false)) return false;
  SessionHandle s = session(state, id);
  if (!s) return false;
  const std::filesystem::path project = s->info().project;
  const std::uint64_t now = times::now_ms();
  if (!has_reviewable(project, now)) return false;
  std::uint64_t stamp = 0;
  {
    Tables& t = tables();
    std::lock_guard lock(t.held_mu);
    Held& held = t.held[id];
    if (held.last && held.last->turn == turn &&
        (now > held.last->at ? now - held.last->at : 0) < static_cast<std::uint64_t>(reuse_ms.load())) {
      // The turn's review is over. Its notice went out or was dropped: never
      // a second one. It ended before the hold began: the outcome decides.
      if (held.last->handled) return true;
      held.last->handled = true;
      return held.last->sent;
    }
    stamp = ++t.next_stamp;
    held.pending = PendingNotice{std::move(title), std::move(body), now, turn, stamp};
  }
  move_follow_up(state, id, kHeldFollowUp);
  const std::chrono::milliseconds hold(hold_ms.load());
  DaemonState* held_state = &state;
  try {
    std::thread([held_state, id, stamp, hold] { hold_timer(held_state, id, stamp, hold); }).detach();
  } catch (const std::system_error&) {
    // No timer: the notice goes out now rather than never.
    hold_timer(held_state, id, stamp, std::chrono::milliseconds(0));
  }
  return true;
}

void resolve_hold(DaemonState& state, const SessionId& id, std::uint32_t turn, bool sent) {
  const std::uint64_t now = times::now_ms();
  std::optional<PendingNotice> taken;
  {
    Tables& t = tables();
    std::lock_guard lock(t.held_mu);
    Held& held = t.held[id];
    if (!held.pending || held.pending->turn != turn) {
      // The timer was first, or the hold has not begun yet.
      const bool handled = held.last && held.last->turn == turn && held.last->handled;
      held.last = Outcome{now, turn, sent, handled};
      return;
    }
    taken = std::move(held.pending);
    held.pending.reset();
    held.last = Outcome{now, turn, sent, true};
  }
  if (!sent) deliver_held_notice(state, id, *taken);
}

void deliver_held_notice(DaemonState& state, const SessionId& id, const PendingNotice& notice) {
  move_follow_up(state, id, kFollowUp);
  notify_session(state, id, SessionNotice{proto::NoticeKind::Done, notice.title, notice.body});
}

void note_prompt(const SessionId& id, std::string_view prompt) {
  Tables& t = tables();
  {
    std::lock_guard lock(t.sent_mu);
    t.sent.erase(id);
  }
  std::lock_guard lock(t.prompt_mu);
  t.prompts[id] = memory::lower(prompt);
}

std::string prompt_of(const SessionId& id) {
  Tables& t = tables();
  std::lock_guard lock(t.prompt_mu);
  auto it = t.prompts.find(id);
  return it == t.prompts.end() ? std::string() : it->second;
}

bool was_sent(const SessionId& id) {
  Tables& t = tables();
  std::lock_guard lock(t.sent_mu);
  return t.sent.contains(id);
}

void mark_sent(const SessionId& id) {
  Tables& t = tables();
  std::lock_guard lock(t.sent_mu);
  t.sent.insert(id);
}

void forget_session(const SessionId& id) {
  Tables& t = tables();
  {
    std::lock_guard lock(t.sent_mu);
    t.sent.erase(id);
  }
  {
    std::lock_guard lock(t.prompt_mu);
    t.prompts.erase(id);
  }
  {
    std::unique_lock lock(t.held_mu);
    t.held.erase(id);
    t.delivered.wait(lock, [&] { return !t.delivering.contains(id); });
  }
  std::lock_guard lock(t.parked_mu);
  t.parked.erase(id);
  t.early.erase(id);
}

std::optional<bool> park_review(const SessionId& id, ParkedReview review) {
  Tables& t = tables();
  std::lock_guard lock(t.parked_mu);
  if (auto early = t.early.find(id); early != t.early.end()) {
    const auto [turn, passed] = early->second;
    t.early.erase(early);
    if (turn == review.turn) {
      t.parked.erase(id);
      return passed;
    }
  }
  t.parked[id] = std::move(review);
  return std::nullopt;
}

std::optional<ParkedReview> take_parked(const SessionId& id) {
  Tables& t = tables();
  std::lock_guard lock(t.parked_mu);
  auto it = t.parked.find(id);
  if (it == t.parked.end()) return std::nullopt;
  ParkedReview out = std::move(it->second);
  t.parked.erase(it);
  return out;
}

void check_finished(DaemonState& state, const SessionId& id, bool passed) {
  SessionHandle s = session(state, id);
  const std::uint32_t turns = s ? s->info().turns : 0;
  Tables& t = tables();
  {
    std::lock_guard lock(t.parked_mu);
    if (!t.parked.contains(id)) {
      if (s) t.early[id] = {turns, passed};
      return;
    }
  }
  send_job(CheckDone{passed, id});
}

bool first_card_today(const std::string& memory_id, const SessionId& id, std::uint64_t day) {
  Tables& t = tables();
  std::lock_guard lock(t.cards_mu);
  if (t.card_day != day) {
    t.card_day = day;
    t.cards_shown.clear();
  }
  return t.cards_shown.emplace(memory_id, id).second;
}

}  // namespace vorod::learn
