#include "cli/daemon/automations/engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "cli/daemon/automations/registry.h"
#include "cli/daemon/automations/runner.h"
#include "cli/daemon/automations/state.h"
#include "cli/daemon/notices/notices.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/automation/check.h"
#include "core/automation/describe.h"
#include "core/automation/names.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pipeline/texts.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace automations {
namespace {

using automation::Firing;
using automation::Outcome;
using automation::Rule;
using Kind = automation::RuleVerdict::Kind;

constexpr std::uint64_t kEventLifetimeMs = 604'800'000;
constexpr std::size_t kPrsPerProject = 10;

std::string actions_phrase(const std::vector<automation::Action>& actions, const std::filesystem::path& project) {
  return i18n::join_and(automation::action_phrases(actions, project));
}

void log_event(AutomationState& state, const automation::Event& event, std::uint64_t now) {
  auto& events = state.saved.events;
  events.push_back(event);
  std::erase_if(events, [now](const automation::Event& e) { return (now > e.at ? now - e.at : 0) >= kEventLifetimeMs; });
  if (events.size() > kEventsKept) events.erase(events.begin(), events.end() - kEventsKept);
  if (!state.dirty) {
    state.dirty = true;
    state.dirty_since = now;
  }
}

void watch_pr(AutomationState& state, const automation::Event& event, std::uint64_t now) {
  auto& prs = state.saved.prs;
  const std::string& url = *event.detail;
  std::erase_if(prs, [&](const automation::WatchedPr& p) { return p.url == url; });
  std::optional<proto::SessionId> by;
  if (!event.agents.empty()) by = event.agents.front().id;
  prs.push_back({event.project, url, by, now, now});
  std::vector<std::string> urls;
  for (const automation::WatchedPr& p : prs) {
    if (paths::same_path(p.project, event.project)) urls.push_back(p.url);
  }
  if (urls.size() > kPrsPerProject) {
    urls.resize(urls.size() - kPrsPerProject);
    std::erase_if(prs, [&](const automation::WatchedPr& p) {
      return std::find(urls.begin(), urls.end(), p.url) != urls.end();
    });
  }
  state.save_now = true;
}

bool is_paused(const AutomationState& state, const std::filesystem::path& project, const std::string& rule) {
  return std::any_of(state.saved.paused.begin(), state.saved.paused.end(), [&](const automation::Paused& p) {
    return p.rule == rule && paths::same_path(p.project, project);
  });
}

// One rule's part of the history that can hold it back.
struct RuleHistory {
  std::optional<std::uint64_t> resumed;  // firings at or before it no longer count
  // Firings older than this can no longer hold the rule back: neither its
  // cooldown nor its hourly bound counts them.
  std::uint64_t window = 0;
  std::vector<Firing> recent;  // since the last resume, within the window, oldest first
};

// The histories of the project's rules, in the order of the rules.
struct Histories {
  std::vector<RuleHistory> rules;
  std::unordered_map<std::string_view, std::size_t> by_id;
  std::vector<FiringLog::Rules*> stored;  // the project's firings, by rule
};

std::uint64_t age(std::uint64_t at, std::uint64_t now) { return now > at ? now - at : 0; }

bool counts(const RuleHistory& h, const Firing& f, std::uint64_t now) {
  return (!h.resumed || f.at > *h.resumed) && age(f.at, now) < h.window;
}

// The firings of one rule that still count, oldest first. A rule's firings
// recorded in time order are walked from the newest, up to the first that no
// longer counts: an event touches what its rules can count, not their whole
// history.
void gather_recent(const std::vector<FiringLog::Rules*>& projects, const Rule& rule, RuleHistory& h,
                   std::uint64_t now) {
  const FiringLog::Group* only = nullptr;
  std::size_t groups = 0;
  for (const FiringLog::Rules* rules : projects) {
    auto it = rules->find(rule.id);
    if (it == rules->end() || it->second.entries.empty()) continue;
    only = &it->second;
    ++groups;
  }
  if (groups == 0) return;
  if (groups == 1 && only->in_time_order) {
    auto from = only->entries.end();
    while (from != only->entries.begin() && counts(h, std::prev(from)->firing, now)) --from;
    for (; from != only->entries.end(); ++from) h.recent.push_back(from->firing);
    return;
  }
  for (const FiringLog::Entry* e : FiringLog::of_rule(projects, rule.id)) {
    if (counts(h, e->firing, now)) h.recent.push_back(e->firing);
  }
}

Histories gather(AutomationState& state, const std::filesystem::path& project, const std::vector<Rule>& rules,
                 std::uint64_t now) {
  Histories out;
  out.rules.resize(rules.size());
  out.by_id.reserve(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    RuleHistory& h = out.rules[i];
    h.window = std::max<std::uint64_t>(automation::kHourMs, std::uint64_t{rules[i].cooldown} * 60'000);
    out.by_id.emplace(rules[i].id, i);
  }
  for (const automation::Resumed& r : state.saved.resumed) {
    auto it = out.by_id.find(r.rule);
    if (it != out.by_id.end() && paths::same_path(r.project, project)) out.rules[it->second].resumed = r.at;
  }
  out.stored = state.firings.recording(project);
  for (std::size_t i = 0; i < rules.size(); ++i) gather_recent(out.stored, rules[i], out.rules[i], now);
  return out;
}

// Records a firing of the rule, keeping its newest 50. The oldest goes at
// once, so the next rule's firing reuses what it freed.
void record(AutomationState& state, const std::vector<FiringLog::Rules*>& stored, const Rule& rule, Firing firing) {
  append_firing(state, std::move(firing));
  state.firings.trim(stored, rule.id, kFiringsPerRule);
}

// The event's sentence, worded once for all the rules that need it.
class Sentence {
 public:
  explicit Sentence(const automation::Event& event) : event_(event) {}
  const std::string& get() {
    if (!text_) text_ = automation::describe_event(event_);
    return *text_;
  }

 private:
  const automation::Event& event_;
  std::optional<std::string> text_;
};

bool same_agents(const std::vector<automation::Subject>& a, const std::vector<automation::Subject>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const automation::Subject& x, const automation::Subject& y) { return x.id == y.id; });
}

