/*
 * Decides whether a rule acts on an event, and replays past events to tell what it would have
 * done. check_rule runs its gates in a fixed order (match, own origin, chain depth, cooldown,
 * hourly limit) and the first that stops gives the verdict. It keeps no state: earlier firings and
 * the time are passed in. That lets dry_run_rule feed it simulated firings and each event's own
 * time, so both share one set of rules.
 */
#include "core/automation/check.h"

#include <algorithm>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/automation/describe.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/utf8.h"

namespace automation {
namespace {

constexpr std::uint64_t kMinuteMs = 60'000;
constexpr std::uint8_t kChainLimit = 1;

// A time after `now` gives 0 instead of wrapping to a huge number, so such a firing still counts
// as recent.
std::uint64_t age(std::uint64_t at, std::uint64_t now) { return now > at ? now - at : 0; }

// Which firings use up the cooldown and the hourly limit. Failed ones do too, so a failing rule is
// slowed like a working one.
bool counts(const Firing& f, const Rule& rule) {
  if (f.rule != rule.id) return false;
  return f.outcome.is<Outcome::Done>() || f.outcome.is<Outcome::Asked>() || f.outcome.is<Outcome::Held>() ||
         f.outcome.is<Outcome::Failed>() || f.outcome.is<Outcome::Running>();
}

// Whether `origin` says this rule started it in `project`.
bool by_this_rule(const std::optional<proto::Provenance>& origin, const Rule& rule,
                  const std::filesystem::path& project) {
  if (!origin) return false;
  const auto* by = origin->by.get_if<proto::ProvenanceKind::Rule>();
  // The project is compared as well, so the same rule id in another project is not this rule.
  return by && by->id == rule.id && paths::same_path(by->project, project);
}

// Cooldown per agent for the triggers about an agent, per rule for the others.
bool per_agent(Trigger when) {
  return when != Trigger::WorkMerged && when != Trigger::QueueDone && when != Trigger::Emit;
}

// False when there are no targets, so an event without agents never cools down under a per-agent
// trigger.
bool shares_agent(const Firing& f, const std::vector<Subject>& targets) {
  return std::any_of(f.event.agents.begin(), f.event.agents.end(), [&](const Subject& a) {
    return std::any_of(targets.begin(), targets.end(), [&](const Subject& t) { return t.id == a.id; });
  });
}

RuleVerdict verdict(RuleVerdict::Kind kind) { return RuleVerdict{kind, {}, {}}; }

// The first character in upper case (full mapping: "ß" gives "SS").
std::string upper_first(const std::string& text) {
  if (text.empty()) return text;
  const utf8::Decoded first = utf8::decode(text);
  icu::UnicodeString upper(static_cast<UChar32>(first.value));
  // The root locale gives the same result in every language: "i" becomes "I" under Turkish too.
  upper.toUpper(icu::Locale::getRoot());
  std::string out;
  upper.toUTF8String(out);
  return out + text.substr(first.size);
}

// Whether the rule would stop to ask before acting: asked to, or every
// action is one that waits anyway (also true without actions).
bool would_ask(const Rule& rule) {
  return rule.ask_first || split_actions(rule.then, false).at_once.empty();
}

}  // namespace

bool rule_matches(const Rule& rule, const Event& event) {
  if (rule.when != event.when) return false;
  // Emit is settled here alone: both names must be present and equal, and a rule with `of` never
  // matches.
  if (rule.when == Trigger::Emit) return !rule.of && rule.event && event.detail && *rule.event == *event.detail;
  if (rule.of) {
    const bool has = std::any_of(event.agents.begin(), event.agents.end(),
                                 [&](const Subject& s) { return s.kind == *rule.of; });
    if (!has) return false;
  }
  switch (rule.when) {
    case Trigger::ReviewDone:
      return !rule.approved || rule.approved == event.approved;
    case Trigger::CheckFailed:
      // With `times` 3, streaks of 3, 4 and 5 all match; the cooldown and hourly limit hold back
      // the repeats.
      return event.streak >= rule.times;
    case Trigger::TurnDone:
      return !rule.changed || event.changed;
    default:
      return true;
  }
}

RuleVerdict check_rule(const Rule& rule, const Event& event, const std::vector<Firing>& firings, std::uint64_t now) {
  using Kind = RuleVerdict::Kind;
  if (!rule_matches(rule, event)) return verdict(Kind::NoMatch);

  std::vector<Subject> targets;
  for (const Subject& s : event.agents) {
    if (!rule.of || s.kind == *rule.of) targets.push_back(s);
  }
  // Tells an event without targets, which may go on, from one whose targets were all started by
  // this rule, which is ignored to stop it from triggering itself. When some targets remain, the
  // check goes on with those.
  const bool had_targets = !targets.empty();
  std::erase_if(targets, [&](const Subject& s) { return by_this_rule(s.origin, rule, event.project); });
  if (had_targets && targets.empty()) return verdict(Kind::Ignored);
  if (by_this_rule(event.origin, rule, event.project)) return verdict(Kind::Ignored);

  // Depth 1 passes and depth 2 stops. Targets already removed above no longer count here.
  const bool too_deep = std::any_of(targets.begin(), targets.end(),
                                    [](const Subject& s) { return s.origin && s.origin->depth > kChainLimit; }) ||
                        (event.origin && event.origin->depth > kChainLimit);
  if (too_deep) return RuleVerdict{Kind::Skipped, i18n::translate("automation chain too long"), {}};

  if (rule.cooldown > 0) {
    // A cooldown of 10 gives 600,000 ms: a firing 599,999 ms old still blocks, one exactly 600,000
    // ms old does not. A cooldown of 0 skips this gate.
    const std::uint64_t window = std::uint64_t{rule.cooldown} * kMinuteMs;
    const bool cooling = std::any_of(firings.begin(), firings.end(), [&](const Firing& f) {
      if (!counts(f, rule) || age(f.at, now) >= window) return false;
      return !per_agent(rule.when) || shares_agent(f, targets);
    });
    if (cooling) return verdict(Kind::Cooldown);
  }
  // Counts the rule's firings over all agents, unlike the cooldown. With `per_hour` 5, the sixth
  // within the hour is refused; with 0, each one is.
  const auto in_hour = std::count_if(firings.begin(), firings.end(),
                                     [&](const Firing& f) { return counts(f, rule) && age(f.at, now) < kHourMs; });
  if (static_cast<std::uint64_t>(in_hour) >= rule.per_hour) return verdict(Kind::OverHourlyLimit);
  return RuleVerdict{Kind::Fires, {}, std::move(targets)};
}

// `start` is the floor and the answer when no subject has an origin: start 1 with depths 0 and 2
// gives 2.
std::uint8_t deepest_origin(std::uint8_t start, const std::vector<Subject>& subjects) {
  std::uint8_t deepest = start;
  for (const Subject& s : subjects) {
    if (s.origin) deepest = std::max(deepest, s.origin->depth);
  }
  return deepest;
}

SplitActions split_actions(const std::vector<Action>& then, bool ask_first) {
  // Order is kept within each list. Without `ask_first`, a draft pull request goes to `at_once`
  // and a ready one to `waiting`.
  SplitActions split;
  for (const Action& a : then) {
    const auto* pr = a.get_if<Action::OpenPr>();
    // Removing worktrees and opening a ready pull request reach outside the
    // agent's own work: the user says yes first.
    const bool waits = ask_first || a.is<Action::CleanWorktrees>() || (pr && !pr->draft);
    (waits ? split.waiting : split.at_once).push_back(a);
  }
  return split;
}

std::string dry_run_rule(const Rule& rule, const std::vector<Event>& events, std::uint64_t now) {
  using Kind = RuleVerdict::Kind;
  // A simulated firing matters only to events less than the longer of the
  // two windows after it; once every event still to come lies past that, it
  // is dropped, which keeps the replay linear for a week of events.
  const std::uint64_t reach = std::max(std::uint64_t{rule.cooldown} * kMinuteMs, kHourMs);
  // The earliest time from each position to the end, so events out of order are handled: times 10,
  // 30, 20 give 10, 20, 20. The extra last slot holds the maximum as the starting value.
  std::vector<std::uint64_t> earliest_after(events.size() + 1, UINT64_MAX);
  for (std::size_t i = events.size(); i-- > 0;) earliest_after[i] = std::min(earliest_after[i + 1], events[i].at);

  std::vector<Firing> simulated;
  const Event* last_event = nullptr;
  RuleVerdict last;
  std::size_t fired = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    if (age(event.at, now) >= kWeekMs) continue;
    // With a reach of 3,600,000 ms, a firing at 1,000 goes once no later event lies before
    // 3,601,000. At exactly that distance both windows in check_rule have ended, hence <=.
    std::erase_if(simulated, [&](const Firing& f) { return f.at + reach <= earliest_after[i]; });
    RuleVerdict v = check_rule(rule, event, simulated, event.at);
    // These verdicts leave the last answer standing, so an event in the cooldown does not hide the
    // firing before it.
    if (v.kind == Kind::NoMatch || v.kind == Kind::Cooldown || v.kind == Kind::Ignored) continue;
    if (v.kind == Kind::Fires) {
      // The gate reads a firing's rule, outcome, time and agents; the id and
      // the rest of the event would only cost a copy per firing.
      Firing f;
      f.rule = rule.id;
      f.at = event.at;
      f.outcome = Outcome::Done{};
      f.event.agents = event.agents;
      simulated.push_back(std::move(f));
      ++fired;
    }
    last_event = &event;
    last = std::move(v);
    // Passing the limit pauses the rule, so later events would not reach it and are not replayed.
    if (last.kind == Kind::OverHourlyLimit) break;
  }
  if (!last_event) return i18n::translate("Nothing in the last 7 days matches this rule; it would not have fired yet.");

  const std::string when = times::day_and_time(last_event->at, now);
  const std::string event = describe_event(*last_event);
  std::string answer;
  if (last.kind == Kind::Skipped) {
    answer = i18n::translate("The most recent event (%{event}, %{when}) would be skipped: %{why}.",
                             {{"event", event}, {"when", when}, {"why", last.reason}});
  } else if (last.kind == Kind::OverHourlyLimit) {
    answer = i18n::translate("%{when}, when %{event}, it would already have passed the hourly limit and paused itself.",
                             {{"when", when}, {"event", event}});
  } else {
    const std::string how = would_ask(rule) ? i18n::translate("would have asked first") : i18n::translate("would have fired");
    answer = i18n::translate("%{when}, when %{event}, it %{how}: %{actions}.",
                             {{"when", upper_first(when)},
                              {"event", event},
                              {"how", how},
                              {"actions", describe_actions(rule, last_event->project)}});
  }
  // Added to whichever answer was chosen; `fired` stops growing at the hourly limit.
  if (fired >= 2) answer += i18n::translate(" In the last 7 days it would have fired %{n} times.", {{"n", fired}});
  return answer;
}

}  // namespace automation
