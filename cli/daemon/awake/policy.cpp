/*
 * Decides whether the computer should be held awake, for which reasons, and what to tell the user.
 * An update has two halves: assess() turns the copied inputs into an Assessment without touching
 * the driver, then step() works on the Driver with it and returns an Outcome holding the state,
 * the hold, the notices and whether to save. The Driver carries what must last between updates,
 * such as saved settings, the last power reading and which notices were given. note_readings() and
 * note_sleep() write into it between updates, and the next step() acts on that. No function here
 * locks the Driver, so the caller must keep such calls apart; times are milliseconds passed in by
 * the caller.
 */
#include "cli/daemon/awake/policy.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/awake/sleep_report.h"
#include "core/awake/verdict.h"
#include "core/i18n.h"
#include "core/proto/project_name.h"
#include "core/schedule/schedule.h"
#include "core/utf8.h"

namespace awake {
namespace {

using i18n::translate;
using proto::SessionId;
using proto::SessionInfo;

// After 15 minutes without output or a status change, a working session no longer counts as work.
constexpr std::uint64_t kSilentMs = 900'000;
// A terminal command that has run for an hour is listed as a long command and stops counting.
constexpr std::uint64_t kTerminalMs = 3'600'000;
constexpr std::uint64_t kRoutineBackMs = 60'000;
// Also the limit of the upcoming list that read_queue() builds, so the shorter span used on
// battery must not grow beyond this one.
constexpr std::uint64_t kRoutineAheadMs = 1'200'000;
constexpr std::uint64_t kRoutineOnBatteryMs = 300'000;
constexpr std::uint64_t kPhoneMs = 180'000;
constexpr std::uint64_t kGraceMs = 300'000;
// With a paired phone the grace after the last work is 30 minutes instead of 5.
constexpr std::uint64_t kGracePhoneMs = 1'800'000;
constexpr std::uint64_t kReadingsMs = 30'000;
constexpr std::uint64_t kOthersMs = 120'000;
// A temporary end at a clock time lies at most 24 hours ahead.
constexpr std::uint64_t kCapMs = 86'400'000;
// Ends that wait for an event could wait forever; 12 hours after their start they lapse.
constexpr std::uint64_t kLapseMs = 43'200'000;
constexpr std::uint64_t kOnBatteryNoticeMs = 3'600'000;
constexpr std::uint64_t kWakeNoticeMs = 300'000;

// Gives 0 when `at` lies in the future, for instance after the clock was set back; plain unsigned
// subtraction would wrap to a huge span.
std::uint64_t since(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// The list must be sorted; assess() sees to that for live, busy and counted.
bool contains(const std::vector<SessionId>& sorted, const SessionId& id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

// Silent sessions and long commands are shown to the user but are left out here, so they do not
// keep the computer awake.
bool counted_class(SessionClass c) {
  return c == SessionClass::Agent || c == SessionClass::Terminal || c == SessionClass::Check;
}

// "/w/app" gives "app". A path that ends in a slash has an empty last part and gives no name.
std::string short_name(const std::filesystem::path& project) {
  const std::filesystem::path last = project.filename();
  if (last.empty() || last == "." || last == "..") return "";
  return utf8::sanitize(last.native());
}

// A project folder as its components, so that two spellings of one path
// ("/w/a" and "/w//a") meet.
std::string component_key(const std::filesystem::path& p) {
  // The zero byte cannot occur in a path, so it keeps the parts apart: without it "ab", "c" and
  // "a", "bc" would give one key. A trailing slash adds an empty part, so "/w/a/" and "/w/a" stay
  // different.
  std::string key;
  for (const std::filesystem::path& part : p) {
    key += part.native();
    key += '\0';
  }
  return key;
}

// The orchestrator project: the candidates sorted by text, the first with a
// crew or an entry, replaced only by a strictly larger crew. The crews are
// counted once per session, not once per candidate.
std::optional<Reason::Orchestrator> choose_orchestrator(const Inputs& in, const std::vector<SessionClass>& classes,
                                                        std::filesystem::path& chosen) {
  std::vector<std::filesystem::path> candidates = in.orchestrators;
  std::unordered_map<std::string, std::uint32_t> crews;
  for (std::size_t k = 0; k < in.sessions.size(); ++k) {
    const SessionFacts& s = in.sessions[k];
    if (!s.orchestrated) continue;
    candidates.emplace_back(in.sessions.project(s));
    // A session that is not counted still makes its project a candidate but adds nothing to the
    // crew.
    if (counted_class(classes[k])) ++crews[component_key(candidates.back())];
  }
  if (candidates.empty()) return std::nullopt;
  // Sorting makes the choice independent of the order of the inputs, so it does not flicker
  // between updates.
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.native() < b.native(); });
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const auto& a, const auto& b) { return a.native() == b.native(); }),
                   candidates.end());
  std::unordered_set<std::string> entries;
  for (const auto& p : in.orchestrators) entries.insert(component_key(p));
  std::optional<std::size_t> best;
  std::uint32_t best_crew = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string key = component_key(candidates[i]);
    const auto found = crews.find(key);
    const std::uint32_t crew = found == crews.end() ? 0 : found->second;
    // With "/a" an entry without crew, and "/b" and "/c" with a crew of 2 each, "/a" is taken
    // first, "/b" replaces it, and "/c" does not, being no larger. A candidate with neither crew
    // nor entry cannot be the first pick.
    if (!best) {
      if (crew > 0 || entries.count(key) > 0) best = i, best_crew = crew;
    } else if (crew > best_crew) {
      best = i, best_crew = crew;
    }
  }
  if (!best) return std::nullopt;
  chosen = candidates[*best];
  return Reason::Orchestrator{short_name(chosen), best_crew};
}