// One rule against the event, under the lock. Log lines wait in `out` for
// the lock to be released.
void decide(AutomationState& state, const Rule& rule, const automation::Event& event, std::uint64_t now,
            RuleHistory& history, const std::vector<FiringLog::Rules*>& stored, Sentence& sentence, Evaluated& out) {
  if (is_paused(state, event.project, rule.id)) return;
  automation::RuleVerdict verdict = automation::check_rule(rule, event, history.recent, now);
  switch (verdict.kind) {
    case Kind::NoMatch:
    case Kind::Cooldown:
      return;
    case Kind::Ignored:
      out.logs.push_back("automation \"" + rule.name + "\": " + sentence.get() + " came from itself");
      return;
    case Kind::Skipped:
      out.logs.push_back("automation \"" + rule.name + "\" skipped: " + verdict.reason);
      record(state, stored, rule, Firing::make(rule.id, event, Outcome::Skipped{verdict.reason}, now));
      out.changed = true;
      return;
    case Kind::OverHourlyLimit: {
      Firing held = Firing::make(rule.id, event, Outcome::Held{}, now);
      held.waiting = rule.then;
      const std::string n = std::to_string(rule.per_hour);
      out.notices.push_back(
          {held.id, i18n::translate("Paused “%{name}”", {{"name", rule.name}}),
           i18n::translate("It fired %{n} times in an hour and was paused. %{event}. Do you want me to %{actions} anyway?",
                           {{"n", n},
                            {"event", pipeline::upper_first(sentence.get())},
                            {"actions", actions_phrase(rule.then, event.project)}}),
           true});
      record(state, stored, rule, std::move(held));
      state.saved.paused.push_back({event.project, rule.id, rule.per_hour});
      out.logs.push_back("automation \"" + rule.name + "\" paused: " + n + " firings in an hour");
      out.changed = true;
      return;
    }
    case Kind::Fires:
      break;
  }
  automation::Event fired_event = event;
  fired_event.agents = std::move(verdict.targets);
  automation::SplitActions split = automation::split_actions(rule.then, rule.ask_first);
  const bool asks = !split.waiting.empty();
  Firing firing =
      Firing::make(rule.id, fired_event, asks ? Outcome{Outcome::Asked{}} : Outcome{Outcome::Running{}}, now);
  const std::string fired_sentence =
      same_agents(fired_event.agents, event.agents) ? sentence.get() : automation::describe_event(fired_event);
  if (asks) {
    out.notices.push_back({firing.id, i18n::translate("Automation “%{name}”", {{"name", rule.name}}),
                           i18n::translate("%{event}. Do you want me to %{actions}?",
                                           {{"event", pipeline::upper_first(fired_sentence)},
                                            {"actions", actions_phrase(split.waiting, event.project)}}),
                           true});
    firing.waiting = std::move(split.waiting);
  }
  out.logs.push_back("automation \"" + rule.name + "\": " + fired_sentence);
  if (!split.at_once.empty()) out.jobs.push_back({std::move(fired_event), rule, firing.id, std::move(split.at_once)});
  record(state, stored, rule, std::move(firing));
  out.changed = true;
}

