/*
 * Holds the daemon's routines in memory and turns due times into sessions or Orchestrator notes. A
 * background loop calls tick, which picks what is due under the list lock, saves the moved
 * last_run values, fires copies without the lock, and then takes the lock again to record the runs
 * by id. The request functions change the same list and save it afterwards. Each entry caches its
 * next occurrence, so code that changes a rule or last_run must refresh that cache under the same
 * lock. Saving takes the lock itself, so it must be called with the lock released.
 */
#include "cli/daemon/agenda/agenda.h"

#include "cli/daemon/runtime/save_newest.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/orchestrator/loop.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_create.h"
#include "cli/daemon/session/session_ops.h"
#include "cli/daemon/tasks/queue.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/schedule/files.h"
#include "core/schedule/schedule.h"
#include "core/times.h"
#include "core/versioned.h"

namespace agenda {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

constexpr auto kPeriod = std::chrono::seconds(15);

// A routine and its next occurrence after its base (last run, else
// creation), kept so that a check converts times only for routines that
// are due.
struct Held {
  proto::Schedule routine;
  // Unset when no further occurrence is known, as for a one-time routine that has run; tick then
  // skips the entry.
  std::optional<std::uint64_t> next;
};

struct Shared {
  std::mutex mu;
  std::vector<Held> list;
};

Shared& shared() {
  // Allocated once and never freed, so the detached agenda thread cannot meet a destroyed mutex
  // while the process exits.
  static Shared* s = new Shared;
  return *s;
}

// Occurrences at or before this time count as dealt with, so moving last_run forward is how the
// code drops past ones.
std::uint64_t base_of(const proto::Schedule& r) { return r.last_run.value_or(r.created_at); }

std::optional<std::uint64_t> next_after_base(const proto::Schedule& r) {
  const std::uint64_t base = base_of(r);
  // A one-time rule has a single occurrence. With time 1000 and base 900 the answer is 1000; once
  // last_run reaches 1000 or later there is none, so it cannot fire twice.
  if (const auto* once = r.when.get_if<proto::When::At>()) {
    return once->time > base ? std::optional(once->time) : std::nullopt;
  }
  return schedule::next(r.when, base);
}

Held hold(proto::Schedule routine) {
  std::optional<std::uint64_t> next = next_after_base(routine);
  return Held{std::move(routine), next};
}

// Requires: the routine lock.
std::vector<proto::Schedule> copy_locked(const Shared& s) {
  std::vector<proto::Schedule> out;
  out.reserve(s.list.size());
  for (const Held& h : s.list) out.push_back(h.routine);
  return out;
}

// Requires: the routine lock.
Held* find_locked(Shared& s, const std::string& id) {
  // The pointer leads into the vector, so it is good only until the lock is released or the list
  // changes.
  for (Held& h : s.list) {
    if (h.routine.id == id) return &h;
  }
  return nullptr;
}

std::uint64_t limit_of(const proto::When& when) {
  if (const auto* every = when.get_if<proto::When::Every>()) {
    // The interval is in minutes and becomes milliseconds: 30 gives 1,800,000, so half an hour of
    // lateness is accepted, while 600 gives 36,000,000 and is cut to the 21,600,000 of
    // kCatchUpLimit. The cast comes before the multiplication so that the product is formed in 64
    // bits.
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(every->interval) * 60'000, kCatchUpLimit);
  }
  return kCatchUpLimit;
}

std::string outcome_name(const proto::RunOutcome& outcome) {
  if (outcome.is<proto::RunOutcome::Started>()) return "Started";
  if (outcome.is<proto::RunOutcome::Queued>()) return "Queued";
  if (outcome.is<proto::RunOutcome::Skipped>()) return "Skipped";
  if (outcome.is<proto::RunOutcome::Missed>()) return "Missed";
  return "Failed";
}

void log_run(const std::string& id, const proto::ScheduleRun& run) {
  if (const auto* failed = run.outcome.get_if<proto::RunOutcome::Failed>()) {
    vorod::log("routine " + id + " did not start: " + failed->reason);
    return;
  }
  std::string line = "routine " + id + ": " + outcome_name(run.outcome);
  if (run.session) line += " (" + run.session->short_id() + ")";
  vorod::log(line);
}

bool busy(proto::Status status) {
  return status == proto::Status::Starting || status == proto::Status::Working || status == proto::Status::NeedsInput;
}

// The session of the routine's newest run that names one.
std::optional<proto::SessionId> previous_session(const proto::Schedule& r) {
  for (auto it = r.runs.rbegin(); it != r.runs.rend(); ++it) {
    if (it->session) return it->session;
  }
  return std::nullopt;
}

// Whether the worktree's branch holds commits that its base lacks: such work
// is not thrown away with the worktree. Unknown counts as yes.
bool has_own_commits(const proto::Worktree& worktree) {
  const std::string base = worktree.base.value_or("HEAD");
  // Counts commits reachable from the branch but not from the base, so 0 means it has none of its
  // own. A failed git call yields no count and therefore keeps the worktree.
  std::optional<std::string> count =
      git::output(worktree.repo, {"rev-list", "--count", base + ".." + worktree.branch});
  return !count || proto::trim(*count) != "0";
}

// Untracked files count as changes as well. When git cannot answer, the folder is treated as
// changed, so that replace_previous leaves it alone.
bool has_unsaved_changes(const fs::path& folder) {
  std::optional<std::string> out = git::output(folder, {"status", "--porcelain", "--untracked-files=normal"});
  return !out || !proto::trim(*out).empty();
}

// Replaces the earlier session of a repeating routine when it is done with
// and nothing of its work would be lost.
void replace_previous(const vorod::StateHandle& daemon, const std::string& id, const proto::SessionInfo& info) {
  const bool plain = info.agent.kind == proto::AgentKind::Shell || info.agent.kind == proto::AgentKind::Custom;
  if ((info.status == proto::Status::Idle && plain) || info.unread || info.pinned) return;
  vorod::RemoveMode mode = vorod::RemoveMode::Kept;
  if (info.worktree) {
    std::error_code ec;
    // Checked is chosen only after both git tests found nothing to lose; if the worktree folder is
    // already gone, the mode stays Kept.
    if (fs::is_directory(info.worktree->path, ec)) {
      if (has_unsaved_changes(info.worktree->path) || has_own_commits(*info.worktree)) return;
      mode = vorod::RemoveMode::Checked;
    }
  }
  if (Status removed = vorod::remove_session(daemon, info.id, mode); !removed) {
    vorod::log("routine " + id + ": could not remove " + info.id.short_id() + ": " + removed.error().text());
  }
}

std::string label_of(const proto::Schedule& r, std::uint64_t at) {
  if (r.when.is<proto::When::Every>()) return times::clock(at);
  return times::weekday_label(at);
}

void save_list(vorod::DaemonState& daemon) {
  static std::mutex saving;
  // save_newest is given the snapshot function rather than a list, so the copy can be taken when
  // the save's turn comes. That function takes the routine lock, which is not recursive, so
  // callers must have released it.
  agenda::save_newest<proto::ServerMsg::Schedules>(saving, daemon, &routines_snapshot, &schedule::save_routines,
                                                   paths::schedules_path());
}

// 15 s; a test home may shorten it with VORO_TEST_AGENDA_PERIOD_MS, so that
// live tests of the queue see the passes that follow finished work without
// waiting a quarter of a minute for each.
std::chrono::milliseconds period() {
  const char* shorter = std::getenv("VORO_TEST_AGENDA_PERIOD_MS");
  if (shorter == nullptr || paths::is_default_home()) return kPeriod;
  std::optional<std::int64_t> ms = parse_i64(shorter);
  // Only 1 to 15000 is accepted: "500" gives half a second, while "0", "20000" or text that is no
  // number keeps the 15 s.
  if (!ms || *ms <= 0 || *ms > std::chrono::milliseconds(kPeriod).count()) return kPeriod;
  return std::chrono::milliseconds(*ms);
}

void run_loop(const vorod::StateHandle& daemon) {
  const std::chrono::milliseconds every = period();
  while (!daemon->stopping.load()) {
    tick(daemon, times::now_ms());
    vorod::noticed::morning_summary(*daemon, times::now_ms());
    tasks::kick(daemon);
    std::this_thread::sleep_for(every);
  }
}

}  // namespace