// Paused routines and those of the Every kind give none. A one-time routine counts until it has
// run, so its time must be later than the last run, or than its creation when it never ran.
std::optional<std::uint64_t> next_start(const proto::Schedule& routine, std::uint64_t now) {
  if (routine.paused || routine.when.is<proto::When::Every>()) return std::nullopt;
  const std::uint64_t last = routine.last_run.value_or(routine.created_at);
  if (const auto* at = routine.when.get_if<proto::When::At>()) {
    if (at->time > last) return at->time;
    return std::nullopt;
  }
  // The search begins a minute back so that a start which is just due is still found, but not
  // before the last run, which would find that run again.
  const std::uint64_t back = now > kRoutineBackMs ? now - kRoutineBackMs : 0;
  return schedule::next(routine.when, std::max(back, last));
}

// Needs a.busy sorted, so assess() calls it after sorting.
void read_queue(const Inputs& in, Assessment& a) {
  for (const proto::QueuedTask& task : in.queue) {
    if (!task.started_at) ++a.waiting_tasks;
    // A task whose session is busy is in progress under that session. One that has started but has
    // neither session nor error yet is in progress without an id. A task whose session is no
    // longer busy is not in progress.
    if (task.session && contains(a.busy, *task.session)) {
      a.in_progress.push_back(*task.session);
    } else if (task.started_at && !task.session && !task.error) {
      a.in_progress.push_back(std::nullopt);
    }
  }
  const std::uint64_t back = in.now > kRoutineBackMs ? in.now - kRoutineBackMs : 0;
  for (const proto::Schedule& routine : in.routines) {
    const std::optional<std::uint64_t> at = next_start(routine, in.now);
    // Keeps starts from one minute ago to 20 minutes ahead. reasons() narrows this further on
    // battery.
    if (at && *at >= back && *at <= in.now + kRoutineAheadMs) a.upcoming.push_back({schedule::title(routine), *at});
  }
}

// Tasks in progress count too: the queue is empty only when nothing waits and nothing runs.
bool queue_empty(const Assessment& f) { return f.waiting_tasks == 0 && f.in_progress.empty(); }

