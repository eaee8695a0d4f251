/*
 * Keeps one tracker per watched session and turns what the trackers return into changes on the
 * session, activity entries, notices and messages to the orchestrator. Chat items enter through
 * observe() and time through tick(); both collect actions under the table's mutex and hand them to
 * apply() after releasing it, which calls announce(), show() or end(). Failing project checks skip
 * the trackers: check_failed() and check_passed() keep their own map and call the same functions
 * directly. Turn changes are only queued as marks, and the next tick() works through them before
 * it ticks any tracker.
 */
#include "cli/daemon/orchestrator/loop.h"
#include "cli/daemon/spin/spin.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace vorod::spin {
namespace {

using ::spin::Phase;
using ::spin::SpinActions;
using ::spin::SpinTracker;
using proto::SessionId;

constexpr std::size_t kErrorMax = 200;

// `current` and the tracker's phase are separate: let_go() empties `current` while the tracker
// keeps the episode, so later Update actions find nothing to show and the tick has nothing to warn
// about.
struct SpinWatch {
  SpinTracker tracker;
  std::optional<intel::Spin> current;  // the spin this watch shows on the session
  bool notified = false;               // the Warning notice went out for `current`
};

// At most one per session. It stays in the map after the user lets it go, so that the next failure
// with the same key is recognised and kept quiet instead of being announced as new.
struct CheckSpin {
  intel::Spin spin;
  bool shown = true;  // false once the user let it go
};

struct Table {
  std::mutex mu;
  std::map<SessionId, SpinWatch> watches;  // guarded by mu
  std::map<SessionId, CheckSpin> checks;   // guarded by mu
};

// Never destroyed: the chat reader may tick while the process exits.
Table& table() {
  static Table* const instance = new Table;
  return *instance;
}

// The tick replays marks in the order they were queued, so a start followed by an end leaves the
// tracker idle, and the reverse order leaves it active.
struct TurnMark {
  SessionId id;
  std::optional<std::uint64_t> ended_at;  // none: the turn started
};

// Has a mutex of its own because marks are queued by callers that may hold a session's lock, under
// which the table's mutex must not be taken.
struct Marks {
  std::mutex mu;
  std::vector<TurnMark> queue;  // guarded by mu
};

Marks& marks() {
  static Marks* const instance = new Marks;
  return *instance;
}

bool ended(proto::Status s) { return s == proto::Status::Exited || s == proto::Status::Lost; }

// Returns a reference into `spin`, valid only as long as that object lives and is unchanged.
const std::string& error_or_signature(const intel::Spin& spin) { return spin.error.empty() ? spin.signature : spin.error; }

// Whole minutes, rounded down: 119999 ms gives 1. A `since` later than `now` gives 0, where the
// unsigned subtraction would wrap to a huge number.
std::uint64_t minutes_since(std::uint64_t since, std::uint64_t now) { return now > since ? (now - since) / 60000 : 0; }

void append(SpinActions& to, SpinActions more) {
  for (::spin::SpinAction& a : more) to.push_back(std::move(a));
}

// What the user decided in the current turn, newest entry first per key:
// the keys stopped or let go since the last prompt or turn end.
std::vector<std::pair<std::string, intel::SpinEnd>> decisions(const std::deque<proto::ActivityEntry>& activity) {
  // Walks back from the newest entry and stops at the turn's border. Only the newest Unstuck entry
  // of a key counts: with LetGo and later Healed for one key, Healed is met first, marks the key
  // as seen and is not returned, and the older LetGo is then skipped.
  std::vector<std::pair<std::string, intel::SpinEnd>> out;
  std::vector<std::string> seen;
  for (auto it = activity.rbegin(); it != activity.rend(); ++it) {
    const proto::ActivityKind& kind = it->kind;
    if (kind.get_if<proto::ActivityKind::TurnDone>() || kind.get_if<proto::ActivityKind::Prompt>()) break;
    const auto* unstuck = kind.get_if<proto::ActivityKind::Unstuck>();
    if (!unstuck || std::find(seen.begin(), seen.end(), unstuck->key) != seen.end()) continue;
    seen.push_back(unstuck->key);
    if (unstuck->how == intel::SpinEnd::Stopped || unstuck->how == intel::SpinEnd::LetGo) {
      out.emplace_back(unstuck->key, unstuck->how);
    }
  }
  return out;
}

// The text for the project's orchestrator about a new spin.
std::string orchestrator_text(const std::string& name, const intel::Spin& spin, std::uint64_t now) {
  const std::string& error = error_or_signature(spin);
  if (spin.rule == intel::SpinRule::Check) {
    return name + "'s check failed " + std::to_string(spin.repeats) + " times in a row with the same error (" + error +
           "), even after 3 fix requests. It is stopped, waiting for guidance.";
  }
  return name + " has been spinning its wheels for " + std::to_string(minutes_since(spin.since, now)) +
         " min: it ran `" + spin.command.value_or(spin.what) + "` " + std::to_string(spin.repeats) +
         " times with the same error (" + error +
         "). If it does not get out of this, interrupt it and guide it with voro_send, or hand the task to another "
         "agent.";
}

void warn(DaemonState& state, const SessionId& id, const std::string& name, const intel::Spin& spin) {
  notify_session(state, id,
                 SessionNotice{proto::NoticeKind::Warning, i18n::tr("%{name} is spinning its wheels", {{"name", name}}),
                               notice_body(spin, times::now_ms())});
}

// Shows `spin` in place of the session's spin of the same key; `only_same`
// false shows it whatever the session showed.
void show(DaemonState& state, const SessionId& id, const intel::Spin& spin, bool only_same) {
  // The caller must hold neither the table's mutex nor this session's lock, since the session is
  // locked here.
  SessionHandle s = session(state, id);
  if (!s) return;
  {
    Session::Guard core = s->lock();
    // The key is compared again under the session's lock because the spin may have been cleared or
    // replaced since the caller looked at the table. With `only_same`, a late update then cannot
    // bring back a spin that is gone.
    if (!only_same || (core->info.spin && core->info.spin->key == spin.key)) core->info.spin = spin;
    broadcast_session(state, core->info);
  }
  save_soon(state);
}

// Reaches only trackers that already exist; one created later takes its step from the signal store
// in observe().
void reconfigure(std::uint8_t step) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  for (auto& [id, w] : t.watches) w.tracker.config = config_for(step);
}

}  // namespace

