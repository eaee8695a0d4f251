// The gate of a rule on an event, and the dry run over a week of events,
// on given clocks.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/automation/check.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace {

using automation::Action;
using automation::Event;
using automation::Firing;
using automation::Outcome;
using automation::Rule;
using automation::RuleVerdict;
using automation::Subject;
using automation::Trigger;
using Kind = RuleVerdict::Kind;
using proto::AgentKind;

// In milliseconds since the epoch: 2027-01-15 08:00 UTC. Passing it in as the clock keeps the
// results independent of the day the tests run.
constexpr std::uint64_t kNow = 1'800'000'000'000;  // a fixed "now"
// One minute in milliseconds, the unit of the event times; a rule's cooldown is given in minutes.
constexpr std::uint64_t kMin = 60'000;

// The id "fix" matters: the tests on a rule's own work build origins with the same id through
// by_rule. A cooldown or per_hour of other than the defaults isolates one limit at a time.
Rule rule(Trigger when, std::uint32_t cooldown = 10, std::uint32_t per_hour = 6) {
  Rule r;
  r.id = "fix";
  r.name = "fix";
  r.when = when;
  r.times = 1;
  r.cooldown = cooldown;
  r.per_hour = per_hour;
  r.then = {Action::Tell{"fix it"}};
  return r;
}

// The last id byte and the name both come from n, so two calls with the same n and kind give equal
// subjects, which lets tests compare whole target lists. The sum in to_string works on the number,
// so 3 gives "agent 3" and not a control character.
Subject agent(std::uint8_t n, AgentKind kind = AgentKind::Codex) {
  Subject s;
  s.id.bytes[15] = n;
  s.kind = kind;
  s.name = "agent " + std::to_string(n);
  return s;
}

// Without a third argument the event has agent 1; an explicit {} makes an event with no agents at
// all.
Event event(Trigger when, std::uint64_t at, std::vector<Subject> agents = {agent(1)}) {
  Event e;
  e.when = when;
  e.at = at;
  e.project = "/w/app";
  e.agents = std::move(agents);
  return e;
}

// Takes the rule id first and the project second, the reverse of the order in
// ProvenanceKind::Rule. Depth 1 is still allowed to fire; tests pass 2 to reach the chain limit.
proto::Provenance by_rule(std::string id, std::string project, std::uint8_t depth = 1) {
  return proto::Provenance{proto::ProvenanceKind::Rule{std::move(project), std::move(id)}, depth};
}

// The firing is stamped with the event's own time, so an event 5 minutes before kNow gives a
// firing 5 minutes old.
Firing fired(const Rule& r, const Event& e, Outcome outcome = Outcome::Done{}) {
  return Firing::make(r.id, e, std::move(outcome), e.at);
}