bool end_reached(const AwakeEnd& end, const Assessment& f) {
  if (const auto* at = end.get_if<AwakeEnd::At>()) return f.now >= at->ms;
  if (end.is<AwakeEnd::QueueEmpty>()) return queue_empty(f);
  if (const auto* idle = end.get_if<AwakeEnd::SessionsIdle>()) {
    // Sessions that are gone are not in the busy list and so count as idle; an empty list is
    // reached at once.
    return std::none_of(idle->sessions.begin(), idle->sessions.end(),
                        [&](const SessionId& id) { return contains(f.busy, id); });
  }
  // The kind that remains ends when there is no orchestrator project any more.
  return !f.orchestrator.has_value();
}

void apply_change(Driver& d, const AwakeChange& change, const Assessment& f) {
  Saved& s = d.saved;
  if (const auto* m = change.get_if<AwakeChange::Mode>()) {
    // Choosing a mode also drops a temporary hold, which would otherwise go on overriding the new
    // mode.
    s.mode = m->mode;
    s.temp.reset();
  } else if (const auto* t = change.get_if<AwakeChange::Temp>()) {
    if (!t->end) {
      s.temp.reset();
    } else if (const auto* at = t->end->get_if<AwakeEnd::At>()) {
      // An end asked for 30 hours ahead becomes 24 hours from now. The start time is kept beside
      // the end because hold_ended() measures the lapse from it.
      s.temp = AwakeTemp{AwakeEnd::At{std::min(at->ms, f.now + kCapMs)}, f.now};
    } else {
      s.temp = AwakeTemp{*t->end, f.now};
    }
  } else if (const auto* b = change.get_if<AwakeChange::Battery>()) {
    s.battery = b->rule;
    // The new rule may have another floor, so the charge is judged afresh and its notices may come
    // again.
    d.floor_reached = d.floor_warned = d.release_noticed = false;
  } else if (const auto* k = change.get_if<AwakeChange::KeepScreen>()) {
    s.keep_screen = k->on;
  } else if (const auto* r = change.get_if<AwakeChange::ForRoutines>()) {
    s.for_routines = r->on;
  } else {
    // A recheck only replaces the list of other holders and its time; no setting changes, which is
    // why step() does not save for it.
    d.others = f.others.value_or(std::vector<std::string>{});
    d.others_at = f.now;
  }
}

// The wake handling: the episode ends now; a long sleep that stopped work
// gives the wake notice.
std::optional<Notice> handle_wake(Driver& d, std::uint64_t now) {
  d.slept = false;
  // The readings kept from before the sleep may no longer hold, so power goes back to AC with no
  // charge known and the lid to unknown until the next reading.
  d.power = Power{true, std::nullopt, std::nullopt};
  d.lid.reset();
  std::optional<SleepEpisode>& episode = d.saved.last_sleep;
  // Without an open episode there is nothing to end; an episode that already has a wake time keeps
  // it.
  if (!episode || episode->woke) return std::nullopt;
  episode->woke = now;
  // A four-minute sleep, an idle sleep, or one with nothing working gives no notice, but its wake
  // time is still recorded.
  if (since(now, episode->at) < kWakeNoticeMs || episode->cause.is<SleepCause::Idle>() || episode->working == 0)
    return std::nullopt;
  if (auto report = sleep_report(*episode, now)) return Notice{report->first, report->second};
  return std::nullopt;
}