::spin::SpinConfig config_for(std::uint8_t step) {
  ::spin::SpinConfig config;
  // Step 0 waits 300000 and 900000 ms, step 1 600000 and 1800000, step 2 1200000 and 3600000. The
  // cap makes step 7 equal to step 2 and keeps the shift small.
  const unsigned shift = std::min<unsigned>(step, 2);
  config.retry_wait = 300000ull << shift;
  config.fixes_wait = 900000ull << shift;
  return config;
}

void turn_started(const SessionId& id) {
  Marks& m = marks();
  std::lock_guard<std::mutex> lock(m.mu);
  m.queue.push_back(TurnMark{id, std::nullopt});
}

void turn_ended(const SessionId& id, std::uint64_t at) {
  Marks& m = marks();
  std::lock_guard<std::mutex> lock(m.mu);
  m.queue.push_back(TurnMark{id, at});
}

// A session enters by working and then stays through its table entry, so items written after it
// stops working are still read. The entry goes when tick() finds the session ended or gone, or
// through forget().
bool is_watched(const proto::SessionInfo& info) {
  const proto::AgentKind kind = info.agent.kind;
  if (kind != proto::AgentKind::Claude && kind != proto::AgentKind::Codex) return false;
  if (ended(info.status)) return false;
  if (info.status == proto::Status::Working) return true;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.watches.contains(info.id);
}

