/*
 * Checks the conversion of a saved orchestrator session into a plain one. A session qualifies by
 * its kind, its exact name and a role argument together; the conversion then renames it, strips
 * the role arguments and hands its plan back to the caller. A session that does not qualify gives
 * nullopt and stays as it was. The helper builds sessions that already have a plan, so the tests
 * can see it move out.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/orchestrator/migrate.h"
#include "core/proto/session.h"
#include "tests/support/lang.h"

namespace {

using proto::AgentKind;
using Args = std::vector<std::string>;

proto::SessionInfo saved(std::optional<std::string> name, AgentKind kind, Args args) {
  proto::SessionInfo info;
  info.name = std::move(name);
  info.agent.kind = kind;
  info.agent.args = std::move(args);
  // Two steps and two moments, so that a conversion which clears only one of the lists is noticed.
  info.plan = {proto::PlanStep{"write the parser", proto::StepState::Done, std::nullopt},
               proto::PlanStep{"test it", proto::StepState::Todo, std::nullopt}};
  info.plan_since = {100, 200};
  return info;
}

// The role argument is a pair, the flag and the text after it; both must go while the model stays.
const Args kRole = {"--append-system-prompt", "You coordinate", "--model", "opus"};

TEST(OldOrchestrator, OnlyAClaudeSessionWithTheExactNameAndTheRoleArgumentIsOne) {
  const struct {
    const char* what;
    std::optional<std::string> name;
    AgentKind kind;
    // Each row misses a single condition. In the last one the flag and its value are joined by
    // "=", which does not count as the role argument.
    Args args;
  } others[] = {
      {"no role argument", "Orchestrator", AgentKind::Claude, {"--model", "opus"}},
      {"Codex", "Orchestrator", AgentKind::Codex, kRole},
      {"lower case", "orchestrator", AgentKind::Claude, kRole},
      {"leading space", " Orchestrator", AgentKind::Claude, kRole},
      {"no name", std::nullopt, AgentKind::Claude, kRole},
      {"the role's text as a value only", "Orchestrator", AgentKind::Claude, {"--append-system-prompt=x"}},
  };
  for (const auto& c : others) {
    proto::SessionInfo info = saved(c.name, c.kind, c.args);
    // migrate_old_session changes its argument in place, so a copy is needed to show that a
    // refused session is untouched.
    const proto::SessionInfo before = info;
    EXPECT_FALSE(orchestrator::migrate_old_session(info)) << c.what;
    EXPECT_EQ(before, info) << c.what;
  }
  for (const char* name : {"Orchestrator", "Capitão"}) {
    proto::SessionInfo info = saved(name, AgentKind::Claude, kRole);
    std::optional<std::vector<proto::PlanStep>> plan = orchestrator::migrate_old_session(info);
    ASSERT_TRUE(plan) << name;
    EXPECT_EQ(2u, plan->size());
    EXPECT_EQ("test it", plan->back().title);
    EXPECT_EQ("Old orchestrator", info.name);
    EXPECT_EQ((Args{"--model", "opus"}), info.agent.args);
    EXPECT_TRUE(info.plan.empty());
    EXPECT_TRUE(info.plan_since.empty());
    // Plain now: a second pass finds nothing to do.
    EXPECT_FALSE(orchestrator::migrate_old_session(info));
  }
}

TEST(OldOrchestrator, EveryRoleArgumentGoesWithTheTextAfterIt) {
  const struct {
    // A flag at the very end has no text to take along and goes alone. When two flags follow each
    // other, the second is the first one's text, so both go and "--verbose" is kept.
    Args args, kept;
  } cases[] = {
      {kRole, {"--model", "opus"}},
      {{"--model", "opus", "--append-system-prompt"}, {"--model", "opus"}},
      {{"--append-system-prompt", "a", "-c", "--append-system-prompt", "b"}, {"-c"}},
      {{"--append-system-prompt", "--append-system-prompt", "--verbose"}, {"--verbose"}},
  };
  for (const auto& c : cases) {
    proto::SessionInfo info = saved("Orchestrator", AgentKind::Claude, c.args);
    ASSERT_TRUE(orchestrator::migrate_old_session(info));
    EXPECT_EQ(c.kept, info.agent.args);
  }
}

TEST(OldOrchestrator, AnEmptyPlanIsGivenAsEmptyAndTheNameIsTranslated) {
  proto::SessionInfo info = saved("Orchestrator", AgentKind::Claude, kRole);
  info.plan.clear();
  info.plan_since.clear();
  std::optional<std::vector<proto::PlanStep>> plan = orchestrator::migrate_old_session(info);
  // An empty plan still gives an optional that holds a value; nullopt is kept for sessions that
  // were not converted.
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->empty());

  // The new name is chosen while the conversion runs, so the conversion has to happen inside the
  // lambda.
  EXPECT_EQ("Orquestrador antigo", test_support::in_lang(i18n::Lang::PtBr, [] {
              proto::SessionInfo info = saved("Capitão", AgentKind::Claude, kRole);
              (void)orchestrator::migrate_old_session(info);
              return info.name.value_or("");
            }));
}

}  // namespace