void install(std::vector<proto::Schedule> routines) {
  std::vector<Held> list;
  list.reserve(routines.size());
  for (proto::Schedule& r : routines) list.push_back(hold(std::move(r)));
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  s.list = std::move(list);
}

void load() {
  Result<std::optional<std::vector<proto::Schedule>>> loaded = schedule::load_routines(paths::schedules_path());
  std::vector<proto::Schedule> routines;
  if (std::optional<std::string> note = versioned::take_left_out_note()) vorod::log(*note);
  if (!loaded) {
    vorod::log(loaded.error().text() + "; no routine loaded");
  } else if (*loaded) {
    routines = std::move(**loaded);
    if (!routines.empty()) vorod::log(std::to_string(routines.size()) + " routine(s) loaded");
  }
  install(std::move(routines));
}

void start(const vorod::StateHandle& daemon) {
  load();
  // Without the thread nothing fires on its own; run-now still works.
  (void)vorod::start_detached("agenda", [daemon] { run_loop(daemon); });
}

std::vector<proto::Schedule> routines_snapshot() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  return copy_locked(s);
}

void save(vorod::DaemonState& daemon) { save_list(daemon); }

void tick(const vorod::StateHandle& daemon, std::uint64_t now, const Fire& fire) {
  struct Due {
    proto::Schedule routine;
    std::uint64_t at;
  };
  std::vector<Due> due;
  bool changed = false;
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    for (Held& h : s.list) {
      proto::Schedule& r = h.routine;
      if (r.paused || !h.next || *h.next > now) continue;
      // After a long gap several occurrences may have passed. Only the latest is considered, so a
      // daily routine unchecked for three days fires at most once.
      std::optional<std::uint64_t> d = schedule::previous(r.when, now);
      const std::uint64_t base = base_of(r);
      // The cache said due, but the base already covers the latest occurrence, as can happen after
      // a clock or time zone change. The cache is rebuilt, and if it still lies at or before now
      // it is moved past now, or each pass would land here again.
      if (!d || *d <= base) {
        h.next = next_after_base(r);
        if (h.next && *h.next <= now) h.next = schedule::next(r.when, now);
        continue;
      }
      // Set to now rather than to the occurrence, and saved below before anything fires, so a
      // daemon that stops midway does not fire the same occurrence again after a restart.
      r.last_run = now;
      changed = true;
      // The difference is how late the occurrence was found. For a daily rule, 5 hours is
      // 18,000,000 ms and still fires, while 7 hours is 25,200,000 ms and is recorded as missed.
      if (now - *d <= limit_of(r.when)) {
        due.push_back({r, *d});
      } else {
        if (!r.when.is<proto::When::Every>()) {
          schedule::record_run(r, proto::ScheduleRun{now, *d, std::nullopt, proto::RunOutcome::Missed{}});
        }
        // Sleep notes come with the keep-awake record of sleeps.
        vorod::log("routine " + r.id + " missed (" + schedule::describe(r.when, now) + "); the Mac was asleep");
      }
      h.next = next_after_base(r);
    }
    const std::size_t before = s.list.size();
    std::erase_if(s.list, [&](const Held& h) {
      const auto* once = h.routine.when.get_if<proto::When::At>();
      const std::uint64_t base = base_of(h.routine);
      // The now > base test keeps the unsigned subtraction from wrapping when the clock was set
      // back. A finished one-time routine stays listed for kOnceKept, which is seven days, after
      // its run.
      return once && base >= once->time && now > base && now - base > kOnceKept;
    });
    changed = changed || s.list.size() != before;
  }
  if (changed) save_list(*daemon);
  if (due.empty()) return;

  std::vector<std::pair<std::string, proto::ScheduleRun>> runs;
  // Firing creates sessions and may run git, so it happens without the lock. Requests can change
  // the list meanwhile, hence the copies here and the lookup by id below; a routine removed in
  // between simply gets no run record.
  for (const Due& d : due) runs.emplace_back(d.routine.id, fire(d.routine, d.at));
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto& [id, run] : runs) {
      if (Held* h = find_locked(s, id)) schedule::record_run(h->routine, std::move(run));
    }
  }
  save_list(*daemon);
}