std::vector<Reason> reasons(Driver& d, const Assessment& f) {
  std::vector<Reason> why;
  if (f.orchestrator) why.push_back(*f.orchestrator);
  // The crew of the chosen orchestrator project is not in these numbers; it comes with the
  // Orchestrator reason.
  if (f.agents + f.terminals + f.checks > 0) why.push_back(Reason::Work{f.agents, f.terminals, f.checks, f.projects});
  for (const Hold& h : d.saved.holds) why.push_back(Reason::Hold{h.label, h.end});
  if (f.waiting_tasks > 0) {
    // Waiting tasks count when nothing is in progress, when a started task has no session yet, or
    // when a session in progress counts as work. If all sessions in progress have gone silent, the
    // queue does not keep the computer awake.
    const bool runs = f.in_progress.empty() ||
                      std::any_of(f.in_progress.begin(), f.in_progress.end(), [&](const auto& session) {
                        return !session || contains(f.counted, *session);
                      });
    if (runs) why.push_back(Reason::Queue{f.waiting_tasks});
  }
  // Taken before the reasons below are added: those may hold the computer awake but must not renew
  // the time of the last work, or the grace would never run out.
  const bool work = !why.empty();
  if (work) d.last_work_at = f.now;
  if (d.saved.temp) why.push_back(Reason::Temp{});
  if (d.saved.mode == AwakeMode::Always) why.push_back(Reason::Always{});
  if (d.saved.for_routines) {
    // On battery a routine holds the computer awake only in the 5 minutes before its start, on AC
    // 20. Of those in reach, the soonest is named.
    const std::uint64_t ahead = f.now + (d.power.on_ac ? kRoutineAheadMs : kRoutineOnBatteryMs);
    const UpcomingRun* soonest = nullptr;
    for (const UpcomingRun& run : f.upcoming)
      if (run.at <= ahead && (soonest == nullptr || run.at < soonest->at)) soonest = &run;
    if (soonest) why.push_back(Reason::Routine{soonest->title, soonest->at});
  }
  // 0 means that no phone was seen.
  if (f.phone_seen != 0 && since(f.now, f.phone_seen) < kPhoneMs) why.push_back(Reason::Phone{});
  // Keeps the computer awake a little after work stops. Last work at 12:00 gives a grace until
  // 12:05, or 12:30 with a paired phone. A last_work_at of 0 means no work was seen yet, so there
  // is no grace.
  if (!work && d.saved.mode == AwakeMode::Agents && d.last_work_at != 0) {
    const std::uint64_t until = d.last_work_at + (f.phone_paired ? kGracePhoneMs : kGraceMs);
    if (f.now < until) why.push_back(Reason::Grace{until, f.phone_paired ? f.needs_input : 0u});
  }
  return why;
}

// AcOnly would give 20 as well, but both callers deal with that rule before they use the floor.
std::uint8_t floor_of(BatteryRule rule) { return rule == BatteryRule::Down10 ? 10 : 20; }

std::optional<Released> battery_rule(Driver& d) {
  if (d.power.on_ac) {
    // Plugging in ends the episode: the next discharge is judged and announced from the beginning.
    d.floor_reached = d.floor_warned = d.release_noticed = false;
    return std::nullopt;
  }
  if (d.saved.battery == BatteryRule::AcOnly) return Released{Released::OnBattery{}};
  const std::uint8_t floor = floor_of(d.saved.battery);
  if (d.power.percent) {
    const std::uint8_t charge = *d.power.percent;
    // The floor latches: with a floor of 20, a reading of 20 releases the hold and a later 21 does
    // not bring it back. Only AC power or a new battery rule clears it.
    if (charge <= floor) d.floor_reached = true;
    if (d.floor_reached) return Released{Released::Battery{charge}};
    return std::nullopt;
  }
  // Without a percentage the latch still holds, and the floor stands in for the charge.
  if (d.floor_reached) return Released{Released::Battery{floor}};
  return std::nullopt;
}

// Temp, Always, Routine, Phone and Grace are not work, so battery notices are not given for them
// alone.
bool has_work_reason(const std::vector<Reason>& why) {
  return std::any_of(why.begin(), why.end(), [](const Reason& r) {
    return r.is<Reason::Orchestrator>() || r.is<Reason::Work>() || r.is<Reason::Hold>() || r.is<Reason::Queue>();
  });
}

