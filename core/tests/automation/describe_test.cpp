// Rules, actions and events told back as sentences.
#include <gtest/gtest.h>

#include <string>

#include "core/automation/describe.h"
#include "core/automation/names.h"
#include "tests/support/lang.h"
#include "tests/support/temp_home.h"

namespace {

using automation::Action;
using automation::Event;
using automation::Rule;
using automation::Subject;
using automation::Trigger;
using proto::AgentKind;

// A notify without text is the default action, so tests on triggers need not name one. Times is 1,
// which adds no count to the sentence.
Rule rule(Trigger when, std::vector<Action> then = {Action::Notify{}}) {
  Rule r;
  r.id = "r";
  r.name = "r";
  r.when = when;
  r.times = 1;
  r.then = std::move(then);
  return r;
}

// Sets the changed files, the agent filter, two actions and ask_first together, so one sentence
// shows how all these parts join in a language.
Rule fixture_rule() {
  Rule r = rule(Trigger::TurnDone, {Action::Review{automation::Reviewer::Claude}, Action::Notify{"done"}});
  r.changed = true;
  r.of = AgentKind::Codex;
  r.ask_first = true;
  return r;
}

// The user's text “done” stays as written in the three languages; the words around it change.
// Preferences of word order do too, so the sentences are compared whole.
TEST(DescribeRule, TheWholeSentenceInEachLanguage) {
  EXPECT_EQ("When Codex finishes the turn changing files, ask Claude Code for a review and notify me: “done”, "
            "asking first.",
            automation::describe_rule(fixture_rule(), std::nullopt));
  EXPECT_EQ("Cuando Codex termine el turno cambiando archivos, pedir una revisión a Claude Code y avisarme: “done”, "
            "preguntando primero.",
            test_support::in_lang(i18n::Lang::Es, [] { return automation::describe_rule(fixture_rule(), std::nullopt); }));
  EXPECT_EQ("Quando Codex terminar o turno alterando arquivos, pedir uma revisão ao Claude Code e me avisar: “done”, "
            "perguntando antes.",
            test_support::in_lang(i18n::Lang::PtBr,
                                  [] { return automation::describe_rule(fixture_rule(), std::nullopt); }));
  // A rule with no actions still gives a full sentence, with "do something" in their place.
  EXPECT_EQ("When an agent drops, do something.", automation::describe_rule(rule(Trigger::AgentLost, {}), std::nullopt));
}

TEST(DescribeAction, EachVariantAndItsTexts) {
  // One character over the limit of 80. It is cut to 79 and an ellipsis, so the result is 80
  // characters long again, while a text of exactly 80 stays whole.
  const std::string long81(81, 'a');
  struct Case {
    Action action;
    std::string phrase;
  };
  // Text is trimmed before it is quoted, and a blank one gets a general phrase, such as
  // "something" for a tell or "a task" for the queue. Notify differs: no text gives "notify me",
  // while an empty text is still quoted.
  const Case cases[] = {
      {Action::Tell{"  "}, "tell the same agent something"},
      {Action::Tell{"  fix the tests "}, "tell the same agent “fix the tests”"},
      {Action::Tell{std::string(80, 'a')}, "tell the same agent “" + std::string(80, 'a') + "”"},
      {Action::Tell{long81}, "tell the same agent “" + std::string(79, 'a') + "…”"},
      {Action::Review{automation::Reviewer::Other}, "ask another AI for a review"},
      {Action::Review{automation::Reviewer::Codex}, "ask Codex for a review"},
      {Action::Handoff{AgentKind::Antigravity}, "hand over to Antigravity"},
      {Action::Queue{"", AgentKind::Codex}, "put a task in the queue for Codex"},
      {Action::Queue{"docs", std::nullopt}, "put “docs” in the queue"},
      {Action::Orchestrator{" "}, "notify the Orchestrator"},
      {Action::Orchestrator{"merge"}, "notify the Orchestrator: “merge”"},
      {Action::Pipeline{"", "t"}, "run a pipeline"},
      {Action::Pipeline{"ship", "t"}, "run the pipeline “ship”"},
      {Action::SyncWorktrees{}, "update the worktrees"},
      {Action::OpenPr{true}, "open a draft PR"},
      {Action::OpenPr{false}, "open a PR"},
      {Action::CleanWorktrees{}, "do the cleanup"},
      {Action::Notify{}, "notify me"},
      {Action::Notify{""}, "notify me: “”"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.phrase, automation::describe_action(c.action, std::nullopt));
}

// A pipeline is shown by the name in its file when the project has one, and by its slug when none
// is found.
TEST(DescribeAction, PipelinesByTheNameTheyWereGiven) {
  test_support::TempDir project;
  project.write(".voro/pipelines/ship.toml", "name = \"Ship it\"\n\n[[step]]\ndo = \"implement\"\n");
  // From .voro/pipelines, the slug ../../secret would lead to exactly this file, so "Outside"
  // would appear in the phrase if the slug were followed.
  project.write("secret.toml", "name = \"Outside\"\n\n[[step]]\ndo = \"implement\"\n");
  const auto run = [&](std::string slug) {
    return automation::describe_action(Action::Pipeline{std::move(slug), std::nullopt}, project.path());
  };
  EXPECT_EQ("run the pipeline “Ship it”", run("ship"));
  // The project has no file for this slug, yet it gets a proper name: it is known without one.
  EXPECT_EQ("run the pipeline “The safe way”", run("do-jeito-seguro"));
  EXPECT_EQ("run the pipeline “nowhere”", run("nowhere"));
  // A slug that is no file name is shown, never followed out of the folder.
  EXPECT_EQ("run the pipeline “../../secret”", run("../../secret"));
}

// The last two items join with the language's word for "and", with no comma before it; Spanish
// uses "y". Three actions therefore need one comma, and two need none.
TEST(DescribeActions, ListsJoinWithCommasAndTheLastAnd) {
  Rule r = rule(Trigger::TurnDone, {Action::Review{}, Action::SyncWorktrees{}, Action::Notify{}});
  EXPECT_EQ("ask another AI for a review, update the worktrees and notify me", automation::describe_actions(r, {}));
  r.then.pop_back();
  EXPECT_EQ("ask another AI for a review and update the worktrees", automation::describe_actions(r, {}));
  EXPECT_EQ("pedir una revisión a otra IA y actualizar los worktrees",
            test_support::in_lang(i18n::Lang::Es, [&] { return automation::describe_actions(r, {}); }));
}

// Gives the trigger part alone, without "When" and without the actions, so each condition can be
// compared by itself.
TEST(DescribeTrigger, ConditionsAndTheAgentFilter) {
  const auto trig = [](Trigger when, auto change) {
    Rule r = rule(when);
    change(r);
    return automation::describe_trigger(r);
  };
  const auto none = [](Rule&) {};
  const auto codex = [](Rule& r) { r.of = AgentKind::Codex; };
  EXPECT_EQ("an agent finishes the turn", trig(Trigger::TurnDone, none));
  EXPECT_EQ("a check fails", trig(Trigger::CheckFailed, none));
  // The count appears from 2 on; with times at 1, the phrase above has none.
  EXPECT_EQ("a check fails 2 times in a row", trig(Trigger::CheckFailed, [](Rule& r) { r.times = 2; }));
  EXPECT_EQ("a check fails in a Codex agent", trig(Trigger::CheckFailed, codex));
  EXPECT_EQ("a check passes in a Codex agent", trig(Trigger::CheckPassed, codex));
  EXPECT_EQ("a review finishes", trig(Trigger::ReviewDone, none));
  EXPECT_EQ("a review of Codex's work finishes", trig(Trigger::ReviewDone, codex));
  // The verdict wanted has three states: unset gives "finishes", true gives "approves without
  // reservations" and false gives "points out problems".
  EXPECT_EQ("a review approves without reservations", trig(Trigger::ReviewDone, [](Rule& r) { r.approved = true; }));
  EXPECT_EQ("a review of Codex's work points out problems", trig(Trigger::ReviewDone, [](Rule& r) {
              r.approved = false;
              r.of = AgentKind::Codex;
            }));
  EXPECT_EQ("Codex hits the usage limit", trig(Trigger::LimitHit, codex));
  EXPECT_EQ("an agent drops", trig(Trigger::AgentLost, none));
  EXPECT_EQ("a PR is opened by Codex", trig(Trigger::PrOpened, codex));
  EXPECT_EQ("a PR opened by Voro is merged (from Codex)", trig(Trigger::PrMerged, codex));
  EXPECT_EQ("an agent's work enters the branch", trig(Trigger::WorkMerged, none));
  EXPECT_EQ("work by Codex enters the branch", trig(Trigger::WorkMerged, codex));
  // The agent filter is set here but does not show, since the phrase for the queue names no agent.
  EXPECT_EQ("the task queue finishes", trig(Trigger::QueueDone, codex));
  // The filter is left out for a signal too; an empty signal name gives the general phrase below.
  EXPECT_EQ("the signal “deploy” arrives", trig(Trigger::Emit, [](Rule& r) {
              r.event = "deploy";
              r.of = AgentKind::Codex;
            }));
  EXPECT_EQ("an outside signal arrives", trig(Trigger::Emit, [](Rule& r) { r.event = ""; }));
}

// Here a notify says "you", where describe_action says "me". The list has one phrase per action in
// order, and a long text is cut as there: 100 letters become 79 and an ellipsis.
TEST(ActionPhrases, NotifyAddressesTheUser) {
  const std::string hundred(100, 'n');
  const auto phrases = automation::action_phrases(
      {Action::Notify{}, Action::Notify{hundred}, Action::OpenPr{false}}, std::nullopt);
  ASSERT_EQ(3u, phrases.size());
  EXPECT_EQ("notify you", phrases[0]);
  EXPECT_EQ("notify you: “" + std::string(79, 'n') + "…”", phrases[1]);
  EXPECT_EQ("open a PR", phrases[2]);
}

// The name is enough, since the sentences about events show nothing else of an agent.
Subject subject(std::string name) {
  Subject s;
  s.name = std::move(name);
  return s;
}

TEST(DescribeEvent, WhoAndWhatHappened) {
  Event e;
  e.when = Trigger::TurnDone;
  // With no agents the sentence still needs a subject and falls back to "an agent".
  EXPECT_EQ("an agent finished the turn", automation::describe_event(e));
  e.agents = {subject("api"), subject("web")};
  e.changed = true;
  EXPECT_EQ("“api” and “web” finished the turn changing files", automation::describe_event(e));
  // Names have a shorter limit than texts: 41 characters become 39 and an ellipsis, 40 in all.
  e.agents.push_back(subject(std::string(41, 'x')));
  e.changed = false;
  EXPECT_EQ("“api”, “web” and “" + std::string(39, 'x') + "…” finished the turn", automation::describe_event(e));

  // The agents field is a number of copies of “a”, not a list, so a case can ask for none, one or
  // three.
  struct Case {
    Trigger when;
    std::size_t agents;
    std::uint32_t streak;
    std::optional<bool> approved;
    std::string text;
  };
  // Optional parts have their edges here. A streak of 1 shows no count, a review with no verdict
  // reads as one that found problems, and the signal with no name is shown as “?”. For the queue
  // the number of agents is told as tasks, in singular for 1 and left out for 0.
  const Case cases[] = {
      {Trigger::CheckFailed, 1, 1, {}, "the check for “a” failed"},
      {Trigger::CheckFailed, 1, 2, {}, "the check for “a” failed 2 times in a row"},
      {Trigger::CheckPassed, 1, 0, {}, "the check for “a” passed"},
      {Trigger::ReviewDone, 1, 0, true, "the review approved the work of “a”"},
      {Trigger::ReviewDone, 1, 0, {}, "the review of “a” pointed out problems"},
      {Trigger::LimitHit, 1, 0, {}, "“a” hit the usage limit"},
      {Trigger::AgentLost, 1, 0, {}, "“a” dropped"},
      {Trigger::PrOpened, 1, 0, {}, "“a” opened a PR"},
      {Trigger::PrMerged, 1, 0, {}, "the PR of “a” was merged"},
      {Trigger::PrMerged, 0, 0, {}, "a PR opened by Voro was merged"},
      {Trigger::WorkMerged, 1, 0, {}, "the work of “a” entered the branch"},
      {Trigger::QueueDone, 0, 0, {}, "the task queue finished"},
      {Trigger::QueueDone, 1, 0, {}, "the task queue finished (1 task)"},
      {Trigger::QueueDone, 3, 0, {}, "the task queue finished (3 tasks)"},
      {Trigger::Emit, 0, 0, {}, "the signal “?” arrived"},
  };
  for (const Case& c : cases) {
    Event ev;
    ev.when = c.when;
    ev.agents.assign(c.agents, subject("a"));
    ev.streak = c.streak;
    ev.approved = c.approved;
    EXPECT_EQ(c.text, automation::describe_event(ev));
  }
}

// Names are compared whole: other capitals, a trailing space or a dash for an underscore give no
// result.
TEST(Names, ExactAndCaseSensitive) {
  EXPECT_EQ(Trigger::Emit, automation::trigger_from_name("emit"));
  EXPECT_EQ(Trigger::QueueDone, automation::trigger_from_name("queue_done"));
  for (const char* bad : {"signal", "Turn_Done", "needs_input", "emit "}) EXPECT_FALSE(automation::trigger_from_name(bad));
  // Reading and writing are not mirror images here: "captain" is accepted for this kind, but the
  // name given back is "orchestrator".
  EXPECT_EQ(automation::ActionKind::Orchestrator, automation::action_from_name("captain"));
  EXPECT_EQ("orchestrator", automation::action_name(automation::ActionKind::Orchestrator));
  EXPECT_EQ(automation::ActionKind::CleanWorktrees, automation::action_from_name("clean_worktrees"));
  for (const char* bad : {"open-pr", "Review", "sync"}) EXPECT_FALSE(automation::action_from_name(bad));
}

}  // namespace