void tick(const vorod::StateHandle& daemon, std::uint64_t now) {
  tick(daemon, now, [&](const proto::Schedule& r, std::optional<std::uint64_t> due) { return fire(daemon, r, due); });
}

proto::ScheduleRun fire(const vorod::StateHandle& daemon, const proto::Schedule& r, std::optional<std::uint64_t> due) {
  proto::ScheduleRun run;
  run.at = times::now_ms();
  run.due = due;
  const fs::path folder = vorod::expand_tilde(r.request.cwd);
  // A missing due time means a run asked for by hand. Such a run, like a one-time one, neither
  // looks at an earlier session nor replaces it.
  const bool repeating = due && !r.when.is<proto::When::At>();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    run.outcome = proto::RunOutcome::Failed{tr("the folder %{path} no longer exists", {{"path", paths::tildify(folder)}})};
  } else if (r.target == proto::ScheduleTarget::Orchestrator) {
    const std::string text = "Routine \"" + schedule::title(r) + "\": " +
                             std::string(proto::trim(r.request.prompt.value_or("")));
    run.outcome = orchestrator::post_event(*daemon, git::common_root(folder), text, repeating);
    orchestrator::wake();
  } else {
    std::optional<proto::SessionInfo> earlier;
    if (repeating) {
      if (std::optional<proto::SessionId> id = previous_session(r)) {
        if (vorod::SessionHandle s = vorod::session(*daemon, *id)) earlier = s->info();
      }
    }
    if (earlier && busy(earlier->status)) {
      // This exit comes before any replacing, so a session still at work is not removed. The run
      // names that session, which lets previous_session find it again next time.
      run.outcome = proto::RunOutcome::Skipped{};
      run.session = earlier->id;
      log_run(r.id, run);
      return run;
    }
    if (earlier && r.replace_previous) replace_previous(daemon, r.id, *earlier);
    proto::CreateRequest request = r.request;
    if (request.name) {
      std::string name(proto::trim(*request.name));
      if (!name.empty()) request.name = name + " · " + label_of(r, run.at);
    }
    Result<vorod::SessionHandle> made = vorod::create_session(daemon, std::move(request), proto::Typist::Voro{});
    if (!made) {
      run.outcome = proto::RunOutcome::Failed{made.error().text()};
    } else {
      const std::string how = due ? schedule::describe(r.when, run.at) : tr("run now");
      {
        vorod::Session::Guard core = (*made)->lock();
        vorod::push_activity(
            *core, *daemon,
            proto::ActivityKind::Note{tr("Started by the routine “%{name}”, %{how}", {{"name", schedule::title(r)}, {"how", how}})});
      }
      run.outcome = proto::RunOutcome::Started{};
      run.session = (*made)->id();
    }
  }
  log_run(r.id, run);
  return run;
}

