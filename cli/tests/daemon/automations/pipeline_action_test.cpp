// A rule's Pipeline action starts a file pipeline only while the user's
// approval matches the file's bytes, and its run carries the rule's origin.
#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/automations/runner.h"
#include "cli/daemon/automations/state.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/runtime/state.h"
#include "core/check/trust.h"
#include "core/paths.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

using automation::Action;

// The test approves exactly these bytes; the second half adds to them.
constexpr std::string_view kMine = "name = \"Mine\"\n\n[[step]]\ndo = \"implement\"\n";

TEST(AutomationPipelineAction, StartsAnApprovedPipelineAndRefusesAChangedOne) {
  test_support::TempHome home;
  test_support::GitRepo shop;
  shop.write(".voro/pipelines/mine.toml", kMine);
  vorod::StateHandle daemon = std::make_shared<vorod::DaemonState>();
  // Runs live in a store shared by the whole process, not in `daemon`. It is emptied here and
  // again at the end, so that the counts below see only this test's runs.
  pipelines::forget_all();
  pipelines::restore(daemon);
  automations::AutomationState state{home.path() / "automations.json"};
  automation::Rule rule;
  rule.id = "ship";
  rule.name = "ship";
  automation::Event event;
  event.when = automation::Trigger::Emit;
  event.project = shop.path();
  // The unnamed stream closes at the end of this statement, so the approval is on disk before the
  // action looks for it.
  std::ofstream(paths::settings_path())
      << "{\"trusted_scripts\": [\"" << check::trust_key(shop.path(), kMine) << "\"]}";

  Result<automations::ActionReport> started =
      automations::run_action(*daemon, state, event, rule, Action::Pipeline{"mine", std::string("add tests")});
  ASSERT_TRUE(started) << started.error().text();
  std::vector<pipeline::Run> runs = pipelines::list_runs();
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ("add tests", runs[0].task);
  ASSERT_TRUE(runs[0].origin);
  EXPECT_TRUE(runs[0].origin->by.is<proto::ProvenanceKind::Rule>());

  // One trailing space leaves the same pipeline for a TOML parser but other bytes, so the earlier
  // approval no longer matches.
  shop.write(".voro/pipelines/mine.toml", std::string(kMine) + " ");
  Result<automations::ActionReport> refused =
      automations::run_action(*daemon, state, event, rule, Action::Pipeline{"mine", std::string("again")});
  ASSERT_FALSE(refused);
  EXPECT_EQ("Pipeline «Mine» is new or changed: approve it in the app before an automation runs it.",
            refused.error().text());
  // The count proves that the refusal came before any run was created, not after.
  EXPECT_EQ(1u, pipelines::list_runs().size());
  pipelines::forget_all();
}

}  // namespace