// Silent unless the computer is wanted awake for real work and runs on battery. Each notice sets
// its own mark in the driver so that it is not repeated on each update.
void battery_notices(Driver& d, const AwakeState& state, bool wanted, std::uint64_t now, std::vector<Notice>& out) {
  if (!wanted || !has_work_reason(state.why) || d.power.on_ac) return;
  const BatteryRule rule = d.saved.battery;
  if (rule != BatteryRule::AcOnly && d.power.percent) {
    const unsigned floor = floor_of(rule), charge = *d.power.percent;
    // With a floor of 20 the warning comes once between 21 and 25; at 20 the release notice below
    // takes over.
    if (charge > floor && charge <= floor + 5 && !d.floor_warned) {
      d.floor_warned = true;
      out.push_back({translate("Battery at %{pct}%", {{"pct", charge}}),
                     translate("At %{floor}%, Voro lets the Mac sleep and %{what}. Plug in the charger.",
                               {{"floor", floor}, {"what", stops(state)}})});
    }
  }
  if (state.released) {
    if (const auto* b = state.released->get_if<Released::Battery>(); b && !d.release_noticed) {
      d.release_noticed = true;
      std::uint64_t agents = 0, terminals = 0;
      for (const Reason& r : state.why) {
        if (const auto* w = r.get_if<Reason::Work>()) agents += w->agents, terminals += w->terminals;
        // An orchestrator without a crew counts as one agent itself. The crew is missing from
        // Work, so adding both counts nobody twice.
        if (const auto* o = r.get_if<Reason::Orchestrator>()) agents += o->crew == 0 ? 1 : o->crew;
      }
      const std::string still =
          agents + terminals == 0
              ? translate("Work is still running")
              : translate("%{work} still working",
                          {{"work", work_phrase(static_cast<std::uint32_t>(agents), static_cast<std::uint32_t>(terminals))}});
      out.push_back({translate("Battery at %{pct}%: the Mac can sleep", {{"pct", unsigned(b->percent)}}),
                     translate("%{still}. When plugged in, Voro goes back to keeping the Mac awake.", {{"still", still}})});
    }
  }
  // Only on the update that first sees the change from AC to battery, and at most once an hour, so
  // a loose plug does not give a stream of notices.
  if (rule == BatteryRule::AcOnly && d.was_on_ac && since(now, d.on_battery_notice_at) >= kOnBatteryNoticeMs) {
    d.on_battery_notice_at = now;
    out.push_back({translate("On battery, the Mac can sleep"), translate("If it sleeps, %{what}.", {{"what", stops(state)}})});
  }
}

}  // namespace

Driver make_driver(Saved saved, std::uint64_t now) {
  Driver d;
  d.readings_at = now;
  // Must read the holds before the next line moves them away.
  d.next_hold_id = next_hold_id(saved.holds);
  d.saved = std::move(saved);
  return d;
}

// Copies everything but the project folder, whose text SessionList::push_back() stores separately.
SessionFacts facts_of(const SessionInfo& s) {
  SessionFacts f;
  f.id = s.id;
  f.kind = s.agent.kind;
  f.status = s.status;
  f.check_running = s.check == proto::CheckState::Running;
  f.orchestrated = s.orchestrated;
  f.status_since = s.status_since;
  f.last_output_at = s.last_output_at;
  return f;
}

SessionList::SessionList(const std::vector<SessionInfo>& sessions) {
  reserve(sessions.size());
  for (const SessionInfo& s : sessions) push_back(s);
}

void SessionList::reserve(std::size_t count) {
  facts_.reserve(count);
  // An estimate of 48 bytes a path; longer ones only make the text grow again.
  projects_.reserve(count * 48);
}

void SessionList::push_back(const SessionInfo& s) {
  SessionFacts f = facts_of(s);
  const std::string& project = s.project.native();
  // The folder is kept as an offset and a length into one shared text, not as a pointer, since the
  // text can move when it grows. The offset must be taken before the path is appended.
  f.project_at = static_cast<std::uint32_t>(projects_.size());
  f.project_size = static_cast<std::uint32_t>(project.size());
  projects_ += project;
  facts_.push_back(f);
}