Status save_routine(const vorod::StateHandle& daemon, const std::optional<std::string>& id,
                    proto::CreateRequest request, proto::When when, proto::ScheduleTarget target,
                    bool replace_previous) {
  if (proto::trim(request.prompt.value_or("")).empty()) return Error(tr("Write what the routine should ask for."));
  std::error_code ec;
  if (!fs::is_directory(vorod::expand_tilde(request.cwd), ec)) return Error(tr("That folder no longer exists."));
  const std::uint64_t now = times::now_ms();
  Shared& s = shared();
  if (!id) {
    if (std::optional<std::string> wrong = schedule::check(when, now)) return Error(*wrong);
    proto::Schedule made = schedule::make(std::move(request), std::move(when), target, replace_previous, now);
    vorod::log("routine " + made.id + " saved: " + schedule::describe(made.when, now));
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.list.push_back(hold(std::move(made)));
    }
    save_list(*daemon);
    return {};
  }
  std::optional<proto::When> old;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (Held* h = find_locked(s, *id)) old = h->routine.when;
  }
  // An unchanged rule is not checked again, so the prompt and other fields can be edited whatever
  // the check would now say of the rule.
  if (old && !(*old == when)) {
    if (std::optional<std::string> wrong = schedule::check(when, now)) return Error(*wrong);
  }
  const std::string described = schedule::describe(when, now);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Held* h = find_locked(s, *id);
    // Looked up afresh, since the routine may have been removed while the lock was free.
    if (!h) return Error(tr("That routine no longer exists."));
    h->routine.request = std::move(request);
    h->routine.target = target;
    h->routine.replace_previous = replace_previous;
    if (!(h->routine.when == when)) {
      // Occurrences of the old rule, and of the new one before now, are neither fired nor missed.
      h->routine.when = std::move(when);
      h->routine.last_run = now;
      h->next = next_after_base(h->routine);
    }
  }
  save_list(*daemon);
  vorod::log("routine " + *id + " saved: " + described);
  return {};
}

void remove_routine(const vorod::StateHandle& daemon, const std::string& id) {
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    std::erase_if(s.list, [&](const Held& h) { return h.routine.id == id; });
  }
  save_list(*daemon);
}

Status set_paused(const vorod::StateHandle& daemon, const std::string& id, bool paused) {
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    Held* h = find_locked(s, id);
    if (!h) return Error(tr("That routine no longer exists."));
    h->routine.paused = paused;
    // Resuming counts from now, so occurrences that fell in the pause are neither fired nor
    // recorded as missed. Pausing needs no such step, because tick skips paused entries.
    if (!paused) {
      h->routine.last_run = times::now_ms();
      h->next = next_after_base(h->routine);
    }
  }
  save_list(*daemon);
  vorod::log("routine " + id + (paused ? " paused" : " resumed"));
  return {};
}

Status run_now(const vorod::StateHandle& daemon, const std::string& id) {
  std::optional<proto::Schedule> copy;
  Shared& s = shared();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (Held* h = find_locked(s, id)) copy = h->routine;
  }
  if (!copy) return Error(tr("That routine no longer exists."));
  // Fires even a paused routine. This function leaves last_run alone, so that a run by hand does
  // not use up the next regular occurrence.
  proto::ScheduleRun run = fire(daemon, *copy, std::nullopt);
  bool kept = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (Held* h = find_locked(s, id)) {
      schedule::record_run(h->routine, std::move(run));
      kept = true;
    }
  }
  if (kept) save_list(*daemon);
  return {};
}

}  // namespace agenda
