// core/automation/check.h: whether a rule fires on an event (the gate the
// live engine and the dry run share), the chain depth of an event, the
// actions that wait for the user, and the dry run over a week of events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/proto/automation.h"

namespace automation {

inline constexpr std::uint64_t kWeekMs = 604'800'000;
inline constexpr std::uint64_t kHourMs = 3'600'000;

// What the gate answers for one rule and one event.
struct RuleVerdict {
  enum class Kind : std::uint8_t {
    NoMatch,          // the trigger does not apply
    Cooldown,         // fired too recently for these agents (or at all)
    Ignored,          // the event comes from this rule's own work here
    Skipped,          // applies but refuses; `reason` says why
    OverHourlyLimit,  // fired per_hour times in the last hour already
    Fires,            // fires at `targets`
  };
  Kind kind = Kind::NoMatch;
  std::string reason;
  std::vector<Subject> targets;

  friend bool operator==(const RuleVerdict&, const RuleVerdict&) = default;
};

// Whether the rule's trigger and its conditions apply to the event.
bool rule_matches(const Rule& rule, const Event& event);
// The gate: matching, own work, chain depth, cooldown and hourly limit
// against `firings` (all of them; only this rule's counted ones matter), at `now`.
RuleVerdict check_rule(const Rule& rule, const Event& event, const std::vector<Firing>& firings, std::uint64_t now);

// The largest origin depth among `start` and the subjects' origins.
std::uint8_t deepest_origin(std::uint8_t start, const std::vector<Subject>& subjects);

// A rule's actions split into those that wait for the user's answer and
// those that run at once, each in the rule's order.
struct SplitActions {
  std::vector<Action> waiting;
  std::vector<Action> at_once;
};
SplitActions split_actions(const std::vector<Action>& then, bool ask_first);

// What the rule would have done over the events of the last 7 days (oldest
// first), in one or two translated sentences. Keeps no state.
std::string dry_run_rule(const Rule& rule, const std::vector<Event>& events, std::uint64_t now);

}  // namespace automation