void observe(DaemonState& state, const SessionId& id, const std::vector<::chat::ChatItem>& items, bool reset) {
  SessionHandle s = session(state, id);
  if (!s) return;
  std::optional<intel::Spin> shown;
  std::vector<std::pair<std::string, intel::SpinEnd>> decided;
  {
    Session::Guard core = s->lock();
    // Check spins are left out because no tracker knows them: adopt() below is meant for tracker
    // episodes, and a check spin that failed it would be ended as healed.
    if (core->info.spin && core->info.spin->rule != intel::SpinRule::Check) shown = core->info.spin;
    if (reset) decided = decisions(core->activity);
  }
  // Read before the table's lock: the signal store may read its file.
  const std::uint8_t step = signals::spin_step();
  const std::uint64_t now = times::now_ms();
  SpinActions actions;
  bool heal = false;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.watches.find(id);
    // A watch is created even when `items` is empty, which is what keeps is_watched() true for the
    // session from then on.
    if (it == t.watches.end()) it = t.watches.emplace(id, SpinWatch{SpinTracker(id.text(), config_for(step))}).first;
    SpinWatch& w = it->second;
    // The items go in before the decisions and the shown spin, because adopt() can only match an
    // episode the tracker has rebuilt from them.
    for (const ::chat::ChatItem& item : items) append(actions, w.tracker.observe(item, now, reset));
    for (const auto& [key, how] : decided) {
      if (how == intel::SpinEnd::Stopped) {
        // A stopped key is recorded whether or not the replay found its episode, while a let-go
        // key matters only if that episode is the open one.
        w.tracker.stopped.insert(key);
      } else if (w.tracker.adopt(key, now) && w.tracker.episode() == key && w.tracker.phase == Phase::Open) {
        w.tracker.phase = Phase::LetGo;
        w.tracker.let_go_at = now;
      }
    }
    if (reset && shown) {
      if (w.tracker.adopt(shown->key, now)) {
        // Adopted after a restart: its Warning went out already, if due.
        w.current = shown;
        w.notified = true;
      } else if (!w.current) {
        // The replay did not bring the shown spin back and the watch has no other, so nothing
        // would ever end it. It is only flagged here, since end() locks the session.
        heal = true;
      }
    }
  }
  if (heal) end(state, id, shown->key, intel::SpinEnd::Healed);
  // Applied last, so that the Unstuck entry of a healed old spin precedes whatever the replayed
  // items announce.
  apply(state, id, std::move(actions));
}

void tick(DaemonState& state) {
  const std::uint64_t now = times::now_ms();
  std::vector<TurnMark> taken;
  {
    Marks& m = marks();
    std::lock_guard<std::mutex> lock(m.mu);
    // Swapping empties the queue at once and frees its mutex before the table is locked. Marks
    // queued from here on wait for the next tick.
    taken.swap(m.queue);
  }
  std::vector<std::pair<SessionId, SpinActions>> actions;
  std::vector<std::pair<SessionId, CheckSpin>> started_checks;
  std::vector<std::pair<SessionId, intel::Spin>> to_warn;
  std::vector<SessionId> ended_unwatched;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    for (const TurnMark& mark : taken) {
      auto w = t.watches.find(mark.id);
      if (!mark.ended_at) {
        // A new turn wakes the tracker and also drops the session's check spin, which is ended as
        // stopped below if it was still shown.
        if (w != t.watches.end()) w->second.tracker.idle = false;
        if (auto c = t.checks.find(mark.id); c != t.checks.end()) {
          started_checks.emplace_back(mark.id, std::move(c->second));
          t.checks.erase(c);
        }
      } else if (w != t.watches.end()) {
        // The episode is ended before reset() wipes the tracker, with the time the turn ended and
        // not the time of this tick.
        actions.emplace_back(mark.id, w->second.tracker.end_episode(intel::SpinEnd::TurnEnded, *mark.ended_at));
        w->second.tracker.reset();
        w->second.tracker.idle = true;
      } else {
        ended_unwatched.push_back(mark.id);
      }
    }
    for (auto& [id, w] : t.watches) {
      actions.emplace_back(id, w.tracker.tick(now, false));
      // With `since` at 1000000, a tick at 1599999 sees 599999 and stays quiet, and one at 1600000
      // sees 600000 and warns. `notified` is set under the lock, so each announced spin is picked
      // once.
      if (w.current && !w.notified && (now > w.current->since ? now - w.current->since : 0) > kWarnAfterMs) {
        w.notified = true;
        to_warn.emplace_back(id, *w.current);
      }
    }
  }
  for (const auto& [id, check] : started_checks) {
    if (check.shown) end(state, id, check.spin.key, intel::SpinEnd::Stopped);
  }
  // A turn that ended before the chat reader fed the session again after a
  // restart still ends the spin the session kept showing.
  for (const SessionId& id : ended_unwatched) {
    SessionHandle s = session(state, id);
    if (!s) continue;
    const std::optional<intel::Spin> shown = s->info().spin;
    if (shown && shown->rule != intel::SpinRule::Check) end(state, id, shown->key, intel::SpinEnd::TurnEnded);
  }
  // One list per session, in the order the actions came.
  std::vector<SessionId> order;
  // The end of a turn and the tracker's own tick can both leave a list for one session. For lists
  // A, B, A the result is A's two joined in their order, then B's, so an End still comes before
  // what followed it.
  std::map<SessionId, SpinActions> by_session;
  for (auto& [id, list] : actions) {
    if (list.empty()) continue;
    if (!by_session.contains(id)) order.push_back(id);
    append(by_session[id], std::move(list));
  }
  for (const SessionId& id : order) apply(state, id, std::move(by_session[id]));
  for (const auto& [id, spin] : to_warn) {
    SessionHandle s = session(state, id);
    if (!s) continue;
    proto::SessionInfo info = s->info();
    // Checked after the actions were applied: a spin that ended in this same tick is no longer on
    // the session and gets no Warning.
    if (info.spin && info.spin->key == spin.key) warn(state, id, info.display_name(), spin);
  }
  std::vector<SessionId> watched;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    for (const auto& entry : t.watches) watched.push_back(entry.first);
  }
  for (const SessionId& id : watched) {
    SessionHandle s = session(state, id);
    std::optional<proto::SessionInfo> info;
    if (s) info = s->info();
    // Sessions are read with the table unlocked, which is why the ids were copied first. A session
    // that no longer exists has no `info` and loses its watch without an event.
    if (info && !ended(info->status)) continue;
    if (info && info->spin) end(state, id, info->spin->key, intel::SpinEnd::TurnEnded);
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.watches.erase(id);
  }
}

