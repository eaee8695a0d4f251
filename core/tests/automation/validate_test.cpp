// The rule checks: the sentence of the first problem of a rule, or none.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/automation/validate.h"

namespace {

using automation::Action;
using automation::Rule;
using automation::Trigger;

// A rule that passes every check, so a test that changes one field sees the problem of that field
// alone. Emit is the trigger that needs a signal name, hence the extra line for it.
Rule sound(Trigger when = Trigger::TurnDone) {
  Rule r;
  r.id = "r";
  r.name = "r";
  r.when = when;
  r.times = 1;
  r.cooldown = 10;
  r.per_hour = 6;
  if (when == Trigger::Emit) r.event = "deploy";
  r.then = {Action::Notify{}};
  return r;
}

// A rule without a problem gives a marker, so sound and refused rules can share one table of
// expected strings.
std::string problem(const Rule& r) { return automation::validate_rule(r).value_or("(sound)"); }

// Rows are triggers and columns are actions, both by index. In the AgentLost row, "d........."
// says that only Tell is refused, because the agent is gone. The pipeline carries a task since
// without one it is refused after a merged PR or a signal, which would hide the answer about fit.
TEST(ValidateRule, FitOfEachActionWithEachTrigger) {
  // Each action with content that passes its own checks, in the order of
  // the action kinds.
  const std::array<Action, 10> actions{Action::Tell{"x"},    Action::Review{},
                                       Action::Handoff{proto::AgentKind::Codex},
                                       Action::Queue{"t", std::nullopt}, Action::Orchestrator{"x"},
                                       Action::Pipeline{"ship", "task"}, Action::SyncWorktrees{},
                                       Action::OpenPr{true}, Action::CleanWorktrees{}, Action::Notify{}};
  // . fits, d dropped, n not with, s several agents, a no agent.
  const std::array<const char*, 11> expected{
      "..........",  // TurnDone
      "..........",  // CheckFailed
      "..........",  // CheckPassed
      "..........",  // ReviewDone
      "..........",  // LimitHit
      "d.........",  // AgentLost
      ".......n..",  // PrOpened
      "nnn....n..",  // PrMerged
      "sss..n.s..",  // WorkMerged
      "sss..nn...",  // QueueDone
      "aaa....an.",  // Emit
  };
  for (std::size_t t = 0; t < expected.size(); ++t) {
    for (std::size_t a = 0; a < actions.size(); ++a) {
      // The cast relies on the rows standing in the order of the Trigger values; a trigger added
      // in the middle shifts every row after it.
      Rule r = sound(static_cast<Trigger>(t));
      r.then = {actions[a]};
      const std::string said = problem(r);
      // Stays '?' when the sentence is of no known kind, which matches no cell, so an unrelated
      // problem cannot pass as a lack of fit.
      char got = '?';
      if (said == "(sound)") got = '.';
      else if (said.find("does not work with an agent that dropped") != std::string::npos) got = 'd';
      else if (said.find("does not go with") != std::string::npos) got = 'n';
      else if (said.find("needs a single agent") != std::string::npos) got = 's';
      else if (said.find("needs an agent;") != std::string::npos) got = 'a';
      EXPECT_EQ(expected[t][a], got) << "trigger " << t << ", action " << a << ": " << said;
    }
  }
}

TEST(ValidateRule, FitSentencesNameTheLabels) {
  Rule r = sound(Trigger::AgentLost);
  r.then = {Action::Tell{"hi"}};
  // The first quoted part is the action's label and, where there is a second, it is the trigger's
  // label, not the names used in the rules file.
  EXPECT_EQ("“tell the same agent” does not work with an agent that dropped.", problem(r));
  r = sound(Trigger::PrOpened);
  r.then = {Action::OpenPr{false}};
  EXPECT_EQ("“open a PR” does not go with “a PR is opened”.", problem(r));
  r = sound(Trigger::WorkMerged);
  r.then = {Action::OpenPr{false}};
  EXPECT_EQ("“open a PR” needs a single agent; with “work enters the branch” there are several.", problem(r));
  r = sound(Trigger::Emit);
  r.then = {Action::Review{}};
  EXPECT_EQ("“ask for a review” needs an agent; with “an outside signal arrives” there is no agent.", problem(r));
  // The first action that fails is named; a later one is not looked at.
  r = sound(Trigger::QueueDone);
  // Notify fits, SyncWorktrees does not, and Tell would fail as well, both for its blank text and
  // for needing a single agent; only the second action is reported.
  r.then = {Action::Notify{}, Action::SyncWorktrees{}, Action::Tell{""}};
  EXPECT_EQ("“update the worktrees” does not go with “the task queue finishes”.", problem(r));
}

TEST(ValidateRule, TheOtherChecksInTheirOrder) {
  struct Case {
    const char* what;
    Rule rule;
    std::string expected;
  };
  // Builds a sound rule for the trigger, lets `change` spoil it and returns it by value, so the
  // cases share no state.
  const auto with = [](auto change, Trigger when = Trigger::TurnDone) {
    Rule r = sound(when);
    change(r);
    return r;
  };
  const std::string sixty(60, 'x');
  // The limit on names counts letters, not bytes: "é" takes two bytes in UTF-8. One more "é" makes
  // 61 letters and is refused, so a check on bytes would wrongly refuse this one already.
  const std::string sixty_wide = std::string(59, 'x') + "é";  // 61 bytes, 60 letters
  // Limits are tried on both sides where it matters: a cooldown of 1440 passes and 1441 does not,
  // a signal of 60 bytes passes and 61 does not. The range of `times` holds even though these
  // rules run on turn_done, where it has no use. A pipeline may lack a task after a turn, because
  // there is an agent whose work continues; after a merged PR or a signal a task is required, and
  // a blank one counts as none.
  const Case cases[] = {
      {"blank name", with([](Rule& r) { r.name = " \t"; }), "Give the rule a name."},
      {"60 letters", with([&](Rule& r) { r.name = sixty_wide; }), "(sound)"},
      {"61 letters", with([&](Rule& r) { r.name = sixty_wide + "é"; }), "The name is over 60 letters."},
      {"id with a capital", with([](Rule& r) { r.id = "Ship"; }),
       "The id “Ship” can only have lowercase letters, numbers and hyphens."},
      {"id with an underscore", with([](Rule& r) { r.id = "a_b"; }),
       "The id “a_b” can only have lowercase letters, numbers and hyphens."},
      {"empty id", with([](Rule& r) { r.id = ""; }), "The id “” can only have lowercase letters, numbers and hyphens."},
      {"good id", with([](Rule& r) { r.id = "ship-2"; }), "(sound)"},
      {"signal of every allowed sign", with([](Rule& r) { r.event = "a.b-c_9"; }, Trigger::Emit), "(sound)"},
      {"signal with a capital", with([](Rule& r) { r.event = "Deploy"; }, Trigger::Emit),
       "Say the signal's name: lowercase letters, numbers, dot, hyphen or _."},
      {"signal with a blank", with([](Rule& r) { r.event = "a b"; }, Trigger::Emit),
       "Say the signal's name: lowercase letters, numbers, dot, hyphen or _."},
      {"signal of 60 bytes", with([&](Rule& r) { r.event = sixty; }, Trigger::Emit), "(sound)"},
      {"signal of 61 bytes", with([&](Rule& r) { r.event = sixty + "x"; }, Trigger::Emit),
       "Say the signal's name: lowercase letters, numbers, dot, hyphen or _."},
      {"no signal", with([](Rule& r) { r.event.reset(); }, Trigger::Emit),
       "Say the signal's name: lowercase letters, numbers, dot, hyphen or _."},
      {"times 0", with([](Rule& r) { r.times = 0; }), "“times in a row” goes from 1 to 5."},
      {"times 6", with([](Rule& r) { r.times = 6; }), "“times in a row” goes from 1 to 5."},
      {"cooldown 0", with([](Rule& r) { r.cooldown = 0; }), "(sound)"},
      {"cooldown 1440", with([](Rule& r) { r.cooldown = 1440; }), "(sound)"},
      {"cooldown 1441", with([](Rule& r) { r.cooldown = 1441; }), "The wait between firings goes up to 1440 minutes."},
      {"per hour 0", with([](Rule& r) { r.per_hour = 0; }), "The hourly limit goes from 1 to 30."},
      {"per hour 31", with([](Rule& r) { r.per_hour = 31; }), "The hourly limit goes from 1 to 30."},
      {"no actions", with([](Rule& r) { r.then.clear(); }), "Say what to do."},
      {"blank tell", with([](Rule& r) { r.then = {Action::Tell{"  "}}; }), "“tell the same agent” needs a text."},
      {"blank note", with([](Rule& r) { r.then = {Action::Orchestrator{""}}; }),
       "“notify the Orchestrator” needs a text."},
      {"hand-off to a shell", with([](Rule& r) { r.then = {Action::Handoff{proto::AgentKind::Shell}}; }),
       "Hand over to an AI."},
      {"blank queue", with([](Rule& r) { r.then = {Action::Queue{" ", std::nullopt}}; }),
       "“put a task in the queue” needs a text."},
      {"queue for a command", with([](Rule& r) { r.then = {Action::Queue{"t", proto::AgentKind::Custom}}; }),
       "The queue only starts AI agents."},
      {"pipeline slug with capitals", with([](Rule& r) { r.then = {Action::Pipeline{"Ship", "t"}}; }),
       "Choose the pipeline."},
      {"pipeline slug with a blank", with([](Rule& r) { r.then = {Action::Pipeline{"a b", "t"}}; }),
       "Choose the pipeline."},
      {"pipeline without task after a turn", with([](Rule& r) { r.then = {Action::Pipeline{"ship", std::nullopt}}; }),
       "(sound)"},
      {"pipeline without task after a merged PR",
       with([](Rule& r) { r.then = {Action::Pipeline{"ship", std::nullopt}}; }, Trigger::PrMerged),
       "With no agent to continue, the pipeline needs the task in “text”."},
      {"pipeline with a blank task on a signal",
       with([](Rule& r) { r.then = {Action::Pipeline{"ship", " "}}; }, Trigger::Emit),
       "With no agent to continue, the pipeline needs the task in “text”."},
      {"of a shell", with([](Rule& r) { r.of = proto::AgentKind::Shell; }), "“of which agent” only applies to AIs."},
      {"an action's problem before of", with([](Rule& r) {
         // Both fields are wrong here, so the sentence that comes back shows that the actions are
         // checked before `of`.
         r.of = proto::AgentKind::Shell;
         r.then = {Action::Tell{""}};
       }),
       "“tell the same agent” needs a text."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole sentence is compared, including its full stop, which the rules file reader leaves
    // out when it adds a place.
    EXPECT_EQ(c.expected, problem(c.rule));
  }
}

}  // namespace