SessionClass classify(const SessionInfo& s, std::uint64_t now) { return classify(facts_of(s), now); }

SessionClass classify(const SessionFacts& s, std::uint64_t now) {
  // Silence is measured from the later of the last output and the last status change, so a session
  // that has just begun to work is not called silent for its old output.
  const std::uint64_t idle = since(now, std::max(s.status_since, s.last_output_at));
  const bool terminal = s.kind == proto::AgentKind::Shell;
  const bool fresh = idle < kSilentMs;
  if (fresh && !terminal && (s.status == proto::Status::Working || s.status == proto::Status::Starting)) return SessionClass::Agent;
  if (fresh && terminal && s.status == proto::Status::Working) {
    // A terminal that is still printing but has worked for 60 minutes or more is a LongCommand.
    return since(now, s.status_since) < kTerminalMs ? SessionClass::Terminal : SessionClass::LongCommand;
  }
  // Reached by sessions that are not freshly at work, so a running check keeps a silent session
  // counted. Without a check, Working now means silent, and a session stuck in Starting is not
  // counted.
  if (s.check_running) return SessionClass::Check;
  if (s.status == proto::Status::Working) return SessionClass::Silent;
  return SessionClass::NotCounted;
}

// Classes come first because the orchestrator choice needs them; the loop over the sessions then
// needs the chosen project, and read_queue() the sorted lists.
Assessment assess(const Inputs& in) {
  Assessment a;
  a.now = in.now;
  a.phone_paired = in.phone_paired;
  a.phone_seen = in.phone_seen;
  a.others = in.others;
  std::vector<SessionClass> classes;
  classes.reserve(in.sessions.size());
  for (const SessionFacts& s : in.sessions) classes.push_back(classify(s, in.now));
  std::filesystem::path chosen;
  a.orchestrator = choose_orchestrator(in, classes, chosen);
  // The label texts are looked up once per update, then filled per session.
  const std::string session_label = translate("%{name} in %{project}");
  const std::string check_label = translate("check in %{project}");
  // What each distinct project folder gives, worked out once per update:
  // its name, whether it is the orchestrator's, whether Work lists it yet.
  struct Project {
    std::string name;
    bool chosen = false;
    bool listed = false;
  };
  // The keys point into the text held by in.sessions, which does not change during this call.
  // References to the entries stay valid while others are added.
  std::unordered_map<std::string_view, Project> projects;
  auto project_of = [&](const SessionFacts& s) -> Project& {
    const std::string_view folder = in.sessions.project(s);
    auto [it, fresh] = projects.try_emplace(folder);
    if (fresh) {
      it->second.name = proto::project_name_of(folder);
      // Compared as paths, part by part, so another spelling such as "/w//a" still matches "/w/a".
      it->second.chosen = a.orchestrator && std::filesystem::path(folder) == chosen;
    }
    return it->second;
  };
  a.live.reserve(in.sessions.size());
  a.busy.reserve(in.sessions.size());
  for (std::size_t k = 0; k < in.sessions.size(); ++k) {
    const SessionFacts& s = in.sessions[k];
    const SessionClass c = classes[k];
    if (s.status != proto::Status::Exited && s.status != proto::Status::Lost) a.live.push_back(s.id);
    // Goes by status alone, without the silence limit, so a silent session is still busy for the
    // queue and for holds that wait until sessions are idle.
    if (s.status == proto::Status::Starting || s.status == proto::Status::Working || s.check_running)
      a.busy.push_back(s.id);
    if (s.status == proto::Status::NeedsInput) ++a.needs_input;
    if (c == SessionClass::Silent || c == SessionClass::LongCommand) {
      const std::string label = i18n::fill(session_label, {{"name", proto::label(s.kind)}, {"project", project_of(s).name}});
      if (c == SessionClass::Silent) {
        a.silent.emplace_back(label, std::max(s.status_since, s.last_output_at));
      } else {
        a.long_commands.emplace_back(label, s.status_since);
      }
      continue;
    }
    if (!counted_class(c)) continue;
    Project& project = project_of(s);
    a.labels.push_back(c == SessionClass::Check
                           ? i18n::fill(check_label, {{"project", project.name}})
                           : i18n::fill(session_label, {{"name", proto::label(s.kind)}, {"project", project.name}}));
    a.counted.push_back(s.id);
    // The orchestrator's crew has its label and its place in `counted`, but leaves the Work
    // numbers, because the Orchestrator reason already carries it.
    if (s.orchestrated && project.chosen) continue;
    if (c == SessionClass::Agent) ++a.agents;
    if (c == SessionClass::Terminal) ++a.terminals;
    if (c == SessionClass::Check) ++a.checks;
    // Two folders may share a name ("/a/app", "/b/app"): Work lists it once.
    if (!project.listed) {
      project.listed = true;
      if (std::find(a.projects.begin(), a.projects.end(), project.name) == a.projects.end()) a.projects.push_back(project.name);
    }
  }
  // Sessions come in id order, but a caller's list may not: the look-ups
  // below search these sets.
  for (auto* set : {&a.live, &a.busy, &a.counted})
    if (!std::is_sorted(set->begin(), set->end())) std::sort(set->begin(), set->end());
  read_queue(in, a);
  return a;
}

