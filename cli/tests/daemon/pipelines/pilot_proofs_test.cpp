// The pilot's trial merge of an agent's branch into its base branch, which
// must tell a clean merge, the files that would conflict and a git failure
// apart, and leave both branches as they were.
#include "cli/daemon/pipelines/pilot_proofs.h"

#include <gtest/gtest.h>

#include "tests/support/git_repo.h"

namespace pipelines {
namespace {

TEST(PilotTrialMerge, CleanConflictingAndFailing) {
  test_support::GitRepo repo;
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("f", "side\n");
  repo.write("g", "side\n");
  repo.commit("side");
  repo.git({"checkout", "-q", "main"});
  repo.write("f", "main\n");
  repo.commit("main");
  const std::string main_tip = repo.git({"rev-parse", "main"});
  const std::string side_tip = repo.git({"rev-parse", "side"});

  struct Case {
    const char* what;
    std::string base;
    std::string head;
    bool error;
    std::vector<std::string> conflicts;
  } cases[] = {
      {"a branch level with its base", "main", "main", false, {}},
      {"the same file changed on both sides", "main", "side", false, {"f"}},
      {"a branch that does not exist", "main", "nowhere", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pilot::MergeOutcome outcome = try_merge(repo.path(), c.base, c.head);
    EXPECT_EQ(c.error, outcome.error.has_value());
    EXPECT_EQ(c.conflicts, outcome.conflicts);
  }
  EXPECT_EQ(main_tip, repo.git({"rev-parse", "main"}));
  EXPECT_EQ(side_tip, repo.git({"rev-parse", "side"}));
  EXPECT_EQ("", repo.git({"status", "--porcelain"}));
}

}  // namespace
}  // namespace pipelines
