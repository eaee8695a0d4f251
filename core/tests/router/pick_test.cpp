/*
 * Checks how a task's text becomes a TaskKind and how an agent is then chosen for that kind,
 * together with the sentence that explains the choice. pick_agent takes the kind, the candidate
 * CLIs, past outcomes and the user's default. It leaves out candidates that are signed out,
 * blocked or at 90% of a limit, then scores the rest from their outcomes for that kind, with a
 * small bonus for the default and a penalty for a limit that is filling up. The sentences are
 * compared whole, so a change of wording has to be made here too.
 */
#include "core/router/pick.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/lang.h"

namespace {

using proto::AgentKind;
using router::Candidate;
using router::Outcome;
using router::SignedIn;
using router::TaskKind;

// The order of the groups decides, not the order of the words: "Fix the failing test" is Fix
// although it also holds a word for Tests. Feature is also what remains when nothing matches, as
// for empty text or text made of marks alone.
TEST(RouterTaskKind, TheFirstGroupThatAnyWordStartsWinsAfterAccentsAreFolded) {
  const struct {
    const char* text;
    TaskKind kind;
  } cases[] = {
      {"Corrigir o botão da página", TaskKind::Fix},  // fix before interface, "botão" folded
      {"Adicionar testes de cobertura", TaskKind::Tests},
      {"Write the README", TaskKind::Docs},
      {"Add dark mode", TaskKind::Feature},
      {"?!… --- ", TaskKind::Feature},
      {"", TaskKind::Feature},
      {"Update the docker image", TaskKind::Docs},  // "doc" starts "docker"
      {"do it", TaskKind::Feature},                 // a word shorter than the prefix does not match
      {"Renomear a função e refatorar", TaskKind::Refactor},
      {"Fix the failing test", TaskKind::Fix},
      {"Ajustar a ANIMAÇÃO do modal", TaskKind::Interface},
  };
  // Several rows expect the same kind, so the text is printed to tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(c.kind, router::task_kind(c.text)) << c.text;
}

// The defaults describe a CLI with nothing used and an unknown sign-in state, which still counts
// as usable. The arguments come in a different order from Candidate's fields, so keep the
// initializer in step when either changes.
Candidate cli(AgentKind agent, std::optional<std::string> window = std::nullopt, float used = 0,
              SignedIn signed_in = SignedIn::Unknown, bool blocked = false) {
  return Candidate{std::move(window), used, blocked, signed_in, agent};
}

// An empty check, review or kept means that no such result exists, which is not the same as false.
// Tests reach a later one by passing {} for those before it.
Outcome record(AgentKind agent, TaskKind kind, std::optional<bool> check, std::optional<bool> review = {},
               std::optional<bool> kept = {}, std::uint32_t turns = 1) {
  Outcome o;
  o.agent = agent;
  o.kind = kind;
  o.turns = turns;
  o.check = check;
  o.review = review;
  o.kept = kept;
  return o;
}

// Turns a missing pick into text, so that a comparison fails with a readable value instead of
// reading an empty optional.
std::string reason(const std::optional<router::Pick>& pick) { return pick ? pick->reason : "(none)"; }

TEST(RouterPick, WithoutHistoryTheDefaultWins) {
  // With no outcomes both start from 0.5, and the default's bonus of 0.05 lifts Claude to 0.55.
  auto pick = router::pick_agent(TaskKind::Fix, {cli(AgentKind::Codex), cli(AgentKind::Claude)}, {}, AgentKind::Claude);
  ASSERT_TRUE(pick);
  EXPECT_EQ(AgentKind::Claude, pick->agent);
  EXPECT_EQ("Claude Code, your default: no history of fix tasks yet to compare.", pick->reason);
}

TEST(RouterPick, ADefaultNearItsLimitLosesToACliWithRoom) {
  // 70% used: penalty 0.1, so the default scores 0.45 against Codex's 0.5.
  auto pick = router::pick_agent(TaskKind::Feature, {cli(AgentKind::Claude, "5h", 70), cli(AgentKind::Codex)}, {},
                                 AgentKind::Claude);
  ASSERT_TRUE(pick);
  EXPECT_EQ(AgentKind::Codex, pick->agent);
  EXPECT_EQ("Codex has more room under its limit right now.", pick->reason);
}

TEST(RouterPick, ADefaultAtNinetyPercentIsNotEligibleAndTheReasonSaysWhy) {
  // The bound includes 90 itself. The window's name is passed through to the reason, where it
  // tells the user which limit is meant.
  auto pick = router::pick_agent(TaskKind::Feature, {cli(AgentKind::Claude, "weekly", 90), cli(AgentKind::Codex)}, {},
                                 AgentKind::Claude);
  ASSERT_TRUE(pick);
  EXPECT_EQ(AgentKind::Codex, pick->agent);
  EXPECT_EQ("Going with Codex: Claude Code is at 90% of its limit (weekly).", pick->reason);
  // The blocked flag rules a CLI out even at 10% used, so it is judged apart from the percentage.
  // Being signed out needs no window at all.
  const struct {
    Candidate claude;
    const char* reason;
  } others[] = {
      {cli(AgentKind::Claude, "5h", 10, SignedIn::Unknown, true), "Going with Codex: Claude Code hit its limit (5h)."},
      {cli(AgentKind::Claude, {}, 0, SignedIn::No), "Going with Codex: Claude Code is not signed in."},
  };
  for (const auto& o : others) {
    EXPECT_EQ(o.reason, reason(router::pick_agent(TaskKind::Fix, {o.claude, cli(AgentKind::Codex)}, {}, AgentKind::Claude)));
  }
  // A default that is absent from the candidates is reported as not installed.
  EXPECT_EQ("Going with Codex: Claude Code is not installed on this computer.",
            reason(router::pick_agent(TaskKind::Fix, {cli(AgentKind::Codex)}, {}, AgentKind::Claude)));
}

TEST(RouterPick, EqualScoresAndTurnsGoToTheLaterCandidateFewerTurnsStay) {
  // Both score 0.5 with no turns recorded, and the default is not a candidate, so just the place
  // in the list is left to decide.
  auto later = router::pick_agent(TaskKind::Fix, {cli(AgentKind::Codex), cli(AgentKind::Amp)}, {}, AgentKind::Claude);
  ASSERT_TRUE(later);
  EXPECT_EQ(AgentKind::Amp, later->agent);
  // Three good and three bad fixes each (score 0.5): Codex needed fewer turns.
  std::vector<Outcome> history;
  // For each CLI this gives (3 + 1) / (6 + 2) = 0.5, a tie again. Codex wins with 2 turns against
  // 5 although it stands first, so turns are compared before the place in the list.
  for (int i = 0; i < 3; ++i) {
    history.push_back(record(AgentKind::Codex, TaskKind::Fix, true, {}, {}, 2));
    history.push_back(record(AgentKind::Codex, TaskKind::Fix, false, {}, {}, 2));
    history.push_back(record(AgentKind::Amp, TaskKind::Fix, true, {}, {}, 5));
    history.push_back(record(AgentKind::Amp, TaskKind::Fix, false, {}, {}, 5));
  }
  auto fewer = router::pick_agent(TaskKind::Fix, {cli(AgentKind::Codex), cli(AgentKind::Amp)}, history, AgentKind::Claude);
  ASSERT_TRUE(fewer);
  EXPECT_EQ(AgentKind::Codex, fewer->agent);
  // The default is not installed, so the reason says that before anything else.
  EXPECT_EQ("Going with Codex: Claude Code is not installed on this computer.", fewer->reason);
}

TEST(RouterPick, HistoryCountsOnlyRecordsWithAnOutcomeTheUsersChoiceFirst) {
  // Three of these five count, and all three as good: a check, a review or the user's choice is
  // enough on its own. The record without a result must not lower the score, or the reason would
  // speak of 3 of 4.
  std::vector<Outcome> history = {
      record(AgentKind::Codex, TaskKind::Fix, true),
      record(AgentKind::Codex, TaskKind::Fix, {}, true),
      record(AgentKind::Codex, TaskKind::Fix, false, {}, true),  // kept beats the failed check
      record(AgentKind::Codex, TaskKind::Fix, {}, {}, {}),       // no outcome at all
      record(AgentKind::Codex, TaskKind::Docs, false),           // another kind
  };
  auto pick = router::pick_agent(TaskKind::Fix, {cli(AgentKind::Claude), cli(AgentKind::Codex)}, history, AgentKind::Claude);
  ASSERT_TRUE(pick);
  // Codex: (3 + 1) / (3 + 2) = 0.8 against the default's 0.55.
  EXPECT_EQ(AgentKind::Codex, pick->agent);
  EXPECT_EQ("Codex got 3 of 3 fix tasks right so far.", pick->reason);
  // Four good fixes give the default (4 + 1) / (4 + 2) = 0.83, and 0.88 with its bonus, against
  // 0.8 for Codex. The reason now cites that record instead of the lack of history.
  history.push_back(record(AgentKind::Claude, TaskKind::Fix, true));
  history.push_back(record(AgentKind::Claude, TaskKind::Fix, true));
  history.push_back(record(AgentKind::Claude, TaskKind::Fix, true));
  history.push_back(record(AgentKind::Claude, TaskKind::Fix, true));
  auto default_track = router::pick_agent(TaskKind::Fix, {cli(AgentKind::Claude), cli(AgentKind::Codex)}, history,
                                          AgentKind::Claude);
  ASSERT_TRUE(default_track);
  EXPECT_EQ("Claude Code, your default, got 4 of 4 fix tasks right.", default_track->reason);
}

TEST(RouterPick, NoPickWhenEveryCliIsSignedOutOrFull) {
  // Each candidate is ruled out on a different ground, and an empty list ends the same way.
  // Callers must therefore be ready for no pick, even when the default is among the candidates.
  EXPECT_FALSE(router::pick_agent(TaskKind::Fix,
                                  {cli(AgentKind::Claude, {}, 0, SignedIn::No), cli(AgentKind::Codex, "5h", 95)}, {},
                                  AgentKind::Claude));
  EXPECT_FALSE(router::pick_agent(TaskKind::Fix, {}, {}, AgentKind::Claude));
}

TEST(RouterPick, TheReasonIsInTheUsersLanguage) {
  const std::vector<Candidate> both = {cli(AgentKind::Claude), cli(AgentKind::Codex)};
  // pick_agent has to run inside the lambda, because the reason is finished text by the time it
  // returns. The names of the CLIs stay the same in each language.
  EXPECT_EQ("Claude Code, tu predeterminado: aún no hay historial de tareas de corrección para comparar.",
            test_support::in_lang(i18n::Lang::Es, [&] {
              return reason(router::pick_agent(TaskKind::Fix, both, {}, AgentKind::Claude));
            }));
  // Here 0% is used and the CLI is signed in, so the blocked flag alone causes the sentence about
  // the limit.
  EXPECT_EQ("Vamos com Codex: Claude Code atingiu o limite (5h).", test_support::in_lang(i18n::Lang::PtBr, [&] {
              return reason(router::pick_agent(
                  TaskKind::Fix, {cli(AgentKind::Claude, "5h", 0, SignedIn::Yes, true), cli(AgentKind::Codex)}, {},
                  AgentKind::Claude));
            }));
}

}  // namespace
