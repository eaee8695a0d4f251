// Who hears about the predicted conflicts: the main app gets the list without
// the records of ended sessions, the orchestrator a note with a merge order
// once per conflict, the user a notice once per finished turn. What was said
// is kept as marks in the signals store, so nothing is said twice, also
// across restarts.
#include <algorithm>
#include <limits>

#include "cli/daemon/conflicts/forecast_state.h"
#include "cli/daemon/orchestrator/loop.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"

namespace vorod::conflicts {

namespace {

using Table = std::map<proto::SessionId, proto::SessionInfo>;

// Copies the info of the sessions the daemon lists, so the rest of a report works on one steady
// view. A session that changes status meanwhile cannot be live for one check and ended for the
// next.
Table session_table(DaemonState& daemon) {
  Table out;
  for (const SessionHandle& s : sessions(daemon)) {
    proto::SessionInfo info = s->info();
    // The id is copied out before info is moved into the map, so the key never depends on a
    // moved-from record.
    proto::SessionId id = info.id;
    out.emplace(id, std::move(info));
  }
  return out;
}

// Same as session_table for a few ids only. An id without a session is left out, so readers of
// this table must go through find and cope with null, as order_key does.
Table session_table_of(DaemonState& daemon, const std::vector<proto::SessionId>& ids) {
  Table out;
  for (const proto::SessionId& id : ids) {
    if (SessionHandle s = session(daemon, id)) out.emplace(id, s->info());
  }
  return out;
}

const proto::SessionInfo* find(const Table& t, const proto::SessionId& id) {
  auto it = t.find(id);
  return it == t.end() ? nullptr : &it->second;
}

// A session missing from the table counts as not live. A true answer therefore also proves that
// table.at(id) cannot throw, which the callers below rely on.
bool live(const Table& t, const proto::SessionId& id) {
  const proto::SessionInfo* s = find(t, id);
  return s && s->status != proto::Status::Exited && s->status != proto::Status::Lost;
}

// Idle alone is not enough: a session that has not run a turn, whose check failed, or that has
// spin set has nothing to announce as ready for merging.
bool finished(const proto::SessionInfo& s) {
  return s.status == proto::Status::Idle && s.turns > 0 && s.check != proto::CheckState::Failed && !s.spin;
}

// One ended side is enough to drop a record. A record without a second session depends on its
// first one alone.
void prune_ended(const Table& t, std::vector<intel::Conflict>& list) {
  std::erase_if(list, [&](const intel::Conflict& c) { return !live(t, c.a) || (c.b && !live(t, *c.b)); });
}

// Finds the session's conflict with the branch base, which is a record without a second session.
// Records that hold only adjacent or generated files are passed over, because real must not be
// empty.
const intel::Conflict* base_conflict(const std::vector<intel::Conflict>& list, const proto::SessionId& x) {
  for (const intel::Conflict& c : list) {
    if (c.a == x && !c.b && !c.real.empty()) return &c;
  }
  return nullptr;
}

// Compared field by field in the order of declaration, and the smallest key is merged first.
// Reordering the fields changes the advice: no base conflict comes before less weight, then not
// working, then the earlier status change, then fewer changed lines.
struct OrderKey {
  bool base = false;
  std::uint32_t weight = 0;
  bool working = false;
  std::uint64_t since = 0;
  std::uint32_t lines = 0;
  auto operator<=>(const OrderKey&) const = default;
};

// Builds the key from the conflicts x has inside the group. With 3 hunks and 1 deleted file shared
// by a group of two, both members get weight 4, so the later fields decide between them.
OrderKey order_key(const proto::SessionId& x, const std::vector<proto::SessionId>& group,
                   const std::vector<intel::Conflict>& list, const Table& table) {
  OrderKey k;
  k.base = base_conflict(list, x) != nullptr;
  auto in_group = [&](const proto::SessionId& id) { return std::find(group.begin(), group.end(), id) != group.end(); };
  for (const intel::Conflict& c : list) {
    if (c.real.empty() || !c.b) continue;
    if ((c.a == x && in_group(*c.b)) || (*c.b == x && in_group(c.a))) {
      const std::uint32_t sum = c.hunks + c.deleted + c.binary;
      // A record with paths but zero counts still weighs 1, so it cannot pass for no conflict.
      k.weight += sum == 0 ? 1 : sum;
    }
  }
  const proto::SessionInfo* s = find(table, x);
  // A session without info is treated as working, with the latest possible time, so that known
  // sessions win over it when the earlier fields are equal.
  k.working = !s || s->status == proto::Status::Working;
  k.since = s ? s->status_since : std::numeric_limits<std::uint64_t>::max();
  k.lines = s && s->git ? s->git->added + s->git->removed : 0;
  return k;
}

// The member that should be merged first; the earlier one on equal keys.
proto::SessionId first_to_merge(const std::vector<proto::SessionId>& group, const std::vector<intel::Conflict>& list,
                                const Table& table) {
  // The group must not be empty, since front() is read unconditionally. The strict comparison
  // below keeps the earlier member on a tie.
  proto::SessionId best = group.front();
  OrderKey best_key = order_key(best, group, list, table);
  for (std::size_t i = 1; i < group.size(); ++i) {
    OrderKey k = order_key(group[i], group, list, table);
    if (k < best_key) {
      best = group[i];
      best_key = k;
    }
  }
  return best;
}

// Falls back to the short id when the session has gone from the table, so a note can still name
// it.
std::string name_of(const Table& t, const proto::SessionId& id) {
  const proto::SessionInfo* s = find(t, id);
  return s ? s->display_name() : id.short_id();
}

// Fills the placeholders from left to right. Values beyond the last placeholder are dropped, and
// placeholders beyond the last value stay in the text.
std::string fill_english(std::string text, const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    std::size_t at = text.find("{}");
    if (at == std::string::npos) break;
    text.replace(at, 2, v);
  }
  return text;
}

void send_note(const proto::SessionId& id, std::string text) {
  ::orchestrator::send_crew(::orchestrator::CrewEvent{id, std::move(text)});
}

void orchestrator_notes(DaemonState& daemon, const std::vector<intel::Conflict>& snap, const Table& table) {
  for (const intel::Conflict& c : snap) {
    // The snapshot was taken before the pruning in report_conflicts and can still hold ended
    // sessions, so liveness is checked here again. It also makes the at() calls below valid.
    if (c.real.empty() || !live(table, c.a) || (c.b && !live(table, *c.b))) continue;
    const std::string key = signal_key(c);
    const std::string files = join_names(c.real);
    const proto::SessionInfo& a = table.at(c.a);
    if (!c.b) {
      // Tested before say_once, so a session that is not orchestrated yet does not use up the mark
      // and can still be reported later.
      if (!a.orchestrated) continue;
      if (!signals::say_once("told:" + key)) continue;
      send_note(c.a, fill_english("what went into {} conflicts with the work of {} in {}. When it finishes its turn, use "
                                  "voro_update_from_base.",
                                  {c.base.value_or("a branch base"), a.display_name(), files}));
      continue;
    }
    const proto::SessionInfo& b = table.at(*c.b);
    // Both sessions must be orchestrated within the same project, since the note suggests an order
    // for merging the two. As above, this comes before the mark is set.
    if (!a.orchestrated || !b.orchestrated || !paths::same_path(a.project, b.project)) continue;
    if (!signals::say_once("told:" + key)) continue;
    // The order is worked out from records and session infos read again at this point, not from
    // those passed in, so a status change since then is taken into account.
    const std::vector<intel::Conflict> fresh = snapshot();
    const Table fresh_table = session_table_of(daemon, {c.a, *c.b});
    const proto::SessionId first = first_to_merge({c.a, *c.b}, fresh, fresh_table);
    const proto::SessionId second = first == c.a ? *c.b : c.a;
    std::string advice;
    // A first session that is itself in conflict with its base needs an update before any merge,
    // so this advice replaces the suggested order.
    if (const intel::Conflict* bc = base_conflict(snap, first)) {
      advice = fill_english("{} also conflicts with {}: update it with voro_update_from_base before merging.",
                            {name_of(table, first), bc->base.value_or("a branch base")});
    } else {
      advice = fill_english("Suggested order: merge {} first, then update {} with voro_update_from_base.",
                            {name_of(table, first), name_of(table, second)});
    }
    // The pair gets a single note, filed under c.a, although it names both sessions.
    send_note(c.a, fill_english("{} and {} are going to conflict in {} ({}). {}",
                                {a.display_name(), b.display_name(), files, c.summary(), advice}));
  }
}

// Decides which pairs may reach the user: not dismissed, with real conflicts, both sessions live
// and each in its own worktree. Base conflicts never pass; user_notices mentions them only as an
// addition to a pair's notice.
bool pair_notice_filter(const intel::Conflict& c, const Table& table) {
  if (c.dismissed || c.real.empty() || !c.b) return false;
  if (!live(table, c.a) || !live(table, *c.b)) return false;
  return table.at(c.a).worktree && table.at(*c.b).worktree;
}

// Works in two rounds: first it picks the sessions to speak about, then it writes one notice for
// each, covering the pairs that session is in. A session with three conflicts thus causes one
// notice, not three.
void user_notices(DaemonState& daemon, const std::vector<intel::Conflict>& snap, const Table& table) {
  std::vector<proto::SessionId> tell;
  for (const intel::Conflict& c : snap) {
    if (!pair_notice_filter(c, table)) continue;
    const proto::SessionInfo& a = table.at(c.a);
    const proto::SessionInfo& b = table.at(*c.b);
    const bool fa = finished(a), fb = finished(b);
    if (!fa && !fb) continue;
    // When both have finished, the one that became idle first is chosen, and c.a on equal times.
    // With times 1000 and 2000 the notice is about the session with 1000.
    proto::SessionId chosen = fa && fb ? (a.status_since <= b.status_since ? c.a : *c.b) : (fa ? c.a : *c.b);
    if (std::find(tell.begin(), tell.end(), chosen) == tell.end()) tell.push_back(chosen);
  }
  for (const proto::SessionId& x : tell) {
    const proto::SessionInfo& info = table.at(x);
    // The status time is part of the mark, so the same idle period is announced once while a later
    // turn, which ends with a new time, can be announced again.
    if (!signals::say_once("notified:" + x.text() + ":" + std::to_string(info.status_since))) continue;
    const intel::Conflict* bc = base_conflict(snap, x);
    std::vector<std::string> others;
    // The same filter over the same snapshot and table put x into tell, so at least one other name
    // is found here. Equal display names are listed once.
    for (const intel::Conflict& c : snap) {
      if (!pair_notice_filter(c, table)) continue;
      std::optional<proto::SessionId> other;
      if (c.a == x) other = *c.b;
      if (*c.b == x) other = c.a;
      if (!other) continue;
      std::string n = table.at(*other).display_name();
      if (std::find(others.begin(), others.end(), n) == others.end()) others.push_back(std::move(n));
    }
    const std::string name = info.display_name();
    const std::string joined = join_names(others);
    const bool one = others.size() == 1;
    std::string title = one ? i18n::tr("%{name} and %{others} will conflict", {{"name", name}, {"others", joined}})
                            : i18n::tr("%{name} will conflict with %{others}", {{"name", name}, {"others", joined}});
    std::string body;
    if (bc) {
      const std::string base = bc->base ? *bc->base : i18n::tr("a branch base");
      body = i18n::tr("%{name} finished, but also conflicts with %{base}. Update before merging.",
                      {{"name", name}, {"base", base}});
    } else if (one) {
      body = i18n::tr("%{name} finished; merging it first leaves the conflict with %{others}.",
                      {{"name", name}, {"others", joined}});
    } else {
      body = i18n::tr("%{name} finished; merging it first leaves the conflicts with %{others}.",
                      {{"name", name}, {"others", joined}});
    }
    notify_session(daemon, x, SessionNotice{proto::NoticeKind::Warning, std::move(title), std::move(body)});
  }
}

}  // namespace