// Holds a firing's job before its actions while the named file exists, for
// the test that kills a daemon with a job under way. Only a home other than
// the default one honours it.
void test_hold() {
  const char* marker = std::getenv("VORO_TEST_AUTOMATION_HOLD");
  if (marker == nullptr || *marker == '\0' || paths::is_default_home()) return;
  int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  std::error_code ec;
  while (std::filesystem::exists(marker, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

Evaluated evaluate(AutomationState& state, automation::Event event, std::uint64_t now,
                   const std::function<void(const std::filesystem::path&)>& load_new) {
  Evaluated out;
  std::unique_lock<std::mutex> lock(state.mu);
  log_event(state, event, now);
  if (event.when == automation::Trigger::PrOpened && event.detail) watch_pr(state, event, now);
  // Events name any folder (Emit comes from anyone): a project without rules
  // is not kept for them.
  const bool kept = state.registry.contains(event.project) || has_rules_file(event.project);
  if (kept && ensure_project(state, event.project)) {
    lock.unlock();
    if (load_new) load_new(event.project);
    lock.lock();
  }
  auto it = state.registry.find(event.project);
  if (it == state.registry.end() || !it->second.trusted) return out;
  // The registry does not change while the lock is held.
  const std::vector<Rule>& rules = it->second.rules;
  Histories histories = gather(state, event.project, rules, now);
  Sentence sentence(event);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    decide(state, rules[i], event, now, histories.rules[i], histories.stored, sentence, out);
  }
  return out;
}

std::optional<Notice> run_job(AutomationState& state, const FiringJob& job, const ActionRunner& run) {
  std::vector<std::string> notes;
  std::vector<proto::SessionId> started;
  std::optional<std::string> first_failure;
  for (const automation::Action& action : job.actions) {
    Result<ActionReport> report = run(job.event, job.rule, action);
    if (report) {
      notes.insert(notes.end(), report->notes.begin(), report->notes.end());
      started.insert(started.end(), report->started.begin(), report->started.end());
      continue;
    }
    const std::string error = report.error().text();
    const automation::ActionKind kind = automation::kind_of(action);
    vorod::log("automation \"" + job.rule.name + "\": " + std::string(automation::action_name(kind)) +
               " failed: " + error);
    std::string note = i18n::translate("Could not %{action}: %{error}",
                                       {{"action", failure_label(kind)}, {"error", proto::first_line(error, 300)}});
    notes.push_back(note);
    if (!first_failure) first_failure = std::move(note);
  }
  {
    std::lock_guard<std::mutex> lock(state.mu);
    // A job's firing is among its rule's own: no walk over every project's.
    Firing* firing = state.firings.find(job.firing, job.event.project, job.rule.id);
    if (!firing) return std::nullopt;
    firing->notes.insert(firing->notes.end(), notes.begin(), notes.end());
    firing->started.insert(firing->started.end(), started.begin(), started.end());
    if (firing->outcome.is<Outcome::Running>()) {
      firing->outcome = first_failure ? Outcome{Outcome::Failed{*first_failure}} : Outcome{Outcome::Done{}};
    }
    state.save_now = true;
  }
  if (!first_failure) return std::nullopt;
  return Notice{job.firing, i18n::translate("Automation “%{name}” failed", {{"name", job.rule.name}}),
                *first_failure, false};
}

void notify(vorod::DaemonState& daemon, const Notice& notice) {
  vorod::notify_user(daemon, notice.id, notice.title, notice.body, notice.asks);
}

void start_job(vorod::DaemonState& daemon, AutomationState& state, FiringJob job) {
  // A thread that cannot start leaves its firing Running; the next daemon
  // start marks it failed.
  (void)vorod::start_detached("automation", [&daemon, &state, job = std::move(job)] {
    test_hold();
    ActionRunner run = [&daemon, &state](const automation::Event& e, const Rule& r, const automation::Action& a) {
      return run_action(daemon, state, e, r, a);
    };
    std::optional<Notice> failed = run_job(state, job, run);
    publish(daemon, state);
    if (failed) notify(daemon, *failed);
  });
}

void fire_automations(vorod::DaemonState& daemon, AutomationState& state, automation::Event event) {
  const std::uint64_t now = times::now_ms();
  Evaluated done = evaluate(state, std::move(event), now,
                            [&](const std::filesystem::path& project) { load_project(daemon, state, project); });
  for (const std::string& line : done.logs) vorod::log(line);
  if (done.changed) publish(daemon, state);
  for (const Notice& notice : done.notices) notify(daemon, notice);
  if (done.jobs.empty()) return;
  // The Running firings reach the disk before their actions start.
  save(state, now);
  for (FiringJob& job : done.jobs) start_job(daemon, state, std::move(job));
}

}  // namespace automations