// Tests the match alone, with no firings and no clock: trigger, signal name, agent filter, streak,
// verdict and changed files.
TEST(RuleMatches, TriggerConditions) {
  struct Case {
    const char* what;
    Rule rule;
    Event event;
    bool matches;
  };
  // Starts from a rule that matches its trigger and changes just what the case is about, so a
  // wrong result points to that one condition.
  const auto with = [](Trigger when, auto change) {
    Rule r = rule(when);
    change(r);
    return r;
  };
  const auto ev = [](Trigger when, auto change) {
    Event e = event(when, kNow);
    change(e);
    return e;
  };
  // Leaves the event as built, for a case that needs no condition.
  const auto same = [](auto&) {};
  const Case cases[] = {
      {"another trigger", rule(Trigger::TurnDone), event(Trigger::CheckPassed, kNow), false},
      {"signal of the same name", with(Trigger::Emit, [](Rule& r) { r.event = "deploy"; }),
       ev(Trigger::Emit, [](Event& e) { e.detail = "deploy"; }), true},
      {"signal of another name", with(Trigger::Emit, [](Rule& r) { r.event = "deploy"; }),
       ev(Trigger::Emit, [](Event& e) { e.detail = "Deploy"; }), false},
      {"signal rule with an agent filter", with(Trigger::Emit, [](Rule& r) {
         // The name matches here, so the false result comes from the agent filter: the event's
         // agent is a Codex one, yet a signal rule with a filter still does not match.
         r.event = "deploy";
         r.of = AgentKind::Codex;
       }),
       ev(Trigger::Emit, [](Event& e) { e.detail = "deploy"; }), false},
      {"agent filter met by one of two", with(Trigger::TurnDone, [](Rule& r) { r.of = AgentKind::Claude; }),
       ev(Trigger::TurnDone, [](Event& e) { e.agents.push_back(agent(2, AgentKind::Claude)); }), true},
      {"agent filter not met", with(Trigger::TurnDone, [](Rule& r) { r.of = AgentKind::Claude; }),
       event(Trigger::TurnDone, kNow), false},
      {"times 3, streak 2", with(Trigger::CheckFailed, [](Rule& r) { r.times = 3; }),
       ev(Trigger::CheckFailed, [](Event& e) { e.streak = 2; }), false},
      {"times 3, streak 3", with(Trigger::CheckFailed, [](Rule& r) { r.times = 3; }),
       ev(Trigger::CheckFailed, [](Event& e) { e.streak = 3; }), true},
      {"any verdict", rule(Trigger::ReviewDone), ev(Trigger::ReviewDone, [](Event& e) { e.approved = false; }), true},
      {"approval wanted, problems found", with(Trigger::ReviewDone, [](Rule& r) { r.approved = true; }),
       ev(Trigger::ReviewDone, [](Event& e) { e.approved = false; }), false},
      {"changed wanted, none", with(Trigger::TurnDone, [](Rule& r) { r.changed = true; }),
       event(Trigger::TurnDone, kNow), false},
      {"changed wanted and given", with(Trigger::TurnDone, [](Rule& r) { r.changed = true; }),
       ev(Trigger::TurnDone, [](Event& e) { e.changed = true; }), true},
      {"plain turn end", rule(Trigger::TurnDone), ev(Trigger::TurnDone, same), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.matches, automation::rule_matches(c.rule, c.event)) << c.what;
}

// For an agent trigger the cooldown is counted per agent, from firings whose outcome counts as
// having happened.
TEST(CheckRule, CooldownPerAgentForAgentTriggers) {
  const Rule r = rule(Trigger::TurnDone, 10);
  const Event first = event(Trigger::TurnDone, kNow - 5 * kMin);
  const std::vector<Firing> firings{fired(r, first)};
  // Agent 1 fired 5 minutes ago, inside the window of 10, so it is held.
  EXPECT_EQ(Kind::Cooldown, automation::check_rule(r, event(Trigger::TurnDone, kNow), firings, kNow).kind);
  // The same list of firings does not hold agent 2, which then becomes the target of the verdict.
  const RuleVerdict other = automation::check_rule(r, event(Trigger::TurnDone, kNow, {agent(2)}), firings, kNow);
  EXPECT_EQ(Kind::Fires, other.kind);
  EXPECT_EQ(std::vector<Subject>{agent(2)}, other.targets);
  // The window is 10 minutes: a firing exactly that old no longer holds.
  EXPECT_EQ(Kind::Fires, automation::check_rule(r, event(Trigger::TurnDone, kNow), firings, kNow + 5 * kMin).kind);
  // Another rule's firings, and firings that did not happen, do not count.
  Rule other_rule = r;
  // The firings still carry the id "fix", so they no longer belong to this rule.
  other_rule.id = "other";
  EXPECT_EQ(Kind::Fires, automation::check_rule(other_rule, event(Trigger::TurnDone, kNow), firings, kNow).kind);
  // Declined, expired and skipped firings did no work, so a new event may fire right after them.
  for (Outcome o : {Outcome{Outcome::Declined{}}, Outcome{Outcome::Expired{}}, Outcome{Outcome::Skipped{"x"}}}) {
    EXPECT_EQ(Kind::Fires, automation::check_rule(r, event(Trigger::TurnDone, kNow), {fired(r, first, o)}, kNow).kind);
  }
  // Asked, held and running firings are still open, and a failed one was tried; all four keep the
  // cooldown going, so a failure is not retried at once.
  for (Outcome o : {Outcome{Outcome::Asked{}}, Outcome{Outcome::Held{}}, Outcome{Outcome::Failed{"x"}},
                    Outcome{Outcome::Running{}}}) {
    EXPECT_EQ(Kind::Cooldown, automation::check_rule(r, event(Trigger::TurnDone, kNow), {fired(r, first, o)}, kNow).kind);
  }
}

// For a project trigger the agents play no part in the cooldown; the whole rule is held.
TEST(CheckRule, CooldownPerRuleForProjectTriggers) {
  Rule r = rule(Trigger::QueueDone, 10);
  r.then = {Action::Notify{}};
  // This firing names agent 7 and is 9 minutes old. Both an event from agent 1 and one with no
  // agents are held by it, being inside the 10 minutes.
  const std::vector<Firing> firings{fired(r, event(Trigger::QueueDone, kNow - 9 * kMin, {agent(7)}))};
  EXPECT_EQ(Kind::Cooldown, automation::check_rule(r, event(Trigger::QueueDone, kNow, {agent(1)}), firings, kNow).kind);
  EXPECT_EQ(Kind::Cooldown, automation::check_rule(r, event(Trigger::QueueDone, kNow, {}), firings, kNow).kind);
  // A cooldown of 0 turns the wait off, so the same firing no longer holds the rule.
  r.cooldown = 0;
  EXPECT_EQ(Kind::Fires, automation::check_rule(r, event(Trigger::QueueDone, kNow, {}), firings, kNow).kind);
}

// Two guards against loops: a rule does not react to work it started itself, and a chain of
// automations stops at depth 2.
TEST(CheckRule, OwnWorkIsIgnoredAndLongChainsSkipped) {
  const Rule r = rule(Trigger::TurnDone);
  Subject started = agent(1);
  started.origin = by_rule("fix", "/w/app/");  // the same folder, written with a trailing "/"
  // The rule's own agent is the sole target, so dropping it leaves nobody and the event is
  // ignored.
  EXPECT_EQ(Kind::Ignored, automation::check_rule(r, event(Trigger::TurnDone, kNow, {started}), {}, kNow).kind);
  // Only the rule's own agent is dropped; another target keeps the rule going.
  const RuleVerdict mixed = automation::check_rule(r, event(Trigger::TurnDone, kNow, {started, agent(2)}), {}, kNow);
  EXPECT_EQ(Kind::Fires, mixed.kind);
  EXPECT_EQ(std::vector<Subject>{agent(2)}, mixed.targets);
  // The same rule id in another project is another rule.
  started.origin = by_rule("fix", "/w/other");
  EXPECT_EQ(Kind::Fires, automation::check_rule(r, event(Trigger::TurnDone, kNow, {started}), {}, kNow).kind);

  // Here the event itself has the origin while its agent has none; that is enough to ignore the
  // whole event.
  Event own = event(Trigger::TurnDone, kNow);
  own.origin = by_rule("fix", "/w/app");
  EXPECT_EQ(Kind::Ignored, automation::check_rule(r, own, {}, kNow).kind);

  // A pipeline origin is not the rule's own work, so this reaches the depth check: 2 is too deep,
  // and the verdict carries a reason that the dry run also shows.
  Event deep = event(Trigger::TurnDone, kNow);
  deep.origin = proto::Provenance{proto::ProvenanceKind::Pipeline{"/w/app", "run1"}, 2};
  const RuleVerdict skipped = automation::check_rule(r, deep, {}, kNow);
  EXPECT_EQ(Kind::Skipped, skipped.kind);
  EXPECT_EQ("automation chain too long", skipped.reason);
  // Depth 1 fires, which puts the limit between 1 and 2.
  deep.origin->depth = 1;
  EXPECT_EQ(Kind::Fires, automation::check_rule(r, deep, {}, kNow).kind);
  // The depth of an agent counts as well, even when the event has no origin of its own.
  Subject deep_agent = agent(3);
  deep_agent.origin = by_rule("other", "/w/app", 2);
  EXPECT_EQ(Kind::Skipped, automation::check_rule(r, event(Trigger::TurnDone, kNow, {deep_agent}), {}, kNow).kind);
}

TEST(CheckRule, HourlyLimit) {
  // Cooldown 0 leaves the hourly limit of 2 as the one thing that can hold the rule.
  const Rule r = rule(Trigger::TurnDone, 0, 2);
  std::vector<Firing> firings{fired(r, event(Trigger::TurnDone, kNow - 59 * kMin)),
                              fired(r, event(Trigger::TurnDone, kNow - 30 * kMin))};
  // Firings 59 and 30 minutes old are both inside the hour, which makes 2 of 2 used.
  EXPECT_EQ(Kind::OverHourlyLimit, automation::check_rule(r, event(Trigger::TurnDone, kNow), firings, kNow).kind);
  // Changes the firing's time and not that of its event, still 59 minutes back, so the result
  // shows that the limit goes by Firing::at.
  firings[0].at = kNow - 60 * kMin;  // exactly an hour ago: out of the hour
  EXPECT_EQ(Kind::Fires, automation::check_rule(r, event(Trigger::TurnDone, kNow), firings, kNow).kind);
}

// The texts of the dry run read the day and time in the process's zone.
class DryRun : public ::testing::Test {
 protected:
  // The member initializer sets TZ before the body runs, so tzset picks up UTC.
  DryRun() : tz_("TZ", "UTC") { tzset(); }
  ~DryRun() override { tzset(); }

  // Builds the expected time text with the same function and the same "now", so the tests do not
  // fix its wording.
  static std::string when(std::uint64_t at) { return times::day_and_time(at, kNow); }
  // For sentences that open with the time. The cast to unsigned char is needed because toupper is
  // undefined for negative char values.
  static std::string When(std::uint64_t at) {
    std::string w = when(at);
    w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    return w;
  }

  test_support::ScopedEnv tz_;
};

TEST_F(DryRun, FiveEventsInAnHourStopAtTheFourth) {
  const Rule r = rule(Trigger::TurnDone, 0, 3);
  std::vector<Event> events;
  // The events lie 50, 40, 30, 20 and 10 minutes back, from agents 0 to 4. The limit of 3 is used
  // up by the first three, so the one from agent 3, at 20 minutes, is the first over it.
  for (std::uint8_t i = 0; i < 5; ++i) events.push_back(event(Trigger::TurnDone, kNow - (50 - 10 * i) * kMin, {agent(i)}));
  EXPECT_EQ(when(events[3].at) + ", when “agent 3” finished the turn, it would already have passed the hourly limit "
                                 "and paused itself. In the last 7 days it would have fired 3 times.",
            automation::dry_run_rule(r, events, kNow));
}

// Agent 1 fires at 20 minutes back and agent 2 at 17. The event at 15 minutes comes 5 minutes
// after agent 1's firing and is held, so agent 2's is the latest of 2 firings.
TEST_F(DryRun, CooldownHoldsTheSameAgentOnly) {
  const Rule r = rule(Trigger::TurnDone, 10);
  const std::vector<Event> events{event(Trigger::TurnDone, kNow - 20 * kMin, {agent(1)}),
                                  event(Trigger::TurnDone, kNow - 17 * kMin, {agent(2)}),
                                  event(Trigger::TurnDone, kNow - 15 * kMin, {agent(1)})};
  EXPECT_EQ(When(events[1].at) + ", when “agent 2” finished the turn, it would have fired: tell the same agent "
                                 "“fix it”. In the last 7 days it would have fired 2 times.",
            automation::dry_run_rule(r, events, kNow));
}

// The window leaves out an event exactly a week old and takes in one that is a millisecond
// younger.
TEST_F(DryRun, AWeekOldEventIsLeftOut) {
  const Rule r = rule(Trigger::TurnDone);
  const std::uint64_t week = automation::kWeekMs;
  EXPECT_EQ("Nothing in the last 7 days matches this rule; it would not have fired yet.",
            automation::dry_run_rule(r, {event(Trigger::TurnDone, kNow - week)}, kNow));
  EXPECT_EQ("Nothing in the last 7 days matches this rule; it would not have fired yet.",
            automation::dry_run_rule(r, {}, kNow));
  const Event younger = event(Trigger::TurnDone, kNow - week + 1);
  // With a single firing the sentence about the number of times in the last 7 days is left out.
  EXPECT_EQ(When(younger.at) + ", when “agent 1” finished the turn, it would have fired: tell the same agent “fix it”.",
            automation::dry_run_rule(r, {younger}, kNow));
}

TEST_F(DryRun, DepthTwoIsSkippedAndLaterMissesChangeNothing) {
  const Rule r = rule(Trigger::TurnDone);
  Event deep = event(Trigger::TurnDone, kNow - 3 * kMin);
  deep.origin = by_rule("other", "/w/app", 2);
  // This newer event has another trigger and does not match the rule, so the skipped one before it
  // is still reported as the most recent.
  const Event miss = event(Trigger::CheckPassed, kNow - kMin);
  EXPECT_EQ("The most recent event (“agent 1” finished the turn, " + when(deep.at) +
                ") would be skipped: automation chain too long.",
            automation::dry_run_rule(r, {deep, miss}, kNow));
}

// Opening a PR that is not a draft asks first even without ask_first. A cleanup waits for the user
// in split_actions, yet next to a tell, which does not wait, the text says the rule would have
// fired.
TEST_F(DryRun, AskingFirstOrFiring) {
  struct Case {
    std::vector<Action> then;
    bool ask_first;
    std::string how;
  };
  const Case cases[] = {
      {{Action::OpenPr{false}}, false, "would have asked first: open a PR"},
      {{Action::OpenPr{true}}, false, "would have fired: open a draft PR"},
      {{Action::Tell{"x"}, Action::CleanWorktrees{}}, false, "would have fired: tell the same agent “x” and do the cleanup"},
      {{Action::Tell{"x"}}, true, "would have asked first: tell the same agent “x”"},
  };
  for (const Case& c : cases) {
    Rule r = rule(Trigger::TurnDone);
    r.then = c.then;
    r.ask_first = c.ask_first;
    const Event e = event(Trigger::TurnDone, kNow - kMin);
    EXPECT_EQ(When(e.at) + ", when “agent 1” finished the turn, it " + c.how + ".",
              automation::dry_run_rule(r, {e}, kNow));
  }
}

// The first argument is the depth of the event itself. Agent 2 has no origin and counts as 0, so
// the results are max(0, 1, 0, 3) = 3, then 5 from the event, then 0.
TEST(DeepestOrigin, TheLargestDepthOfTheSubjects) {
  Subject a = agent(1), b = agent(2), c = agent(3);
  a.origin = by_rule("x", "/w", 1);
  c.origin = by_rule("x", "/w", 3);
  EXPECT_EQ(3, automation::deepest_origin(0, {a, b, c}));
  EXPECT_EQ(5, automation::deepest_origin(5, {a, b, c}));
  EXPECT_EQ(0, automation::deepest_origin(0, {b}));
}

// Both lists keep the order of the rule's actions, and with ask_first set all of them wait.
TEST(SplitActions, WhatWaitsForTheUser) {
  const std::vector<Action> three{Action::Review{}, Action::OpenPr{false}, Action::Notify{}};
  auto split = automation::split_actions(three, false);
  EXPECT_EQ(std::vector<Action>{Action::OpenPr{false}}, split.waiting);
  EXPECT_EQ((std::vector<Action>{Action::Review{}, Action::Notify{}}), split.at_once);
  split = automation::split_actions(three, true);
  EXPECT_EQ(three, split.waiting);
  EXPECT_TRUE(split.at_once.empty());
  // A draft PR goes at once, unlike a full one, while the cleanup waits.
  split = automation::split_actions({Action::Review{}, Action::OpenPr{true}, Action::CleanWorktrees{}}, false);
  EXPECT_EQ(std::vector<Action>{Action::CleanWorktrees{}}, split.waiting);
  EXPECT_EQ(2u, split.at_once.size());
}

// Both calls get identical arguments, so the differing ids cannot come from the contents.
TEST(FiringMake, FreshIdsOfTenHexDigits) {
  const Event e = event(Trigger::TurnDone, 5);
  const Firing a = Firing::make("r", e, Outcome::Running{}, 9);
  const Firing b = Firing::make("r", e, Outcome::Running{}, 9);
  EXPECT_NE(a.id, b.id);
  for (const Firing& f : {a, b}) {
    ASSERT_EQ(10u, f.id.size());
    EXPECT_EQ(std::string::npos, f.id.find_first_not_of("0123456789abcdef")) << f.id;
  }
  // The event's time is 5 and the one passed to make is 9; the firing keeps the latter.
  EXPECT_EQ(9u, a.at);
  EXPECT_EQ("r", a.rule);
  EXPECT_EQ(e, a.event);
  EXPECT_TRUE(a.outcome.is<Outcome::Running>());
  EXPECT_TRUE(a.notes.empty() && a.waiting.empty() && a.started.empty());
}

}  // namespace