// Two or three names are written out, as in "a, b and c". From four on, two are named and the rest
// counted: five names give "a, b and 3 more". No names give an empty string.
std::string join_names(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names[0];
  if (names.size() <= 3) {
    std::string rest;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      if (!rest.empty()) rest += ", ";
      rest += names[i];
    }
    return i18n::translate("%{rest} and %{last}", {{"rest", rest}, {"last", names.back()}});
  }
  return i18n::tr("%{a}, %{b} and %{n} more",
                  {{"a", names[0]}, {"b", names[1]}, {"n", std::to_string(names.size() - 2)}});
}

// Prunes and broadcasts first, then sends the notes and notices. Nothing happens when there are no
// conflicts.
void report_conflicts(DaemonState& daemon) {
  const std::vector<intel::Conflict> snap = snapshot();
  if (snap.empty()) return;
  const Table table = session_table(daemon);
  const bool prune = table.empty() || std::any_of(snap.begin(), snap.end(), [&](const intel::Conflict& c) {
                       return !live(table, c.a) || (c.b && !live(table, *c.b));
                     });
  if (prune) {
    std::vector<intel::Conflict> copy;
    {
      ForecastState& st = state();
      std::lock_guard<std::mutex> lock(st.mu);
      // Pruning works on the stored list rather than on the snapshot, so records stored since then
      // are not overwritten. The copy lets the broadcast run after the lock is released.
      prune_ended(table, st.conflicts);
      copy = st.conflicts;
    }
    broadcast_to_kind0(daemon, proto::ServerMsg::Conflicts{std::move(copy)});
  }
  orchestrator_notes(daemon, snap, table);
  user_notices(daemon, snap, table);
}

}  // namespace vorod::conflicts
