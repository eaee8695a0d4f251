/*
 * Checks how the autopilot's pipeline is put together and how the result of a trial merge settles
 * a pending verdict. The pipeline test compares whole steps, so a change to a single field of a
 * step shows up. The merge test runs a table of verdicts and outcomes through one call. Names and
 * reasons are translated texts: the plain expectations are in English, and each test repeats one
 * call in another language.
 */
#include "core/pilot/pipeline.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/lang.h"

namespace {

using pilot::MergeOutcome;
using pilot::PilotVerdict;
using proto::AgentKind;

TEST(PilotPipeline, ImplementReviewCheck) {
  const pipeline::PipelineDef def = pilot::pipeline(AgentKind::Codex, std::string("gpt-x"), AgentKind::Claude);
  EXPECT_EQ(def.slug, "piloto");
  EXPECT_EQ(def.name, "Autopilot");
  EXPECT_EQ(def.description, std::nullopt);
  // ASSERT ends the test on a wrong count, because the lines below index steps 0 to 2.
  ASSERT_EQ(def.steps.size(), 3u);
  const pipeline::Step implement{pipeline::StepKind::Implement, {AgentKind::Codex}, 1, "gpt-x", std::nullopt,
                                 pipeline::Judge::You, true, std::nullopt};
  EXPECT_EQ(def.steps[0], implement);
  // The model belongs to the implementing agent alone, so the review step must leave it unset.
  EXPECT_EQ(def.steps[1], (pipeline::Step{pipeline::StepKind::Review, {AgentKind::Claude}, 1, std::nullopt, std::nullopt,
                                          pipeline::Judge::You, true, std::nullopt}));
  EXPECT_EQ(def.steps[2], (pipeline::Step{pipeline::StepKind::Check, {}, 1, std::nullopt, std::nullopt,
                                          pipeline::Judge::You, true, std::nullopt}));
  EXPECT_EQ(pilot::pipeline(AgentKind::Claude, std::nullopt, AgentKind::Codex).steps[0].model, std::nullopt);
  EXPECT_EQ(test_support::in_lang(i18n::Lang::Es, [] { return pilot::pipeline(AgentKind::Claude, {}, AgentKind::Codex).name; }),
            "Piloto automático");
}

TEST(PilotMergeVerdict, Outcomes) {
  // Of the verdicts in the table, this is the one a merge outcome may change; the others must come
  // back as they went in.
  const PilotVerdict pending = PilotVerdict::merge_check_pending();
  struct Case {
    const char* name;
    PilotVerdict verdict;
    std::optional<MergeOutcome> merge;
    PilotVerdict want;
  };
  // An empty conflict list means a clean merge. Up to three files are named in full; after that
  // the rest is counted, so five files give a, b, c and 2 more.
  const Case cases[] = {
      {"none stays none", PilotVerdict::none(), MergeOutcome::failed("x"), PilotVerdict::none()},
      {"a reason stays", PilotVerdict::held("tests failed"), MergeOutcome::conflicting({"a"}), PilotVerdict::held("tests failed")},
      {"pending until the merge is tried", pending, std::nullopt, pending},
      {"merge could not run", pending, MergeOutcome::failed("no base branch"),
       PilotVerdict::held("Could not simulate the merge: no base branch")},
      {"clean", pending, MergeOutcome::conflicting({}), PilotVerdict::clean()},
      {"one file", pending, MergeOutcome::conflicting({"a.rs"}), PilotVerdict::held("Would conflict with the base branch in a.rs")},
      {"three files", pending, MergeOutcome::conflicting({"a", "b", "c"}),
       PilotVerdict::held("Would conflict with the base branch in a, b, c")},
      {"five files", pending, MergeOutcome::conflicting({"a", "b", "c", "d", "e"}),
       PilotVerdict::held("Would conflict with the base branch in a, b, c and 2 more")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pilot::merge_verdict(c.verdict, c.merge), c.want);
  }
  EXPECT_EQ(test_support::in_lang(i18n::Lang::PtBr,
                                  [&] {
                                    // Four files is the smallest list that gets shortened: three
                                    // names, then 4 - 3 = 1 more.
                                    return pilot::merge_verdict(pending, MergeOutcome::conflicting({"a", "b", "c", "d"})).reason;
                                  }),
            "Entraria em conflito com o branch base em a, b, c e mais 1");
}

}  // namespace