// For the temporary hold. A clock time was already limited when it was set and ends only by the
// clock; the other ends also lapse after 12 hours.
bool hold_ended(const AwakeEnd& end, std::uint64_t since_ms, const Assessment& facts) {
  if (end.is<AwakeEnd::At>()) return end_reached(end, facts);
  return end_reached(end, facts) || since(facts.now, since_ms) >= kLapseMs;
}

std::vector<Hold> prune_holds(const std::vector<Hold>& holds, const Assessment& facts) {
  std::vector<Hold> kept;
  for (const Hold& h : holds) {
    if (end_reached(h.end, facts) || since(facts.now, h.since) >= kLapseMs) continue;
    // A hold owned by a session goes with it: exited and lost sessions are not in `live`.
    if (h.owner && !contains(facts.live, *h.owner)) continue;
    kept.push_back(h);
  }
  return kept;
}

// The order matters: changes, stale readings, sleeps and ended holds are settled first, so that
// the reasons and the published state are built from what still applies.
Outcome step(Driver& d, const Assessment& f, const std::optional<AwakeChange>& change) {
  Outcome out;
  const std::uint64_t now = f.now;
  // A save that failed before is asked for again, even if nothing changed since.
  bool save = d.save_failed;
  // 7: the change.
  if (change) {
    apply_change(d, *change, f);
    if (!change->is<AwakeChange::Recheck>()) save = true;
  }
  // 8: a power reading counts for 30 s.
  if (d.readings_fresh && since(now, d.readings_at) >= kReadingsMs) {
    // When readings stop coming, the driver assumes AC power rather than acting on an old charge.
    d.power = Power{true, std::nullopt, std::nullopt};
    d.readings_at = now;
    d.readings_fresh = false;
  }
  // 9: a sleep since the last update.
  std::optional<Notice> wake;
  if (d.slept) {
    wake = handle_wake(d, now);
    save = true;
  }
  // 10: what ended.
  if (d.saved.temp && hold_ended(d.saved.temp->end, d.saved.temp->since, f)) {
    d.saved.temp.reset();
    save = true;
  }
  std::vector<Hold> kept = prune_holds(d.saved.holds, f);
  // prune_holds() only leaves holds out, so an equal count means that none went.
  if (kept.size() != d.saved.holds.size()) {
    d.saved.holds = std::move(kept);
    save = true;
  }
  // 11 to 13: the reasons, the wish to hold, the battery rule.
  std::vector<Reason> why = reasons(d, f);
  const bool wanted = d.saved.temp.has_value() || d.saved.mode == AwakeMode::Always ||
                      (d.saved.mode == AwakeMode::Agents && !why.empty());
  // Runs even when nothing wants to hold, so the floor latch and its marks follow the battery; the
  // result is then dropped, since there was no hold to release.
  std::optional<Released> released = battery_rule(d);
  if (!wanted) released.reset();
  // 14: other holders are shown for two minutes.
  if (since(now, d.others_at) >= kOthersMs) d.others.clear();
  // 15: the state.
  AwakeState& s = out.state;
  s.mode = d.saved.mode;
  s.temp = d.saved.temp;
  s.battery = d.saved.battery;
  s.keep_screen = d.saved.keep_screen;
  s.for_routines = d.saved.for_routines;
  s.holding = wanted && !released;
  s.why = std::move(why);
  s.released = std::move(released);
  s.power = d.power;
  s.lid = d.lid;
  s.hot = d.hot;
  s.silent = f.silent;
  s.last_sleep = d.saved.last_sleep;
  s.others = d.others;
  s.long_ = f.long_commands;
  // 16: the battery notices, the wake notice after them.
  battery_notices(d, s, wanted, now, out.notices);
  // Set after battery_notices(), which compares it with the new reading to see the computer leave
  // AC power.
  d.was_on_ac = d.power.on_ac;
  if (wake) out.notices.push_back(std::move(*wake));
  // 17: the hold.
  if (s.holding) {
    // Labels are joined until there is surely enough text: a UTF-8 character takes at most four
    // bytes, so 800 bytes hold at least 200 characters. The cut to 200 comes afterwards.
    std::string details;
    for (const std::string& label : f.labels) {
      if (!details.empty()) details += " - ";
      details += label;
      if (details.size() > 200 * 4) break;  // enough for 200 ASCII characters
    }
    out.hold = HoldRequest{assertion_name(s), ascii_text(details, 200), s.keep_screen};
  }
  // 18, 19.
  out.changed = !d.last_state || !(*d.last_state == s);
  d.last_state = s;
  // Kept for note_sleep(), which has no assessment of its own. Checks are not counted; an
  // orchestrator counts as its crew, or as one without a crew.
  d.working = f.agents + f.terminals + (f.orchestrator ? std::max<std::uint32_t>(f.orchestrator->crew, 1) : 0);
  d.terminals = f.terminals;
  // Cleared because this outcome asks for the save again; the caller reports another failure
  // through save_failed().
  d.save_failed = false;
  out.save = save;
  return out;
}