void check_failed(DaemonState& state, const SessionId& id, std::string signature, std::string error,
                  std::uint32_t repeats, std::uint64_t since) {
  intel::Spin spin;
  // Built before `signature` is moved below. The same session and signature give the same key,
  // which is how a repeated failure is told from a new one.
  spin.key = ::spin::episode_key(id.text(), kCheckWhat, signature);
  spin.rule = intel::SpinRule::Check;
  spin.since = since;
  spin.what = std::string(kCheckWhat);
  spin.signature = std::move(signature);
  spin.error = proto::truncate(error, kErrorMax);
  spin.repeats = repeats;
  bool known = false, shown = false;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.checks.find(id);
    if (it != t.checks.end() && it->second.spin.key == spin.key) {
      it->second.spin = spin;
      known = true;
      shown = it->second.shown;
    } else {
      // Replaces an entry with another key, so a new error is shown even if the user let the
      // previous one go.
      t.checks.insert_or_assign(id, CheckSpin{spin, true});
    }
  }
  if (known) {
    // A spin the user let go stays quiet; a shown one only counts up.
    if (shown) show(state, id, spin, false);
    return;
  }
  announce(state, id, spin);
  if (SessionHandle s = session(state, id)) warn(state, id, s->info().display_name(), spin);
}

void check_passed(DaemonState& state, const SessionId& id) {
  std::optional<CheckSpin> taken;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (auto it = t.checks.find(id); it != t.checks.end()) {
      taken = std::move(it->second);
      t.checks.erase(it);
    }
  }
  // A check spin the user let go was already cleared from the session and logged, so its entry is
  // dropped quietly.
  if (taken && taken->shown) end(state, id, taken->spin.key, intel::SpinEnd::Healed);
}

void stop(DaemonState& state, const SessionId& id) {
  SpinActions actions;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.watches.find(id);
    if (it == t.watches.end()) return;
    // Only the tracker's episode is stopped; a check spin of the session stays in the table.
    actions = it->second.tracker.stop(times::now_ms());
  }
  apply(state, id, std::move(actions));
}

void forget(const SessionId& id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.watches.erase(id);
  t.checks.erase(id);
}

bool let_go(DaemonState& state, std::string_view key, intel::SignalAct act) {
  constexpr std::string_view kPrefix = "spin:";
  if (!key.starts_with(kPrefix)) return false;
  const std::string_view rest = key.substr(kPrefix.size());
  // In `spin:ID:rest` the id is the text up to the next colon; without one, find() returns npos
  // and substr() takes all that remains.
  const std::optional<SessionId> id = SessionId::parse(rest.substr(0, rest.find(':')));
  if (!id) return false;
  if (act == intel::SignalAct::Do) return true;
  const std::uint64_t now = times::now_ms();
  bool matched = false;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (auto c = t.checks.find(*id); c != t.checks.end() && c->second.spin.key == key) {
      c->second.shown = false;
      matched = true;
    }
    if (auto w = t.watches.find(*id); w != t.watches.end()) {
      SpinTracker& tracker = w->second.tracker;
      if (tracker.phase != Phase::None && tracker.episode() == key) {
        // Letting go a second time keeps the first `let_go_at`.
        if (tracker.phase == Phase::Open) {
          tracker.phase = Phase::LetGo;
          tracker.let_go_at = now;
        }
        w->second.current.reset();
        matched = true;
      }
    }
  }
  // The key had a spin's form, so the request counts as handled even if that spin is already over;
  // false would pass it to the other handlers.
  if (!matched) return true;
  SessionHandle s = session(state, *id);
  if (!s) return true;
  {
    Session::Guard core = s->lock();
    if (core->info.spin && core->info.spin->key == key) {
      core->info.spin.reset();
      // After a restart decisions() reads this entry back, which is how the choice outlives the
      // table.
      push_activity(*core, state, proto::ActivityKind::Unstuck{std::string(key), intel::SpinEnd::LetGo});
      broadcast_session(state, core->info);
    }
  }
  save_soon(state);
  return true;
}

// Each action takes the table's mutex for its own change and releases it before a session is
// locked, so the caller must hold neither.
void apply(DaemonState& state, const SessionId& id, SpinActions actions) {
  for (::spin::SpinAction& action : actions) {
    if (auto* a = std::get_if<::spin::Announce>(&action)) {
      {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mu);
        if (auto w = t.watches.find(id); w != t.watches.end()) {
          // Set before announce(), with the Warning due anew for this spin.
          w->second.current = a->spin;
          w->second.notified = false;
        }
      }
      announce(state, id, a->spin);
    } else if (auto* u = std::get_if<::spin::Update>(&action)) {
      bool current = false;
      {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mu);
        if (auto w = t.watches.find(id); w != t.watches.end() && w->second.current) {
          w->second.current = u->spin;
          current = true;
        }
      }
      if (current) show(state, id, u->spin, true);
    } else if (auto* e = std::get_if<::spin::End>(&action)) {
      {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mu);
        if (auto w = t.watches.find(id); w != t.watches.end()) w->second.current.reset();
      }
      end(state, id, e->key, e->end);
      // Outcome 2 is not recorded. Any other is stored as whether it equals 1, and if that raises
      // the step, every existing tracker gets the longer waits.
      if (e->outcome == 2) continue;
      const auto [raised, step] = signals::record_spin(e->outcome == 1);
      if (raised) reconfigure(step);
    }
  }
}

void announce(DaemonState& state, const SessionId& id, const intel::Spin& spin) {
  SessionHandle s = session(state, id);
  if (!s) return;
  log("spinning idle: " + id.short_id() + " · " + spin.what + " " + std::to_string(spin.repeats) + "× · " +
      error_or_signature(spin));
  std::string name;
  {
    Session::Guard core = s->lock();
    core->info.spin = spin;
    push_activity(*core, state, proto::ActivityKind::Spinning{spin});
    broadcast_session(state, core->info);
    // Copied under the lock so that the orchestrator is written to after it is released.
    name = core->info.display_name();
  }
  save_soon(state);
  ::orchestrator::send_crew({id, orchestrator_text(name, spin, times::now_ms())});
}

void end(DaemonState& state, const SessionId& id, const std::string& key, intel::SpinEnd how) {
  SessionHandle s = session(state, id);
  if (!s) return;
  {
    Session::Guard core = s->lock();
    // A different key means a newer spin has taken the place, and it must stay.
    if (core->info.spin && core->info.spin->key == key) {
      core->info.spin.reset();
      broadcast_session(state, core->info);
    }
    push_activity(*core, state, proto::ActivityKind::Unstuck{key, how});
  }
  save_soon(state);
}

std::string notice_body(const intel::Spin& spin, std::uint64_t now) {
  const std::uint64_t m = minutes_since(spin.since, now);
  switch (spin.rule) {
    case intel::SpinRule::Retry:
      if (spin.command) {
        return i18n::tr("Ran %{what} %{k} times with the same error for %{m} min.",
                        {{"what", spin.what}, {"k", spin.repeats}, {"m", m}});
      }
      return i18n::tr("Called %{what} %{k} times with the same error for %{m} min.",
                      {{"what", spin.what}, {"k", spin.repeats}, {"m", m}});
    case intel::SpinRule::Fixes:
      return i18n::tr("Ran %{what} %{k} times with the same error, even while changing the code, for %{m} min.",
                      {{"what", spin.what}, {"k", spin.repeats}, {"m", m}});
    case intel::SpinRule::Check:
      // Leaves the switch for the check text below, which also gives the function a return value
      // for every rule.
      break;
  }
  return i18n::tr("The check failed %{k} times in a row with the same error, even after 3 fix requests.",
                  {{"k", spin.repeats}});
}

}  // namespace vorod::spin