void save_failed(Driver& driver) { driver.save_failed = true; }

// The time and the fresh mark let step() drop this reading after 30 s if no newer one comes.
void note_readings(Driver& d, const Readings& readings, std::uint64_t now) {
  d.power = readings.power;
  d.lid = readings.lid;
  d.hot = readings.hot;
  d.readings_at = now;
  d.readings_fresh = true;
}

// The cause is judged from the last published state, as there is no time for a new assessment
// before the computer goes down. A closed lid comes first; a sleep despite a hold is Forced; then
// comes a release by the battery rule; what remains is Idle.
void note_sleep(Driver& d, std::uint64_t now) {
  SleepCause cause = SleepCause::Idle{};
  const AwakeState* last = d.last_state ? &*d.last_state : nullptr;
  if (d.lid && d.lid->closed) {
    cause = SleepCause::Lid{};
  } else if (last && last->holding) {
    cause = SleepCause::Forced{};
  } else if (last && last->released) {
    if (const auto* b = last->released->get_if<Released::Battery>()) {
      cause = SleepCause::Battery{b->percent};
    } else {
      cause = SleepCause::OnBattery{};
    }
  }
  // Replaces the episode before it. The wake time stays open until the next step() fills it in,
  // prompted by `slept`.
  d.saved.last_sleep = SleepEpisode{now, std::nullopt, cause, d.working, d.terminals};
  d.slept = true;
}

}  // namespace awake
